#include "ops/input_check.h"

#include <filesystem>
#include <system_error>

#include "app/console.h"
#include "app/error_exit.h"
#include "image/image_window.h"

namespace {

constexpr const char* kHexReadMode = "r";
constexpr const char* kBinaryReadMode = "rb";
constexpr const char* kSkippedFileLine = "\nSkipped File : %s\n";
constexpr const char* kNotRegularFileLine = "\nNot a regular file : %s\n";

// The write reads every file three times (the read-through, the write, the
// final check): only a regular file gives the same bytes each time.
// Deliberate, docs/deliberate.md: "Input read through first".
void CheckRegularFile(uint8_t bFile) {
  std::error_code error;
  if (std::filesystem::is_regular_file(lpFileName[bFile], error)) return;
  ConsolePrint(kNotRegularFileLine, lpFileName[bFile]);
  ErrorExit(kErrReadInput);
}

// Banks of all files beyond the first bank of each.
uint64_t ExtraBanks(const INPUT_PLAN& plan) {
  uint64_t qwExtra = 0;
  for (uint8_t i = 0; i < bFileCount; ++i) {
    if (plan.dwBanks[i] > 1) qwExtra += plan.dwBanks[i] - 1;
  }
  return qwExtra;
}

uint64_t BanksEnd(uint64_t qwBanks) {
  return dwStartAddr + qwBanks * kBankSize;
}

}  // namespace

uint8_t OpenInputFile(uint8_t bFile) {
  fpIn = std::fopen(lpFileName[bFile], fHexFile ? kHexReadMode : kBinaryReadMode);
  lpInFileName = lpFileName[bFile];
  if (fpIn == nullptr) {
    if (bFile == 0) ErrorExit(kErrOpenInput);
    return 0;
  }
  dwInFileSize = 0;
  dwInFileOffset = 0;
  return 1;
}

int16_t LoadWindowOrExit() {
  int16_t wResult = LoadImageChunk();
  if (wResult == kChunkReadError) ErrorExit(kErrReadInput);
  if (wResult == kChunkFormatError) ErrorExit(kErrInputFormat);
  return wResult;
}

void CloseInputFile() {
  if (fpIn == nullptr) return;
  std::fclose(fpIn);
  fpIn = nullptr;
}

// Deliberate, docs/deliberate.md: "Input read through first".
void CheckInputFiles(INPUT_PLAN& plan) {
  uint64_t qwSlot = 0;  // banks from dwStartAddr to the current file's first
  for (uint8_t i = 0; i < bFileCount; ++i) {
    plan.dwBanks[i] = 0;
    plan.dwFirstBank[i] = static_cast<uint32_t>(BanksEnd(qwSlot));
    ++qwSlot;
    if (!OpenInputFile(i)) {
      ConsolePrint(kSkippedFileLine, lpFileName[i]);
      continue;
    }
    CheckRegularFile(i);
    int16_t wResult;
    do {
      wResult = LoadWindowOrExit();
      ReleaseImageWindow();
      ++plan.dwBanks[i];
    } while (wResult == kChunkMore);
    qwSlot += plan.dwBanks[i] - 1;
    CloseInputFile();
  }
}

uint64_t FilledFlashEnd(const INPUT_PLAN& plan) {
  uint64_t qwEnd = dwStartAddr;
  uint64_t qwBank = 0;  // banks from dwStartAddr to the current file's first
  for (uint8_t i = 0; i < bFileCount; ++i) {
    if (plan.dwBanks[i] > 0) qwEnd = BanksEnd(qwBank + plan.dwBanks[i]);
    qwBank += plan.dwBanks[i] > 1 ? plan.dwBanks[i] : 1;
  }
  return qwEnd;
}

uint64_t ErasedFlashEnd(const INPUT_PLAN& plan) {
  return BanksEnd(bFileCount + ExtraBanks(plan));
}
