#include "ops/read_op.h"

#include <cstdio>

#include "app/console.h"
#include "app/error_exit.h"
#include "app/run_state.h"
#include "flash/chip_table.h"
#include "flash/identify.h"
#include "flash/read_verify.h"
#include "image/hex_format.h"
#include "ops/op_common.h"

namespace {

// Dumps are opened in binary mode in both formats: the HEX writer ends its
// records with CR LF itself.
constexpr const char* kDumpMode = "wb";
constexpr const char* kReadingStart = "\nReading.....00%";
constexpr const char* kReadingRestart = "\rReading.....00% \b";

// Error 13 when the banks to be read do not all lie inside the chip; the end
// is computed in 64 bits so that a large bank number cannot wrap round.
// Deliberate, docs/deliberate.md: "Range inside the chip".
void CheckReadRange() {
  uint64_t qwEnd = dwStartAddr + static_cast<uint64_t>(bFileCount) * kBankSize;
  if (qwEnd > CurrentChip().dwSize) ErrorExit(kErrFlashTooSmall);
}

void OpenDumpFile(uint8_t bFile) {
  fpOut = std::fopen(lpFileName[bFile], kDumpMode);
  if (fpOut == nullptr) ErrorExit(kErrOpenOutput);
}

// Deliberate, docs/deliberate.md: "A dump that cannot be written whole".
void WriteRecordOrExit(const char* szRecord) {
  if (!WriteHexRecord(szRecord)) ErrorExit(kErrWriteOutput);
}

// A full disk often shows itself only when the buffered file is closed.
void CloseDumpFileOrExit() {
  int iResult = std::fclose(fpOut);
  fpOut = nullptr;
  if (iResult != 0) ErrorExit(kErrWriteOutput);
}

// Reads the 64 KB bank at dwAddr into fpOut; returns the address after it.
uint32_t DumpBank(uint32_t dwAddr) {
  uint32_t dwLen = ReadBlockLen();
  for (uint32_t dwOffset = 0; dwOffset < kBankSize; dwOffset += dwLen) {
    ReadFlashBlockOrExit(dwAddr);
    if (!WriteDumpBlock(dwAddr)) ErrorExit(kErrWriteOutput);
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

}  // namespace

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
