// W and its plan alone (P), and the start of a run that W and V share.
#pragma once

#include "ops/write_plan.h"

// W; with P (fPlanOnly) it ends after the plan and the checks of the image
// against the drive, before the backup, writing nothing.
void WriteFilesToFlash();
// The start that W and V share: the input files loaded into the plan's new
// content (by W's file rules and errors; V refuses a file it could not
// read, since it would compare nothing with it) and, for a write that will make a
// backup, its folder tried, all before the drive is touched; then the drive
// into flash mode, the chip identified, the files fitted to it, the "Flash
// Type" line.
void StartPlanFromFiles(WRITE_PLAN& plan, bool fBackupToMake);
