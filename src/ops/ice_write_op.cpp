// SW: the ICE28LF010 written through the write flow with its own erase and
// byte program, once no chip of the table answers and the address space
// repeats as the part's 128 KB do.

#include "ops/ice_write_op.h"

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/flash_bus.h"
#include "drive/platform.h"
#include "flash/ice28.h"
#include "flash/identify.h"
#include "flash/read_verify.h"
#include "ops/backup_file.h"
#include "ops/op_common.h"
#include "ops/plan_notes.h"
#include "ops/write_flow.h"
#include "ops/write_plan.h"

namespace {

constexpr const char* kIceName = kIceChipName;
constexpr uint8_t kUnprotect = 0;
constexpr uint8_t kProtect = 1;

// Programs the block at dwAddr and reads it back.
int16_t ProgramIceBlock(uint32_t dwAddr, const CHIP_CONTENT& content) {
  if (!IceProgramBlock(dwAddr, content)) return kErrWriteFlash;
  if (!FlashVerifyBlock(dwAddr, dwBlockLen, content)) return kErrVerifyFlash;
  return kStepDone;
}

// The ICE28LF010 has one record: an SW never starts over.
bool IceNeverStartsOver(WRITE_PLAN& /*plan*/, uint32_t /*dwUnit*/) { return false; }

// The ICE28LF010 is erased by its 128-byte sectors, or whole.
constexpr WRITE_STEPS kIceSteps{ProgramIceBlock, IceNeverStartsOver, IceEraseSpans, IceEraseWhole, nullptr};

// The ICE28LF010 answers no flash ID: a chip that the identification finds
// in the table (by its IDs, or a serial part by the drive's status) is
// another part, whose commands SW would not send. It is refused, naming
// the chip and W, before anything is read or erased. The run state the
// identification set is put back for the ICE28LF010 (its block length is
// the start value). /C has no effect on SW: the identification makes no
// check report.
// Deliberate, docs/deliberate.md: "SW only on the ICE28LF010".
void RefuseKnownChip() {
  const uint32_t dwIceBlockLen = dwBlockLen;
  const uint8_t fCheckAsked = fCheck;
  fCheck = 0;
  const uint8_t bIdentified = IdentifyFlash();
  fCheck = fCheckAsked;
  if (!bIdentified) ErrorExit(kErrIdentify);
  if (bFlashIdx != kUnknownFlashIdx) {
    NotePrint("the chip is %s, not the ICE28LF010 (which answers no flash ID): W writes it, SW does not",
              CurrentChip().szName);
    ErrorExit(kErrIdentify);
  }
  dwBlockLen = dwIceBlockLen;
}


// The old content: the whole address space that a chip of no known ID is
// read in (the Unknown record's size), read once. The ICE28LF010 decodes
// 17 address bits, so its 128 KB repeat there; content that does not
// repeat so is a larger part, refused before anything is erased. The plan
// then covers the ICE28LF010's 128 KB, which hold all of the chip, so the
// backup is the whole chip.
// Deliberate, docs/deliberate.md: "SW only on the ICE28LF010".
void ReadIceAddressSpace(WRITE_PLAN& plan) {
  plan.dwChipSize = CurrentChip().dwSize;
  ReadOldContent(plan);
  // The chip's commands go out in the first window, as after the packets.
  SelectFlashWindow(AddressWindow(0));
  if (!RepeatsEvery(plan.pbOld, plan.dwChipSize, kIceChipSize)) {
    NotePrint("the %lu KB the chip is read in do not repeat every %lu KB as the ICE28LF010's do: it is a "
              "larger part, which SW does not write",
              static_cast<unsigned long>(plan.dwChipSize / kBytesPerKb),
              static_cast<unsigned long>(kIceChipSize / kBytesPerKb));
    ErrorExit(kErrIdentify);
  }
  plan.dwChipSize = kIceChipSize;
}

}  // namespace

void WriteIceFlash() {
  FollowErrorsWithFlashState("SW");
  WRITE_PLAN plan{};
  StartWritePlan(plan, kMaxChipSize);
  plan.dwChipSize = kIceChipSize;
  plan.szChip = kIceName;
  LoadInputFiles(plan.input, plan.pbNew, plan.dwChipSize, true);
  NoteRestoreOrigin(plan.input);
  MakeBackupRoom();
  OpenFlashPortOrExit();
  RefuseKnownChip();
  // The chip's type once its content has shown it.
  ReadIceAddressSpace(plan);
  ConsolePrint(kFlashTypeLine, kIceName);
  BuildIcePlan(plan);
  ShowWritePlan(plan);
  WriteBackupOnce(plan);
  IceSoftProtect(kUnprotect);
  HoldStopSignalsForWrite();
  // SW never starts over: a failed step, or a difference in the final
  // check, ends the run at once.
  const int16_t wResult = WriteAttempt(plan, kIceSteps);
  if (wResult == kErrVerifyFlash) ReadBackFlashState(plan);
  if (wResult != kStepDone) ErrorExit(wResult);
  IceSoftProtect(kProtect);
  ReleaseStopSignals();
  ConsolePrint(kFinishedLine, wTotalSum);
  NoteWriteFinished();
}
