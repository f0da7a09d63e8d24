// The ATAPI drive's task file: its commands and packets, the busy periods on
// the machine's deadlines, flash mode entered and left.

#include "sim/ide_drive.h"

#include <cstdio>
#include <string>

#include "sim/flash_side.h"
#include "sim/sample_firmware.h"

namespace sim {
namespace {

// Status register.
constexpr uint8_t kBsy = 0x80;
constexpr uint8_t kStatusReady = 0x50;          // DRDY, DSC
constexpr uint8_t kStatusFailed = 0x51;         // DRDY, DSC, ERR
constexpr uint8_t kStatusPacketRequest = 0x58;  // DRDY, DSC, DRQ
constexpr uint8_t kStatusAfterReset = 0x00;
constexpr uint8_t kErrorAbort = 0x04;            // ABRT
constexpr uint8_t kDiagnosticPassed = 0x01;      // error register after a reset

// ATAPI signature left in the task file by a reset.
constexpr uint8_t kSignatureSectors = 0x01;
constexpr uint8_t kSignatureLow = 0x14;
constexpr uint8_t kSignatureHigh = 0xEB;
// Interrupt reason: CoD while the packet is wanted, CoD|IO with the status.
constexpr uint8_t kReasonPacket = 0x01;
constexpr uint8_t kReasonStatus = 0x03;

// ATA commands.
constexpr uint8_t kCmdDeviceReset = 0x08;
constexpr uint8_t kCmdPacket = 0xA0;
constexpr uint8_t kCmdIdentifyPacket = 0xA1;
constexpr uint8_t kCmdStartFlashBus = 0x80;
constexpr uint8_t kCmdLeaveFlashMode = 0x81;
constexpr uint8_t kStartFlashBusKey = 0x2A;  // sector number with kCmdStartFlashBus

// Packets.
constexpr unsigned kPacketBytes = 12;
constexpr unsigned kPacketWords = kPacketBytes / 2;
constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpStartStopUnit = 0x1B;
constexpr uint8_t kOpEnterFlashMode = 0xF4;
constexpr unsigned kStartStopControlByte = 4;  // LoEj, Start
constexpr unsigned kSignatureByte = 10;        // bytes 10-11, little-endian

// IDENTIFY PACKET DEVICE data: 256 words; word 0 an ATAPI CD-ROM device with
// 12-byte packets, the serial number in words 10 to 19, the firmware
// revision in 23 to 26, the model in 27 to 46 (ATA strings: first character
// in the high byte, blank-padded).
constexpr unsigned kIdentifyWords = 256;
constexpr uint16_t kIdentifyGeneral = 0x85C0;
constexpr unsigned kSerialFirstWord = 10;
constexpr unsigned kFirmwareFirstWord = 23;
constexpr unsigned kModelFirstWord = 27;
constexpr uint16_t kNoDataWord = 0x0000;

std::string Hex2(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// text as an ATA string field of chars characters from word first on.
void PutAtaString(uint16_t* words, unsigned first, const std::string& text, size_t chars) {
  const std::string padded = (text + std::string(chars, ' ')).substr(0, chars);
  for (size_t i = 0; i < chars / 2; ++i) {
    words[first + i] = static_cast<uint16_t>(static_cast<uint8_t>(padded[2 * i]) << 8 |
                                             static_cast<uint8_t>(padded[2 * i + 1]));
  }
}

}  // namespace

AtapiDrive::AtapiDrive(Machine& machine, FlashSide& flash, const Faults& faults,
                       uint16_t signature, const DriveIdentity& identity)
    : machine_(machine), flash_(flash), faults_(faults), signature_(signature),
      identity_(identity), busyEnds_(machine, [this](uint64_t) { EndBusy(); }),
      status_(kStatusReady), turErrorsLeft_(faults.turErrors),
      stopErrorsLeft_(faults.stopErrors) {
  if (!identity_.given) TakeFirmwareNames(flash_.Array(), identity_);
  // A previous run left the drive in flash mode with the flash handed over.
  if (faults_.stuckFlashMode || faults_.leftInFlashMode) {
    flash_.SetHostOwnsFlash(true);
    EnterFlashMode();
  }
}

uint8_t AtapiDrive::Read(unsigned offset) {
  if (flashMode_ && !(offset == kRegCommandStatus && Busy())) return flash_.ReadRegister(offset);
  switch (offset) {
    case kRegData: return 0x00;  // no data phase: nothing on the data lines
    case kRegFeatures: return error_;
    case kRegDeviceHead: return deviceHead_;
    case kRegCommandStatus: return Status();
    default: return taskFile_[offset];
  }
}

uint8_t AtapiDrive::AlternateStatus() {
  return flashMode_ && !Busy() ? flash_.PeekStatus() : Status();
}

void AtapiDrive::Write(unsigned offset, uint8_t value) {
  if (flashMode_ && !KeepsInFlashMode(offset, value)) {
    flash_.WriteRegister(offset, value);
    return;
  }
  switch (offset) {
    case kRegData:
      machine_.AddViolation(ViolationKind::kDataWithoutTransfer, "byte write to the data register");
      break;
    case kRegCommandStatus: Command(value); break;
    default: taskFile_[offset] = value; break;
  }
}

void AtapiDrive::WriteData16(uint16_t value) {
  if (flashMode_) {
    flash_.WriteData16(value);
    return;
  }
  if (phase_ != Phase::kPacketBytes) {
    machine_.AddViolation(ViolationKind::kDataWithoutTransfer, "16-bit data write with no packet expected");
    return;
  }
  packet_[2 * packetWords_] = static_cast<uint8_t>(value);
  packet_[2 * packetWords_ + 1] = static_cast<uint8_t>(value >> 8);
  if (++packetWords_ == kPacketWords) RunPacket();
}

uint16_t AtapiDrive::ReadData16() {
  if (flashMode_ || phase_ != Phase::kIdentifyData) {
    machine_.AddViolation(ViolationKind::kDataWithoutTransfer, "16-bit data read with no data to transfer");
    return kNoDataWord;
  }
  const uint16_t word = identify_[identifyWords_];
  if (++identifyWords_ == kIdentifyWords) {
    phase_ = Phase::kIdle;
    taskFile_[kRegSectorCount] = kReasonStatus;
    Finish(true);
  }
  return word;
}

void AtapiDrive::StartIdentify() {
  if (!identity_.answers) {
    Finish(false);
    return;
  }
  for (uint16_t& word : identify_) word = 0;
  identify_[0] = kIdentifyGeneral;
  PutAtaString(identify_, kSerialFirstWord, identity_.serial, kSerialFieldChars);
  PutAtaString(identify_, kFirmwareFirstWord, identity_.firmware, kFirmwareFieldChars);
  PutAtaString(identify_, kModelFirstWord, identity_.model, kModelFieldChars);
  identifyWords_ = 0;
  phase_ = Phase::kIdentifyData;
}

// In flash mode the drive keeps its own commands (leave flash mode, reset)
// and every command written while it is busy; the rest reaches the flash side.
bool AtapiDrive::KeepsInFlashMode(unsigned offset, uint8_t value) const {
  return offset == kRegCommandStatus &&
         (value == kCmdLeaveFlashMode || value == kCmdDeviceReset || Busy());
}

bool AtapiDrive::Busy() const { return (Status() & kBsy) != 0; }

uint8_t AtapiDrive::Status() const {
  switch (phase_) {
    case Phase::kResetBusy:
    case Phase::kPacketAccept:
    case Phase::kCommandBusy: return kBsy;
    case Phase::kPacketBytes:
    case Phase::kIdentifyData: return kStatusPacketRequest;
    case Phase::kIdle: break;
  }
  return status_;
}

void AtapiDrive::StartBusy(Phase phase, uint64_t ns) {
  phase_ = phase;
  busyEnds_.Arm(machine_.NowNs() + ns);
}

void AtapiDrive::EndBusy() {
  switch (phase_) {
    case Phase::kResetBusy:
      phase_ = Phase::kIdle;
      status_ = kStatusAfterReset;
      error_ = kDiagnosticPassed;
      taskFile_[kRegSectorCount] = kSignatureSectors;
      taskFile_[kRegSectorNumber] = kSignatureSectors;
      taskFile_[kRegCylinderLow] = kSignatureLow;
      taskFile_[kRegCylinderHigh] = kSignatureHigh;
      break;
    case Phase::kPacketAccept:
      phase_ = Phase::kPacketBytes;
      packetWords_ = 0;
      taskFile_[kRegSectorCount] = kReasonPacket;
      break;
    case Phase::kCommandBusy:
      phase_ = Phase::kIdle;
      taskFile_[kRegSectorCount] = kReasonStatus;
      Finish(doneOk_);
      break;
    case Phase::kIdle:
    case Phase::kPacketBytes:
    case Phase::kIdentifyData: break;
  }
}

void AtapiDrive::Finish(bool ok) {
  status_ = ok ? kStatusReady : kStatusFailed;
  error_ = ok ? 0 : kErrorAbort;
}

void AtapiDrive::Command(uint8_t command) {
  if (Busy()) {
    machine_.AddViolation(ViolationKind::kCommandWhileBusy,
                          "command " + Hex2(command) + " written while BSY");
    return;
  }
  if (phase_ == Phase::kPacketBytes || phase_ == Phase::kIdentifyData) {
    machine_.AddViolation(ViolationKind::kCommandBeforeDataDone,
                          "command " + Hex2(command) + " written before the " +
                              (phase_ == Phase::kPacketBytes ? "packet was complete"
                                                             : "identify data was read"));
    phase_ = Phase::kIdle;
  }
  switch (command) {
    case kCmdDeviceReset:
      StartBusy(Phase::kResetBusy, timing_.resetNs);
      break;
    case kCmdPacket: {
      unsigned byteCount = taskFile_[kRegCylinderLow] | taskFile_[kRegCylinderHigh] << 8;
      if (byteCount != kPacketBytes) {
        machine_.AddViolation(ViolationKind::kPacketByteCount,
                              "PACKET with byte count " + std::to_string(byteCount));
      }
      // A drive with the no-drq fault takes the command and never asks for the packet.
      if (!faults_.noDrq) StartBusy(Phase::kPacketAccept, timing_.packetAcceptNs);
      break;
    }
    case kCmdIdentifyPacket:
      StartIdentify();
      break;
    case kCmdStartFlashBus:
      if (taskFile_[kRegSectorNumber] == kStartFlashBusKey) {
        EnterFlashMode();
      } else {
        Finish(false);
      }
      break;
    case kCmdLeaveFlashMode:
      if (!faults_.stuckFlashMode) LeaveFlashMode();
      break;
    default:
      Finish(false);
      break;
  }
}

void AtapiDrive::RunPacket() {
  uint64_t busyNs = 0;  // most packets end at once
  bool ok = false;
  switch (packet_[0]) {
    case kOpTestUnitReady: ok = TestUnitReady(); break;
    case kOpStartStopUnit: ok = StartStopUnit(busyNs); break;
    case kOpEnterFlashMode:
      ok = EnterFlashModePacket();
      busyNs = timing_.handOverNs;
      break;
    default: break;
  }
  doneOk_ = ok;
  StartBusy(Phase::kCommandBusy, busyNs);
}

bool AtapiDrive::TestUnitReady() {
  if (turErrorsLeft_ > 0) {
    --turErrorsLeft_;
    return false;
  }
  return medium_ == Medium::kRunning;
}

// Only the stop form (byte 4 = 0) is modelled; starting or ejecting ends with ERR.
bool AtapiDrive::StartStopUnit(uint64_t& busyNs) {
  if (packet_[kStartStopControlByte] != 0) return false;
  if (stopErrorsLeft_ > 0) {
    --stopErrorsLeft_;
    return false;
  }
  if (medium_ == Medium::kRunning) {
    medium_ = Medium::kStopped;
    busyNs = timing_.spinDownNs;
  }
  return true;
}

bool AtapiDrive::EnterFlashModePacket() {
  uint16_t signature = static_cast<uint16_t>(packet_[kSignatureByte] |
                                             packet_[kSignatureByte + 1] << 8);
  if (signature != signature_ || medium_ == Medium::kRunning) return false;
  flash_.SetHostOwnsFlash(true);
  return true;
}

void AtapiDrive::EnterFlashMode() {
  flashMode_ = true;
  flash_.EnterFlashMode();
}

// Also sent in normal mode: the flash goes back to the firmware either way.
void AtapiDrive::LeaveFlashMode() {
  if (flashMode_) flash_.LeaveFlashMode();
  flashMode_ = false;
  flash_.SetHostOwnsFlash(false);
  Finish(true);
}

}  // namespace sim
