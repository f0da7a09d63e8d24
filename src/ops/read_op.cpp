// R and SR: the banks read into the dump files, each written through a
// temporary file and named once whole (a device directly); C: the chip
// identified and told, nothing read.

#include "ops/read_op.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "flash/identify.h"
#include "flash/read_verify.h"
#include "image/backup_list.h"
#include "image/durable_file.h"
#include "image/hex_format.h"
#include "ops/op_common.h"

namespace {

// A device is opened in binary mode in both formats: the HEX writer ends
// its records with CR LF itself.
constexpr const char* kDumpMode = "wb";
constexpr char kPathSeparator = '/';
constexpr const char* kReadingStart = "\nReading.....00%";
constexpr const char* kReadingRestart = "\rReading.....00% \b";
constexpr const char* kNoteDumpOverBackup = "%s is a backup that its folder's %s lists: R writes no dump over it";
constexpr const char* kNoteDumpOverList = "%s is the list of backups of its folder: R writes no dump over it";
constexpr const char* kNoteSameDump = "%s and %s are the same file: each dump goes into a file of its own";
constexpr const char* kNoteDumpIntoFifo =
    "%s: a named pipe (FIFO): a dump is written into a file or a device, never into a pipe";

// Error 13 when the banks to be read do not all lie inside the chip; the end
// is computed in 64 bits so that a large bank number cannot wrap round.
// Deliberate, docs/deliberate.md: "Range inside the chip".
void CheckReadRange() {
  uint64_t qwEnd = dwStartAddr + static_cast<uint64_t>(bFileCount) * kBankSize;
  if (qwEnd > CurrentChip().dwSize) ErrorExit(kErrFlashTooSmall);
}

// A dump to be written, made ready before the drive is touched: its name as
// listed, the open file, the file it replaces when it is whole (the name, or
// the file a symbolic link names) and the temporary file it is written to
// until then (empty for a device, which is written directly).
struct DUMP_FILE {
  const char* szName;
  FILE* fp;
  std::string sTarget;
  std::string sTemp;
  // Once it is whole: the sum of the flash bytes it holds, and, for a file
  // (not a device), its size and CRC-32 as read back from it.
  uint16_t wSum;
  bool fMeasured;
  uint32_t dwSize;
  uint32_t dwCrc;
};
DUMP_FILE DumpFiles[kMaxFileNames];
uint8_t bDumpFiles = 0;

// The error of the dump file: its name and the system's reason, then the
// error exit.
[[noreturn]] void DumpFileFailed(const char* szName, int16_t wCode) {
  NoteFileError(szName);
  ErrorExit(wCode);
}

// A run that ends before a dump is whole leaves no temporary file behind:
// the old files keep their content.
// Deliberate, docs/deliberate.md: "A dump replaces no file until it is whole".
void RemoveUnfinishedDumps() {
  for (uint8_t k = 0; k < bDumpFiles; ++k) {
    if (!DumpFiles[k].sTemp.empty()) std::remove(DumpFiles[k].sTemp.c_str());
  }
}

// The file the dump replaces: the one a symbolic link names, so that the
// link stays; else the name itself.
std::string DumpTarget(const char* szName) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(szName, error))) return szName;
  const std::filesystem::path target = std::filesystem::canonical(szName, error);
  return error ? std::string(szName) : target.string();
}

// A file that the list of backups in its folder holds is a way back: R
// replaces none (error 2, with a note).
// Deliberate, docs/deliberate.md: "A dump replaces no file until it is whole".
void RefuseListedBackup(const DUMP_FILE& dump) {
  BACKUP_ENTRY entry{};
  const std::string sList = FolderOf(dump.sTarget.c_str()) + kPathSeparator + kBackupListName;
  if (FindBackupEntry(dump.sTarget.c_str(), entry)) {
    NotePrint(kNoteDumpOverBackup, dump.szName, kBackupListName);
  } else if (SameFile(FileIdOf(dump.sTarget.c_str()), FileIdOf(sList.c_str()))) {
    NotePrint(kNoteDumpOverList, dump.szName);
  } else {
    return;
  }
  ErrorExit(kErrOpenOutput);
}

// True when the two targets are one file: the same file, or, for files
// still to be made, the same name in the same folder.
bool SameTarget(const std::string& sOne, const std::string& sOther) {
  const FILE_ID one = FileIdOf(sOne.c_str());
  const FILE_ID other = FileIdOf(sOther.c_str());
  if (one.fExists || other.fExists) return SameFile(one, other);
  return sOne.substr(NameAt(sOne)) == sOther.substr(NameAt(sOther)) &&
         SameFile(FileIdOf(FolderOf(sOne.c_str()).c_str()), FileIdOf(FolderOf(sOther.c_str()).c_str()));
}

// Every dump goes into a file of its own (error 2).
// Deliberate, docs/deliberate.md: "Files of a run kept apart".
void RefuseSameTarget(uint8_t bFile) {
  for (uint8_t k = 0; k < bFile; ++k) {
    if (!SameTarget(DumpFiles[k].sTarget, DumpFiles[bFile].sTarget)) continue;
    NotePrint(kNoteSameDump, DumpFiles[k].szName, DumpFiles[bFile].szName);
    ErrorExit(kErrOpenOutput);
  }
}

// Before the drive is touched: the dump of lpFileName[bFile] can be written.
// An existing file is opened for writing without waiting and without
// changing it, the test that it may be replaced; a device (/dev/null) is
// written directly; a pipe is refused (error 2), as a name that cannot be
// created, and so is a listed backup.
// Deliberate, docs/deliberate.md: "A dump replaces no file until it is whole".
void PrepareDumpFile(uint8_t bFile) {
  DUMP_FILE& dump = DumpFiles[bFile];
  dump = DUMP_FILE{lpFileName[bFile], nullptr, DumpTarget(lpFileName[bFile]), "", 0, false, 0, 0};
  RefuseListedBackup(dump);
  RefuseSameTarget(bFile);
  FileKind kind = FileKind::kOther;
  const int iFd = OpenWithoutWaiting(dump.sTarget.c_str(), O_WRONLY, kind);
  // ENXIO: a pipe that no reader holds open.
  if ((iFd < 0 && errno == ENXIO) || (iFd >= 0 && kind == FileKind::kFifo)) {
    if (iFd >= 0) close(iFd);
    NotePrint(kNoteDumpIntoFifo, dump.szName);
    ErrorExit(kErrOpenOutput);
  }
  if (iFd < 0 && errno != ENOENT) DumpFileFailed(dump.szName, kErrOpenOutput);
  if (iFd >= 0 && kind != FileKind::kRegular) {
    dump.fp = fdopen(iFd, kDumpMode);
  } else {
    if (iFd >= 0) close(iFd);
    dump.fp = CreateTemporaryStream(dump.sTarget, dump.sTemp);
  }
  if (dump.fp == nullptr) DumpFileFailed(dump.szName, kErrOpenOutput);
}

// The dumps the read writes: one with /M (it holds every bank), else one a
// listed file.
void PrepareDumpFiles() {
  SetEndStep(kEndUnfinishedDumps, RemoveUnfinishedDumps);
  const uint8_t bFiles = (fMultiBank && bFileCount > 0) ? 1 : bFileCount;
  for (bDumpFiles = 0; bDumpFiles < bFiles;) {
    PrepareDumpFile(bDumpFiles);
    ++bDumpFiles;
  }
}

const char* szDumpName = nullptr;

// Deliberate, docs/deliberate.md: "A dump that cannot be written whole".
void WriteRecordOrExit(const char* szRecord) {
  if (!WriteHexRecord(szRecord)) DumpFileFailed(szDumpName, kErrWriteOutput);
}

// The size and CRC-32 of the whole dump, read back from its file.
void MeasureDump(DUMP_FILE& dump) {
  FILE* fp = std::fopen(dump.sTarget.c_str(), "rb");
  if (fp == nullptr) return;
  dump.fMeasured = MeasureFile(fp, dump.dwSize, dump.dwCrc);
  std::fclose(fp);
}

// A full disk often shows itself only when the buffered file is closed. The
// whole dump then takes the place of the old file in one step.
// A dump that replaces its name is on the disk before the rename, and the
// rename is on the disk before the run goes on.
void CloseDumpFileOrExit(DUMP_FILE& dump) {
  FILE* fp = fpOut;
  fpOut = nullptr;
  if (dump.sTemp.empty()) {
    if (std::fclose(fp) != 0) DumpFileFailed(dump.szName, kErrWriteOutput);
    return;
  }
  // From here the writer removes the temporary file when it fails.
  const std::string sTemp = dump.sTemp;
  dump.sTemp.clear();
  if (!CloseTemporaryStream(fp, sTemp) || !ReplaceWithTemporaryFile(sTemp, dump.sTarget.c_str())) {
    DumpFileFailed(dump.szName, kErrWriteOutput);
  }
  MeasureDump(dump);
}

// Reads the 64 KB bank at dwAddr into fpOut; returns the address after it.
uint32_t DumpBank(uint32_t dwAddr) {
  uint32_t dwLen = ReadBlockLen();
  for (uint32_t dwOffset = 0; dwOffset < kBankSize; dwOffset += dwLen) {
    ReadFlashBlockOrExit(dwAddr);
    if (!WriteDumpBlock(dwAddr)) DumpFileFailed(szDumpName, kErrWriteOutput);
    dwAddr += dwLen;
    ShowPercent(dwAddr - dwStartAddr, FileBanksLen());
    wTotalSum = static_cast<uint16_t>(wTotalSum + wBlockSum);
  }
  return dwAddr;
}

// Multi-bank mode: every bank from dwStartAddr to the chip's end into the
// open file, each bank after the first behind a bank record.
uint32_t DumpToChipEnd(uint32_t dwAddr) {
  for (;;) {
    dwAddr = DumpBank(dwAddr);
    if (dwAddr >= CurrentChip().dwSize) return dwAddr;
    if (fHexFile) WriteRecordOrExit(kHexBankRecord);
    ConsolePrint("%s", kReadingRestart);
    dwStartAddr += kBankSize;
  }
}

constexpr const char* kNoteBankLeftOut = "read %lu KB of the %lu KB chip (bank %lu only); /M reads the whole chip into one file";
constexpr const char* kNoteBanksLeftOut = "read %lu KB of the %lu KB chip (banks %lu to %lu only); /M reads the whole chip into one file";

}  // namespace

void NoteBanksLeftOut() {
  const uint32_t dwChipSize = CurrentChip().dwSize;
  if (fMultiBank || (fCheck && fCheckOnly) || bFileCount == 0 || FileBanksLen() >= dwChipSize) return;
  const unsigned long ulReadKb = FileBanksLen() / kBytesPerKb;
  const unsigned long ulChipKb = dwChipSize / kBytesPerKb;
  const unsigned long ulFirst = dwStartAddr / kBankSize;
  if (bFileCount == 1) {
    NotePrint(kNoteBankLeftOut, ulReadKb, ulChipKb, ulFirst);
  } else {
    NotePrint(kNoteBanksLeftOut, ulReadKb, ulChipKb, ulFirst, ulFirst + bFileCount - 1);
  }
}

void ReadFlashToFiles() {
  PrepareDumpFiles();
  OpenFlashPortOrExit();
  if (!IdentifyFlash()) ErrorExit(kErrIdentify);
  CheckReadRange();
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
  NoteSharedIds(kSharedIdsNotToldApart);
  if (fCheck && fCheckOnly) {
    if (bFlashIdx == kUnknownFlashIdx) NoteUnknownChip();
    return;
  }

  uint32_t dwAddr = dwStartAddr;
  wTotalSum = 0;
  ConsolePrint("%s", kReadingStart);
  // A multi-bank dump holds every bank up to the chip's end: no further file.
  for (uint8_t k = 0; k < bDumpFiles; ++k) {
    fpOut = DumpFiles[k].fp;
    DumpFiles[k].fp = nullptr;
    szDumpName = DumpFiles[k].szName;
    const uint16_t wSumBefore = wTotalSum;
    dwAddr = fMultiBank ? DumpToChipEnd(dwAddr) : DumpBank(dwAddr);
    if (fHexFile) WriteRecordOrExit(kHexEndRecord);
    DumpFiles[k].wSum = static_cast<uint16_t>(wTotalSum - wSumBefore);
    CloseDumpFileOrExit(DumpFiles[k]);
  }
  ConsolePrint(kFinishedLine, wTotalSum);
  for (uint8_t k = 0; k < bDumpFiles; ++k) {
    const DUMP_FILE& dump = DumpFiles[k];
    if (dump.fMeasured) NoteFileChecksum(dump.szName, dump.dwSize, dump.wSum, dump.dwCrc);
  }
}
