#include "ops/write_op.h"

#include "app/console.h"
#include "app/error_exit.h"
#include "app/reports.h"
#include "app/run_state.h"
#include "drive/flash_bus.h"
#include "drive/platform.h"
#include "drive/usb_quiet.h"
#include "flash/chip_table.h"
#include "flash/erase.h"
#include "flash/identify.h"
#include "flash/program.h"
#include "image/image_window.h"
#include "ops/input_check.h"
#include "ops/op_common.h"
#include "ops/write_plan.h"

namespace {

constexpr uint8_t kMaxRestarts = 10;
constexpr int16_t kAttemptDone = -1;      // WriteAttempt: every file written and checked
constexpr int16_t kAttemptSwitched = -2;  // WriteAttempt: the serial record changed; start over
constexpr const char* kStartTimeLine = "START Date and Time:\t\t\t%s";

// Error 13 when the first bank lies past the chip's end, told before the
// input files are looked at.
void CheckFirstBank() {
  if (CurrentChip().dwSize <= dwStartAddr) ErrorExit(kErrFlashTooSmall);
}

// Error 13 unless everything the write touches lies inside the chip: the
// banks that the files fill and, when the erase goes sector by sector, the
// banks it covers. Past the end the address would wrap onto bank 0.
void CheckWriteRange(const INPUT_PLAN& plan) {
  uint64_t qwEnd = FilledFlashEnd(plan);
  if (wMethod == kMethodByteProgram && !EraseWholeChosen()) {
    uint64_t qwErased = ErasedFlashEnd(plan);
    if (qwErased > qwEnd) qwEnd = qwErased;
  }
  if (qwEnd > CurrentChip().dwSize) ErrorExit(kErrFlashTooSmall);
}

// Programs the loaded window block by block from dwWriteAddr on: 0 when a
// block failed, kAttemptSwitched when the serial part turned out to be the
// other one, else 1.
int16_t ProgramWindow(uint32_t& dwWriteAddr) {
  dwBufPos = 0;
  bBufIdx = 0;
  for (uint32_t dwDone = 0; dwDone < dwImageLen; dwDone += dwBlockLen) {
    if (!FlashProgramBlock(dwWriteAddr)) return 0;
    // Byte program moves the cursor itself.
    StepWindowCursor(wMethod == kMethodByteProgram ? 0 : dwBlockLen);
    dwWriteAddr += dwBlockLen;
    ShowPercent(dwWriteAddr - dwStartAddr, dwImageLen * bFileCount);
    wTotalSum = static_cast<uint16_t>(wTotalSum + wBlockSum);
    if (wMethod == kMethodSerial && SerialPartSwitched(dwWriteAddr - dwBlockLen)) return kAttemptSwitched;
  }
  return 1;
}

// No erase at a bank continuation in multi-bank mode, on a chip that is
// always erased whole, or after the erase cleared the whole chip (only
// byte-program chips are erased; for the others the erase step just shows
// its line).
bool NextBankErased() {
  return fMultiBank || ChipAlwaysErasedWhole() ||
         (wMethod == kMethodByteProgram && EraseWholeChosen());
}

// Writes every window of the open file from dwWriteAddr on.
int16_t WriteFile(const WRITE_PLAN& plan, uint32_t dwWriteAddr) {
  for (;;) {
    int16_t wChunk = LoadWindowOrExit();
    RestoreOpcArea(dwWriteAddr);
    const int16_t wProgrammed = ProgramWindow(dwWriteAddr);
    if (wProgrammed == kAttemptSwitched) return kAttemptSwitched;
    if (wProgrammed == 0) return kErrWriteFlash;
    ReleaseImageWindow();
    if (wChunk != kChunkMore) return kAttemptDone;
    if (!StartNextBank(PlanErasedNextBank(plan, NextBankErased()), EraseFlash)) return kErrEraseFlash;
  }
}

// One attempt of the whole write, erase and final check included, from the
// first start address; kAttemptDone, kAttemptSwitched, or the error of the
// step that failed.
int16_t WriteAttempt(const WRITE_PLAN& plan, uint32_t dwFirstStart) {
  CloseInputFile();
  ReleaseImageWindow();
  dwStartAddr = dwFirstStart;
  if (!ErasePlanned(plan)) return kErrEraseFlash;
  wTotalSum = 0;
  ConsolePrint("%s", kUpdatingStart);
  for (uint8_t i = 0; i < bFileCount; ++i) {
    uint32_t dwWriteAddr = dwStartAddr + i * kBankSize;
    if (!OpenInputFile(i)) continue;
    int16_t wResult = WriteFile(plan, dwWriteAddr);
    if (wResult != kAttemptDone) return wResult;
    CloseInputFile();
  }
  if (!RestoreKeptBytes(plan)) return kErrWriteFlash;
  if (!CheckWrittenFlash(plan)) return kErrVerifyFlash;
  return kAttemptDone;
}

void ShowStartTime() {
  char szTime[kDateTimeTextLen + 1];
  tNow = CalendarTime();
  tStart = tNow;
  FormatDateTime(tNow, szTime);
  ConsolePrint(kStartTimeLine, szTime);
}

}  // namespace

void WriteFilesToFlash() {
  OpenFlashPortOrExit();
  if (!IdentifyFlash() || bFlashIdx == kUnknownFlashIdx) ErrorExit(kErrIdentify);
  CheckFirstBank();
  WRITE_PLAN plan{};
  CheckInputFiles(plan.input);
  CheckWriteRange(plan.input);
  BuildWritePlan(plan);
  CheckLockedBootBlocks(plan);
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
  FindUsbControllers();
  HoldStopSignalsForWrite();
  DisableInterrupts();
  fInterruptsOff = 1;
  if (fSkipOpc) SaveOpcArea();
  SaveKeptBytes(plan);
  uint32_t dwFirstStart = dwStartAddr;
  if (fShowTime) ShowStartTime();

  for (uint8_t bRestarts = 0;;) {
    int16_t wResult = WriteAttempt(plan, dwFirstStart);
    if (wResult == kAttemptDone) break;
    if (wResult == kAttemptSwitched) continue;
    if (bRestarts == kMaxRestarts) ErrorExit(wResult);
    ++bRestarts;
    // The reset command is a parallel chip's; on a serial chip its cycle
    // codes would reach the drive's serial engine as commands.
    if (wMethod != kMethodSerial) FlashCommand(kChipReset);
  }

  EnableInterrupts();
  ReleaseStopSignals();
  fInterruptsOff = 0;
  QuietUsbControllers();
  ConsolePrint(kFinishedLine, wTotalSum);
}
