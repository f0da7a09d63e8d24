// The drive's session for the flash work, and what the run's end puts right
// of it: interrupts on, flash mode left, the session given back.

#include "drive/drive_session.h"

#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/ide_port.h"
#include "drive/platform.h"

namespace {

// A failed write must not leave the PC without its keyboard and timer, nor
// the drive running from anything but its firmware.
void PutDriveRight() {
  if (fInterruptsOff) {
    EnableInterrupts();
    fInterruptsOff = 0;
  }
  if (FlashPortOpened()) LeaveFlashMode();
  EndFlashSession();
}

}  // namespace

void BeginDriveSession() {
  SetEndStep(kEndDrive, PutDriveRight);
  BeginFlashSession();
}

void EndDriveSession() {
  SetEndStep(kEndDrive, nullptr);
  LeaveFlashMode();
  EndFlashSession();
}
