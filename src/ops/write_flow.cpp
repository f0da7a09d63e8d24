// A write attempt: the backup once a unit is to change, the changed units
// erased and programmed block by block from the new content with the
// progress line, then the whole chip checked.

#include "ops/write_flow.h"

#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "ops/backup_file.h"

namespace {

constexpr const char* kUpdatingStart = "\rUpdating.....00%";

// The changed units, merged, for the erase.
FLASH_SPAN ChangedToErase[kMaxUnits];

// Erases what the plan's form takes out: the changed blocks (the whole chip
// when every block changed), the whole chip of a part erased only whole
// when anything changed, or nothing but the progress line.
// Deliberate, docs/deliberate.md: "Only changed blocks".
uint8_t EraseChanged(const WRITE_PLAN& plan, const WRITE_STEPS& steps) {
  const uint32_t dwChanged = ChangedLen(plan);
  switch (plan.form) {
    case EraseForm::kWholeChip:
      if (dwChanged > 0) return steps.fnEraseWhole();
      break;
    case EraseForm::kBlocks:
      if (AllUnitsChanged(plan)) return steps.fnEraseWhole();
      return steps.fnEraseSpans(ChangedToErase, ChangedSpans(plan, ChangedToErase));
    case EraseForm::kByProgram:
      break;
  }
  return steps.fnEraseSpans(nullptr, 0);
}

// Programs every changed unit block by block, in address order, with one
// progress figure over all of them.
int16_t ProgramChanged(WRITE_PLAN& plan, const WRITE_STEPS& steps) {
  const uint32_t dwTotal = ChangedLen(plan);
  const CHIP_CONTENT content = NewContent(plan);
  uint32_t dwDone = 0;
  ConsolePrint("%s", kUpdatingStart);
  for (uint32_t u = 0; u < plan.dwUnits; ++u) {
    if (!(plan.pbUnitState[u] & kUnitChanged)) continue;
    for (uint32_t dwAddr = plan.pUnits[u].dwFrom; dwAddr < plan.pUnits[u].dwTo; dwAddr += dwBlockLen) {
      const int16_t wResult = steps.fnProgramBlock(dwAddr, content);
      if (wResult != kStepDone) return wResult;
      dwDone += dwBlockLen;
      ShowPercent(dwDone, dwTotal);
    }
    plan.pbUnitState[u] |= kUnitDone;
    if (steps.fnStartOver(plan, u)) return kStepStartOver;
  }
  if (dwTotal == 0) ShowPercent(1, 1);
  return kStepDone;
}

}  // namespace

int16_t WriteAttempt(WRITE_PLAN& plan, const WRITE_STEPS& steps) {
  for (uint32_t u = 0; u < plan.dwUnits; ++u) plan.pbUnitState[u] &= static_cast<uint8_t>(~kUnitDone);
  if (ChangedLen(plan) > 0) {
    WriteBackupOnce(plan);
    NoteFlashChanged();
  }
  wTotalSum = plan.wSum;
  if (!EraseChanged(plan, steps)) return kErrEraseFlash;
  const int16_t wProgrammed = ProgramChanged(plan, steps);
  if (wProgrammed != kStepDone) return wProgrammed;
  // A write that changed nothing has its read-back in the old content,
  // read just before.
  if (!FlashChanged()) return kStepDone;
  switch (CheckWholeChip(plan, steps.fnRewritePage)) {
    case ChipCheck::kSame: return kStepDone;
    case ChipCheck::kDiffers: return kErrVerifyFlash;
    case ChipCheck::kRewriteFailed: break;
  }
  return kErrWriteFlash;
}
