// The PC's Intel UHCI USB controllers as PCI functions: each has its I/O
// base in configuration word 0x20 (bit 0 set: I/O space), claims 32 ports
// there and records the 16-bit writes to its interrupt-enable register.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/machine.h"

namespace sim {

constexpr uint16_t kIntelVendorId = 0x8086;
constexpr unsigned kUhciKinds = 3;
constexpr uint16_t kUhciDeviceIds[kUhciKinds] = {0x24C2, 0x24C4, 0x24C7};
// The I/O base each controller is given, in the order of kUhciDeviceIds.
constexpr uint16_t kUhciIoBases[kUhciKinds] = {0xE000, 0xE020, 0xE040};
constexpr uint32_t kUhciPorts = 32;
constexpr uint16_t kUhciInterruptEnable = 4;  // USBINTR, offset in the I/O space

class UhciController : public PortDevice {
 public:
  // Attaches the controller's ports and adds its PCI function; kind indexes
  // kUhciDeviceIds.
  UhciController(Machine& machine, unsigned kind);

  uint16_t DeviceId() const { return kUhciDeviceIds[kind_]; }
  uint16_t IoBase() const { return kUhciIoBases[kind_]; }
  // Every 16-bit value written to the interrupt-enable register, in order.
  const std::vector<uint16_t>& InterruptEnableWrites() const { return interruptEnableWrites_; }

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void Out16(uint16_t port, uint16_t value) override;

 private:
  unsigned kind_;
  uint8_t registers_[kUhciPorts] = {};
  std::vector<uint16_t> interruptEnableWrites_;
};

// The index of a UHCI device ID in kUhciDeviceIds; false when it is not one.
bool UhciKind(uint16_t deviceId, unsigned& kind);

// Installs the controllers with the given device IDs (each one of
// kUhciDeviceIds).
std::vector<std::unique_ptr<UhciController>> InstallUhciControllers(
    Machine& machine, const std::vector<uint16_t>& deviceIds);

}  // namespace sim
