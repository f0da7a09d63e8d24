// Every wait on the drive or the flash chip ends: these are the bounds, in
// milliseconds of the platform's counter. A bound that is reached makes the
// wait report failure (0), which its callers pass on like any bus failure.
// Each bound lies well above what the slowest catalogued part needs in
// normal work.
#pragma once

#include <cstdint>

#include "drive/platform.h"

// WaitStatus: the drive's flash bus becomes ready within microseconds.
constexpr uint32_t kBusReadyBoundMs = 1000;
// WaitSectorCountClear: a serial command; a 64 KB sector erase of the ST
// serial part takes up to 3 s.
constexpr uint32_t kSerialCommandBoundMs = 15000;
// FlashWaitToggle and the erase polls: a whole-chip erase takes up to about
// a minute on the slowest parts.
constexpr uint32_t kEmbeddedOperationBoundMs = 120000;
// The inline toggle wait of one programmed byte (datasheets: tens of us,
// at most a few ms).
constexpr uint32_t kByteProgramBoundMs = 100;
// The busy and data-request waits of the automatic page write.
constexpr uint32_t kAutoWriteBoundMs = 1000;

// A running bound: Expired() once dwLimitMs milliseconds have passed since
// construction.
class WaitBound {
 public:
  explicit WaitBound(uint32_t dwLimitMs)
      : dwStart_(MillisecondCounter()), dwLimit_(dwLimitMs) {}
  bool Expired() const { return MillisecondCounter() - dwStart_ >= dwLimit_; }

 private:
  uint32_t dwStart_;
  uint32_t dwLimit_;
};
