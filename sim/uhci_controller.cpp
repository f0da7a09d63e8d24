// The UHCI controllers as PCI functions: their configuration words, their
// ports, and the interrupt-enable writes they record.

#include "sim/uhci_controller.h"

#include <stdexcept>

namespace sim {
namespace {

// The controllers are functions 0 to 2 of device 0x1D on bus 0.
constexpr uint16_t kUhciPciDevice = 0x1D;
constexpr unsigned kPciDeviceShift = 3;

// Configuration space, as word indexes (byte offset / 2).
constexpr unsigned kCfgVendor = 0x00 / 2;
constexpr unsigned kCfgDevice = 0x02 / 2;
constexpr unsigned kCfgCommand = 0x04 / 2;
constexpr unsigned kCfgClass = 0x0A / 2;
constexpr unsigned kCfgIoBase = 0x20 / 2;
constexpr uint16_t kCommandIoSpace = 0x0001;
constexpr uint16_t kClassUsb = 0x0C03;      // serial bus controller, USB
constexpr uint16_t kBaseIsIoSpace = 0x0001;

}  // namespace

bool UhciKind(uint16_t deviceId, unsigned& kind) {
  for (kind = 0; kind < kUhciKinds; ++kind) {
    if (kUhciDeviceIds[kind] == deviceId) return true;
  }
  return false;
}

UhciController::UhciController(Machine& machine, unsigned kind) : kind_(kind) {
  PciFunction function{};
  function.vendor = kIntelVendorId;
  function.device = DeviceId();
  function.busDevFn = static_cast<uint16_t>(kUhciPciDevice << kPciDeviceShift | kind);
  function.config[kCfgVendor] = kIntelVendorId;
  function.config[kCfgDevice] = DeviceId();
  function.config[kCfgCommand] = kCommandIoSpace;
  function.config[kCfgClass] = kClassUsb;
  function.config[kCfgIoBase] = static_cast<uint16_t>(IoBase() | kBaseIsIoSpace);
  machine.AddPciFunction(function);
  machine.Attach(IoBase(), kUhciPorts, this);
}

uint8_t UhciController::In8(uint16_t port) {
  return registers_[port - IoBase()];
}

void UhciController::Out8(uint16_t port, uint8_t value) {
  registers_[port - IoBase()] = value;
}

void UhciController::Out16(uint16_t port, uint16_t value) {
  unsigned offset = static_cast<unsigned>(port - IoBase());
  if (offset == kUhciInterruptEnable) interruptEnableWrites_.push_back(value);
  registers_[offset] = static_cast<uint8_t>(value);
  if (offset + 1 < kUhciPorts) registers_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<std::unique_ptr<UhciController>> InstallUhciControllers(
    Machine& machine, const std::vector<uint16_t>& deviceIds) {
  std::vector<std::unique_ptr<UhciController>> controllers;
  for (uint16_t id : deviceIds) {
    unsigned kind = 0;
    if (!UhciKind(id, kind)) throw std::invalid_argument("not a UHCI controller ID");
    controllers.push_back(std::make_unique<UhciController>(machine, kind));
  }
  return controllers;
}

}  // namespace sim
