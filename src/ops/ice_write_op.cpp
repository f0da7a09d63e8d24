#include "ops/ice_write_op.h"

#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "flash/ice28.h"
#include "flash/read_verify.h"
#include "ops/op_common.h"
#include "ops/write_flow.h"
#include "ops/write_plan.h"

namespace {

constexpr const char* kIceName = kIceChipName;
constexpr uint8_t kUnprotect = 0;
constexpr uint8_t kProtect = 1;

// Programs the block at dwAddr and reads it back.
int16_t ProgramIceBlock(uint32_t dwAddr) {
  if (!IceProgramBlock(dwAddr)) return kErrWriteFlash;
  if (!FlashVerifyBlock(dwAddr, static_cast<uint16_t>(dwBlockLen))) return kErrVerifyFlash;
  return kStepDone;
}

// The ICE28LF010 has one record: an SW never starts over.
bool IceNeverStartsOver(WRITE_PLAN& /*plan*/, uint32_t /*dwUnit*/) { return false; }

// The ICE28LF010 is erased by its 128-byte sectors, or whole.
constexpr WRITE_STEPS kIceSteps{ProgramIceBlock, IceNeverStartsOver, IceEraseSpans, IceEraseWhole};

}  // namespace

void WriteIceFlash() {
  FollowErrorsWithFlashState("SW");
  WRITE_PLAN plan{};
  StartWritePlan(plan, kIceChipSize);
  plan.szChip = kIceName;
  LoadInputFiles(plan.input, plan.pbNew, plan.dwChipSize, true);
  NoteRestoreOrigin(plan.input);
  MakeBackupRoom();
  OpenFlashPortOrExit();
  ConsolePrint(kFlashTypeLine, kIceName);
  ReadOldContent(plan);
  BuildIcePlan(plan);
  ShowWritePlan(plan);
  WriteBackupOnce(plan);
  IceSoftProtect(kUnprotect);
  HoldStopSignalsForWrite();
  // SW never starts over: a failed step, or a difference in the final
  // check, ends the run at once.
  const int16_t wResult = WriteAttempt(plan, kIceSteps);
  if (wResult != kStepDone) ErrorExit(wResult);
  IceSoftProtect(kProtect);
  ReleaseStopSignals();
  ConsolePrint(kFinishedLine, wTotalSum);
  NoteWriteFinished();
}
