#pragma once

#include "ops/write_plan.h"

// W.
void WriteFilesToFlash();
// The start that W and V share: the drive into flash mode, the chip
// identified, the input files loaded into the plan's new content (by W's
// file rules and errors), the "Flash Type" line.
void StartPlanFromFiles(WRITE_PLAN& plan);
