// The single way out on failure, and the exit statuses. It sits with the
// drive link because it answers the stop signals; what is put right at the
// end (flash mode left, interrupts on, the temporary files, the log) is the
// run's end's (base/run_end.h); the layers above end through it.
#pragma once

#include <cstdint>

// Error codes: indexes into the message table; exit status 255 - code.
enum ErrorCode : int16_t {
  kErrPortReboot = 0,       // "fail to initial IDE port, please reboot PC!"
  kErrPortCheck = 1,        // "fail to initial IDE port, check the IDE port!"
  kErrOpenOutput = 2,
  kErrOpenInput = 3,
  kErrWriteOutput = 4,
  kErrReadInput = 5,
  kErrInputFormat = 6,
  kErrReadFlash = 7,
  kErrWriteFlash = 8,
  kErrEraseFlash = 9,
  kErrVerifyFlash = 10,
  kErrAllocate = 11,
  kErrIdentify = 12,
  kErrFlashTooSmall = 13,
  kErrFlashDiffers = 14,    // V: the chip does not hold the files
};
constexpr int kErrorCount = 15;

// Exit statuses outside the error range 241-255.
constexpr int kExitSuccess = 0;         // a completed operation
constexpr int kExitUsage = 1;           // the usage text was shown
constexpr int kExitPlatformSetup = 3;   // the platform could not be set up (privilege, model options)
// A run ended by a stop signal: 128 + the signal's number, as a shell shows
// a death by that signal (130 SIGINT, 129 SIGHUP, 143 SIGTERM, 131 SIGQUIT);
// all of them lie below the error range.
constexpr int kExitStopSignalBase = 128;

extern const char* const lpErrMsg[kErrorCount];

// Prints "\nERR:<message>\n" and the follow-up line, then ends the run
// (EndRun: interrupts on, flash mode left, the open files closed, the image
// buffers released, the temporary files removed, ...) with status
// 255 - code.
[[noreturn]] void ErrorExit(int16_t wCode);

// The line that an operation puts after every ERR line from now on (a
// write: whether it changed the flash, and how to put the old content back).
void SetErrorFollowUp(void (*fnFollowUp)());

// The check for a stop signal: when one has arrived and is not held, prints
// "\nERR:stopped by <signal>!\n" (once a write's window has begun, and so
// the write has finished: "\nStopped by <signal> after the write
// finished.\n"), and ends the run as ErrorExit does with
// kExitStopSignalBase + the signal's number. Called between two steps of the program's work: once
// a poll of every bounded wait, once a block read, and after the operation.
void EndOnStopSignal();

// The start of a write's window: ends the run as EndOnStopSignal does when a
// stop signal has already arrived (nothing is erased yet), else holds the
// stop signals until ReleaseStopSignals.
void HoldStopSignalsForWrite();
