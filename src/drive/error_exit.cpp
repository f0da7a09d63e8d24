// The error exit and the end on a stop signal: the ERR or stop line, the
// operation's follow-up, the exit status, then the run's end.

#include "drive/error_exit.h"

#include "base/console.h"
#include "base/run_end.h"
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
  SetRunLogEnd(kErrorExitBase - wCode, lpErrMsg[wCode]);
  EndRun(kErrorExitBase - wCode);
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
  SetRunLogEnd(kExitStopSignalBase + iSignal, StopSignalName(iSignal));
  EndRun(kExitStopSignalBase + iSignal);
}

void SetErrorFollowUp(void (*fnFollowUp)()) { fnErrorFollowUp = fnFollowUp; }

void HoldStopSignalsForWrite() {
  EndOnStopSignal();
  HoldStopSignals();
  fWriteWindowBegun = true;
}
