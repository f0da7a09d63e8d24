// A page load timed on the host's clock: the bound that the span of two
// loads keeps, the check of each load, and the meter of the pauses that a
// whole-chip read suffers, which tells before the first page whether the
// page write gets through on this PC.
#pragma once

#include <cstdint>

// The bound on the span of two loads: the part's byte-load cycle time less
// a margin for the strobes around the clock reads and the clock's grain.
uint32_t PageLoadSpanBoundUs();

// The clock reads of one page load, one per load. Each read is checked
// against the read two before it: the span from one write's release to the
// next write's fall lies between those two reads wherever a pause falls,
// among the strobes or at a clock read.
struct LOAD_CLOCK {
  uint32_t dwBoundUs;
  uint32_t dwBeforeLastUs;
  uint32_t dwLastUs;
};
// The first read, before the page's command.
LOAD_CLOCK StartLoadClock();
// Reads the clock; false when the span since the read before the last one
// passed the bound.
bool NextLoadInTime(LOAD_CLOCK& clock);
// After a load that NextLoadInTime found late: what is left of wSettleMs
// from the soonest moment the part can have begun writing what it took, in
// whole milliseconds rounded up, so that a delay of it ends past the settle
// time with no poll to fill a part of a millisecond. That moment is no
// sooner than the clock read before the late one: the part keeps its load
// open for its byte-load cycle time after each write's release, and the
// last release came after that read or a load's few accesses before it.
uint16_t SettleLeftMs(const LOAD_CLOCK& clock, uint16_t wSettleMs);

// What the meter saw during a whole-chip read.
struct PAUSE_FIGURES {
  uint32_t dwPauses;          // pauses that a page load would not survive
  uint32_t dwLongestUs;       // the longest gap between two byte reads
  uint32_t dwThroughPercent;  // the page loads that would get through unpaused
};

// The meter, on for the whole-chip read that makes the backup: each byte
// read is a clock read timed as a load is, against the load of one page of
// dwPageLen bytes after its command.
void StartPauseMeter(uint32_t dwPageLen);
bool PauseMeterOn();
// A block read starts: the time between blocks (the progress line) counts
// for nothing.
void MeterBlockStart();
void MeterRead();
PAUSE_FIGURES StopPauseMeter();

// The rule: the page write is started only when at least this share of its
// page loads would get through unpaused, that is at most two loads a page
// on the average; a PC that pauses more often breaks it.
constexpr uint32_t kMinLoadsThroughPercent = 50;
inline bool PageWriteGetsThrough(const PAUSE_FIGURES& figures) {
  return figures.dwThroughPercent >= kMinLoadsThroughPercent;
}
