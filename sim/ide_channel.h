// One legacy IDE channel: its task file and alternate status in the port
// space, and the drive attached to it as master or slave.
#pragma once

#include <cstdint>

#include "sim/machine.h"

namespace sim {

class AtapiDrive;

// The channels' port bases; the alternate status / device control register
// sits at base + kIdeControlOffset.
constexpr uint16_t kPrimaryIdeBase = 0x1F0;
constexpr uint16_t kSecondaryIdeBase = 0x170;
constexpr uint16_t kIdeControlOffset = 0x206;

// One IDE channel: the task file at base .. base+7 and the alternate status
// at base+0x206. Without a device every port reads 0xFF; with the drive
// attached, the device/head register's bit 4 selects master or slave, and
// the absent device's status reads 0x00.
class IdeChannel : public PortDevice {
 public:
  IdeChannel(Machine& machine, uint16_t base);
  void Connect(AtapiDrive* drive, bool slave);

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void Out16(uint16_t port, uint16_t value) override;

 private:
  bool DriveSelected() const;

  uint16_t base_;
  AtapiDrive* drive_ = nullptr;
  bool slave_ = false;
  uint8_t deviceHead_ = 0;
};

}  // namespace sim
