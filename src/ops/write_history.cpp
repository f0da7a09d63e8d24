// The list of backups for later runs: the last write on the drive noted
// before flash mode, and --history.

#include "ops/write_history.h"

#include "base/console.h"
#include "base/run_state.h"
#include "image/backup_list.h"
#include "ops/shell_path.h"

namespace {

constexpr const char* kListFolder = ".";
// The restore of an entry that gives none (a list of the last release).
constexpr const char* kPlainRestore = "W";

constexpr const char* kNoteListUnread =
    "the list of backups %s cannot be read (%s): nothing is said of this drive's last write";
constexpr const char* kNoteWayBack =
    "the last write on this drive, %s (%s), %s: to put the old content back, run: %s %u %s %s";
constexpr const char* kNoteNoWayBack =
    "the last write on this drive, %s (%s), %s; its backup %s is %s: the list holds no way back";
constexpr const char* kBackupMissing = "missing";
constexpr const char* kBackupChanged = "not the one that was saved (size or CRC-32 differ)";
constexpr const char* kNoteNotNamed =
    "the last write on this drive, %s (%s), finished; the drive does not name its firmware revision now";
constexpr const char* kNoteRevisionChanged =
    "the last write on this drive, %s (%s), finished: the drive now names firmware revision %s (before the "
    "write: %s)%s";
constexpr const char* kNoteRevisionSame =
    "the last write on this drive, %s (%s), finished, but the drive still names firmware revision %s%s";
constexpr const char* kNewFirmwareRuns = ": the new firmware runs";
constexpr const char* kPowerCycle = ": a drive runs new firmware only after a power cycle";

// kavordex --history.
constexpr const char* kHistoryNoList = "No list of backups (%s) in this folder: no write is recorded.\n";
constexpr const char* kHistoryEmpty = "The list of backups %s records no write.\n";
constexpr const char* kHistoryUnread = "The list of backups %s cannot be read: %s.\n";
constexpr const char* kHistoryPartlyRead = "(%s: %s; the entries that could be read follow)\n";
constexpr const char* kHistoryHead = "Writes recorded in %s, newest first:\n";
constexpr const char* kHistoryEntry =
    "\n%s  port %u  %s\n  drive: %s\n  command: %s\n  state: %s\n  backup: %s (%lu bytes, CRC-32 %08lX): %s\n";
constexpr const char* kHistoryWhole = "whole";
constexpr const char* kHistoryHalfWritten = "  holds a half-written chip; the whole backup from before: %s\n";
constexpr const char* kHistoryRevisionAfter = "  firmware revision named after the write: %s\n";
constexpr const char* kUnknownDrive = "(no identity given)";
constexpr char kUnprintableShown = '?';

std::string sHalfWrittenBackup;
std::string sHalfWrittenRestore;

// A field of the list as the console shows it: bytes a terminal would act
// on (a line end, an escape sequence) shown as '?', so a list written by
// hand adds no line.
std::string Shown(const std::string& sField) {
  std::string sOut = sField;
  for (char& c : sOut) {
    if (!IsPrintableAscii(c)) c = kUnprintableShown;
  }
  return sOut;
}

// The same drive: by its serial number where both give one, else by port.
bool SameDrive(const BACKUP_ENTRY& entry, const DRIVE_IDENTITY* pDrive) {
  if (pDrive != nullptr && pDrive->szSerial[0] != '\0' && !entry.sSerial.empty()) {
    return entry.sSerial == pDrive->szSerial;
  }
  return entry.uPort == wPortNum;
}

// The backup file against its entry, in words.
const char* BackupFileWords(BackupFileState state) {
  if (state == BackupFileState::kWhole) return kHistoryWhole;
  return state == BackupFileState::kMissing ? kBackupMissing : kBackupChanged;
}

const char* StateWords(BackupState state) { return state == BackupState::kFailed ? "failed" : "did not finish"; }

// The entry of the backup that is the way back for entry: its own, or the
// whole backup from before it; false when the list does not record it.
bool WayBackEntry(const BACKUP_LIST& list, const BACKUP_ENTRY& entry, BACKUP_ENTRY& wayBack) {
  if (entry.sWholeBackup.empty()) {
    wayBack = entry;
    return true;
  }
  if (entry.sWholeBackup.find('/') != std::string::npos) return FindBackupEntry(entry.sWholeBackup.c_str(), wayBack);
  bool fFound = false;
  for (const BACKUP_ENTRY& line : list.entries) {
    if (line.sName == entry.sWholeBackup) {
      wayBack = line;
      fFound = true;
    }
  }
  return fFound;
}

// The path of a backup that the list gives: a name in its folder, or absolute.
std::string BackupPath(const BACKUP_ENTRY& entry) {
  return entry.sWholeBackup.empty() ? entry.sName : entry.sWholeBackup;
}

void NoteWayBack(const BACKUP_LIST& list, const BACKUP_ENTRY& entry) {
  const std::string sDate = Shown(entry.sDate);
  const std::string sCommand = Shown(entry.sCommand);
  const std::string sPath = BackupPath(entry);
  BACKUP_ENTRY wayBack{};
  const BackupFileState state =
      WayBackEntry(list, entry, wayBack) ? CheckBackupFile(sPath.c_str(), wayBack) : BackupFileState::kChanged;
  if (state != BackupFileState::kWhole) {
    NotePrint(kNoteNoWayBack, sDate.c_str(), sCommand.c_str(), StateWords(entry.state), Shown(sPath).c_str(),
              BackupFileWords(state));
    return;
  }
  sHalfWrittenBackup = sPath;
  sHalfWrittenRestore = entry.sRestore.empty() ? std::string(kPlainRestore) : entry.sRestore;
  NotePrint(kNoteWayBack, sDate.c_str(), sCommand.c_str(), StateWords(entry.state), kProgramName, unsigned{wPortNum},
            Shown(sHalfWrittenRestore).c_str(), ShellWord(AbsolutePath(sPath.c_str())).c_str());
}

// The first run after a finished write: the revision the drive names now,
// against the one before the write and the image's own; then recorded, so
// that it is said once.
void CompareRevision(BACKUP_ENTRY entry, const DRIVE_IDENTITY* pDrive) {
  const std::string sDate = Shown(entry.sDate);
  const std::string sCommand = Shown(entry.sCommand);
  if (pDrive == nullptr || pDrive->szRevision[0] == '\0') {
    NotePrint(kNoteNotNamed, sDate.c_str(), sCommand.c_str());
    return;
  }
  const std::string sNow = pDrive->szRevision;
  if (!entry.sRevision.empty()) {
    const bool fKnown = !entry.sImageRevision.empty();
    std::string sTail;
    if (sNow != entry.sRevision) {
      sTail = fKnown && sNow != entry.sImageRevision ? ", not the image's " + Shown(entry.sImageRevision)
                                                     : std::string(kNewFirmwareRuns);
      NotePrint(kNoteRevisionChanged, sDate.c_str(), sCommand.c_str(), sNow.c_str(), Shown(entry.sRevision).c_str(),
                sTail.c_str());
    } else {
      if (fKnown && entry.sImageRevision == sNow) {
        sTail = ", the image's own";
      } else {
        sTail = (fKnown ? ", not the image's " + Shown(entry.sImageRevision) : std::string()) + kPowerCycle;
      }
      NotePrint(kNoteRevisionSame, sDate.c_str(), sCommand.c_str(), sNow.c_str(), sTail.c_str());
    }
  }
  entry.sRevisionAfter = sNow;
  RecordBackupEntry(kListFolder, entry);
}

}  // namespace

// Deliberate, docs/deliberate.md: "The last write remembered".
void NoteLastWriteOnDrive(const DRIVE_IDENTITY* pDrive) {
  sHalfWrittenBackup.clear();
  sHalfWrittenRestore.clear();
  BACKUP_LIST list{};
  ReadBackupList(kListFolder, list);
  if (!list.sProblem.empty()) {
    NotePrint(kNoteListUnread, kBackupListName, list.sProblem.c_str());
    return;
  }
  const BACKUP_ENTRY* pLast = nullptr;
  for (const BACKUP_ENTRY& entry : list.entries) {
    if (SameDrive(entry, pDrive)) pLast = &entry;
  }
  if (pLast == nullptr) return;
  switch (pLast->state) {
    case BackupState::kUnfinished:
    case BackupState::kFailed:
      NoteWayBack(list, *pLast);
      return;
    case BackupState::kFinished:
      if (pLast->sRevisionAfter.empty()) CompareRevision(*pLast, pDrive);
      return;
    case BackupState::kRestored:
      return;
  }
}

const std::string& HalfWrittenBackup() { return sHalfWrittenBackup; }
const std::string& HalfWrittenRestore() { return sHalfWrittenRestore; }

void ShowWriteHistory() {
  BACKUP_LIST list{};
  ReadBackupList(kListFolder, list);
  if (!list.fPresent) {
    ConsolePrint(kHistoryNoList, kBackupListName);
    return;
  }
  if (list.entries.empty() && list.sProblem.empty()) {
    ConsolePrint(kHistoryEmpty, kBackupListName);
    return;
  }
  if (list.entries.empty()) {
    ConsolePrint(kHistoryUnread, kBackupListName, list.sProblem.c_str());
    return;
  }
  ConsolePrint(kHistoryHead, kBackupListName);
  if (!list.sProblem.empty()) ConsolePrint(kHistoryPartlyRead, kBackupListName, list.sProblem.c_str());
  for (size_t i = list.entries.size(); i-- > 0;) {
    const BACKUP_ENTRY& entry = list.entries[i];
    std::string sDrive = entry.sModel.empty() ? std::string(kUnknownDrive) : Shown(entry.sModel);
    if (!entry.sRevision.empty()) sDrive += ", firmware revision " + Shown(entry.sRevision);
    if (!entry.sSerial.empty()) sDrive += ", serial number " + Shown(entry.sSerial);
    const char* szState = BackupFileWords(CheckBackupFile(entry.sName.c_str(), entry));
    ConsolePrint(kHistoryEntry, Shown(entry.sDate).c_str(), entry.uPort, Shown(entry.sChip).c_str(), sDrive.c_str(),
                 Shown(entry.sCommand).c_str(), BackupStateName(entry.state), Shown(entry.sName).c_str(),
                 static_cast<unsigned long>(entry.dwSize), static_cast<unsigned long>(entry.dwCrc), szState);
    if (!entry.sWholeBackup.empty()) ConsolePrint(kHistoryHalfWritten, Shown(entry.sWholeBackup).c_str());
    if (!entry.sRevisionAfter.empty()) ConsolePrint(kHistoryRevisionAfter, Shown(entry.sRevisionAfter).c_str());
  }
}
