// The backup of the old content on disk, a write's way back: the room made
// for it before the drive is touched, the file written into it once under a
// free numbered name, its entry in the folder's list of backups with the
// write's state, the restore line that puts the old content back, and the
// list's entries marked once a restore has done it.
#pragma once

#include <string>

#include "image/backup_list.h"
#include "ops/input_loader.h"
#include "ops/write_plan.h"

// Before the drive is touched: the list of backups in the current folder
// can be written (absent, or a regular file read whole), and the backup's
// room in the current folder: a free backup name in each form
// (KVBAKnnn.BIN, KVBAKnnn.HEX), and a temporary file holding room for the
// largest backup, kept until the backup is written into it (removed at the
// run's end when none is). Else error 4 with a note, and the flash is
// unchanged.
void MakeBackupRoom();

// The backup: when a unit is to change and no backup has been written yet,
// the old content goes into the room made for it, flushed
// to the disk and then given a new numbered name (never a partial file
// under a backup's name), is entered in the folder's list of backups, and
// the console names it by its absolute path. A backup that cannot be
// written whole, or that the list cannot record (the backup is then
// removed), ends the run with error 4 before anything is erased.
void WriteBackupOnce(const WRITE_PLAN& plan);

// From the start of a W or SW (szOperation): no backup written yet, and no
// content from before a failed write named.
void StartWayBack(const char* szOperation);
// Once the files are loaded: a restore from the backup of a write that did
// not finish names that backup, the content from before the first failed
// write, in its own restore line should it fail too.
void NoteRestoreOrigin(const INPUT_PLAN& input);
// After the Finished line: the backup's list entry says the write finished.
void NoteWriteFinished();
// True for a restore from the backup of a write that did not finish.
bool RestoresUnfinishedWrite();

// The way back of this write, as the restore line gives it: the content
// that puts the old content back, by its absolute path, and the operation
// and options of its restore.
std::string WayBackPath();
std::string WayBackRestore();
// Once the write has begun: the backup's state in its list, with the way
// back as it stands now; a list that cannot be written is noted.
void RecordLaterState(BackupState state);
