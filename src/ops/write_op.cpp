#include "ops/write_op.h"

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/flash_bus.h"
#include "drive/platform.h"
#include "drive/usb_quiet.h"
#include "flash/erase.h"
#include "flash/identify.h"
#include "flash/program.h"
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

// Programs the block at dwAddr; each program method checks what it wrote.
int16_t ProgramFlashBlock(uint32_t dwAddr) {
  if (!FlashProgramBlock(dwAddr)) return kErrWriteFlash;
  return kStepDone;
}

// After each unit a serial part may turn out to be the other one, whose
// record the write then starts over with.
constexpr WRITE_STEPS kFlashSteps{ProgramFlashBlock, SerialPartSwitched, EraseFlashSpans, EraseFlashWhole};

void ShowStartTime() {
  char szTime[kDateTimeTextLen + 1];
  tNow = CalendarTime();
  tStart = tNow;
  FormatDateTime(tNow, szTime);
  ConsoleLineStart();
  ConsolePrint(kStartTimeLine, szTime);
}

}  // namespace

void StartPlanFromFiles(WRITE_PLAN& plan, bool fBackupToMake) {
  StartWritePlan(plan, kMaxChipSize);
  LoadInputFiles(plan.input, plan.pbNew, plan.dwChipSize, false);
  NoteRestoreOrigin(plan.input);
  if (fBackupToMake) MakeBackupRoom();
  OpenFlashPortOrExit();
  if (!IdentifyFlash()) ErrorExit(kErrIdentify);
  if (bFlashIdx == kUnknownFlashIdx) {
    NoteUnknownChip();
    ErrorExit(kErrIdentify);
  }
  CheckFirstBank();
  FitPlanToChip(plan, CurrentChip().dwSize);
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
}

void WriteFilesToFlash() {
  FollowErrorsWithFlashState("W");
  WRITE_PLAN plan{};
  StartPlanFromFiles(plan, true);
  ReadOldContent(plan);
  if (!SharedIdsToldApart(plan.pbOld, plan.dwChipSize)) ErrorExit(kErrIdentify);
  BuildWritePlan(plan, fSkipOpc != 0);
  CheckLockedBootBlocks(plan);
  ShowWritePlan(plan);
  WriteBackupOnce(plan);
  FindUsbControllers();
  HoldStopSignalsForWrite();
  DisableInterrupts();
  fInterruptsOff = 1;
  if (fShowTime) ShowStartTime();

  for (uint8_t bRestarts = 0;;) {
    const int16_t wResult = WriteAttempt(plan, kFlashSteps);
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
  NotePausedPageRewrites();
  NoteWriteFinished();
}
