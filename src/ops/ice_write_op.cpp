#include "ops/ice_write_op.h"

#include "app/console.h"
#include "app/error_exit.h"
#include "app/run_state.h"
#include "drive/platform.h"
#include "flash/ice28.h"
#include "flash/read_verify.h"
#include "ops/input_check.h"
#include "ops/op_common.h"
#include "ops/write_flow.h"
#include "ops/write_plan.h"

namespace {

constexpr const char* kIceName = "ICE28LF010";
constexpr uint8_t kUnprotect = 0;
constexpr uint8_t kProtect = 1;

// Error 13 unless the banks that the files fill lie inside the chip: the
// chip decodes address bits 0-16 only, so a bank past its end would land on
// bank 0.
// Deliberate, docs/deliberate.md: "Range inside the chip".
void CheckIceRange(const INPUT_PLAN& plan) {
  if (FilledFlashEnd(plan) > kIceChipSize) ErrorExit(kErrFlashTooSmall);
}

// Programs the block at dwAddr and reads it back.
int16_t ProgramIceBlock(uint32_t dwAddr) {
  if (!IceProgramBlock(dwAddr)) return kErrWriteFlash;
  if (!FlashVerifyBlock(dwAddr, static_cast<uint16_t>(dwBlockLen))) return kErrVerifyFlash;
  return kStepDone;
}

// The ICE28LF010 has one record: an SW never starts over.
bool IceNeverStartsOver(uint32_t /*dwBlockAddr*/) { return false; }

uint8_t ErasePlannedIce(const WRITE_PLAN& plan) {
  return plan.form == EraseForm::kStride ? IceErase() : IceEraseSpans(plan.erased.Spans, plan.erased.bCount);
}

// After a whole-chip erase the next bank is already erased; erasing the chip
// again would wipe the banks just written.
constexpr WRITE_STEPS kIceSteps{ProgramIceBlock, IceNeverStartsOver, IceEraseWholeChosen, IceErase,
                                ErasePlannedIce};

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
  const int16_t wResult = WriteAttempt(plan, kIceSteps, dwStartAddr);
  if (wResult != kStepDone) ErrorExit(wResult);
  IceSoftProtect(kProtect);
  ReleaseStopSignals();
  ConsolePrint(kFinishedLine, wTotalSum);
}
