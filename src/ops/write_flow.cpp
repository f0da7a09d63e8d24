#include "ops/write_flow.h"

#include "app/console.h"
#include "app/error_exit.h"
#include "app/run_state.h"
#include "image/image_window.h"
#include "ops/input_check.h"

namespace {

constexpr const char* kUpdatingStart = "\rUpdating.....00%";
constexpr const char* kUpdatingRestart = "\rUpdating.....00% \b";
constexpr const char* kBankDoneLine = "\b\b\b\bBank%d Ok!";

// The bank number that the bank line shows once dwStartAddr has moved past it.
int BankJustDone() { return static_cast<uint16_t>(dwStartAddr / kBankSize - 1); }

// Moves on to the next bank of a multi-bank file: dwStartAddr to that bank,
// the bank line, then fnErase unless fErased (the bank is erased already),
// then the restarted progress line. 0 when the erase failed.
// Deliberate, docs/deliberate.md: "No second erase over written banks".
uint8_t StartNextBank(bool fErased, uint8_t (*fnErase)()) {
  dwStartAddr += kBankSize;
  ConsolePrint(kBankDoneLine, BankJustDone());
  if (fErased) {
    ConsolePrint("\n");
  } else if (!fnErase()) {
    return 0;
  }
  ConsolePrint("%s", kUpdatingRestart);
  return 1;
}

// Programs the loaded window block by block from dwWriteAddr on. Each block
// starts with the cursor on its own window offset, wherever the block before
// left it (the byte program moves it along, a 64 KB serial block into the
// next buffer, the others not at all).
int16_t ProgramWindow(const WRITE_STEPS& steps, uint32_t& dwWriteAddr) {
  for (uint32_t dwDone = 0; dwDone < dwImageLen; dwDone += dwBlockLen) {
    SetWindowCursor(dwDone);
    const int16_t wResult = steps.fnProgramBlock(dwWriteAddr);
    if (wResult != kStepDone) return wResult;
    dwWriteAddr += dwBlockLen;
    ShowPercent(dwWriteAddr - dwStartAddr, dwImageLen * bFileCount);
    wTotalSum = static_cast<uint16_t>(wTotalSum + wBlockSum);
    if (steps.fnStartOver(dwWriteAddr - dwBlockLen)) return kStepStartOver;
  }
  return kStepDone;
}

// Writes every window of the open file from dwWriteAddr on, erasing each
// further bank before it is programmed unless it is erased already.
int16_t WriteFile(const WRITE_PLAN& plan, const WRITE_STEPS& steps, uint32_t dwWriteAddr) {
  for (;;) {
    const int16_t wChunk = LoadWindowOrExit();
    RestoreOpcArea(dwWriteAddr);
    const int16_t wProgrammed = ProgramWindow(steps, dwWriteAddr);
    if (wProgrammed != kStepDone) return wProgrammed;
    ReleaseImageWindow();
    if (wChunk != kChunkMore) return kStepDone;
    if (!StartNextBank(PlanErasedNextBank(plan, steps.fnNextBankErased()), steps.fnEraseNextBank)) {
      return kErrEraseFlash;
    }
  }
}

}  // namespace

int16_t WriteAttempt(const WRITE_PLAN& plan, const WRITE_STEPS& steps, uint32_t dwFirstStart) {
  CloseInputFile();
  ReleaseImageWindow();
  dwStartAddr = dwFirstStart;
  if (!steps.fnErasePlanned(plan)) return kErrEraseFlash;
  wTotalSum = 0;
  ConsolePrint("%s", kUpdatingStart);
  for (uint8_t i = 0; i < bFileCount; ++i) {
    const uint32_t dwWriteAddr = dwStartAddr + i * kBankSize;
    if (!OpenInputFile(i)) continue;
    const int16_t wResult = WriteFile(plan, steps, dwWriteAddr);
    if (wResult != kStepDone) return wResult;
    CloseInputFile();
  }
  if (!RestoreKeptBytes(plan)) return kErrWriteFlash;
  if (!CheckWrittenFlash(plan)) return kErrVerifyFlash;
  return kStepDone;
}
