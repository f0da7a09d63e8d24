// The single way out on failure, and the exit statuses.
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
};
constexpr int kErrorCount = 14;

// Exit statuses outside the error range 242-255.
constexpr int kExitSuccess = 0;         // a completed operation
constexpr int kExitUsage = 1;           // the usage text was shown
constexpr int kExitPlatformSetup = 3;   // the platform could not be set up (privilege, model options)

extern const char* const lpErrMsg[kErrorCount];

// Prints "\nERR:<message>\n", closes the open files, releases the image
// buffers, enables interrupts again if the write had disabled them, takes the
// drive out of flash mode and ends the process with status 255 - code.
[[noreturn]] void ErrorExit(int16_t wCode);
