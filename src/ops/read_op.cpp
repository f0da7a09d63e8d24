#include "ops/read_op.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "flash/identify.h"
#include "flash/read_verify.h"
#include "image/durable_file.h"
#include "image/hex_format.h"
#include "ops/op_common.h"

namespace {

// Dumps are opened in binary mode in both formats: the HEX writer ends its
// records with CR LF itself.
constexpr const char* kDumpMode = "wb";
// A dump's temporary file is new: an existing file of that name is never
// overwritten. The names tried: NAME.part0 to NAME.part9.
constexpr const char* kTempDumpMode = "wbx";
constexpr const char* kTempSuffix = ".part";
constexpr char kTempDigits = 10;
// Opens an existing file for writing without changing it: the test that an
// old file may be replaced, as opening it for the dump once did.
constexpr const char* kWritableProbeMode = "r+b";
constexpr const char* kReadingStart = "\nReading.....00%";
constexpr const char* kReadingRestart = "\rReading.....00% \b";

// Error 13 when the banks to be read do not all lie inside the chip; the end
// is computed in 64 bits so that a large bank number cannot wrap round.
// Deliberate, docs/deliberate.md: "Range inside the chip".
void CheckReadRange() {
  uint64_t qwEnd = dwStartAddr + static_cast<uint64_t>(bFileCount) * kBankSize;
  if (qwEnd > CurrentChip().dwSize) ErrorExit(kErrFlashTooSmall);
}

// The dump being written: its name as listed, the file it replaces when it
// is whole (the name, or the file a symbolic link names), and the temporary
// file it is written to until then (lpOutTempName points at it).
const char* szDumpName = nullptr;
std::string sDumpTarget;
std::string sDumpTemp;

// The error of the dump file: its name and the system's reason, then the
// error exit, which removes the temporary file.
[[noreturn]] void DumpFileFailed(int16_t wCode) {
  NoteFileError(szDumpName);
  ErrorExit(wCode);
}

// A name that holds something other than a regular file (a device such as
// /dev/null, a pipe) is written to directly: it cannot be replaced.
bool DumpedDirectly(const char* szName) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(szName, error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// The file the dump replaces: the one a symbolic link names, so that the
// link stays; else the name itself.
std::string DumpTarget(const char* szName) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(szName, error))) return szName;
  const std::filesystem::path target = std::filesystem::canonical(szName, error);
  return error ? std::string(szName) : target.string();
}

// Opens a new temporary file beside the target; nullptr with errno set when
// none can be made. An old file that may not be written is refused as
// before, and the new one takes its permissions.
FILE* OpenTemporaryDump() {
  std::error_code error;
  const std::filesystem::file_status old = std::filesystem::status(sDumpTarget, error);
  if (std::filesystem::exists(old)) {
    FILE* fpProbe = std::fopen(sDumpTarget.c_str(), kWritableProbeMode);
    if (fpProbe == nullptr) return nullptr;
    std::fclose(fpProbe);
  }
  for (char k = 0; k < kTempDigits; ++k) {
    sDumpTemp = sDumpTarget + kTempSuffix + static_cast<char>('0' + k);
    FILE* fp = std::fopen(sDumpTemp.c_str(), kTempDumpMode);
    if (fp == nullptr && errno == EEXIST) continue;
    if (fp != nullptr && std::filesystem::exists(old)) {
      std::filesystem::permissions(sDumpTemp, old.permissions(), error);
    }
    return fp;
  }
  return nullptr;
}

// Deliberate, docs/deliberate.md: "A dump replaces no file until it is whole".
void OpenDumpFile(uint8_t bFile) {
  szDumpName = lpFileName[bFile];
  if (DumpedDirectly(szDumpName)) {
    fpOut = std::fopen(szDumpName, kDumpMode);
  } else {
    sDumpTarget = DumpTarget(szDumpName);
    fpOut = OpenTemporaryDump();
    if (fpOut != nullptr) lpOutTempName = sDumpTemp.c_str();
  }
  if (fpOut == nullptr) DumpFileFailed(kErrOpenOutput);
}

// Deliberate, docs/deliberate.md: "A dump that cannot be written whole".
void WriteRecordOrExit(const char* szRecord) {
  if (!WriteHexRecord(szRecord)) DumpFileFailed(kErrWriteOutput);
}

// A full disk often shows itself only when the buffered file is closed. The
// whole dump then takes the place of the old file in one step.
// A dump that replaces its name is on the disk before the rename, and the
// rename is on the disk before the run goes on.
void CloseDumpFileOrExit() {
  const bool fTemporary = lpOutTempName != nullptr;
  const bool fFlushed = !fTemporary || FlushFileToDisk(fpOut);
  const int iResult = std::fclose(fpOut);
  fpOut = nullptr;
  if (!fFlushed || iResult != 0) DumpFileFailed(kErrWriteOutput);
  if (!fTemporary) return;
  if (std::rename(lpOutTempName, sDumpTarget.c_str()) != 0) DumpFileFailed(kErrWriteOutput);
  lpOutTempName = nullptr;
  if (!FlushFolderOf(sDumpTarget.c_str())) DumpFileFailed(kErrWriteOutput);
}

// Reads the 64 KB bank at dwAddr into fpOut; returns the address after it.
uint32_t DumpBank(uint32_t dwAddr) {
  uint32_t dwLen = ReadBlockLen();
  for (uint32_t dwOffset = 0; dwOffset < kBankSize; dwOffset += dwLen) {
    ReadFlashBlockOrExit(dwAddr);
    if (!WriteDumpBlock(dwAddr)) DumpFileFailed(kErrWriteOutput);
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

constexpr uint32_t kBytesPerKb = 1024;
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
  OpenFlashPortOrExit();
  if (!IdentifyFlash()) ErrorExit(kErrIdentify);
  CheckReadRange();
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
  if (fCheck && fCheckOnly) return;

  uint32_t dwAddr = dwStartAddr;
  wTotalSum = 0;
  ConsolePrint("%s", kReadingStart);
  for (uint8_t k = 0; k < bFileCount; ++k) {
    OpenDumpFile(k);
    dwAddr = fMultiBank ? DumpToChipEnd(dwAddr) : DumpBank(dwAddr);
    if (fHexFile) WriteRecordOrExit(kHexEndRecord);
    CloseDumpFileOrExit();
    // A multi-bank dump holds every bank up to the chip's end: no further file.
    if (fMultiBank) break;
  }
  ConsolePrint(kFinishedLine, wTotalSum);
}
