#include "ops/ice_write_op.h"

#include "app/console.h"
#include "app/error_exit.h"
#include "app/run_state.h"
#include "drive/platform.h"
#include "flash/ice28.h"
#include "flash/read_verify.h"
#include "image/image_window.h"
#include "ops/input_check.h"
#include "ops/op_common.h"
#include "ops/write_plan.h"

namespace {

constexpr const char* kIceName = "ICE28LF010";
constexpr uint8_t kUnprotect = 0;
constexpr uint8_t kProtect = 1;

// Error 13 unless the banks that the files fill lie inside the chip: the
// chip decodes address bits 0-16 only, so a bank past its end would land on
// bank 0.
void CheckIceRange(const INPUT_PLAN& plan) {
  if (FilledFlashEnd(plan) > kIceChipSize) ErrorExit(kErrFlashTooSmall);
}

// Programs the loaded window block by block from dwWriteAddr on, reading
// every block back.
void ProgramIceWindow(uint32_t& dwWriteAddr) {
  dwBufPos = 0;
  bBufIdx = 0;
  for (uint32_t dwDone = 0; dwDone < dwImageLen; dwDone += dwBlockLen) {
    if (!IceProgramBlock(dwWriteAddr)) ErrorExit(kErrWriteFlash);
    if (!FlashVerifyBlock(dwWriteAddr, static_cast<uint16_t>(dwBlockLen))) ErrorExit(kErrVerifyFlash);
    dwWriteAddr += dwBlockLen;
    StepWindowCursor(dwBlockLen);
    ShowPercent(dwWriteAddr - dwStartAddr, dwImageLen * bFileCount);
    wTotalSum = static_cast<uint16_t>(wTotalSum + wBlockSum);
  }
}

// Writes every window of the open file from dwWriteAddr on, erasing each
// further bank before it is programmed unless the plan erased it already.
void WriteIceFile(const WRITE_PLAN& plan, uint32_t dwWriteAddr) {
  for (;;) {
    int16_t wChunk = LoadWindowOrExit();
    ProgramIceWindow(dwWriteAddr);
    ReleaseImageWindow();
    if (wChunk != kChunkMore) return;
    // After a whole-chip erase the next bank is already erased; erasing the
    // chip again would wipe the banks just written.
    if (!StartNextBank(PlanErasedNextBank(plan, IceEraseWholeChosen()), IceErase)) ErrorExit(kErrEraseFlash);
  }
}

}  // namespace

void WriteIceFlash() {
  OpenFlashPortOrExit();
  WRITE_PLAN plan{};
  CheckInputFiles(plan.input);
  CheckIceRange(plan.input);
  BuildIcePlan(plan);
  IceSoftProtect(kUnprotect);
  HoldStopSignalsForWrite();
  ConsolePrint(kFlashTypeLine, kIceName);
  if (!ErasePlanned(plan)) ErrorExit(kErrEraseFlash);
  wTotalSum = 0;
  ConsolePrint("%s", kUpdatingStart);
  for (uint8_t i = 0; i < bFileCount; ++i) {
    uint32_t dwWriteAddr = dwStartAddr + i * kBankSize;
    if (!OpenInputFile(i)) continue;
    WriteIceFile(plan, dwWriteAddr);
    CloseInputFile();
  }
  if (!CheckWrittenFlash(plan)) ErrorExit(kErrVerifyFlash);
  IceSoftProtect(kProtect);
  ReleaseStopSignals();
  ConsolePrint(kFinishedLine, wTotalSum);
}
