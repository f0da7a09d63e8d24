// W (and P, which stops after the plan): the plan from the files and the
// chip, the checks, the backup, then the write flow's attempts with the
// part's own erase and program.

#include "ops/write_op.h"

#include <string>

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
#include "image/backup_list.h"
#include "ops/backup_file.h"
#include "ops/image_check.h"
#include "ops/op_common.h"
#include "ops/plan_notes.h"
#include "ops/write_flow.h"
#include "ops/write_plan.h"

namespace {

constexpr uint8_t kMaxRestarts = 10;
constexpr const char* kNoteNextAttempt = "attempt %u of %u: attempt %u failed at 0x%05X (%s)";
constexpr const char* kStartTimeLine = "START Date and Time:\t\t\t%s";
constexpr const char* kNotePlanOnly = "P ends with the plan and its checks: nothing is written";

// Error 13 when the first bank lies past the chip's end, told before the
// input files are looked at.
void CheckFirstBank() {
  if (CurrentChip().dwSize <= dwStartAddr) ErrorExit(kErrFlashTooSmall);
}

// Programs the block at dwAddr; each program method checks what it wrote,
// the page write with the final check's help (FlashSteps).
int16_t ProgramFlashBlock(uint32_t dwAddr, const CHIP_CONTENT& content) {
  if (!FlashProgramBlock(dwAddr, content)) return kErrWriteFlash;
  return kStepDone;
}

// After each unit a serial part may turn out to be the other one, whose
// record the write then starts over with.
constexpr WRITE_STEPS kFlashSteps{ProgramFlashBlock, SerialPartSwitched, EraseFlashSpans, EraseFlashWhole, nullptr};

// The page write leaves the read-back of its pages to the final check,
// which writes a wrong page again there.
// Deliberate, docs/deliberate.md: "One read of what was written".
WRITE_STEPS FlashSteps() {
  WRITE_STEPS steps = kFlashSteps;
  if (wMethod == kMethodPageWrite && !fAutoWrite) steps.fnRewritePage = FlashRewritePage;
  return steps;
}

// A restore of a listed backup: the list names the chip the backup was
// read from. When that record has the IDs the chip answered, the chip is
// worked as that record, with a note when another record shares those IDs
// (of such records, only the list can tell which one a blank or repeating
// chip is, so the backup's own restore is never refused). True when the
// chip was taken from the list.
// Deliberate, docs/deliberate.md: "Shared IDs told apart".
bool TakeListedChip(const INPUT_PLAN& input) {
  if (input.sListedChip.empty()) return false;
  const uint8_t bListed = FindRecordWithIds(input.sListedChip.c_str());
  if (bListed == kUnknownFlashIdx) return false;
  TakeChipRecord(bListed);
  const std::string sWhy = std::string("the chip that ") + kBackupListName + " names for " + lpFileName[0];
  NoteSharedIds(sWhy.c_str());
  return true;
}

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
  if (bOperation == kOpVerify) CheckEveryFileRead(plan.input);
  NoteRestoreOrigin(plan.input);
  if (fBackupToMake) MakeBackupRoom();
  OpenFlashPortOrExit();
  if (!IdentifyFlash()) ErrorExit(kErrIdentify);
  if (bFlashIdx == kUnknownFlashIdx) {
    NoteUnknownChip();
    ErrorExit(kErrIdentify);
  }
  plan.fChipListed = TakeListedChip(plan.input);
  CheckFirstBank();
  FitPlanToChip(plan, CurrentChip().dwSize);
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
}

void WriteFilesToFlash() {
  FollowErrorsWithFlashState("W");
  WRITE_PLAN plan{};
  StartPlanFromFiles(plan, !fPlanOnly);
  // The read of the old content makes the same port accesses as a page
  // load: the pauses it suffers tell whether the page write gets through.
  const WRITE_STEPS steps = FlashSteps();
  if (steps.fnRewritePage != nullptr) StartPauseMeter(dwBlockLen);
  ReadOldContent(plan);
  const PAUSE_FIGURES pauses = StopPauseMeter();
  if (!plan.fChipListed && !SharedIdsToldApart(plan.pbOld, plan.dwChipSize)) ErrorExit(kErrIdentify);
  BuildWritePlan(plan, fSkipOpc != 0);
  CheckLockedBootBlocks(plan);
  ShowWritePlan(plan);
  CheckImageForDrive(plan);
  if (steps.fnRewritePage != nullptr) CheckPageWriteGetsThrough(plan, pauses);
  if (fPlanOnly) {
    NotePrint("%s", kNotePlanOnly);
    return;
  }
  WriteBackupOnce(plan);
  FindUsbControllers();
  HoldStopSignalsForWrite();
  DisableInterrupts();
  fInterruptsOff = 1;
  if (fShowTime) ShowStartTime();

  for (uint8_t bRestarts = 0;;) {
    const int16_t wResult = WriteAttempt(plan, steps);
    if (wResult == kStepDone) break;
    if (wResult == kStepStartOver) continue;
    if (bRestarts == kMaxRestarts) ErrorExit(wResult);
    ++bRestarts;
    NotePrint(kNoteNextAttempt, bRestarts + 1u, kMaxRestarts + 1u, unsigned{bRestarts},
              static_cast<unsigned>(dwFailAddr), lpErrMsg[wResult]);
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
  NotePageRewrites();
  NoteWriteFinished();
}
