#include "ops/op_common.h"

#include "app/console.h"
#include "app/error_exit.h"
#include "app/run_state.h"
#include "drive/ide_port.h"
#include "flash/read_verify.h"
#include "image/image_window.h"

namespace {

constexpr uint8_t kReadTries = 11;  // the first read and 10 more

}  // namespace

void OpenFlashPortOrExit() {
  int16_t wResult = OpenFlashPort();
  if (wResult == kPortStuckInFlashMode) ErrorExit(kErrPortReboot);
  if (wResult == kPortNoFlashBus) ErrorExit(kErrPortCheck);
}

void ReadFlashBlockOrExit(uint32_t dwAddr) {
  for (uint8_t bTry = 0; bTry < kReadTries; ++bTry) {
    if (FlashReadBlock(dwAddr)) return;
  }
  ErrorExit(kErrReadFlash);
}

void StepWindowCursor(uint32_t dwLen) {
  dwBufPos += dwLen;
  if (dwBufPos >= kImageBufLen) {
    dwBufPos = 0;
    ++bBufIdx;
  }
}

uint8_t StartNextBank(bool fErased, uint8_t (*fnErase)()) {
  dwStartAddr += kBankSize;
  ConsolePrint(kBankDoneLine, BankJustDone());
  if (fErased) {
    ConsolePrint("\n");
  } else if (!fnErase()) {
    return 0;
  }
  ConsolePrint("%s", kUpdatingRestart);
  return 1;
}

int BankJustDone() {
  return static_cast<uint16_t>(dwStartAddr / kBankSize - 1);
}
