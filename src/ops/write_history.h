// What the list of backups in the current folder tells later runs: before
// flash mode, the last write recorded for the drive being opened, when it
// did not finish or failed (the way back) or when it finished and this is
// the first run since (the firmware revision the drive names now); and
// kavordex --history, the list for people.
#pragma once

#include <string>

#include "drive/ide_port.h"

// After the drive was named (pDrive nullptr: it gave no identity) and
// before flash mode. A list that cannot be read is named in one note and
// nothing more is said.
void NoteLastWriteOnDrive(const DRIVE_IDENTITY* pDrive);

// The way back that the list named before flash mode for a chip that its
// last write left half-written: the whole backup (as the list gives it: a
// name in the current folder or an absolute path) and the restore's
// operation and options ("W /U"); empty when the chip is not known to be
// half-written, or its backup is missing or changed.
const std::string& HalfWrittenBackup();
const std::string& HalfWrittenRestore();

// kavordex --history: the list in the current folder, newest first, with
// whether each backup is still whole; no port is touched.
void ShowWriteHistory();
