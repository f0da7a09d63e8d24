// One IDE channel: its task file and alternate status in the port space, at
// the legacy addresses or where a native-mode PCI function's BARs put them,
// and the drive attached to it as master or slave.
#pragma once

#include <cstdint>

#include "sim/machine.h"

namespace sim {

class AtapiDrive;

// The legacy channels' port bases; their alternate status / device control
// register sits at base + kIdeControlOffset.
constexpr uint16_t kPrimaryIdeBase = 0x1F0;
constexpr uint16_t kSecondaryIdeBase = 0x170;
constexpr uint16_t kIdeControlOffset = 0x206;
constexpr uint16_t LegacyControlPort(uint16_t base) {
  return static_cast<uint16_t>(base + kIdeControlOffset);
}

// One IDE channel: the task file at base .. base+7 and the alternate status
// at its control port (base+0x206 on a legacy channel). Without a device
// every port reads 0xFF; with the drive attached, the device/head
// register's bit 4 selects master or slave, and the absent device's status
// reads 0x00.
class IdeChannel : public PortDevice {
 public:
  IdeChannel(Machine& machine, uint16_t base, uint16_t control);
  void Connect(AtapiDrive* drive, bool slave);

  uint8_t In8(uint16_t port) override;
  uint16_t In16(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void Out16(uint16_t port, uint16_t value) override;

 private:
  bool DriveSelected() const;

  uint16_t base_;
  uint16_t control_;
  AtapiDrive* drive_ = nullptr;
  bool slave_ = false;
  uint8_t deviceHead_ = 0;
};

}  // namespace sim
