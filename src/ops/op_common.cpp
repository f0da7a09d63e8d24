#include "ops/op_common.h"

#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "flash/read_verify.h"

namespace {

constexpr uint8_t kReadTries = 11;  // the first read and 10 more

// What a floating bus reads: no device drives the lines.
constexpr uint8_t kFloatingBus = 0xFF;

void NoteNoDevice() {
  NotePrint("no device answers at port %u (command block at 0x%03x, control at 0x%03x)", wPortNum,
            wIdeBase, wIdeControl);
}

// A drive that did not come up on the flash bus: taken out of flash mode
// again, then asked what it is.
void NoteNoFlashBus() {
  const uint8_t bStatus = FailedPortStatus();
  LeaveFlashMode();
  char szModel[kDeviceModelLen + 1];
  switch (ProbeDevice(szModel)) {
    case kProbeNoDevice:
      NoteNoDevice();
      return;
    case kProbeAtapi:
      NotePrint("the drive at port %u (%s) refused flash mode (status 0x%02x after the flash-bus "
                "start command)",
                wPortNum, szModel, bStatus);
      return;
    default:
      NotePrint("the device at port %u is no ATAPI drive (it refused IDENTIFY PACKET DEVICE) and "
                "refused flash mode (status 0x%02x after the flash-bus start command)",
                wPortNum, bStatus);
      return;
  }
}

// The line on standard error that says why the port could not be opened.
// Deliberate, docs/deliberate.md: "Why the port did not open".
void NotePortFailure(int16_t wResult) {
  if (wResult == kPortNoChannel) {
    NotePrint("port %u is not a channel of this PC (kavordex --ports lists them)", wPortNum);
  } else if (wResult == kPortNoFlashBus) {
    NoteNoFlashBus();
  } else if (FailedPortStatus() == kFloatingBus) {
    NoteNoDevice();
  } else {
    NotePrint("the drive at port %u stays in flash mode (status 0x%02x even after the command that "
              "leaves it)",
              wPortNum, FailedPortStatus());
  }
}

}  // namespace

// A port number that no channel has ends as an empty legacy channel does,
// with error 0.
// Deliberate, docs/deliberate.md: "A port number without a channel".
void OpenFlashPortOrExit() {
  BeginFlashSession();
  const int16_t wResult = OpenFlashPort();
  if (wResult == kPortOnFlashBus) return;
  NotePortFailure(wResult);
  ErrorExit(wResult == kPortNoFlashBus ? kErrPortCheck : kErrPortReboot);
}

void CloseFlashPort() {
  LeaveFlashMode();
  EndFlashSession();
}

void ReadFlashBlockOrExit(uint32_t dwAddr) {
  for (uint8_t bTry = 0; bTry < kReadTries; ++bTry) {
    if (FlashReadBlock(dwAddr)) return;
  }
  ErrorExit(kErrReadFlash);
}
