// The backup of the old content: its room, its file under a free numbered
// name, its entry and state in the list, and the way back it gives.

#include "ops/backup_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "image/durable_file.h"
#include "image/hex_format.h"
#include "ops/op_common.h"
#include "ops/shell_path.h"
#include "ops/write_history.h"

namespace {

constexpr const char* kBackupLine = "\nBackup : %s\n";
constexpr const char* kNoteListNotWritten = "the list of backups %s could not be written: %s";
constexpr const char* kNoteListRefused =
    "the list of backups %s cannot be written (%s): a backup it does not record would be no way back";

// The backup's name: a DOS-style 8.3 name in the current folder, numbered
// from 000 until a name is free; a chip whose content begins with a whole
// Intel HEX record is saved as a HEX file, which the restore reads with /H
// (as a binary file it would be refused as a HEX file given without /H).
constexpr const char* kBackupNameFormat = "KVBAK%03u.BIN";
constexpr const char* kHexBackupNameFormat = "KVBAK%03u.HEX";
constexpr const char* kBackupNameFormats[] = {kBackupNameFormat, kHexBackupNameFormat};
constexpr unsigned kBackupNames = 1000;
// The room made for the backup before the drive is touched: the largest
// backup a write can save, the largest chip as a HEX file.
constexpr uint32_t kBackupRoomLen = HexImageTextLen(kMaxChipSize);
constexpr const char* kNoteNoBackupName =
    "the backup of the old content cannot be made in this folder (%s to %s are all taken)";
constexpr const char* kNoteNoBackupRoom =
    "the backup of the old content cannot be made in this folder (no room for %u bytes: %s)";
constexpr const char* kNoteBackupNotWritten = "the backup of the old content could not be written: %s";
constexpr size_t kBackupNameLen = sizeof "KVBAK000.BIN";
constexpr const char* kCurrentFolder = ".";

// The run's write: its operation's name, the backup once written (its list
// entry, its path), and the content the restore line names: the backup, or
// the original that a restore from an unfinished write's backup puts back.
const char* szWriteOperation = "W";
BACKUP_ENTRY backupEntry;
std::string sBackupPath;
bool fBackupHex = false;
std::string sOriginalPath;

// The backup's room, made before the drive is touched: the open reserved
// file and its temporary name (empty once it is used or removed).
int iBackupRoom = -1;
std::string sBackupRoom;

// Removes the room that no backup took, at the run's end.
void RemoveBackupRoom() {
  if (sBackupRoom.empty()) return;
  close(iBackupRoom);
  std::remove(sBackupRoom.c_str());
  sBackupRoom.clear();
}

// True when one of the names of szFormat (numbered from 000) is free.
bool BackupNameFree(const char* szFormat) {
  char szName[kBackupNameLen];
  for (unsigned n = 0; n < kBackupNames; ++n) {
    std::snprintf(szName, sizeof szName, szFormat, n);
    if (NameIsFree(szName)) return true;
  }
  return false;
}

// The options the restore of the content named needs: the page write the
// write used, the serial part it found, the HEX format of the file.
std::string RestoreOptions(bool fHex) {
  std::string sOptions;
  if (fAutoWrite) sOptions += " /U";
  if (bFlashIdx == kStSerialIdx && wMethod == kMethodSerial) sOptions += " /ST";
  if (fHex) sOptions += " /H";
  return sOptions;
}

// The command that made the write, as typed; the program's name as the
// restore line gives it.
std::string WriteCommand() {
  std::string sCommand = kProgramName;
  for (int i = 1; i < iArgCount; ++i) sCommand += " " + ShellWord(lpArgs[i]);
  return sCommand;
}

std::string DateNow() {
  char szTime[kIsoDateTimeLen + 1];
  FormatIsoDateTime(CalendarTime(), szTime);
  return szTime;
}

// The way back as the list in the current folder gives it: empty for the
// entry's own backup, else a name in this folder or an absolute path.
std::string WholeBackupField() {
  const std::string sPath = WayBackPath();
  if (sPath == sBackupPath) return "";
  std::string sFolder = AbsolutePath(kCurrentFolder);
  if (sFolder.size() > 1 && sFolder.back() == '/') sFolder.pop_back();
  return FolderOf(sPath.c_str()) == sFolder ? sPath.substr(sFolder.size() + 1) : sPath;
}

// The backup's state in the list, with the way back as it stands now; true
// when the list took it.
bool RecordBackupState(BackupState state) {
  if (sBackupPath.empty()) return true;
  backupEntry.state = state;
  backupEntry.sRestore = WayBackRestore();
  backupEntry.sWholeBackup = WholeBackupField();
  return RecordBackupEntry(kCurrentFolder, backupEntry);
}

// A restore that finished: the backup it put back, and every backup of a
// half-written chip whose way back it is, say restored in their list.
void MarkRestored() {
  if (sOriginalPath.empty()) return;
  const std::string sFolder = FolderOf(sOriginalPath.c_str());
  const std::string sName = sOriginalPath.substr(sFolder.size() + 1);
  BACKUP_LIST list{};
  ReadBackupList(sFolder.c_str(), list);
  for (BACKUP_ENTRY entry : list.entries) {
    const bool fWayBack = entry.sName == sName || entry.sWholeBackup == sName || entry.sWholeBackup == sOriginalPath;
    if (!fWayBack || (entry.state != BackupState::kUnfinished && entry.state != BackupState::kFailed)) continue;
    entry.state = BackupState::kRestored;
    if (!RecordBackupEntry(sFolder.c_str(), entry)) {
      NotePrint(kNoteListNotWritten, kBackupListName, std::strerror(errno));
    }
  }
}

// The firmware revision that the new content names: the blank-padded model
// text as the drive named it, then a revision field of printable bytes,
// the way a drive's firmware carries its IDENTIFY names. Empty when the
// model is not found so.
std::string ImageRevision(const uint8_t* pbNew, uint32_t dwLen) {
  const DRIVE_IDENTITY* pDrive = NamedDrive();
  if (pDrive == nullptr || pDrive->szModel[0] == '\0') return "";
  std::string sModel = pDrive->szModel;
  sModel.resize(kDeviceModelLen, ' ');
  const uint32_t dwField = kDeviceModelLen + kDeviceRevisionLen;
  for (uint32_t dwAt = 0; dwAt + dwField <= dwLen; ++dwAt) {
    if (std::memcmp(pbNew + dwAt, sModel.data(), kDeviceModelLen) != 0) continue;
    std::string sRevision(reinterpret_cast<const char*>(pbNew + dwAt + kDeviceModelLen), kDeviceRevisionLen);
    if (!std::all_of(sRevision.begin(), sRevision.end(), [](char c) { return IsPrintableAscii(c); })) continue;
    while (!sRevision.empty() && sRevision.back() == ' ') sRevision.pop_back();
    while (!sRevision.empty() && sRevision.front() == ' ') sRevision.erase(0, 1);
    if (!sRevision.empty()) return sRevision;
  }
  return "";
}

}  // namespace

// The way back of this write: the content from before the first failed
// write where a restore of an unfinished write's backup, or the list, names
// one, else this write's own backup; by its absolute path, and the
// operation and options of its restore.
std::string WayBackPath() {
  if (!sOriginalPath.empty()) return sOriginalPath;
  if (!HalfWrittenBackup().empty()) return AbsolutePath(HalfWrittenBackup().c_str());
  return sBackupPath;
}
std::string WayBackRestore() {
  if (!sOriginalPath.empty()) return szWriteOperation + RestoreOptions(fHexFile != 0);
  if (!HalfWrittenBackup().empty()) return HalfWrittenRestore();
  return szWriteOperation + RestoreOptions(fBackupHex);
}

// As RecordBackupState, once the write has begun: a list that cannot be
// written is noted.
void RecordLaterState(BackupState state) {
  if (!RecordBackupState(state)) NotePrint(kNoteListNotWritten, kBackupListName, std::strerror(errno));
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
void MakeBackupRoom() {
  std::string sProblem;
  if (!BackupListWritable(kCurrentFolder, sProblem)) {
    NotePrint(kNoteListRefused, kBackupListName, sProblem.c_str());
    ErrorExit(kErrWriteOutput);
  }
  SetEndStep(kEndBackupRoom, RemoveBackupRoom);
  for (const char* szFormat : kBackupNameFormats) {
    if (BackupNameFree(szFormat)) continue;
    char szFirst[kBackupNameLen];
    char szLast[kBackupNameLen];
    std::snprintf(szFirst, sizeof szFirst, szFormat, 0u);
    std::snprintf(szLast, sizeof szLast, szFormat, kBackupNames - 1);
    NotePrint(kNoteNoBackupName, szFirst, szLast);
    ErrorExit(kErrWriteOutput);
  }
  if (ReserveTemporaryFile(kCurrentFolder, kBackupRoomLen, sBackupRoom, iBackupRoom)) return;
  sBackupRoom.clear();
  NotePrint(kNoteNoBackupRoom, kBackupRoomLen, std::strerror(errno));
  ErrorExit(kErrWriteOutput);
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
void WriteBackupOnce(const WRITE_PLAN& plan) {
  if (!sBackupPath.empty() || ChangedLen(plan) == 0) return;
  fBackupHex = BeginsWithHexRecord(plan.pbOld, plan.dwChipSize);
  const std::string sHex = fBackupHex ? HexImageText(plan.pbOld, plan.dwChipSize) : std::string();
  const uint8_t* pbBytes = fBackupHex ? reinterpret_cast<const uint8_t*>(sHex.data()) : plan.pbOld;
  const auto dwLen = fBackupHex ? static_cast<uint32_t>(sHex.size()) : plan.dwChipSize;
  const char* szFormat = fBackupHex ? kHexBackupNameFormat : kBackupNameFormat;
  char szName[kBackupNameLen];
  const std::string sTemp = sBackupRoom;
  sBackupRoom.clear();
  if (FillReservedFile(iBackupRoom, sTemp, pbBytes, dwLen)) {
    for (unsigned n = 0; n < kBackupNames; ++n) {
      std::snprintf(szName, sizeof szName, szFormat, n);
      const DurableResult result = NameTemporaryFile(sTemp, szName);
      if (result == DurableResult::kNameTaken) continue;
      if (result == DurableResult::kFailed) break;
      sBackupPath = AbsolutePath(szName);
      const DRIVE_IDENTITY* pDrive = NamedDrive();
      const DRIVE_IDENTITY noDrive{};
      const DRIVE_IDENTITY& drive = pDrive != nullptr ? *pDrive : noDrive;
      backupEntry = BACKUP_ENTRY{szName, dwLen, Crc32(pbBytes, dwLen),
                                 PlanChipName(plan), unsigned{wPortNum}, DateNow(), BackupState::kUnfinished,
                                 WriteCommand(), drive.szModel, drive.szRevision, drive.szSerial,
                                 "", "", ImageRevision(plan.pbNew, plan.dwChipSize), ""};
      // Deliberate, docs/deliberate.md: "The list is part of the way back".
      if (!RecordBackupState(BackupState::kUnfinished)) {
        NotePrint(kNoteListRefused, kBackupListName, std::strerror(errno));
        std::remove(szName);
        sBackupPath.clear();
        ErrorExit(kErrWriteOutput);
      }
      ConsolePrint(kBackupLine, sBackupPath.c_str());
      NoteFileChecksum(szName, dwLen, ByteSum(plan.pbOld, plan.dwChipSize), backupEntry.dwCrc);
      return;
    }
    std::remove(sTemp.c_str());
  }
  NotePrint(kNoteBackupNotWritten, std::strerror(errno));
  ErrorExit(kErrWriteOutput);
}

void StartWayBack(const char* szOperation) {
  szWriteOperation = szOperation;
  sBackupPath.clear();
  sOriginalPath.clear();
}

void NoteRestoreOrigin(const INPUT_PLAN& input) {
  if (input.szUnfinishedBackup != nullptr) sOriginalPath = AbsolutePath(input.szUnfinishedBackup);
}

void NoteWriteFinished() {
  RecordLaterState(BackupState::kFinished);
  MarkRestored();
  TellShortFilesAtExit();
}

bool RestoresUnfinishedWrite() { return !sOriginalPath.empty(); }
