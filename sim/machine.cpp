// The virtual PC at work: each port access counted, timed and handed to its
// device after the deadlines due by then; the host's pauses, the keyboard,
// the PCI BIOS and the names of the violations' kinds.

#include "sim/machine.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "sim/trace_text.h"

namespace sim {
namespace {

// What an unclaimed port reads: nothing drives the data lines.
constexpr uint8_t kOpenBus = 0xFF;
constexpr uint16_t kOpenBusWord = 0xFFFF;

// PCI BIOS return codes.
constexpr uint8_t kPciSuccessful = 0x00;
constexpr uint8_t kPciDeviceNotFound = 0x86;
constexpr uint8_t kPciBadRegisterNumber = 0x87;
// A configuration read of a function that does not exist sees all ones.
constexpr uint16_t kPciAbsentWord = 0xFFFF;
constexpr unsigned kPciConfigBytes = 256;
constexpr unsigned kPciClassWord = 0x0A / 2;  // subclass, base class

constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kPauseLcgMultiplier = 6364136223846793005u;
constexpr uint64_t kPauseLcgIncrement = 1442695040888963407u;
constexpr unsigned kPauseRandomShift = 32;
constexpr double kPauseRandomRange = 4294967296.0;  // 2^32, the values of the high half

// One line of a record file: the virtual ns, then the record's text.
void WriteLine(FILE* file, uint64_t ns, const std::string& text) {
  std::fprintf(file, "%" PRIu64 " %s\n", ns, text.c_str());
}

}  // namespace

Machine::Machine() {
  for (PortDevice*& device : ports_) device = nullptr;
}

void Machine::Attach(uint16_t first, uint32_t count, PortDevice* device) {
  for (uint32_t port = first; port < uint32_t{first} + count && port < kPortCount; ++port) {
    ports_[port] = device;
  }
}

void Machine::AddHostPause(const HostPause& pause) {
  PauseSource source{pause, pause.seed, 0, pause.count};
  source.until = pause.kind == PauseKind::kTick ? nowNs_ + uint64_t{pause.every} * kNsPerUs : NextGap(source);
  pauseSources_.push_back(source);
}

void Machine::SetHostPause(uint32_t every, uint32_t pauseUs, uint32_t seed) {
  pauseSources_.clear();
  pauses_ = 0;
  if (every == 0) return;
  HostPause pause;
  pause.every = every;
  pause.us = pauseUs;
  pause.seed = seed;
  AddHostPause(pause);
}

void Machine::PauseOnceAfter(uint64_t accesses, uint32_t pauseUs) {
  pauseSources_.clear();
  onceNs_ = uint64_t{pauseUs} * kNsPerUs;
  untilOnce_ = accesses + 1;
}

// A 64-bit linear congruential step (Knuth's MMIX constants); its high half
// gives the gap: uniform over 1 to 2 * every - 1, or for random arrivals
// exponential with the mean every.
uint64_t Machine::NextGap(PauseSource& source) {
  source.random = source.random * kPauseLcgMultiplier + kPauseLcgIncrement;
  const uint64_t high = source.random >> kPauseRandomShift;
  if (source.form.kind == PauseKind::kRandom) {
    const double unit = (static_cast<double>(high) + 0.5) / kPauseRandomRange;
    return 1 + static_cast<uint64_t>(-std::log(unit) * source.form.every);
  }
  const uint64_t span = 2 * uint64_t{source.form.every} - 1;
  return 1 + high % span;
}

void Machine::Pause(uint64_t ns) {
  MoveClock(ns);
  ++pauses_;
}

// A tick falls at the first access after its time (the ticks missed
// meanwhile, in a delay, paused nothing of the program's); the other forms
// count their accesses or clock reads down.
void Machine::StepPause(PauseSource& source) {
  const uint64_t pauseNs = uint64_t{source.form.us} * kNsPerUs;
  if (source.form.kind == PauseKind::kTick) {
    if (nowNs_ < source.until) return;
    const uint64_t periodNs = uint64_t{source.form.every} * kNsPerUs;
    source.until += (nowNs_ - source.until) / periodNs * periodNs + periodNs;
    Pause(pauseNs);
    return;
  }
  if (--source.until != 0) return;
  Pause(pauseNs);
  if (source.form.kind == PauseKind::kBurst && --source.burstLeft > 0) {
    source.until = source.form.apart;
    return;
  }
  source.burstLeft = source.form.count;
  source.until = NextGap(source);
}

void Machine::PauseIfDue() {
  if (untilOnce_ != 0 && --untilOnce_ == 0) Pause(onceNs_);
  for (PauseSource& source : pauseSources_) {
    if (source.form.kind != PauseKind::kAtClockRead) StepPause(source);
  }
}

void Machine::HostClockRead() {
  for (PauseSource& source : pauseSources_) {
    if (source.form.kind == PauseKind::kAtClockRead) StepPause(source);
  }
}

// The deadlines due by the access's time have run when a device sees it,
// and those its own call made due by then run before the call returns: no
// device ever sees a busy period that should have ended.
PortDevice* Machine::CountAccess(uint16_t port) {
  PauseIfDue();
  if (accesses_ + 1 == powerCutAt_) powerCut_();
  ++accesses_;
  MoveClock(portNs_);
  return ports_[port];
}

uint8_t Machine::In8(uint16_t port) {
  PortDevice* device = CountAccess(port);
  uint8_t value = device != nullptr ? device->In8(port) : kOpenBus;
  RunDueDeadlines();
  if (traceOn_) Record(Access::kRead, port, value);
  return value;
}

uint16_t Machine::In16(uint16_t port) {
  PortDevice* device = CountAccess(port);
  uint16_t value = device != nullptr ? device->In16(port) : kOpenBusWord;
  RunDueDeadlines();
  if (traceOn_) Record(Access::kRead16, port, value);
  return value;
}

void Machine::Out8(uint16_t port, uint8_t value) {
  PortDevice* device = CountAccess(port);
  if (traceOn_) Record(Access::kWrite, port, value);
  if (device != nullptr) device->Out8(port, value);
  RunDueDeadlines();
}

void Machine::Out16(uint16_t port, uint16_t value) {
  PortDevice* device = CountAccess(port);
  if (traceOn_) Record(Access::kWrite16, port, value);
  if (device != nullptr) device->Out16(port, value);
  RunDueDeadlines();
}

void Machine::Arm(Deadline& deadline) {
  deadline.order_ = armings_++;
  deadline.armed_ = true;
  armed_.push_back(&deadline);
  nextDueNs_ = std::min(nextDueNs_, deadline.dueNs_);
}

void Machine::Disarm(Deadline& deadline) {
  if (!deadline.armed_) return;
  deadline.armed_ = false;
  armed_.erase(std::find(armed_.begin(), armed_.end(), &deadline));
  nextDueNs_ = UINT64_MAX;
  for (const Deadline* armed : armed_) nextDueNs_ = std::min(nextDueNs_, armed->dueNs_);
}

// A device arms few deadlines at a time: a scan finds the next one.
void Machine::RunDeadlines(uint64_t untilNs) {
  while (nextDueNs_ <= untilNs) {
    Deadline* next = armed_.front();
    for (Deadline* armed : armed_) {
      if (armed->dueNs_ < next->dueNs_ || (armed->dueNs_ == next->dueNs_ && armed->order_ < next->order_)) {
        next = armed;
      }
    }
    Disarm(*next);
    next->expiry_(next->dueNs_);
  }
}

void Deadline::Arm(uint64_t dueNs) {
  // Armed again for another time: the earliest due is found afresh.
  Disarm();
  dueNs_ = dueNs;
  machine_.Arm(*this);
}

void Deadline::Disarm() { machine_.Disarm(*this); }

bool Machine::TakeKey() {
  if (keys_.empty()) return false;
  keys_.pop_front();
  return true;
}

void Machine::CheckPciBiosCall() {
  if (!interrupts_) {
    AddViolation(ViolationKind::kPciBiosWithInterruptsOff, "PCI BIOS call with interrupts disabled");
  }
}

uint8_t Machine::PciFindDevice(uint16_t vendor, uint16_t device, uint16_t index,
                               uint16_t* busDevFn) {
  CheckPciBiosCall();
  uint16_t seen = 0;
  for (const PciFunction& function : pci_) {
    if (function.vendor != vendor || function.device != device) continue;
    if (seen++ == index) {
      *busDevFn = function.busDevFn;
      return kPciSuccessful;
    }
  }
  return kPciDeviceNotFound;
}

void Machine::AddPciFunction(const PciFunction& function) {
  auto at = pci_.begin();
  while (at != pci_.end() && at->busDevFn < function.busDevFn) ++at;
  pci_.insert(at, function);
}

uint8_t Machine::PciFindClass(uint16_t classCode, uint16_t index, uint16_t* busDevFn) {
  CheckPciBiosCall();
  uint16_t seen = 0;
  for (const PciFunction& function : pci_) {
    if (function.config[kPciClassWord] != classCode) continue;
    if (seen++ == index) {
      *busDevFn = function.busDevFn;
      return kPciSuccessful;
    }
  }
  return kPciDeviceNotFound;
}

uint8_t Machine::PciReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value) {
  CheckPciBiosCall();
  if (reg % 2 != 0 || reg >= kPciConfigBytes) return kPciBadRegisterNumber;
  *value = kPciAbsentWord;
  for (const PciFunction& function : pci_) {
    if (function.busDevFn == busDevFn) *value = function.config[reg / 2];
  }
  return kPciSuccessful;
}

const char* ViolationKindName(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::kPciBiosWithInterruptsOff: return "pci-bios-with-interrupts-off";
    case ViolationKind::kDataWithoutTransfer: return "data-without-transfer";
    case ViolationKind::kCommandWhileBusy: return "command-while-busy";
    case ViolationKind::kCommandBeforeDataDone: return "command-before-data-done";
    case ViolationKind::kPacketByteCount: return "packet-byte-count";
    case ViolationKind::kUnknownCommand: return "unknown-command";
    case ViolationKind::kStrobeBeforeReady: return "strobe-before-ready";
    case ViolationKind::kStrobesOnHungBus: return "strobes-on-hung-bus";
    case ViolationKind::kBrokenWriteStrobe: return "broken-write-strobe";
    case ViolationKind::kWriteDuringAutoPageWrite: return "write-during-auto-page-write";
    case ViolationKind::kPageTransferCut: return "page-transfer-cut";
    case ViolationKind::kWriteCycleWhileChipBusy: return "write-cycle-while-chip-busy";
    case ViolationKind::kLateByteLoad: return "late-byte-load";
    case ViolationKind::kAlterWhileFirmwareOwns: return "alter-while-firmware-owns";
  }
  return "unknown";
}

void Machine::AddViolation(ViolationKind kind, const std::string& text) {
  violations_.push_back(Violation{nowNs_, kind, text});
}

void Machine::Record(Access access, uint16_t port, uint16_t value) {
  const TraceRecord record{nowNs_, access, port, value};
  if (traceMemory_) trace_.push_back(record);
  if (traceFile_ != nullptr) WriteLine(traceFile_, nowNs_, AccessText(record));
}

void Machine::RecordBusCycle(BusCycleKind kind, uint32_t address, uint8_t data) {
  const BusCycle cycle{nowNs_, kind, address, data};
  if (traceMemory_) busCycles_.push_back(cycle);
  if (cycleFile_ != nullptr) WriteLine(cycleFile_, nowNs_, CycleText(cycle));
}

}  // namespace sim
