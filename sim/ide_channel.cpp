#include "sim/ide_channel.h"

#include "sim/ide_drive.h"
#include "sim/task_file.h"

namespace sim {
namespace {

constexpr uint8_t kDeviceHeadSlave = 0x10;
// A channel with no device: nothing drives the data lines.
constexpr uint8_t kNoDeviceAnswers = 0xFF;
// The status of the absent device on a channel with the drive on it: the
// drive answers for it with 0x00.
constexpr uint8_t kAbsentDeviceReads = 0x00;

}  // namespace

IdeChannel::IdeChannel(Machine& machine, uint16_t base) : base_(base) {
  machine.Attach(base, kIdeTaskFileRegisters, this);
  machine.Attach(static_cast<uint16_t>(base + kIdeControlOffset), 1, this);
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
  unsigned offset = static_cast<unsigned>(port - base_);
  return offset == kIdeControlOffset ? drive_->AlternateStatus() : drive_->Read(offset);
}

// Device control writes (nIEN, SRST) are not modelled and are dropped.
void IdeChannel::Out8(uint16_t port, uint8_t value) {
  unsigned offset = static_cast<unsigned>(port - base_);
  if (drive_ == nullptr || offset == kIdeControlOffset) return;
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
