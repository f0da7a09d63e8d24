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
#include "ops/input_check.h"
#include "ops/op_common.h"
#include "ops/write_flow.h"
#include "ops/write_plan.h"

namespace {

constexpr uint8_t kMaxRestarts = 10;
constexpr const char* kStartTimeLine = "START Date and Time:\t\t\t%s";

// Error 13 when the first bank lies past the chip's end, told before the
// input files are looked at.
void CheckFirstBank() {
  if (CurrentChip().dwSize <= dwStartAddr) ErrorExit(kErrFlashTooSmall);
}

// Error 13 unless everything the write touches lies inside the chip: the
// banks that the files fill and, when the erase goes sector by sector, the
// banks it covers. Past the end the address would wrap onto bank 0.
// Deliberate, docs/deliberate.md: "Range inside the chip".
void CheckWriteRange(const INPUT_PLAN& plan) {
  uint64_t qwEnd = FilledFlashEnd(plan);
  if (wMethod == kMethodByteProgram && !EraseWholeChosen()) {
    uint64_t qwErased = ErasedFlashEnd(plan);
    if (qwErased > qwEnd) qwEnd = qwErased;
  }
  if (qwEnd > CurrentChip().dwSize) ErrorExit(kErrFlashTooSmall);
}

// Programs the block at dwAddr; each program method checks what it wrote.
int16_t ProgramFlashBlock(uint32_t dwAddr) {
  if (!FlashProgramBlock(dwAddr)) return kErrWriteFlash;
  return kStepDone;
}

// No erase at a bank continuation in multi-bank mode, on a chip that is
// always erased whole, or after the erase cleared the whole chip (only
// byte-program chips are erased; for the others the erase step just shows
// its line).
bool NextBankErased() {
  return fMultiBank || ChipAlwaysErasedWhole() ||
         (wMethod == kMethodByteProgram && EraseWholeChosen());
}

uint8_t ErasePlannedFlash(const WRITE_PLAN& plan) {
  switch (plan.form) {
    case EraseForm::kWholeChip:
      return EraseFlashWhole();
    case EraseForm::kEraseBlocks:
      return EraseFlashSpans(plan.erased.Spans, plan.erased.bCount, EraseStep::kRealBlocks);
    case EraseForm::kStride:
      break;
  }
  return EraseFlash();
}

// After each block a serial part may turn out to be the other one, whose
// record the write then starts over with.
constexpr WRITE_STEPS kFlashSteps{ProgramFlashBlock, SerialPartSwitched, NextBankErased, EraseFlash,
                                  ErasePlannedFlash};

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
  // The windows that the boot-block check compares carry the OPC area.
  if (fSkipOpc) SaveOpcArea();
  CheckLockedBootBlocks(plan);
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
  FindUsbControllers();
  HoldStopSignalsForWrite();
  DisableInterrupts();
  fInterruptsOff = 1;
  SaveKeptBytes(plan);
  uint32_t dwFirstStart = dwStartAddr;
  if (fShowTime) ShowStartTime();

  for (uint8_t bRestarts = 0;;) {
    const int16_t wResult = WriteAttempt(plan, kFlashSteps, dwFirstStart);
    if (wResult == kStepDone) break;
    if (wResult == kStepStartOver) continue;
    if (bRestarts == kMaxRestarts) ErrorExit(wResult);
    ++bRestarts;
    // The reset command is a parallel chip's; on a serial chip its cycle
    // codes would reach the drive's serial engine as commands.
    // Deliberate, docs/deliberate.md: "No parallel codes to the serial engine".
    if (wMethod != kMethodSerial) FlashCommand(kChipReset);
  }

  EnableInterrupts();
  ReleaseStopSignals();
  fInterruptsOff = 0;
  QuietUsbControllers();
  ConsolePrint(kFinishedLine, wTotalSum);
}
