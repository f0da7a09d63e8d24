#include "ops/op_common.h"

#include "app/error_exit.h"
#include "app/run_state.h"
#include "drive/ide_port.h"
#include "flash/read_verify.h"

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
