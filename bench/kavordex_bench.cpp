// The performance table of the program on the virtual drive.
//
// Each job runs kavordex-sim as a child process (fork, exec, wait4) on a
// virtual flash of known content, checks that it succeeded without a protocol
// violation and with the right flash or dump afterwards, and compares the
// modelled time that the rehearsal tool reports with the floor that the
// drive's protocol and the part's datasheet timings set. The floors are
// worked out here from first principles: the port accesses that each step
// needs by protocol, times the cost of one access, plus the fixed pauses of
// the protocol and the part's own program and erase times from the virtual
// drive's catalogue. The table is printed in Markdown; the exit status is 1
// when a job fails or a ratio is over its limit.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/catalogue.h"
#include "sim/ide_drive.h"
#include "tests/support/pseudo_random.h"

namespace {

// The flash and image contents, made from a seed as the tests make theirs.
using kvtest::PseudoRandom;

// ---------------------------------------------------------------------------
// Protocol constants: what the drive link and the chip operations do by
// design, independent of any part.

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kPortNs = 1000;  // one PIO register access (passed as --port-ns)

constexpr uint32_t kKB = 1024;
constexpr uint32_t kBank = 64 * kKB;

// Opening the port: the pauses of the busy and packet-request waits, the
// spin-down wait and the settle pause after the vendor packet.
constexpr uint64_t kShortPauseNs = 5 * kNsPerMs;      // reset and packet-request polls
constexpr uint64_t kStopPauseNs = 200 * kNsPerMs;     // START STOP UNIT completion polls
constexpr uint64_t kUnitReadyPauseNs = 20 * kNsPerMs; // TEST UNIT READY completion polls
constexpr uint64_t kHandOverPauseNs = 1000 * kNsPerMs;
constexpr uint64_t kEnterPauseNs = 20 * kNsPerMs;     // vendor packet completion polls
constexpr uint64_t kPacketWords = 6;
constexpr uint64_t kPacketSetupWrites = 4;  // features, byte count low/high, PACKET

// The parallel flash bus: a read cycle is five writes (start code, address
// high, address low, two strobes) and a read of the data register; a write
// cycle is the start code, the address, the data and three strobes. Parts
// whose bus needs a ready wait add one status read per cycle.
constexpr uint64_t kReadCycle = 6;
constexpr uint64_t kWriteCycle = 7;
constexpr uint64_t kCommandWriteCycles = 3;  // two unlock cycles and the command
constexpr uint64_t kBlockSetup = 2;          // device/head and features before a block
constexpr uint64_t kBusCheck = 1;            // the status read that shows the bus still answers
constexpr uint32_t kParallelReadBlock = 256;
constexpr uint32_t kByteProgramBlock = 128;

// Identification of a parallel part: ten settling reads, the two ID reads and
// the third ID byte; the check report's two boot-block reads.
constexpr uint64_t kIdSettlingReads = 10;
constexpr uint64_t kIdReads = 3;
constexpr uint64_t kCheckReads = 2;
constexpr uint64_t kTopWindowWrites = 2;  // features to the top 128 KB and back
// The W29C040's check: reset, 0x80 and 0x60 commands, then four reads.
constexpr uint64_t kBootBlockReportCommands = 3;
constexpr uint64_t kBootBlockReportReads = 4;

// Leaving flash mode: sector count and features (parallel parts only), the
// leave command and a status read.
constexpr uint64_t kLeaveParallel = 4;
constexpr uint64_t kLeaveSerial = 2;

// The byte program: after the address, data and the write strobes
// (start code, address high and low, data, 0x60, 0x42, 0x05) the 0x08 strobe
// and a read give the first status; each further status poll is a strobe
// pair and a read; the final compare is one read with no strobe.
constexpr uint64_t kProgramCycleWrites = 7;
constexpr uint64_t kFirstStatusRead = 2;
constexpr uint64_t kStatusPoll = 3;
constexpr uint64_t kCompareRead = 1;

// The page write: after the loads, the last byte is addressed (start code,
// address high and low) and read (two strobes, a read); the protocol waits
// 5 ms, then polls until two reads agree and reads the byte once more.
// Write enable falls at a write cycle's sixth access (0x42, after the start
// code, the address, the data and 0x60) and is released at its seventh
// (0x01), where the part takes the byte; the part's byte-load cycle time
// runs from one write's release to the next write's fall.
constexpr uint64_t kWriteAccessesToFall = 6;
constexpr uint64_t kPageLastByteAddress = 3;
constexpr uint64_t kPageFirstRead = 3;
constexpr uint64_t kPageWriteWaitNs = 5 * kNsPerMs;
constexpr uint64_t kPageSettlePolls = 2;
constexpr uint64_t kPageConfirmRead = 1;

// The serial register protocol.
constexpr uint32_t kSerialBuffer = 2048;
constexpr uint64_t kSerialAddress = 3;         // bits 16-23, 8-15, 0-7
constexpr uint64_t kSerialPosition = 2;        // buffer position high and low
constexpr uint64_t kSerialCommand = 1;
constexpr uint64_t kSerialCompletionRead = 1;  // the poll read that finds the command done
constexpr uint64_t kSerialReadNoOps = 2;       // two 0x00 codes open a block read
constexpr uint64_t kSerialReadSettleNs = 10 * kNsPerMs;   // before the completion poll
constexpr uint64_t kSerialReadDrainNs = 10 * kNsPerMs;    // after the buffer is read out
constexpr uint64_t kSerialPageWaitNs = 2 * kNsPerMs;      // after each page command
constexpr uint64_t kSerialBlockEndWaitNs = 5 * kNsPerMs;  // after each programmed block

// The ICE28LF010: seven reads for each protection sequence, two write cycles
// per sector erase and per byte, fixed waits instead of polls.
constexpr uint64_t kIceSequenceReads = 7;
constexpr uint64_t kIceCommandCycles = 2;
constexpr uint64_t kIceEraseWaitNs = 200 * kNsPerMs;
constexpr uint64_t kIceProgramWaitNs = 1 * kNsPerMs;
constexpr uint32_t kIceBlock = 128;
constexpr uint32_t kIceAddressSpace = 0x80000;  // what SW reads of a chip of no known ID

// Limits of the modelled time against the floor.
constexpr double kReadLimit = 1.01;
constexpr double kWriteLimit = 1.05;

// Writes on a PC that pauses the program (the virtual drive's pause fault):
// a pause of pauseUs, on average once every `every` port accesses.
struct PAUSED_WRITE {
  const char* label;
  uint32_t every;
  uint32_t pauseUs;
};
constexpr PAUSED_WRITE kPausedWrites[] = {
    {", 200 us pauses every 10,000 accesses", 10000, 200},
    {", 500 us pauses every 5,000 accesses", 5000, 500},
};
// A write on a pausing PC is held against its own floor (PausedPageWriteFloor)
// with this limit, and against the same write on a quiet PC with its floor's
// ratio to the quiet floor times this limit, which is the least that ratio
// can be. The 3% cover the spread of the pages one run writes again around
// the floor's expectation (about 5% of them from one pattern of pauses to
// the next, 0.5% of the time) and the pauses during a page's first command
// cycle, which the program counts as breaking the load.
constexpr double kPausedWriteLimit = 1.03;
double QuietRatioLimit(double floorRatio) { return floorRatio * kPausedWriteLimit; }

// What a child that could not start kavordex-sim ends with, as a shell does.
constexpr int kExecFailedStatus = 127;

// ---------------------------------------------------------------------------
// Floors.

// Port accesses and pauses; the time is accesses × port cost + pauses.
struct Floor {
  uint64_t accesses = 0;
  uint64_t waitNs = 0;

  Floor& operator+=(const Floor& other) {
    accesses += other.accesses;
    waitNs += other.waitNs;
    return *this;
  }
  uint64_t Ns() const { return accesses * kPortNs + waitNs; }
};

Floor Times(const Floor& each, uint64_t count) { return {each.accesses * count, each.waitNs * count}; }

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Pauses of `pauseNs` that a poll makes before a busy period of `busyNs` is over.
uint64_t PausesToCover(uint64_t busyNs, uint64_t pauseNs) { return CeilDiv(busyNs, pauseNs); }

// A poll with pauses: the reads (one per pause and the one that finds the
// drive ready) and the pauses themselves.
Floor PausedPoll(uint64_t busyNs, uint64_t pauseNs) {
  const uint64_t pauses = PausesToCover(busyNs, pauseNs);
  return {pauses + 1, pauses * pauseNs};
}

// One packet: the idle check, the packet's registers and PACKET command, the
// packet-request poll (the drive takes its accept time to raise DRQ), the six
// words; then, when the packet is waited for, the completion poll and the
// final status read.
Floor PacketFloor(const sim::DriveTiming& drive, bool waited, uint64_t busyNs, uint64_t pauseNs) {
  Floor f{1 + kPacketSetupWrites + kPacketWords, 0};
  f += PausedPoll(drive.packetAcceptNs, kShortPauseNs);
  if (waited) {
    f += PausedPoll(busyNs, pauseNs);
    f += {1, 0};
  }
  return f;
}

// Opening the port: device selection and a status read, DEVICE RESET and its
// busy poll (the drive's reset time), then, unless only a check was asked,
// TEST UNIT READY (a running drive answers at once), START STOP UNIT (the
// spin-down time, polled in 200 ms pauses), the vendor packet (the drive's
// hand-over, polled in 20 ms pauses) and the fixed 1000 ms pause after it;
// last the flash-bus start (key and command).
Floor OpenPortFloor(bool sendsPackets) {
  const sim::DriveTiming drive;
  Floor f{3, 0};
  f += PausedPoll(drive.resetNs, kShortPauseNs);
  if (sendsPackets) {
    f += PacketFloor(drive, true, 0, kUnitReadyPauseNs);
    f += PacketFloor(drive, true, drive.spinDownNs, kStopPauseNs);
    f += PacketFloor(drive, true, drive.handOverNs, kEnterPauseNs);
    f.waitNs += kHandOverPauseNs;
  }
  f += {2, 0};
  return f;
}

// The cycles of the parallel bus; one more status read per cycle when the bus
// needs a ready wait (an unidentified part, or the AMIC parts).
struct Bus {
  uint64_t read;
  uint64_t write;
};
constexpr Bus kPlainBus = {kReadCycle, kWriteCycle};
constexpr Bus kReadyWaitBus = {kReadCycle + 1, kWriteCycle + 1};

// Identifying a parallel part: until a record is found, every cycle waits for
// the bus-ready status. Per pass the status read, the reset and autoselect
// commands and the ID reads (with the check report's reads when asked: the
// top boot-block read selects the part's top window in the features register
// and the first one again; the W29C040 adds its boot-block report); an
// unknown part makes two passes. Then the closing reset command on the bus of
// the part found.
Floor IdentifyParallelFloor(const Bus& bus, uint64_t passes, bool check, bool bootBlockReport) {
  const Bus& idBus = kReadyWaitBus;
  uint64_t reads = kIdSettlingReads + kIdReads;
  uint64_t commands = 2;
  uint64_t windowWrites = 0;
  if (check) {
    reads += kCheckReads;
    windowWrites = kTopWindowWrites;
  }
  if (check && bootBlockReport) {
    commands += kBootBlockReportCommands;
    reads += kBootBlockReportReads;
    windowWrites += kTopWindowWrites;
  }
  const uint64_t pass = 1 + commands * kCommandWriteCycles * idBus.write + reads * idBus.read + windowWrites;
  return {passes * pass + kCommandWriteCycles * bus.write, 0};
}

// A serial part is told by the error bit of one status read.
Floor IdentifySerialFloor() { return {1, 0}; }

Floor LeaveFloor(bool serial) { return {serial ? kLeaveSerial : kLeaveParallel, 0}; }

// Reading a parallel part: each 256-byte block selects the device, reads the
// status once (the bus check) and selects the 128 KB window, then one read
// cycle per byte.
Floor ParallelReadFloor(uint32_t bytes, const Bus& bus) {
  const Floor block{kBlockSetup + kBusCheck + kParallelReadBlock * bus.read, 0};
  return Times(block, bytes / kParallelReadBlock);
}

// Reading a serial part: each 2 KB block takes two no-op codes, the buffer
// position, the address and the read command, the fixed 10 ms (or the part's
// block read time if longer) and the poll read that finds it done, zeros to
// address and position, the position set again for each 256 bytes, the
// 2,048 buffer reads and the fixed 10 ms at the end.
Floor SerialReadFloor(uint32_t bytes, const sim::PartSpec& part) {
  const uint64_t blockReadNs = uint64_t{part.timing.blockReadUs} * kNsPerUs;
  const Floor block{kSerialReadNoOps + kSerialPosition + kSerialAddress + kSerialCommand +
                        kSerialCompletionRead + kSerialAddress +
                        (kSerialBuffer / kParallelReadBlock) * kSerialPosition + kSerialBuffer,
                    std::max(kSerialReadSettleNs, blockReadNs) + kSerialReadDrainNs};
  return Times(block, bytes / kSerialBuffer);
}

// The status polls that cover an embedded operation of `busyNs` on a bus
// where the first status read comes one access after the operation starts
// and each further poll costs kStatusPoll accesses: the first poll that
// latches after the end sees the array.
uint64_t StatusPollsToCover(uint64_t busyNs) {
  return busyNs > kPortNs ? CeilDiv(busyNs - kPortNs, kStatusPoll * kPortNs) : 0;
}

// Erasing by the part's physical sectors over [first, first + length): per
// sector the features register, the 0x80 command and the confirm (two
// unlock cycles and the code at the sector), the part's sector-erase time
// (polled by reads of address 0), one read that sees the array and one read
// of the sector's bit 7. `calls` erase calls each select the device once.
Floor SectorEraseFloor(const sim::PartSpec& part, uint32_t first, uint32_t length, uint64_t calls) {
  uint64_t sectors = 0;
  uint32_t address = 0;
  for (const sim::SectorRun& run : part.sectors) {
    for (uint32_t i = 0; i < run.count; ++i, address += run.size) {
      if (address + run.size > first && address < first + length) ++sectors;
    }
  }
  const Floor sector{1 + 2 * kCommandWriteCycles * kWriteCycle + 2 * kReadCycle,
                     uint64_t{part.timing.sectorEraseUs} * kNsPerUs};
  Floor f = Times(sector, sectors);
  f.accesses += calls;
  return f;
}

// The chip erase of a write that changes every sector: the 0x80 and 0x10
// commands, the part's chip-erase time (polled by reads of address 0), one
// read that sees the array and one read of bit 7.
Floor ChipEraseFloor(const sim::PartSpec& part) {
  return {2 * kCommandWriteCycles * kWriteCycle + 2 * kReadCycle, uint64_t{part.timing.chipEraseUs} * kNsPerUs};
}

// Byte programming of the changed bytes: every byte but 0xFF (which the
// erased flash already holds) takes the three-cycle program command, the
// program cycle, the status reads that cover the part's byte-program time
// and the compare read; each 128-byte block selects the device and the
// window.
Floor ByteProgramFloor(const std::vector<uint8_t>& bytes, const sim::PartSpec& part, uint32_t blockLen) {
  const uint64_t programNs = uint64_t{part.timing.byteProgramUs} * kNsPerUs;
  const uint64_t perByte = kCommandWriteCycles * kWriteCycle + kProgramCycleWrites +
                           kFirstStatusRead + kStatusPoll * StatusPollsToCover(programNs) +
                           kCompareRead;
  const uint64_t programmed =
      static_cast<uint64_t>(std::count_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0xFF; }));
  return {programmed * perByte + kBlockSetup * (bytes.size() / blockLen), 0};
}

// Page writing: per page the device and window, the three-cycle command, one
// write cycle per byte (the loads), the last byte addressed and read (the
// read ends the load and starts the write cycle), the fixed 5 ms wait or the
// part's write-cycle time if longer, two polls that agree and one more read,
// then the bus check. What was written is read once, by the final check of
// the whole chip (a ReadFloor of the write).
Floor PageWriteFloor(uint32_t bytes, const sim::PartSpec& part) {
  const uint64_t cycleNs = uint64_t{part.timing.pageWriteUs} * kNsPerUs;
  const Floor page{kBlockSetup + kCommandWriteCycles * kWriteCycle + part.pageSize * kWriteCycle +
                       kPageLastByteAddress + kPageFirstRead + kPageSettlePolls * kStatusPoll +
                       kPageConfirmRead + kBusCheck,
                   std::max(kPageWriteWaitNs, cycleNs)};
  return Times(page, bytes / part.pageSize);
}

// A page load on a PC that pauses the program, on average once every
// `every` port accesses, each access paused with the same chance 1/every
// whatever came before (the expectation over pauses at random). A load
// breaks when a pause falls between a write's release and the next write's
// fall and makes that span longer than the part's byte-load cycle time; a
// pause just before a releasing strobe counts too, since no clock read can
// tell it from one just after (write enable still held low, it would break
// nothing). A broken load costs, before the page can be loaded again, its
// accesses up to the pause and, once a page byte was taken, the part's
// write cycle, which begins when the load closes (the part's time-out after
// the last release) and so runs on through the rest of the pause.
struct BROKEN_LOADS {
  double chance = 0;        // that a pause breaks a load
  double lostAccesses = 0;  // the accesses of a broken load, times the chance
  double waitNs = 0;        // the write cycle left after its pause, times the chance
};

BROKEN_LOADS BrokenLoads(const sim::PartSpec& part, const PAUSED_WRITE& form) {
  BROKEN_LOADS b;
  const double chance = 1.0 / form.every;
  const uint64_t pauseNs = uint64_t{form.pauseUs} * kNsPerUs;
  if (pauseNs + kWriteAccessesToFall * kPortNs <= uint64_t{part.timing.byteLoadUs} * kNsPerUs) return b;
  const uint64_t loadWrites = kCommandWriteCycles + part.pageSize;
  // The first exposed access, the first write's releasing strobe, and the
  // first after a page byte was taken.
  const uint64_t firstExposed = kWriteCycle - 1;
  const uint64_t firstAfterByte = (kCommandWriteCycles + 1) * kWriteCycle;
  // From the last release to the end of the write cycle.
  const uint64_t releaseToIdleNs = uint64_t{part.timing.LoadClosesUs() + part.timing.pageWriteUs} * kNsPerUs;
  double unpaused = 1;  // the chance that no exposed access before this one was paused
  for (uint64_t k = firstExposed; k < firstExposed + (loadWrites - 1) * kWriteCycle; ++k) {
    const double here = unpaused * chance;
    unpaused -= here;
    b.chance += here;
    b.lostAccesses += here * static_cast<double>(k);
    // Accesses between the last release and the pause.
    const uint64_t offset = (k - firstExposed) % kWriteCycle;
    const uint64_t sinceReleaseNs = offset == 0 ? 0 : (offset - 1) * kPortNs;
    if (k >= firstAfterByte && releaseToIdleNs > sinceReleaseNs + pauseNs) {
      b.waitNs += here * static_cast<double>(releaseToIdleNs - sinceReleaseNs - pauseNs);
    }
  }
  return b;
}

// Every load, a load again included, breaks with the same chance, so a page
// is loaded 1 / (1 - chance) times in all: the pages written again are a
// geometric series, as many as the loads that are themselves paused call
// for.
double PagesWrittenAgainAtFloor(uint32_t bytes, const sim::PartSpec& part, const PAUSED_WRITE& form) {
  const double chance = BrokenLoads(part, form).chance;
  return static_cast<double>(bytes / part.pageSize) * chance / (1 - chance);
}

// A page write on a PC that pauses the program: the quiet write's floor,
// plus what the pages written again cost (BrokenLoads), plus the time of
// the pauses over every access made.
Floor PausedPageWriteFloor(const Floor& quiet, uint32_t bytes, const sim::PartSpec& part,
                           const PAUSED_WRITE& form) {
  const BROKEN_LOADS b = BrokenLoads(part, form);
  const double loadsPerPage = 1 / (1 - b.chance);
  const double pages = static_cast<double>(bytes / part.pageSize);
  const double accesses = static_cast<double>(quiet.accesses) + pages * b.lostAccesses * loadsPerPage;
  const double pausesNs = accesses / form.every * form.pauseUs * kNsPerUs;
  return {static_cast<uint64_t>(std::llround(accesses)),
          quiet.waitNs + static_cast<uint64_t>(std::llround(pages * b.waitNs * loadsPerPage + pausesNs))};
}

// Serial programming, one erase sector a block: the 0x00 code (and the
// unprotect code for a part that powers up protected), the erase (address,
// command, the part's sector-erase time, the read that finds it done); per
// 2 KB chunk the buffer loaded, each page committed (address, command, the
// part's page-program time, the completion read, the fixed 2 ms), the buffer
// cleared, the chunk read back (address, command, block read time, completion
// read, position, 2,048 reads); the fixed 5 ms at the block's end.
Floor SerialWriteFloor(uint32_t bytes, const sim::PartSpec& part) {
  const uint32_t blockLen = part.sectors.front().size;
  const uint64_t pagesPerChunk = kSerialBuffer / part.pageSize;
  const Floor page{kSerialAddress + kSerialCommand + kSerialCompletionRead,
                   uint64_t{part.timing.pageWriteUs} * kNsPerUs + kSerialPageWaitNs};
  Floor chunk{kSerialPosition + kSerialBuffer, 0};
  chunk += Times(page, pagesPerChunk);
  chunk += {kSerialPosition + kSerialBuffer, 0};
  chunk += {kSerialAddress + kSerialCommand + kSerialCompletionRead + kSerialPosition + kSerialBuffer,
            uint64_t{part.timing.blockReadUs} * kNsPerUs};
  Floor block{1 + (part.Has(sim::quirk::kPowerUpProtected) ? 1 : 0) + kSerialAddress +
                  kSerialCommand + kSerialCompletionRead,
              uint64_t{part.timing.sectorEraseUs} * kNsPerUs + kSerialBlockEndWaitNs};
  block += Times(chunk, blockLen / kSerialBuffer);
  return Times(block, bytes / blockLen);
}

// The ICE28LF010 write of one file: the unprotect sequence, one sector erase
// per 128-byte sector (two write cycles, then the fixed 200 ms or the part's
// erase time if longer), per byte two write cycles and the fixed 1 ms (or
// the program time if longer), per block the window, the bus check and the
// read-back, the protect sequence. The part is not identified, so every
// cycle of its bus waits for the ready status.
Floor IceWriteFloor(uint32_t bytes, const sim::PartSpec& part) {
  const Bus& bus = kReadyWaitBus;
  const uint32_t sector = part.sectors.front().size;
  const Floor sequence{kIceSequenceReads * bus.read, 0};
  const Floor erase{kIceCommandCycles * bus.write,
                    std::max(kIceEraseWaitNs, uint64_t{part.timing.sectorEraseUs} * kNsPerUs)};
  const Floor byte{kIceCommandCycles * bus.write + bus.read,
                   std::max(kIceProgramWaitNs, uint64_t{part.timing.byteProgramUs} * kNsPerUs)};
  Floor f = sequence;
  f += Times(erase, bytes / sector);
  f += Times(byte, bytes);
  f += {bytes / kIceBlock * (1 + kBusCheck), 0};
  f += sequence;
  return f;
}

// Reading bytes of the part in the blocks of its read (a serial part through
// its register protocol): a read job, and in a write the read of the old
// content before the erase and the final check of the whole chip after it.
Floor ReadFloor(const sim::PartSpec& part, uint32_t bytes, const Bus& bus) {
  return part.family == sim::Family::kSerial ? SerialReadFloor(bytes, part) : ParallelReadFloor(bytes, bus);
}

// The W29C040's write reads its two lockout bytes in its boot-block ID mode
// (reset, 0x80 and 0x60 commands, the two reads with the top window selected
// and put back) and returns to read mode with the reset command.
Floor BootLockoutFloor() {
  return {(kBootBlockReportCommands + 1) * kCommandWriteCycles * kWriteCycle + kCheckReads * kReadCycle +
              kTopWindowWrites,
          0};
}

// The SST serial part's record is the default for a serial part: once in a
// write, a 2 KB block of the 64 KB sector just programmed is read back (the
// first block, after the second one), which the ST part's 64 KB sector erase
// would have cleared.
Floor SerialProbeFloor(const sim::PartSpec& part) { return SerialReadFloor(kSerialBuffer, part); }

// ---------------------------------------------------------------------------
// Jobs.

enum class Kind : uint8_t { kCheck, kRead, kWrite };

// What a write's image is against the flash's old content (pseudo-random,
// from the seed after the image's): another pseudo-random image, the old
// content itself, or the old content with one byte changed.
enum class Change : uint8_t { kEverything, kNothing, kOneSector };
// The byte that kOneSector changes, in the fourth 4 KB sector of bank 2.
constexpr uint32_t kChangedByte = 2 * kBank + 3 * 4 * kKB + 0x123;
constexpr uint32_t kChangedSector = kChangedByte - kChangedByte % (4 * kKB);
constexpr uint32_t kChangedSectorLen = 4 * kKB;

// A job's content is made again from its seed whenever it is needed, so that
// the bench holds none of it while a child runs: a forked child's peak memory
// starts from the parent's own.
struct Job {
  std::string label;              // the row's first column
  const sim::PartSpec* part;
  std::vector<std::string> args;  // the program's command line after the model options
  Kind kind;
  uint32_t bytes;                 // the image written, or the flash read (0 for a check)
  uint32_t seed;                  // of the flash content (check, read) or of the image (write)
  Floor floor;
  Change change = Change::kEverything;  // a write's image against the old content
  // A job on a PC that pauses the program: the pauses (nullptr for a quiet
  // PC), and the same write on a quiet PC, the job at quietJob.
  const PAUSED_WRITE* pause = nullptr;
  size_t quietJob = 0;
};

struct Outcome {
  bool ran = false;
  uint64_t pagesWrittenAgain = 0;  // after a pause
  int status = -1;
  uint64_t ports = 0;
  uint64_t virtualMs = 0;
  uint64_t violations = 0;
  double hostSeconds = 0;
  long peakKb = 0;
  std::string problem;  // empty when the run did what it should
};

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs kavordex-sim with argv, its standard output thrown away and its
// standard error captured; host time and peak memory of that child alone.
Outcome RunChild(const std::vector<std::string>& argv, const std::string& dir, std::string& errText) {
  Outcome o;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    o.problem = "pipe failed";
    return o;
  }
  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // A write leaves its backup of the old chip in the current folder: the
    // job's own folder, not the one the bench was started in.
    if (chdir(dir.c_str()) != 0) _exit(kExecFailedStatus);
    execv(cargv[0], cargv.data());
    _exit(kExecFailedStatus);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    o.problem = "fork failed";
    return o;
  }
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) errText.append(chunk, static_cast<size_t>(n));
  close(pipeFds[0]);
  int wstatus = 0;
  struct rusage usage {};
  wait4(pid, &wstatus, 0, &usage);
  o.hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.peakKb = usage.ru_maxrss;
  o.ran = true;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return o;
}

// A write's old content: from the seed after its image's.
std::vector<uint8_t> OldContent(const sim::PartSpec& part, uint32_t seed) {
  return PseudoRandom(part.size, seed + 1);
}
// The flash before the job: a write's old content, a read's or check's
// content.
std::vector<uint8_t> StartFlash(const Job& job) {
  return job.kind == Kind::kWrite ? OldContent(*job.part, job.seed) : PseudoRandom(job.part->size, job.seed);
}

// A write's image of bytes from bank 0 by its change.
std::vector<uint8_t> WriteImage(const sim::PartSpec& part, uint32_t bytes, uint32_t seed, Change change) {
  if (change == Change::kEverything) return PseudoRandom(bytes, seed);
  std::vector<uint8_t> image = OldContent(part, seed);
  image.resize(bytes);
  if (change == Change::kOneSector) image[kChangedByte] = static_cast<uint8_t>(~image[kChangedByte]);
  return image;
}

// The job's content: the image of a write, the expected dump of a read.
std::vector<uint8_t> Content(const Job& job) {
  return job.kind == Kind::kWrite ? WriteImage(*job.part, job.bytes, job.seed, job.change)
                                  : PseudoRandom(job.bytes, job.seed);
}

bool WriteJobFiles(const Job& job, const std::string& flashPath, const std::string& imagePath) {
  return WriteFile(flashPath, StartFlash(job)) &&
         (job.kind != Kind::kWrite || WriteFile(imagePath, Content(job)));
}

// The count of the program's note on pages written again ("kavordex: 12
// pages written again: ..."), wherever it stands among the notes; 0
// without one.
uint64_t PagesWrittenAgain(const std::string& errText) {
  const size_t at = errText.find(" written again: the PC paused");
  if (at == std::string::npos) return 0;
  const size_t lineStart = errText.rfind('\n', at);
  const char* line = errText.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1);
  uint64_t pages = 0;
  if (std::sscanf(line, "kavordex: %" SCNu64 " page", &pages) != 1) return 0;
  return pages;
}

// The virtual drive's pause fault of the form: gaps uniform over 1 to
// 2 * every - 1 accesses, every accesses on average.
std::string PauseFault(const PAUSED_WRITE& form) {
  return "pause=" + std::to_string(form.every) + ":" + std::to_string(form.pauseUs);
}

Outcome RunJob(const Job& job, const std::string& simPath, const std::string& dir) {
  const std::string flashPath = dir + "/flash.bin";
  const std::string imagePath = dir + "/image.bin";
  const std::string dumpPath = dir + "/dump.bin";
  std::remove(dumpPath.c_str());
  Outcome o;
  if (!WriteJobFiles(job, flashPath, imagePath)) {
    o.problem = "cannot write the job's files in " + dir;
    return o;
  }
  std::vector<std::string> argv = {simPath, "--chip", job.part->name, "--flash", flashPath,
                                   "--port-ns", std::to_string(kPortNs), "--stats"};
  if (job.pause != nullptr) argv.insert(argv.end(), {"--fault", PauseFault(*job.pause)});
  for (const std::string& a : job.args) {
    argv.push_back(a == "IMAGE" ? imagePath : a == "DUMP" ? dumpPath : a);
  }
  std::string errText;
  o = RunChild(argv, dir, errText);
  if (!o.ran) return o;
  o.pagesWrittenAgain = PagesWrittenAgain(errText);
  const char* stats = std::strstr(errText.c_str(), "kavordex-sim: ports=");
  if (stats == nullptr ||
      std::sscanf(stats, "kavordex-sim: ports=%" SCNu64 " virtual_ms=%" SCNu64 " violations=%" SCNu64,
                  &o.ports, &o.virtualMs, &o.violations) != 3) {
    o.problem = "no statistics line (exit status " + std::to_string(o.status) + ")";
  } else if (o.status != 0) {
    o.problem = "exit status " + std::to_string(o.status);
  } else if (o.violations != 0 && (job.pause == nullptr || o.violations > o.pagesWrittenAgain)) {
    // A pause between the program's last clock read before a byte and that
    // byte's write enable delays the byte past the part's load window, which
    // no program can prevent: on a pausing PC at most one violation for each
    // page written again is the model's due.
    o.problem = std::to_string(o.violations) + " protocol violations";
  } else if (job.kind == Kind::kWrite) {
    std::vector<uint8_t> after = ReadFile(flashPath);
    after.resize(std::min<size_t>(after.size(), job.bytes));
    if (after != Content(job)) o.problem = "the flash does not hold the image";
  } else if (job.kind == Kind::kRead && ReadFile(dumpPath) != Content(job)) {
    o.problem = "the dump differs from the flash";
  }
  return o;
}

const sim::PartSpec& Part(const char* name) {
  const sim::PartSpec* part = sim::FindPart(name);
  if (part == nullptr) {
    std::fprintf(stderr, "kavordex_bench: the virtual drive has no part %s\n", name);
    std::exit(2);
  }
  return *part;
}

// The erase and programming of a one-file write of `bytes` from bank 0 over
// pseudo-random old content, by the part family's method: every sector
// changes (a byte-program part is then erased whole).
Floor ChangeEverythingFloor(const sim::PartSpec& p, uint32_t bytes, uint32_t seed) {
  switch (p.family) {
    case sim::Family::kJedecByte: {
      Floor f = ChipEraseFloor(p);
      f += ByteProgramFloor(PseudoRandom(bytes, seed), p, kByteProgramBlock);
      return f;
    }
    case sim::Family::kPageWrite: return PageWriteFloor(bytes, p);
    case sim::Family::kSerial: return SerialWriteFloor(bytes, p);
    case sim::Family::kIce28: break;
  }
  return IceWriteFloor(bytes, p);
}

// A byte-program write that changes one sector: that sector's erase (one
// erase call) and programming.
Floor ChangeOneSectorFloor(const sim::PartSpec& p, uint32_t seed) {
  const std::vector<uint8_t> image = WriteImage(p, p.size, seed, Change::kOneSector);
  Floor f = SectorEraseFloor(p, kChangedSector, kChangedSectorLen, 1);
  f += ByteProgramFloor(std::vector<uint8_t>(image.begin() + kChangedSector,
                                             image.begin() + kChangedSector + kChangedSectorLen),
                        p, kByteProgramBlock);
  return f;
}

// C, R and W of a whole part: the check, a read of every bank into one file,
// a write of one file that fills the part over other content: the read of
// the old content, the erase and programming of every sector, the final
// check of the whole chip. `serialOption` names a serial part to the program
// (nullptr for a parallel part). With `unchangedJobs`, two more writes of
// the same length: the old content itself (read once, nothing erased,
// programmed or read again) and the old content with one byte changed
// (one sector erased and programmed, the whole chip read back).
void AddPartJobs(std::vector<Job>& jobs, const char* name, const char* serialOption, uint32_t seed,
                 bool unchangedJobs = false) {
  const sim::PartSpec& p = Part(name);
  const bool serial = serialOption != nullptr;
  const Floor identify = serial ? IdentifySerialFloor() : IdentifyParallelFloor(kPlainBus, 1, false, false);
  Floor check = OpenPortFloor(false);
  check += serial ? IdentifySerialFloor()
                  : IdentifyParallelFloor(kPlainBus, 1, true, p.Has(sim::quirk::kBootBlockLockout));
  check += LeaveFloor(serial);
  Floor read = OpenPortFloor(true);
  read += identify;
  Floor unchanged = read;
  unchanged += ReadFloor(p, p.size, kPlainBus);
  if (p.Has(sim::quirk::kBootBlockLockout)) unchanged += BootLockoutFloor();
  unchanged += LeaveFloor(serial);
  Floor write = unchanged;
  write += ReadFloor(p, p.size, kPlainBus);
  Floor oneSector = write;
  write += ChangeEverythingFloor(p, p.size, seed);
  if (serial && std::strcmp(serialOption, "/SST") == 0) write += SerialProbeFloor(p);
  oneSector += ChangeOneSectorFloor(p, seed);
  read += ReadFloor(p, p.size, kPlainBus);
  read += LeaveFloor(serial);
  std::vector<std::string> readArgs = {"1", "R", "/M", "DUMP"};
  std::vector<std::string> writeArgs = {"1", "W", "IMAGE"};
  if (serial) {
    readArgs.insert(readArgs.begin() + 2, serialOption);
    writeArgs.insert(writeArgs.begin() + 2, serialOption);
  }
  jobs.push_back({"C", &p, {"1", "C"}, Kind::kCheck, 0, seed, check});
  jobs.push_back({"R 512 KB", &p, readArgs, Kind::kRead, p.size, seed, read});
  jobs.push_back({"W 512 KB", &p, writeArgs, Kind::kWrite, p.size, seed, write});
  if (!unchangedJobs) return;
  jobs.push_back({"W 512 KB again", &p, writeArgs, Kind::kWrite, p.size, seed, unchanged, Change::kNothing});
  jobs.push_back({"W 4 KB changed", &p, writeArgs, Kind::kWrite, p.size, seed, oneSector, Change::kOneSector});
}

// SR of the whole ICE28LF010 (read as an unknown part of 128 KB) and SW of
// one 64 KB bank over other content: the chip identified and the 512 KB it
// repeats in read before, the whole chip read after.
void AddIceJobs(std::vector<Job>& jobs, uint32_t seed) {
  const sim::PartSpec& p = Part("ICE28LF010");
  Floor read = OpenPortFloor(true);
  read += IdentifyParallelFloor(kReadyWaitBus, 2, false, false);
  read += ReadFloor(p, p.size, kReadyWaitBus);
  read += LeaveFloor(false);
  Floor write = OpenPortFloor(true);
  write += IdentifyParallelFloor(kReadyWaitBus, 2, false, false);
  write += ReadFloor(p, kIceAddressSpace, kReadyWaitBus);
  write += {1, 0};  // the first window selected again
  write += ChangeEverythingFloor(p, kBank, seed);
  write += ReadFloor(p, p.size, kReadyWaitBus);
  write += LeaveFloor(false);
  jobs.push_back({"SR 128 KB", &p, {"1", "SR", "/M", "DUMP"}, Kind::kRead, p.size, seed, read});
  jobs.push_back({"SW 64 KB", &p, {"1", "SW", "IMAGE"}, Kind::kWrite, kBank, seed, write});
}

double Limit(const Job& job) {
  if (job.pause != nullptr) return kPausedWriteLimit;
  return job.kind == Kind::kWrite ? kWriteLimit : kReadLimit;
}

// The write of the part's last job (its W 512 KB) again, on PCs that pause
// the program, each against its own floor and against that write.
void AddPausedWriteJobs(std::vector<Job>& jobs) {
  const size_t quiet = jobs.size() - 1;
  for (const PAUSED_WRITE& form : kPausedWrites) {
    Job paused = jobs[quiet];
    paused.label += form.label;
    paused.pause = &form;
    paused.quietJob = quiet;
    paused.floor = PausedPageWriteFloor(jobs[quiet].floor, paused.bytes, *paused.part, form);
    jobs.push_back(paused);
  }
}

// The stats line counts whole milliseconds; the floor is cut the same way.
uint64_t FloorMs(const Floor& f) { return f.Ns() / kNsPerMs; }

}  // namespace

int main(int argc, char** argv) {
  std::string simPath = KV_SIM_PATH;
  if (argc > 1) simPath = argv[1];

  char dirTemplate[] = "/tmp/kavordex-bench.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    std::perror("kavordex_bench: mkdtemp");
    return 2;
  }
  const std::string dir = dirTemplate;

  std::vector<Job> jobs;
  AddPartJobs(jobs, "SST(SST39SF040)(+5.0V)", nullptr, 0x5EED0001, true);
  AddPartJobs(jobs, "WINBOND(W29C040)(+5.0V)", nullptr, 0x5EED0002);
  AddPausedWriteJobs(jobs);
  AddPartJobs(jobs, "SST(SST25VF040)(Serial)", "/SST", 0x5EED0003);
  AddPartJobs(jobs, "ST (M25P40V6)(Serial)", "/ST", 0x5EED0004);
  AddIceJobs(jobs, 0x5EED0005);

  std::printf("| job | part | modelled ms | floor ms | ratio | limit | port accesses | host ms | port accesses/s | peak RSS KB |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  int failures = 0;
  std::vector<std::string> problems;
  std::vector<Outcome> outcomes;
  for (const Job& job : jobs) {
    const Outcome o = RunJob(job, simPath, dir);
    outcomes.push_back(o);
    const uint64_t floorMs = FloorMs(job.floor);
    const double ratio = floorMs > 0 ? static_cast<double>(o.virtualMs) / static_cast<double>(floorMs) : 0;
    const double limit = Limit(job);
    std::string verdict = o.problem;
    if (verdict.empty() && ratio > limit) verdict = "ratio over its limit";
    if (!verdict.empty()) {
      ++failures;
      problems.push_back(job.label + " " + job.part->name + ": " + verdict);
    }
    std::printf("| %s | %s | %" PRIu64 " | %" PRIu64 " | %.4f | %.2f | %" PRIu64 " | %.0f | %.3g | %ld |\n",
                job.label.c_str(), job.part->name, o.virtualMs, floorMs, ratio, limit, o.ports,
                o.hostSeconds * 1000.0, o.hostSeconds > 0 ? static_cast<double>(o.ports) / o.hostSeconds : 0.0,
                o.peakKb);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);

  // The writes on a pausing PC against the same write on a quiet PC: the
  // ratio, and the least that any program can make it, the ratio of the
  // write's floor to the quiet write's floor.
  std::printf("\n| write on a pausing PC | modelled ms | quiet write ms | ratio | floor's ratio to the quiet floor | limit | pages written again | at the floor |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    if (job.pause == nullptr) continue;
    const uint64_t modelled = outcomes[i].virtualMs;
    const uint64_t quietMs = outcomes[job.quietJob].virtualMs;
    const double ratio = quietMs > 0 ? static_cast<double>(modelled) / static_cast<double>(quietMs) : 0;
    const double floorRatio =
        static_cast<double>(FloorMs(job.floor)) / static_cast<double>(FloorMs(jobs[job.quietJob].floor));
    const double limit = QuietRatioLimit(floorRatio);
    if (ratio > limit) {
      ++failures;
      problems.push_back(job.label + " " + job.part->name + ": ratio to the quiet write over its limit");
    }
    std::printf("| %s | %" PRIu64 " | %" PRIu64 " | %.4f | %.4f | %.4f | %" PRIu64 " | %.0f |\n",
                job.label.c_str(), modelled, quietMs, ratio, floorRatio, limit, outcomes[i].pagesWrittenAgain,
                PagesWrittenAgainAtFloor(job.bytes, *job.part, *job.pause));
  }

  std::printf("\n");
  for (const std::string& p : problems) std::printf("FAILED: %s\n", p.c_str());
  if (failures == 0) std::printf("All %zu jobs ran clean and within their limits.\n", jobs.size());
  return failures == 0 ? 0 : 1;
}
