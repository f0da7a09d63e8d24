// The virtual PC: a port space of 65,536 byte ports with devices attached,
// a virtual clock with the deadlines that end the devices' busy periods,
// the interrupt flag, a keyboard queue, the PCI BIOS, a
// trace of every port access and the list of protocol violations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/faults.h"

namespace sim {

class Deadline;

// A device that claims ports. Ports no device claims read 0xFF.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In8(uint16_t port) = 0;
  virtual void Out8(uint16_t port, uint8_t value) = 0;
  // A 16-bit read; devices that give no 16-bit reads put their byte on the
  // low lines, and nothing drives the high ones.
  virtual uint16_t In16(uint16_t port) { return static_cast<uint16_t>(0xFF00 | In8(port)); }
  // A 16-bit access; devices that take no 16-bit accesses see the low byte.
  virtual void Out16(uint16_t port, uint16_t value) {
    Out8(port, static_cast<uint8_t>(value));
  }
};

enum class Access : uint8_t { kRead, kWrite, kWrite16, kRead16 };

struct TraceRecord {
  uint64_t ns;
  Access access;
  uint16_t port;
  uint16_t value;
};

// A cycle the flash bus decoded from the strobes, as the chip saw it: a read
// (data: the byte read), a write (data: the byte written), the automatic
// page write started (data: the byte count less one), or a command code the
// chip took (data: the code; right after the write cycle that carried it,
// or, on the serial engine, the code written to its command register).
enum class BusCycleKind : uint8_t { kRead, kWrite, kPageWrite, kCommand };

struct BusCycle {
  uint64_t ns;
  BusCycleKind kind;
  uint32_t address;
  uint8_t data;
};

// What the host did against the protocol, as the hardware sees it. Tests
// tell violations by their kind; the text, for people, says the details
// (the command, the byte counts) and is what --stats prints.
enum class ViolationKind : uint8_t {
  kPciBiosWithInterruptsOff,  // a PCI BIOS call made with interrupts disabled
  kDataWithoutTransfer,       // a data register access that no transfer expects, or of the wrong width
  kCommandWhileBusy,          // a command written while the device is still running the last one
  kCommandBeforeDataDone,     // a command written before the packet or the identify data was through
  kPacketByteCount,           // PACKET with a byte count other than the packet's twelve
  kUnknownCommand,            // a command the flash side does not understand
  kStrobeBeforeReady,         // a flash strobe before the bus showed ready (the strobe is lost)
  kStrobesOnHungBus,          // flash strobes on a bus that never becomes ready (reported once)
  kBrokenWriteStrobe,         // a write enable sequence 0x60, 0x42, 0x01/0x05 broken off or out of order
  kWriteDuringAutoPageWrite,  // a task-file write while the automatic page write is busy
  kPageTransferCut,           // the automatic page write's bytes ended early
  kWriteCycleWhileChipBusy,   // a flash write cycle while the chip programs or erases
  kLateByteLoad,              // a page byte loaded later than the part's byte-load cycle time
  kAlterWhileFirmwareOwns,    // a program or erase started while the drive's firmware owns the flash
};

struct Violation {
  uint64_t ns;
  ViolationKind kind;
  std::string text;
};

// The kind's short name, which the --stats line of each violation gives
// before its text, so that a test can match the kind and a person read the
// text: "late-byte-load".
const char* ViolationKindName(ViolationKind kind);

struct PciFunction {
  uint16_t vendor;
  uint16_t device;
  uint16_t busDevFn;
  uint16_t config[128];  // configuration space as 16-bit words
};

class Machine {
 public:
  Machine();

  // Port space.
  void Attach(uint16_t first, uint32_t count, PortDevice* device);
  uint8_t In8(uint16_t port);
  uint16_t In16(uint16_t port);
  void Out8(uint16_t port, uint8_t value);
  void Out16(uint16_t port, uint16_t value);
  uint64_t PortAccesses() const { return accesses_; }
  // The PC loses power at the atAccess-th port access (0: never): cut is
  // called in its place and does not return.
  void SetPowerCut(uint64_t atAccess, std::function<void()> cut) {
    powerCutAt_ = atAccess;
    powerCut_ = std::move(cut);
  }

  // Virtual clock. Every port access costs portNs; a delay advances the
  // clock without sleeping.
  uint64_t NowNs() const { return nowNs_; }
  void AdvanceNs(uint64_t ns) { MoveClock(ns); }
  void DelayMs(uint32_t ms) { MoveClock(uint64_t{ms} * 1000000); }
  void SetPortCostNs(uint32_t ns) { portNs_ = ns; }
  uint32_t MillisecondCounter() const { return static_cast<uint32_t>(nowNs_ / 1000000); }
  uint32_t MicrosecondCounter() const { return static_cast<uint32_t>(nowNs_ / 1000); }
  // Calendar: the start instant plus the virtual time elapsed.
  void SetCalendarStart(int64_t seconds) { calendarStart_ = seconds; }
  int64_t CalendarSeconds() const { return calendarStart_ + static_cast<int64_t>(nowNs_ / 1000000000); }

  // The host PC's pauses (faults.h): each form added runs beside the others.
  void AddHostPause(const HostPause& pause);
  // Only the uniform form: after a pseudo-random number of port accesses
  // (uniform over 1 to 2 * every - 1) the clock jumps by pauseUs before the
  // next access; the forms added before end. every 0 turns them off.
  void SetHostPause(uint32_t every, uint32_t pauseUs, uint32_t seed);
  // One pause of pauseUs before the access after the next `accesses` ones
  // (at least 1); the pauses set before end.
  void PauseOnceAfter(uint64_t accesses, uint32_t pauseUs);
  uint64_t Pauses() const { return pauses_; }
  // The program reads its clock: a pause may fall there too.
  void HostClockRead();

  // Interrupt flag.
  bool InterruptsEnabled() const { return interrupts_; }
  void SetInterrupts(bool enabled) { interrupts_ = enabled; }

  // Keyboard: tests queue keys; draining takes one.
  void QueueKey(char key) { keys_.push_back(key); }
  bool TakeKey();
  size_t PendingKeys() const { return keys_.size(); }

  // PCI BIOS. A call made while interrupts are disabled is a violation.
  // The functions are kept, and searched, in bus/device/function order.
  void AddPciFunction(const PciFunction& function);
  uint8_t PciFindDevice(uint16_t vendor, uint16_t device, uint16_t index, uint16_t* busDevFn);
  // class: base class << 8 | subclass (configuration word 0x0A).
  uint8_t PciFindClass(uint16_t classCode, uint16_t index, uint16_t* busDevFn);
  uint8_t PciReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value);

  // Trace: kept in memory when on; also streamed to a file when one is set.
  // A file alone does not fill the memory (a long run would not fit).
  void SetTrace(bool on) { traceMemory_ = on; traceOn_ = on || traceFile_ != nullptr; }
  void SetTraceFile(FILE* file) { traceFile_ = file; traceOn_ = traceMemory_ || file != nullptr; }
  const std::vector<TraceRecord>& Trace() const { return trace_; }
  // The decoded bus cycles: kept in memory while the trace is on in memory,
  // streamed to their own file when one is set.
  void SetCycleFile(FILE* file) { cycleFile_ = file; }
  void RecordBusCycle(BusCycleKind kind, uint32_t address, uint8_t data);
  const std::vector<BusCycle>& BusCycles() const { return busCycles_; }
  void ClearTrace() {
    trace_.clear();
    busCycles_.clear();
  }

  // Runs every armed deadline due at or before untilNs, earliest first (those
  // due at the same time in the order they were armed), each told its own
  // time; one that arms another due by then runs that one too. The machine
  // runs those due by now before and after each port access and as its
  // clock moves on; a device whose bus runs ahead of the clock (the drive's
  // own page write cycles) runs them up to each cycle's time.
  void RunDeadlines(uint64_t untilNs);

  // Protocol violations, each with its virtual time.
  void AddViolation(ViolationKind kind, const std::string& text);
  const std::vector<Violation>& Violations() const { return violations_; }

 private:
  friend class Deadline;
  void Arm(Deadline& deadline);
  void Disarm(Deadline& deadline);
  void MoveClock(uint64_t ns) {
    nowNs_ += ns;
    RunDueDeadlines();
  }
  void RunDueDeadlines() {
    if (nowNs_ >= nextDueNs_) RunDeadlines(nowNs_);
  }

  // A PCI BIOS call made while interrupts are disabled is a violation.
  void CheckPciBiosCall();
  // Counts one port access and its cost; the device at the port, if any.
  PortDevice* CountAccess(uint16_t port);
  void Record(Access access, uint16_t port, uint16_t value);
  // One form of pause and where it stands: the accesses (or clock reads)
  // left before its next pause, or the virtual time of its next tick.
  struct PauseSource {
    HostPause form;
    uint64_t random;
    uint64_t until;
    uint32_t burstLeft;  // pauses of the current burst still to come
  };
  // The host's pauses, when one is due before this access.
  void PauseIfDue();
  void StepPause(PauseSource& source);
  uint64_t NextGap(PauseSource& source);
  void Pause(uint64_t ns);

  static constexpr uint32_t kPortCount = 65536;  // the x86 I/O space
  PortDevice* ports_[kPortCount];
  uint64_t nowNs_ = 0;
  std::vector<Deadline*> armed_;
  uint64_t nextDueNs_ = UINT64_MAX;  // the earliest armed deadline's time
  uint64_t armings_ = 0;             // deadlines armed so far, for their order
  uint32_t portNs_ = 1000;
  uint64_t accesses_ = 0;
  uint64_t powerCutAt_ = 0;
  std::function<void()> powerCut_;
  std::vector<PauseSource> pauseSources_;
  uint64_t onceNs_ = 0;
  uint64_t untilOnce_ = 0;
  uint64_t pauses_ = 0;
  int64_t calendarStart_ = 0;
  bool interrupts_ = true;
  std::deque<char> keys_;
  std::vector<PciFunction> pci_;
  bool traceOn_ = false;
  bool traceMemory_ = false;
  FILE* traceFile_ = nullptr;
  FILE* cycleFile_ = nullptr;
  std::vector<TraceRecord> trace_;
  std::vector<BusCycle> busCycles_;
  std::vector<Violation> violations_;
};

// The moment a device's busy period ends (a chip's program or erase, a page
// load's time-out, the drive's BSY, the automatic page write): the device
// arms it for a time, and the machine runs its expiry once the clock has
// come that far, before the next port access reaches any device. Device
// code so never catches up on the time that passed between accesses; the
// expiry is told the time it was due, when its change took place.
class Deadline {
 public:
  using Expiry = std::function<void(uint64_t dueNs)>;
  Deadline(Machine& machine, Expiry expiry) : machine_(machine), expiry_(std::move(expiry)) {}
  ~Deadline() { Disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Arms it for dueNs, in place of any time it was armed for.
  void Arm(uint64_t dueNs);
  void Disarm();
  bool Armed() const { return armed_; }

 private:
  friend class Machine;
  Machine& machine_;
  Expiry expiry_;
  uint64_t dueNs_ = 0;
  uint64_t order_ = 0;  // when it was armed, among deadlines due at the same time
  bool armed_ = false;
};

}  // namespace sim
