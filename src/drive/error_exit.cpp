#include "drive/error_exit.h"

#include <cstdio>
#include <cstdlib>

#include "base/console.h"
#include "base/run_state.h"
#include "drive/ide_port.h"
#include "drive/platform.h"

namespace {
// Exit status of error code 0; each further code counts down from it.
constexpr int kErrorExitBase = 255;

// A stop signal acted on once the write's window has begun was held through
// a write that finished (a failed write ends through ErrorExit first): the
// last line says so rather than reading as a failure of the write.
constexpr const char* kStoppedLine = "\nERR:stopped by %s!\n";
constexpr const char* kStoppedAfterWriteLine = "\nStopped by %s after the write finished.\n";
bool fWriteWindowBegun = false;

// The line after an ERR line, when an operation has set one.
void (*fnErrorFollowUp)() = nullptr;

void ShowErrorFollowUp() {
  if (fnErrorFollowUp != nullptr) fnErrorFollowUp();
}

void CloseFile(FILE*& fp) {
  if (fp == nullptr) return;
  std::fclose(fp);
  fp = nullptr;
}

// What every way out on failure does after its message: closes the open
// files, releases the image buffers, enables interrupts again if the write
// had disabled them and takes the drive out of flash mode, once the port
// has been opened.
// Deliberate, docs/deliberate.md: "Interrupts on after an error".
void ReleaseAndLeave() {
  CloseFile(fpIn);
  CloseFile(fpOut);
  for (uint8_t*& lpSlot : lpImage) {
    std::free(lpSlot);
    lpSlot = nullptr;
  }
  // A failed write must not leave the PC without its keyboard and timer.
  if (fInterruptsOff) {
    EnableInterrupts();
    fInterruptsOff = 0;
  }
  if (FlashPortOpened()) LeaveFlashMode();
}
}  // namespace

const char* const lpErrMsg[kErrorCount] = {
    "fail to initial IDE port, please reboot PC!",
    "fail to initial IDE port, check the IDE port!",
    "fail to open output file!",
    "fail to open input file!",
    "fail to write output file!",
    "fail to read input file!",
    "input file format mismatched!",
    "fail to read flash!",
    "fail to write flash!",
    "fail to erase flash!",
    "verify flash failed!",
    "fail to allocate memory!",
    "fail to identify the flash type!",
    "flash size is smaller then the selected address!",
    "flash differs from the files!",
};

void ErrorExit(int16_t wCode) {
  ConsolePrint("\nERR:%s\n", lpErrMsg[wCode]);
  ShowErrorFollowUp();
  ReleaseAndLeave();
  SetRunLogEnd(kErrorExitBase - wCode, lpErrMsg[wCode]);
  std::exit(kErrorExitBase - wCode);
}

// Deliberate, docs/deliberate.md: "Stop signals".
void EndOnStopSignal() {
  // Once: a check inside the cleanup below must not start it again.
  static bool fStopping = false;
  const int iSignal = StopSignalToActOn();
  if (iSignal == 0 || fStopping) return;
  fStopping = true;
  if (fWriteWindowBegun) {
    ConsolePrint(kStoppedAfterWriteLine, StopSignalName(iSignal));
  } else {
    ConsolePrint(kStoppedLine, StopSignalName(iSignal));
    ShowErrorFollowUp();
  }
  ReleaseAndLeave();
  SetRunLogEnd(kExitStopSignalBase + iSignal, StopSignalName(iSignal));
  std::exit(kExitStopSignalBase + iSignal);
}

void SetErrorFollowUp(void (*fnFollowUp)()) { fnErrorFollowUp = fnFollowUp; }

void HoldStopSignalsForWrite() {
  EndOnStopSignal();
  HoldStopSignals();
  fWriteWindowBegun = true;
}
