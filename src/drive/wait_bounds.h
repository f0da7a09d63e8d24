// Every wait on the drive or the flash chip ends: these are the bounds, in
// milliseconds of the platform's counter. A bound that is reached makes the
// wait report failure (0), which its callers pass on like any bus failure.
// Each bound lies well above what the slowest catalogued part needs in
// normal work.
#pragma once

#include <cstdint>

#include "drive/error_exit.h"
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
// The automatic page write's completion: this many polls, kAutoWritePollMs
// apart.
constexpr uint32_t kAutoWritePolls = 100;
constexpr uint16_t kAutoWritePollMs = 2;
// The last byte of a page write: twice the longest write cycle of the
// page-write parts' datasheets (10 ms, the AT29C010A's maximum).
constexpr uint32_t kPageWriteCycleMaxMs = 10;
constexpr uint32_t kPagePollBoundMs = 2 * kPageWriteCycleMaxMs;
// The packet and reset waits of the drive (WaitRegister): at most
// kWaitPauses pauses (so one read more), each of the wait's own length.
constexpr uint16_t kWaitPauses = 100;
constexpr uint16_t kPollPauseMs = 5;
constexpr uint16_t kTestUnitReadyPauseMs = 20;  // 2 s in all
constexpr uint16_t kStopUnitPauseMs = 200;      // 20 s in all: the medium spins down
constexpr uint16_t kEnterFlashModePauseMs = 20; // 2 s in all: the firmware hands the flash over

// A wait polls at full speed as long as a working part may take, and paces
// each further poll with a pause of kPacedPollMs: a pause costs no port
// access, so a wait that never ends takes a few thousand polls rather than
// millions. The full-speed polls end after kFastPollMs of the counter, or
// after kStalledPolls polls during which the counter did not move: on the
// real PC a poll takes microseconds, so the counter moves every few hundred
// polls (even the one-read status poll makes fewer than 2,000 a
// millisecond); on a platform whose time moves only in pauses it never does.
constexpr uint32_t kFastPollMs = 50;
constexpr uint32_t kStalledPolls = 2048;
constexpr uint16_t kPacedPollMs = 1;

// A running bound on one wait, bounded in time and in polls. Expired() is
// called once after each poll that did not find what the wait awaits: it
// ends the run on a stop signal that is not held, paces the next poll once
// the full-speed polls are over, and is true once dwLimitMs milliseconds
// have passed since construction, or once the paced polls alone, each taking
// at least kPacedPollMs, add up to that bound.
// Deliberate, docs/deliberate.md: "Bounded waits".
class WaitBound {
 public:
  explicit WaitBound(uint32_t dwLimitMs)
      : dwStart_(MillisecondCounter()), dwLimit_(dwLimitMs), dwLastTick_(dwStart_) {}
  bool Expired() {
    EndOnStopSignal();
    const uint32_t dwNow = MillisecondCounter();
    if (dwNow - dwStart_ >= dwLimit_) return true;
    if (dwNow != dwLastTick_) {
      dwLastTick_ = dwNow;
      dwStalledPolls_ = 0;
    }
    if (dwPacedPolls_ == 0 && dwNow - dwStart_ < kFastPollMs && ++dwStalledPolls_ < kStalledPolls) {
      return false;
    }
    DelayMs(kPacedPollMs);
    return ++dwPacedPolls_ >= dwLimit_ / kPacedPollMs;
  }

 private:
  uint32_t dwStart_;
  uint32_t dwLimit_;
  uint32_t dwLastTick_;         // the counter at the last poll
  uint32_t dwStalledPolls_ = 0; // polls since the counter last moved
  uint32_t dwPacedPolls_ = 0;
};
