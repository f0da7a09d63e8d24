// One IDE channel's port accesses, handed to its drive while the drive is
// the device selected: a channel with no drive reads 0xFF, the absent other
// device 0x00.

#include "sim/ide_channel.h"

#include "sim/ide_drive.h"
#include "sim/task_file.h"

namespace sim {
namespace {

constexpr uint8_t kDeviceHeadSlave = 0x10;
// A channel with no device: nothing drives the data lines.
constexpr uint8_t kNoDeviceAnswers = 0xFF;
constexpr uint16_t kNoDeviceAnswers16 = 0xFFFF;
// The status of the absent device on a channel with the drive on it: the
// drive answers for it with 0x00.
constexpr uint8_t kAbsentDeviceReads = 0x00;

}  // namespace

IdeChannel::IdeChannel(Machine& machine, uint16_t base, uint16_t control)
    : base_(base), control_(control) {
  machine.Attach(base, kIdeTaskFileRegisters, this);
  machine.Attach(control, 1, this);
}

void IdeChannel::Connect(AtapiDrive* drive, bool slave) {
  drive_ = drive;
  slave_ = slave;
}

bool IdeChannel::DriveSelected() const {
  return ((deviceHead_ & kDeviceHeadSlave) != 0) == slave_;
}

// The absent device of a channel with the drive on it reads 0x00.
uint8_t IdeChannel::In8(uint16_t port) {
  if (drive_ == nullptr) return kNoDeviceAnswers;
  if (!DriveSelected()) return kAbsentDeviceReads;
  if (port == control_) return drive_->AlternateStatus();
  return drive_->Read(static_cast<unsigned>(port - base_));
}

uint16_t IdeChannel::In16(uint16_t port) {
  if (port != base_) return PortDevice::In16(port);
  if (drive_ == nullptr) return kNoDeviceAnswers16;
  return DriveSelected() ? drive_->ReadData16() : kAbsentDeviceReads;
}

// Device control writes (nIEN, SRST) are not modelled and are dropped.
void IdeChannel::Out8(uint16_t port, uint8_t value) {
  if (drive_ == nullptr || port == control_) return;
  const unsigned offset = static_cast<unsigned>(port - base_);
  if (offset == kRegDeviceHead) {
    deviceHead_ = value;
    drive_->WriteDeviceHead(value);
    return;
  }
  if (DriveSelected()) drive_->Write(offset, value);
}

void IdeChannel::Out16(uint16_t port, uint16_t value) {
  if (port != base_) {
    Out8(port, static_cast<uint8_t>(value));
    return;
  }
  if (drive_ != nullptr && DriveSelected()) drive_->WriteData16(value);
}

}  // namespace sim
