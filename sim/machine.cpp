#include "sim/machine.h"

#include <cinttypes>

namespace sim {
namespace {

// What an unclaimed port reads: nothing drives the data lines.
constexpr uint8_t kOpenBus = 0xFF;

// PCI BIOS return codes.
constexpr uint8_t kPciSuccessful = 0x00;
constexpr uint8_t kPciDeviceNotFound = 0x86;
constexpr uint8_t kPciBadRegisterNumber = 0x87;
// A configuration read of a function that does not exist sees all ones.
constexpr uint16_t kPciAbsentWord = 0xFFFF;
constexpr unsigned kPciConfigBytes = 256;

const char* AccessName(Access access) {
  switch (access) {
    case Access::kRead: return "R";
    case Access::kWrite: return "W";
    case Access::kWrite16: return "W16";
  }
  return "?";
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

uint8_t Machine::In8(uint16_t port) {
  ++accesses_;
  nowNs_ += portNs_;
  PortDevice* device = ports_[port];
  uint8_t value = device != nullptr ? device->In8(port) : kOpenBus;
  if (traceOn_) Record(Access::kRead, port, value);
  return value;
}

void Machine::Out8(uint16_t port, uint8_t value) {
  ++accesses_;
  nowNs_ += portNs_;
  if (traceOn_) Record(Access::kWrite, port, value);
  PortDevice* device = ports_[port];
  if (device != nullptr) device->Out8(port, value);
}

void Machine::Out16(uint16_t port, uint16_t value) {
  ++accesses_;
  nowNs_ += portNs_;
  if (traceOn_) Record(Access::kWrite16, port, value);
  PortDevice* device = ports_[port];
  if (device != nullptr) device->Out16(port, value);
}

bool Machine::TakeKey() {
  if (keys_.empty()) return false;
  keys_.pop_front();
  return true;
}

uint8_t Machine::PciFindDevice(uint16_t vendor, uint16_t device, uint16_t index,
                               uint16_t* busDevFn) {
  if (!interrupts_) AddViolation("PCI BIOS call with interrupts disabled");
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

uint8_t Machine::PciReadConfigWord(uint16_t busDevFn, uint8_t reg, uint16_t* value) {
  if (!interrupts_) AddViolation("PCI BIOS call with interrupts disabled");
  if (reg % 2 != 0 || reg >= kPciConfigBytes) return kPciBadRegisterNumber;
  *value = kPciAbsentWord;
  for (const PciFunction& function : pci_) {
    if (function.busDevFn == busDevFn) *value = function.config[reg / 2];
  }
  return kPciSuccessful;
}

void Machine::AddViolation(const std::string& text) {
  violations_.push_back(Violation{nowNs_, text});
}

// One line per access: virtual ns, R/W/W16, the port and the value in hex.
void Machine::Record(Access access, uint16_t port, uint16_t value) {
  if (traceMemory_) trace_.push_back(TraceRecord{nowNs_, access, port, value});
  if (traceFile_ != nullptr) {
    std::fprintf(traceFile_, "%" PRIu64 " %s %04X %0*X\n", nowNs_, AccessName(access), port,
                 access == Access::kWrite16 ? 4 : 2, value);
  }
}

}  // namespace sim
