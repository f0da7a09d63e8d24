// Faults of the virtual drive, settable by name (--fault NAME[=ARG]).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

enum class BootLock : uint8_t { kNone, kLow, kTop, kBoth };

// Program disturb at one byte: the after-th program operation completed
// after the byte was programmed sets it back to 0xFF.
struct Disturb {
  int after;    // >= 1
  bool always;  // again after every new program of the byte, not once only
};

// The host PC pausing the program, as a real PC's scheduler, interrupts and
// SMIs pause a process: the virtual clock jumps by us microseconds before a
// port access (or, for kAtClockRead, as the program reads its clock).
enum class PauseKind : uint8_t {
  kUniform,      // pause=EVERY:US[:SEED]: gaps uniform over 1 to 2 * every - 1 accesses
  kRandom,       // pause-random=EVERY:US[:SEED]: arrivals at random (exponential gaps), every on average
  kTick,         // pause-tick=PERIOD:US: a timer's tick, every `every` us of virtual time
  kBurst,        // pause-burst=EVERY:US:COUNT:APART[:SEED]: bursts of count pauses, apart accesses apart
  kAtClockRead,  // pause-clock=EVERY:US[:SEED]: at the host's clock reads, uniform gaps as pause=
};

struct HostPause {
  PauseKind kind = PauseKind::kUniform;
  uint32_t every = 0;  // accesses (clock reads; us of virtual time for a tick) between pauses, on average
  uint32_t us = 0;
  uint32_t seed = 1;
  uint32_t count = 1;  // pauses in a burst
  uint32_t apart = 0;  // accesses between the pauses of a burst
};

struct Faults {
  // Drive and channel.
  bool noDrive = false;         // no-drive: nothing on the channel
  bool stuckFlashMode = false;  // stuck-flash-mode: in flash mode at power-up, and 0x81 does not leave it
  bool leftInFlashMode = false; // left-in-flash-mode: in flash mode at power-up (a previous run); 0x81 leaves it
  bool noDrq = false;           // no-drq: PACKET never raises DRQ
  int turErrors = 0;            // tur-error=N: TEST UNIT READY ends with ERR N times
  int stopErrors = 0;           // stop-error=N: START STOP UNIT ends with ERR N times
  // Flash side.
  std::map<uint32_t, int> weakBytes;   // weak-byte=ADDR:N: programming fails N times, then works
  std::set<uint32_t> deadBytes;        // dead-byte=ADDR: never programs
  std::map<uint32_t, int> eraseFails;  // erase-fail=ADDR:N: the sector holding ADDR fails N times
  std::map<uint32_t, Disturb> disturbs; // disturb=ADDR:N[:always]: the Nth program after ADDR's own erases it
  bool toggleForever = false;          // toggle-forever: DQ6 never stops toggling
  int slowPageMs = -1;                 // slow-page=MS: page write cycle time (-1: the part's own)
  bool worstTiming = false;            // worst-timing: every operation takes the datasheet maximum
  bool serialHang = false;             // serial-hang: serial commands never complete
  bool serialProtected = false;        // serial-protected: block-protect bits set at power-up (the ST part's are non-volatile)
  bool serialLocked = false;           // serial-locked: status register locked (SST BPL, ST SRWD, with WP# low): protected, and 0x10 does nothing
  int readStalls = 0;                  // read-stall=N: the serial read command stalls N times
  bool busHang = false;                // bus-hang: the flash bus never becomes ready
  int busHangAfter = -1;               // bus-hang-after=N: ready for N bus cycles, then never (-1: off)
  bool efstLookalike = false;          // efst-lookalike: only the plain ID pair (a 0x8C/0x00 without the 0x7F confirmation bytes)
  BootLock bootLock = BootLock::kNone; // boot-locked=low|top|both (W29C040)
  // The host PC.
  std::vector<HostPause> pauses;       // every pause form given, all at once
  uint64_t powerCutAt = 0;             // power-cut=N: the PC loses power at the Nth port access (0: never)
};

// Parses one NAME[=ARG] (ADDR and N in C notation) into faults; false with a
// message in error when the name or argument is not understood.
bool ParseFault(const std::string& text, Faults& faults, std::string& error);

// True when every fault address lies inside a part of size bytes; else
// false with the first one that does not in error.
bool FaultsFitPart(const Faults& faults, uint32_t size, std::string& error);

// Every fault name with the form of its argument, for the usage text.
std::string FaultForms();

// An unsigned number that fills text and does not exceed max, in the given
// strtoul base (0: C notation); no sign, no blanks.
bool ParseUnsigned(const std::string& text, int base, unsigned long max, unsigned long& value);

}  // namespace sim
