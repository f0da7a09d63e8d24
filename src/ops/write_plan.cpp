#include "ops/write_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "flash/erase.h"
#include "flash/ice28.h"
#include "flash/identify.h"
#include "flash/program.h"
#include "flash/read_verify.h"
#include "image/backup_list.h"
#include "image/durable_file.h"
#include "image/hex_format.h"
#include "image/image_window.h"
#include "ops/op_common.h"
#include "ops/write_history.h"

namespace {

constexpr const char* kSavingStart = "\nSaving.....00%";
constexpr const char* kCheckingStart = "\nChecking.....00%";
constexpr const char* kBackupLine = "\nBackup : %s\n";
constexpr const char* kFlashUnchangedLine = "Flash unchanged.\n";
constexpr const char* kFlashChangedLine = "Flash changed: to put the old content back, run: %s\n";
constexpr const char* kNoteRunAgain = "on the virtual drive, run: %s";
// After "Flash unchanged." of a restore from the backup of a write that did
// not finish: the chip is as that write left it.
constexpr const char* kStillHalfWrittenLine =
    "The chip still holds the half-written content of a failed write: to put the old content back, run: %s\n";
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

// Characters that a shell takes as they are in a path; any other makes the
// printed path quoted.
constexpr const char* kPlainPathChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-";

// The units and their states, the snapshots, of the one write of a run.
FLASH_SPAN Units[kMaxUnits];
uint8_t UnitStates[kMaxUnits];
FLASH_SPAN CarriedSpans[kMaxUnits];
uint8_t* lpOldFlash = nullptr;
uint8_t* lpNewFlash = nullptr;

// The run's write: its operation's name, whether the flash was changed,
// the backup once written (its list entry, its path), and the content the
// restore line names: the backup, or the original that a restore from an
// unfinished write's backup puts back.
const char* szWriteOperation = "W";
uint8_t fFlashChanged = 0;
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

// The serial probe has been made.
uint8_t fSerialProbed = 0;

// The bank now in the image window, valid while the window is allocated.
uint32_t dwWindowBank = 0;

uint8_t* AllocSnapshot(uint8_t*& lpSnapshot, uint32_t dwLen) {
  std::free(lpSnapshot);
  lpSnapshot = static_cast<uint8_t*>(std::malloc(dwLen));
  if (lpSnapshot == nullptr) ErrorExit(kErrAllocate);
  std::memset(lpSnapshot, kErasedByte, dwLen);
  return lpSnapshot;
}

// The offset of the first byte where two blocks that differ differ.
uint32_t FirstDifference(const uint8_t* pbA, const uint8_t* pbB) {
  uint32_t i = 0;
  while (pbA[i] == pbB[i]) ++i;
  return i;
}

bool AllErased(const uint8_t* pbBytes, uint32_t dwLen) {
  for (uint32_t i = 0; i < dwLen; ++i) {
    if (pbBytes[i] != kErasedByte) return false;
  }
  return true;
}

// The unit of the plan's form that holds dwAddr.
FLASH_SPAN UnitAt(const WRITE_PLAN& plan, uint32_t dwAddr, uint32_t dwUnitLen) {
  FLASH_SPAN unit{};
  if (plan.form == EraseForm::kWholeChip) return {0, plan.dwChipSize};
  if (plan.form == EraseForm::kBlocks && dwUnitLen == 0 && FindEraseBlock(dwAddr, unit)) {
    if (unit.dwTo > plan.dwChipSize) unit.dwTo = plan.dwChipSize;
    return unit;
  }
  const uint32_t dwLen = dwUnitLen != 0 ? dwUnitLen : dwBlockLen;
  const uint32_t dwFrom = dwAddr - dwAddr % dwLen;
  return {dwFrom, dwFrom + dwLen};
}

// The index of the unit that holds dwAddr.
uint32_t UnitIndexAt(const WRITE_PLAN& plan, uint32_t dwAddr) {
  uint32_t dwLow = 0;
  uint32_t dwHigh = plan.dwUnits;
  while (dwHigh - dwLow > 1) {
    const uint32_t dwMiddle = (dwLow + dwHigh) / 2;
    if (plan.pUnits[dwMiddle].dwFrom <= dwAddr) {
      dwLow = dwMiddle;
    } else {
      dwHigh = dwMiddle;
    }
  }
  return dwLow;
}

// Marks changed every unit that holds a byte of [dwFrom, dwTo).
void MarkChanged(WRITE_PLAN& plan, uint32_t dwFrom, uint32_t dwTo) {
  for (uint32_t u = UnitIndexAt(plan, dwFrom); u < plan.dwUnits && plan.pUnits[u].dwFrom < dwTo; ++u) {
    plan.pbUnitState[u] |= kUnitChanged;
  }
}

// The units of the chip from address 0 up (dwUnitLen bytes each, or by the
// plan's form when 0), each changed where its new content differs from the
// old; the units of the spans carried from the units before are changed too.
void MakeUnits(WRITE_PLAN& plan, uint32_t dwUnitLen, const FLASH_SPAN* pCarried, uint32_t dwCarried) {
  plan.pUnits = Units;
  plan.pbUnitState = UnitStates;
  plan.dwUnits = 0;
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr = Units[plan.dwUnits - 1].dwTo) {
    const FLASH_SPAN unit = UnitAt(plan, dwAddr, dwUnitLen);
    const uint32_t dwLen = unit.dwTo - unit.dwFrom;
    Units[plan.dwUnits] = unit;
    UnitStates[plan.dwUnits] =
        std::memcmp(plan.pbOld + unit.dwFrom, plan.pbNew + unit.dwFrom, dwLen) != 0 ? kUnitChanged : 0;
    ++plan.dwUnits;
  }
  for (uint32_t i = 0; i < dwCarried; ++i) MarkChanged(plan, pCarried[i].dwFrom, pCarried[i].dwTo);
}

// The old content in every bank that no file fills and, when fKeepOpc, over
// the OPC area; then the sum of the banks the files fill.
void CompleteNewContent(WRITE_PLAN& plan, bool fKeepOpc) {
  uint32_t dwSum = 0;
  for (uint32_t dwBank = 0; dwBank < plan.dwChipSize; dwBank += kBankSize) {
    if (!BankFilled(plan.input, dwBank)) {
      std::memcpy(plan.pbNew + dwBank, plan.pbOld + dwBank, kBankSize);
      continue;
    }
    // Deliberate, docs/deliberate.md: "OPC area kept whole".
    if (fKeepOpc) {
      for (uint32_t dwAddr = dwBank; dwAddr < dwBank + kBankSize; ++dwAddr) {
        if (dwAddr >= dwOpcStart && dwAddr - dwOpcStart < dwOpcLen) plan.pbNew[dwAddr] = plan.pbOld[dwAddr];
      }
    }
    for (uint32_t dwAddr = dwBank; dwAddr < dwBank + kBankSize; ++dwAddr) dwSum += plan.pbNew[dwAddr];
  }
  plan.wSum = static_cast<uint16_t>(dwSum);
}

}  // namespace

std::string ShellWord(const std::string& sPath) {
  if (sPath.find_first_not_of(kPlainPathChars) == std::string::npos) return sPath;
  std::string sQuoted = "'";
  for (char c : sPath) sQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return sQuoted + "'";
}

std::string AbsolutePath(const char* szName) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(szName, error);
  return error ? std::string(szName) : path.lexically_normal().string();
}

namespace {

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

// As RecordBackupState, once the write has begun: a list that cannot be
// written is noted.
void RecordLaterState(BackupState state) {
  if (!RecordBackupState(state)) NotePrint(kNoteListNotWritten, kBackupListName, std::strerror(errno));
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

// The plan's lines on standard error.
constexpr uint32_t kBytesPerKb = 1024;
constexpr uint32_t kMaxBanks = kMaxChipSize / kBankSize;
constexpr size_t kPlanTextLen = 160;
constexpr const char* kNoteFileFills = "%s fills %s with %u bytes";
constexpr const char* kNoteShortFileFills = "%s fills %s with %u bytes; the rest of bank %u is written as 0xFF";
constexpr const char* kNoteHexFileFills = "%s fills %s (Intel HEX; bytes that no record sets are written as 0xFF)";
constexpr const char* kNoteFileFillsNone = "%s fills no bank: it cannot be opened";
constexpr const char* kNoteBanksKept = "%s keep their content";
constexpr const char* kNoteBankKept = "%s keeps its content";
constexpr const char* kNoteOpcKept = "kept the OPC area %lX-%lX (%s) as it was";
constexpr const char* kNoteChanges = "%u of %u banks change: %s in %u %s";
constexpr const char* kNoteNoChange = "the chip already holds these files; nothing is written";
constexpr const char* kNoteOpcOutside = "the OPC area %lX-%llX is not inside the chip's %s (0-%lX)";

// "12 KB", or "1000 bytes" for a size that is no whole number of KB.
void SizeText(uint32_t dwBytes, char (&szOut)[kPlanTextLen]) {
  if (dwBytes % kBytesPerKb == 0) {
    std::snprintf(szOut, sizeof szOut, "%u KB", dwBytes / kBytesPerKb);
  } else {
    std::snprintf(szOut, sizeof szOut, "%u bytes", dwBytes);
  }
}

// "bank 3" or "banks 0-3".
constexpr size_t kBankTextLen = 32;
void BankRangeText(uint32_t dwFirst, uint32_t dwCount, char (&szOut)[kBankTextLen]) {
  if (dwCount == 1) {
    std::snprintf(szOut, sizeof szOut, "bank %u", dwFirst);
  } else {
    std::snprintf(szOut, sizeof szOut, "banks %u-%u", dwFirst, dwFirst + dwCount - 1);
  }
}

void ShowFilePlan(const INPUT_PLAN& input, uint8_t bFile) {
  const uint32_t dwBanks = input.dwBanks[bFile];
  if (dwBanks == 0) {
    NotePrint(kNoteFileFillsNone, lpFileName[bFile]);
    return;
  }
  const uint32_t dwFirst = input.dwFirstBank[bFile] / kBankSize;
  char szBanks[kBankTextLen];
  BankRangeText(dwFirst, dwBanks, szBanks);
  const uint32_t dwBytes = input.dwBytes[bFile];
  if (dwBytes == 0) {
    NotePrint(kNoteHexFileFills, lpFileName[bFile], szBanks);
  } else if (dwBytes % kBankSize != 0) {
    NotePrint(kNoteShortFileFills, lpFileName[bFile], szBanks, dwBytes, dwFirst + dwBanks - 1);
  } else {
    NotePrint(kNoteFileFills, lpFileName[bFile], szBanks, dwBytes);
  }
}

// The banks no file fills, as runs: "bank 1, banks 4-7 keep their content".
void ShowKeptBanks(const WRITE_PLAN& plan, uint32_t dwBanks) {
  char szKept[kPlanTextLen] = "";
  uint32_t dwRuns = 0;
  uint32_t dwKept = 0;
  for (uint32_t b = 0; b < dwBanks;) {
    if (BankFilled(plan.input, b * kBankSize)) {
      ++b;
      continue;
    }
    uint32_t dwEnd = b;
    while (dwEnd < dwBanks && !BankFilled(plan.input, dwEnd * kBankSize)) ++dwEnd;
    char szRun[kBankTextLen];
    BankRangeText(b, dwEnd - b, szRun);
    const size_t nUsed = std::strlen(szKept);
    std::snprintf(szKept + nUsed, sizeof szKept - nUsed, "%s%s", dwRuns > 0 ? ", " : "", szRun);
    ++dwRuns;
    dwKept += dwEnd - b;
    b = dwEnd;
  }
  if (dwKept > 0) NotePrint(dwKept == 1 ? kNoteBankKept : kNoteBanksKept, szKept);
}

// The banks that hold a byte of a changed unit, and the changed units.
void ShowChanges(const WRITE_PLAN& plan, uint32_t dwBanks) {
  bool fBankChanges[kMaxBanks] = {};
  uint32_t dwUnitsChanged = 0;
  for (uint32_t u = 0; u < plan.dwUnits; ++u) {
    if (!(plan.pbUnitState[u] & kUnitChanged)) continue;
    ++dwUnitsChanged;
    for (uint32_t b = plan.pUnits[u].dwFrom / kBankSize; b <= (plan.pUnits[u].dwTo - 1) / kBankSize; ++b) {
      fBankChanges[b] = true;
    }
  }
  if (dwUnitsChanged == 0) {
    NotePrint("%s", kNoteNoChange);
    return;
  }
  uint32_t dwBanksChanged = 0;
  for (uint32_t b = 0; b < dwBanks; ++b) dwBanksChanged += fBankChanges[b] ? 1 : 0;
  char szChanged[kPlanTextLen];
  SizeText(ChangedLen(plan), szChanged);
  const bool fOne = dwUnitsChanged == 1;
  const char* szUnits = plan.form == EraseForm::kByProgram ? (fOne ? "block" : "blocks")
                                                           : (fOne ? "erase block" : "erase blocks");
  NotePrint(kNoteChanges, dwBanksChanged, dwBanks, szChanged, dwUnitsChanged, szUnits);
}

// The arguments of the command that puts the old content back: the way
// back of this write (WayBackPath, WayBackRestore).
std::string RestoreArgs() {
  return " " + std::to_string(wPortNum) + " " + WayBackRestore() + " " + ShellWord(WayBackPath());
}

// The line szLine with the command that puts the old content back, and on
// the virtual drive the same command as it is run there.
void ShowRestoreCommand(const char* szLine) {
  const std::string sArgs = RestoreArgs();
  ConsolePrint(szLine, (kProgramName + sArgs).c_str());
  const char* const* pWords = RunAgainWords();
  if (*pWords == nullptr) return;
  std::string sRunAgain = *pWords;
  while (*++pWords != nullptr) sRunAgain += " " + ShellWord(*pWords);
  NotePrint(kNoteRunAgain, (sRunAgain + sArgs).c_str());
}

void ShowFlashState() {
  RecordLaterState(BackupState::kFailed);
  NotePageRewrites();
  if (fFlashChanged) {
    ShowRestoreCommand(kFlashChangedLine);
    return;
  }
  ConsolePrint("%s", kFlashUnchangedLine);
  // A restore that failed before it changed anything leaves the chip
  // half-written; V changes nothing and names no write.
  if (!sOriginalPath.empty() && bOperation != kOpVerify) ShowRestoreCommand(kStillHalfWrittenLine);
}

}  // namespace

void StartWritePlan(WRITE_PLAN& plan, uint32_t dwChipSize) {
  plan = WRITE_PLAN{};
  plan.dwChipSize = dwChipSize;
  plan.pbOld = AllocSnapshot(lpOldFlash, dwChipSize);
  plan.pbNew = AllocSnapshot(lpNewFlash, dwChipSize);
  fSerialProbed = 0;
}

void FitPlanToChip(WRITE_PLAN& plan, uint32_t dwChipSize) {
  CheckFilesInChip(plan.input, dwChipSize);
  plan.dwChipSize = dwChipSize;
  if (!fSkipOpc || uint64_t{dwOpcStart} + dwOpcLen <= dwChipSize) return;
  char szChip[kPlanTextLen];
  SizeText(dwChipSize, szChip);
  NotePrint(kNoteOpcOutside, static_cast<unsigned long>(dwOpcStart),
            static_cast<unsigned long long>(uint64_t{dwOpcStart} + dwOpcLen - 1), szChip,
            static_cast<unsigned long>(dwChipSize - 1));
  ErrorExit(kErrFlashTooSmall);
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

void ShowWritePlan(const WRITE_PLAN& plan) {
  for (uint8_t i = 0; i < bFileCount; ++i) ShowFilePlan(plan.input, i);
  const uint32_t dwBanks = (plan.dwChipSize + kBankSize - 1) / kBankSize;
  ShowKeptBanks(plan, dwBanks);
  if (fSkipOpc && bOperation == kOpWrite) {
    char szOpc[kPlanTextLen];
    SizeText(dwOpcLen, szOpc);
    NotePrint(kNoteOpcKept, static_cast<unsigned long>(dwOpcStart),
              static_cast<unsigned long>(dwOpcStart + dwOpcLen - 1), szOpc);
  }
  ShowChanges(plan, dwBanks);
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
void ReadOldContent(WRITE_PLAN& plan) {
  ConsolePrint("%s", kSavingStart);
  const uint32_t dwRead = ReadBlockLen();
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr += dwRead) {
    ReadFlashBlockOrExit(dwAddr);
    std::memcpy(plan.pbOld + dwAddr, BlockBuf, dwRead);
    ShowPercent(dwAddr + dwRead, plan.dwChipSize);
  }
}

// Deliberate, docs/deliberate.md: "A PC too busy for a page write".
void CheckPageWriteGetsThrough(const WRITE_PLAN& plan, const PAUSE_FIGURES& figures) {
  if (ChangedLen(plan) == 0 || PageWriteGetsThrough(figures)) return;
  NotePrint("the write was not started: this PC paused the read of the chip %u times for longer "
            "than a page load may wait (%u us between two loads; the longest gap %u us), so only "
            "%u%% of the page loads would get through and the page write needs %u%%; /U (where the "
            "drive has it) or the rescue stick, whose CPU nothing else uses, avoids that",
            static_cast<unsigned>(figures.dwPauses), static_cast<unsigned>(PageLoadSpanBoundUs()),
            static_cast<unsigned>(figures.dwLongestUs), static_cast<unsigned>(figures.dwThroughPercent),
            static_cast<unsigned>(kMinLoadsThroughPercent));
  ErrorExit(kErrWriteFlash);
}

// Deliberate, docs/deliberate.md: "Only changed blocks".
void BuildWritePlan(WRITE_PLAN& plan, bool fKeepOpc) {
  CompleteNewContent(plan, fKeepOpc);
  FLASH_SPAN block{};
  if (wMethod != kMethodByteProgram) {
    plan.form = EraseForm::kByProgram;
  } else if (ChipAlwaysErasedWhole() || !FindEraseBlock(0, block)) {
    plan.form = EraseForm::kWholeChip;
  } else {
    plan.form = EraseForm::kBlocks;
  }
  MakeUnits(plan, 0, nullptr, 0);
}

void BuildIcePlan(WRITE_PLAN& plan) {
  CompleteNewContent(plan, false);
  plan.form = EraseForm::kBlocks;
  MakeUnits(plan, kIceSectorLen, nullptr, 0);
}

// Deliberate, docs/deliberate.md: "Locked boot blocks".
void CheckLockedBootBlocks(const WRITE_PLAN& plan) {
  if (!CurrentChipHas(kChipBootLockouts)) return;
  uint8_t bLockout[2] = {};
  if (!ReadW29BootLockouts(bLockout[0], bLockout[1])) ErrorExit(kErrReadFlash);
  const uint32_t dwBlocks[2] = {kW29LowBootBlock, kW29TopBootBlock};
  for (int b = 0; b < 2; ++b) {
    const uint32_t dwBlock = dwBlocks[b];
    if (bLockout[b] != kW29BootLockedByte || dwBlock + kW29BootBlockLen > plan.dwChipSize) continue;
    if (std::memcmp(plan.pbOld + dwBlock, plan.pbNew + dwBlock, kW29BootBlockLen) != 0) {
      ShowLockedBootBlock(dwBlock);
      ErrorExit(kErrWriteFlash);
    }
  }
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
                                 plan.szChip != nullptr ? plan.szChip : CurrentChip().szName,
                                 unsigned{wPortNum}, DateNow(), BackupState::kUnfinished,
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

// Deliberate, docs/deliberate.md: "Old content on disk first".
void FollowErrorsWithFlashState(const char* szOperation) {
  szWriteOperation = szOperation;
  fFlashChanged = 0;
  sBackupPath.clear();
  sOriginalPath.clear();
  SetErrorFollowUp(ShowFlashState);
}

void NoteRestoreOrigin(const INPUT_PLAN& input) {
  if (input.szUnfinishedBackup != nullptr) sOriginalPath = AbsolutePath(input.szUnfinishedBackup);
}

void NoteWriteFinished() {
  RecordLaterState(BackupState::kFinished);
  MarkRestored();
  TellShortFilesAtExit();
}

void NoteFlashChanged() { fFlashChanged = 1; }

bool FlashChanged() { return fFlashChanged != 0; }

uint32_t ChangedSpans(const WRITE_PLAN& plan, FLASH_SPAN* pSpans) {
  uint32_t dwSpans = 0;
  for (uint32_t u = 0; u < plan.dwUnits; ++u) {
    if (!(plan.pbUnitState[u] & kUnitChanged)) continue;
    if (dwSpans > 0 && pSpans[dwSpans - 1].dwTo == plan.pUnits[u].dwFrom) {
      pSpans[dwSpans - 1].dwTo = plan.pUnits[u].dwTo;
    } else {
      pSpans[dwSpans++] = plan.pUnits[u];
    }
  }
  return dwSpans;
}

uint32_t ChangedLen(const WRITE_PLAN& plan) {
  uint32_t dwLen = 0;
  for (uint32_t u = 0; u < plan.dwUnits; ++u) {
    if (plan.pbUnitState[u] & kUnitChanged) dwLen += plan.pUnits[u].dwTo - plan.pUnits[u].dwFrom;
  }
  return dwLen;
}

bool AllUnitsChanged(const WRITE_PLAN& plan) { return ChangedLen(plan) == plan.dwChipSize; }

void PutNewContentInWindow(uint32_t dwAddr) {
  const uint32_t dwBank = dwAddr - dwAddr % kBankSize;
  if (lpImage[0] == nullptr || dwBank != dwWindowBank) {
    AllocImageWindow();
    for (uint8_t bSlot = 0; bSlot < kWindowSlots; ++bSlot) {
      std::memcpy(lpImage[bSlot], lpNewFlash + dwBank + bSlot * kImageBufLen, kImageBufLen);
    }
    dwWindowBank = dwBank;
  }
  SetWindowCursor(dwAddr - dwBank);
}

// The pages of a read block that differ, each written again from the new
// content; false when one of them still did not read back.
bool RewriteWrongPages(uint32_t dwRead, uint32_t dwAddr, const uint8_t* pbNew,
                       uint8_t (*fnRewritePage)(uint32_t dwAddr)) {
  for (uint32_t dwPage = dwAddr; dwPage < dwAddr + dwRead; dwPage += dwBlockLen) {
    if (std::memcmp(BlockBuf + (dwPage - dwAddr), pbNew + dwPage, dwBlockLen) == 0) continue;
    PutNewContentInWindow(dwPage);
    const uint8_t fRewritten = fnRewritePage(dwPage);
    ReleaseImageWindow();
    if (!fRewritten) return false;
  }
  return true;
}

// Deliberate, docs/deliberate.md: "Final check", "One read of what was
// written".
ChipCheck CheckWholeChip(WRITE_PLAN& plan, uint8_t (*fnRewritePage)(uint32_t dwAddr)) {
  ConsolePrint("%s", kCheckingStart);
  const uint32_t dwRead = ReadBlockLen();
  ChipCheck result = ChipCheck::kSame;
  bool fOld = true;
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr += dwRead) {
    ReadFlashBlockOrExit(dwAddr);
    if (std::memcmp(BlockBuf, plan.pbNew + dwAddr, dwRead) != 0) {
      if (fnRewritePage != nullptr) {
        if (!RewriteWrongPages(dwRead, dwAddr, plan.pbNew, fnRewritePage)) return ChipCheck::kRewriteFailed;
      } else {
        MarkChanged(plan, dwAddr, dwAddr + dwRead);
        if (result == ChipCheck::kSame) dwFailAddr = dwAddr + FirstDifference(BlockBuf, plan.pbNew + dwAddr);
        result = ChipCheck::kDiffers;
      }
    }
    fOld = fOld && std::memcmp(BlockBuf, plan.pbOld + dwAddr, dwRead) == 0;
    ShowPercent(dwAddr + dwRead, plan.dwChipSize);
  }
  if (result == ChipCheck::kDiffers && fOld) fFlashChanged = 0;
  return result;
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
void ReadBackFlashState(const WRITE_PLAN& plan) {
  const uint32_t dwRead = ReadBlockLen();
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr += dwRead) {
    if (!ReadFlashBlockTried(dwAddr) || std::memcmp(BlockBuf, plan.pbOld + dwAddr, dwRead) != 0) return;
  }
  fFlashChanged = 0;
}

// Deliberate, docs/deliberate.md: "Serial part told apart".
bool SerialPartSwitched(WRITE_PLAN& plan, uint32_t dwUnit) {
  if (fSerialProbed || bFlashIdx != kSstSerialIdx) return false;
  const FLASH_SPAN unit = plan.pUnits[dwUnit];
  const uint32_t dwStSector = FlashTable[kStSerialIdx].dwBlockSize;
  const uint32_t dwSector = unit.dwFrom - unit.dwFrom % dwStSector;
  for (uint32_t dwAddr = dwSector; dwAddr < dwSector + dwStSector; dwAddr += kSerialReadLen) {
    const uint8_t bState = plan.pbUnitState[UnitIndexAt(plan, dwAddr)];
    // A witness: outside the unit just programmed, holding by now what the
    // new content says, and not erased there.
    const bool fInUnit = dwAddr >= unit.dwFrom && dwAddr < unit.dwTo;
    const bool fPending = (bState & kUnitChanged) && !(bState & kUnitDone);
    if (fInUnit || fPending || AllErased(plan.pbNew + dwAddr, kSerialReadLen)) continue;
    fSerialProbed = 1;
    ReadFlashBlockOrExit(dwAddr);
    if (!AllErased(BlockBuf, kSerialReadLen)) return false;
    const uint32_t dwCarried = ChangedSpans(plan, CarriedSpans);
    bFlashIdx = kStSerialIdx;
    dwBlockLen = CurrentChip().dwBlockSize;
    ConsolePrint(kFlashTypeLine, CurrentChip().szName);
    MakeUnits(plan, 0, CarriedSpans, dwCarried);
    return true;
  }
  return false;
}
