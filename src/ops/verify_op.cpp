// V: the banks the files cover read from the chip and compared with them.

#include "ops/verify_op.h"

#include <cstring>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "flash/read_verify.h"
#include "ops/input_loader.h"
#include "ops/op_common.h"
#include "ops/write_op.h"
#include "ops/write_plan.h"

namespace {

constexpr const char* kVerifyingStart = "\nVerifying.....00%";
constexpr const char* kVerifiedLine = "\b\b\b\bVerified!(%04X)\n";
constexpr const char* kFirstDifferenceNote = "the flash differs from the files first at 0x%05X";
constexpr const char* kBankDifferenceNote = "bank %u (0x%05X-0x%05X): %u of its bytes differ";

// The flash the files cover: one bank per listed file from dwStartAddr.
uint32_t CoveredLen(const WRITE_PLAN& plan) {
  uint32_t dwLen = 0;
  for (uint32_t dwBank = 0; dwBank < plan.dwChipSize; dwBank += kBankSize) {
    if (BankFilled(plan.input, dwBank)) dwLen += kBankSize;
  }
  return dwLen;
}

// Reads the banks the files fill into the old-content snapshot, with the
// progress line over them.
void ReadCoveredBanks(WRITE_PLAN& plan) {
  const uint32_t dwTotal = CoveredLen(plan);
  const uint32_t dwRead = ReadBlockLen();
  uint32_t dwDone = 0;
  ConsolePrint("%s", kVerifyingStart);
  for (uint32_t dwBank = 0; dwBank < plan.dwChipSize; dwBank += kBankSize) {
    if (!BankFilled(plan.input, dwBank)) continue;
    for (uint32_t dwAddr = dwBank; dwAddr < dwBank + kBankSize; dwAddr += dwRead) {
      ReadFlashBlockOrExit(dwAddr);
      std::memcpy(plan.pbOld + dwAddr, BlockBuf, dwRead);
      dwDone += dwRead;
      ShowPercent(dwDone, dwTotal);
    }
  }
}

// The bytes of the bank at dwBank where the chip and the files differ;
// the first such address goes to dwFirst unless one was found before.
uint32_t DifferingBytes(const WRITE_PLAN& plan, uint32_t dwBank, uint32_t& dwFirst, bool& fFound) {
  uint32_t dwCount = 0;
  for (uint32_t dwAddr = dwBank; dwAddr < dwBank + kBankSize; ++dwAddr) {
    if (plan.pbOld[dwAddr] == plan.pbNew[dwAddr]) continue;
    if (!fFound) dwFirst = dwAddr;
    fFound = true;
    ++dwCount;
  }
  return dwCount;
}

// True when the chip holds the files; else the notes: the first differing
// address, then each bank the files cover with its count of differing bytes.
bool ChipHoldsFiles(const WRITE_PLAN& plan) {
  uint32_t dwCounts[kMaxChipSize / kBankSize] = {};
  uint32_t dwFirst = 0;
  bool fFound = false;
  for (uint32_t dwBank = 0; dwBank < plan.dwChipSize; dwBank += kBankSize) {
    if (BankFilled(plan.input, dwBank)) dwCounts[dwBank / kBankSize] = DifferingBytes(plan, dwBank, dwFirst, fFound);
  }
  if (!fFound) return true;
  NotePrint(kFirstDifferenceNote, dwFirst);
  for (uint32_t dwBank = 0; dwBank < plan.dwChipSize; dwBank += kBankSize) {
    if (!BankFilled(plan.input, dwBank)) continue;
    NotePrint(kBankDifferenceNote, dwBank / kBankSize, dwBank, dwBank + kBankSize - 1,
              dwCounts[dwBank / kBankSize]);
  }
  return false;
}

}  // namespace

// The drive, the chip and the files are taken as W takes them, the files
// into the snapshot of what the chip must hold; the plan's own completion puts the chip's bytes wherever the
// comparison leaves them out (banks no file fills, the OPC area of /O).
void VerifyFilesWithFlash() {
  FollowErrorsWithFlashState("V");
  WRITE_PLAN plan{};
  StartPlanFromFiles(plan, false);
  ReadCoveredBanks(plan);
  BuildWritePlan(plan, fSkipOpc != 0);
  if (!ChipHoldsFiles(plan)) ErrorExit(kErrFlashDiffers);
  ConsolePrint(kVerifiedLine, plan.wSum);
  TellShortFilesAtExit();
}
