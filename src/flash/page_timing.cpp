// The page load's timing: one clock read per load, the span of two loads
// held to the part's bound, and the meter of the PC's pauses during a
// whole-chip read.

#include "flash/page_timing.h"

#include "base/chip_table.h"
#include "drive/platform.h"

namespace {

// Taken off the part's byte-load cycle time for the bound: the strobes
// between a clock read and the write enable it times, and the microsecond
// counter's grain, with room to spare.
constexpr uint32_t kPageLoadMarginUs = 25;
// Port accesses of one page load (the start code, the address, the data,
// three write strobes) and of one byte read (the start code, the address,
// two read strobes, the data register): a page load of n loads lasts as
// long as about n * 7 / 6 byte reads.
constexpr uint64_t kAccessesPerLoad = 7;
constexpr uint64_t kAccessesPerRead = 6;
constexpr uint64_t kPercent = 100;
constexpr uint32_t kUsPerMs = 1000;
// The page's command: three write cycles, each a load.
constexpr uint64_t kPageCommandLoads = 3;

struct PAUSE_METER {
  bool fOn;
  LOAD_CLOCK clock;
  uint64_t qwLoadReads;    // the byte reads a page load lasts
  uint64_t qwReads;        // byte reads metered
  uint64_t qwQuietReads;   // reads since the last pause
  uint64_t qwThroughStarts;  // reads at which a page load would have started and got through
  bool fInPause;           // the last read was past the bound
  PAUSE_FIGURES figures;
};

PAUSE_METER meter{};

// A quiet stretch of n reads lets a load that starts in its first n - L
// reads through.
void CloseQuietStretch() {
  if (meter.qwQuietReads > meter.qwLoadReads) meter.qwThroughStarts += meter.qwQuietReads - meter.qwLoadReads;
  meter.qwQuietReads = 0;
}

}  // namespace

uint32_t PageLoadSpanBoundUs() { return CurrentChip().wLoadCycleUs - kPageLoadMarginUs; }

LOAD_CLOCK StartLoadClock() {
  const uint32_t dwNow = MicrosecondCounter();
  return LOAD_CLOCK{PageLoadSpanBoundUs(), dwNow, dwNow};
}

bool NextLoadInTime(LOAD_CLOCK& clock) {
  const uint32_t dwNow = MicrosecondCounter();
  const bool fInTime = dwNow - clock.dwBeforeLastUs <= clock.dwBoundUs;
  clock.dwBeforeLastUs = clock.dwLastUs;
  clock.dwLastUs = dwNow;
  return fInTime;
}

uint16_t SettleLeftMs(const LOAD_CLOCK& clock, uint16_t wSettleMs) {
  const uint32_t dwSettleUs = uint32_t{wSettleMs} * kUsPerMs;
  const uint32_t dwPassedUs = MicrosecondCounter() - clock.dwBeforeLastUs;
  if (dwPassedUs >= dwSettleUs) return 0;
  return static_cast<uint16_t>((dwSettleUs - dwPassedUs + kUsPerMs - 1) / kUsPerMs);
}

void StartPauseMeter(uint32_t dwPageLen) {
  meter = PAUSE_METER{};
  meter.fOn = true;
  meter.qwLoadReads = (uint64_t{dwPageLen} + kPageCommandLoads) * kAccessesPerLoad / kAccessesPerRead;
}

bool PauseMeterOn() { return meter.fOn; }

void MeterBlockStart() { meter.clock = StartLoadClock(); }

void MeterRead() {
  const uint32_t dwLast = meter.clock.dwLastUs;
  const bool fInTime = NextLoadInTime(meter.clock);
  const uint32_t dwGap = meter.clock.dwLastUs - dwLast;
  if (dwGap > meter.figures.dwLongestUs) meter.figures.dwLongestUs = dwGap;
  ++meter.qwReads;
  if (fInTime) {
    ++meter.qwQuietReads;
    meter.fInPause = false;
    return;
  }
  if (!meter.fInPause) ++meter.figures.dwPauses;
  meter.fInPause = true;
  CloseQuietStretch();
}

PAUSE_FIGURES StopPauseMeter() {
  CloseQuietStretch();
  meter.fOn = false;
  meter.figures.dwThroughPercent =
      meter.qwReads == 0 ? static_cast<uint32_t>(kPercent)
                         : static_cast<uint32_t>(meter.qwThroughStarts * kPercent / meter.qwReads);
  return meter.figures;
}
