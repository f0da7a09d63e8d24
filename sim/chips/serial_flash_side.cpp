// The serial-flash command engine: its transfer buffer behind the task-file
// registers, and the read, page program and sector erase of the SPI part.

#include "sim/chips/serial_flash_side.h"

#include <cstdio>

#include "sim/machine.h"
#include "sim/task_file.h"

namespace sim {
namespace {

constexpr uint8_t kStatusSerial = 0x71;
constexpr uint8_t kFloatingBus = 0xFF;

constexpr uint32_t kBufferSize = 2048;
constexpr uint32_t kPositionMask = kBufferSize - 1;
constexpr uint8_t kUpperFlagBits = 0x90;  // flags the engine takes no address from

constexpr uint8_t kCodeNothing = 0x00;
constexpr uint8_t kCodeRead = 0x01;
constexpr uint8_t kCodeProgram = 0x02;
constexpr uint8_t kCodeErase = 0x08;
constexpr uint8_t kCodeUnprotect = 0x10;

}  // namespace

SerialFlashSide::SerialFlashSide(const PartSpec& part, Machine& machine, const Faults& faults)
    : FlashPart(part, machine, faults),
      buffer_(kBufferSize, kErased), commandEnds_(machine, [this](uint64_t) { runningCode_ = 0; }),
      readStallsLeft_(faults.readStalls),
      protected_(part.Has(quirk::kPowerUpProtected) || faults.serialProtected ||
                 faults.serialLocked) {}

uint8_t SerialFlashSide::ReadRegister(unsigned offset) {
  switch (offset) {
    case kRegFeatures: return addressUpper_;
    case kRegSectorCount: return runningCode_;
    case kRegSectorNumber: {
      const uint8_t value = buffer_[position_];
      position_ = (position_ + 1) & kPositionMask;
      return value;
    }
    case kRegCylinderLow: return addressLow_;
    case kRegCylinderHigh: return addressHigh_;
    case kRegCommandStatus: return kStatusSerial;
    default: return kFloatingBus;
  }
}

uint8_t SerialFlashSide::PeekStatus() { return kStatusSerial; }

void SerialFlashSide::WriteRegister(unsigned offset, uint8_t value) {
  switch (offset) {
    case kRegFeatures: addressUpper_ = value; break;
    case kRegSectorCount: Command(value); break;
    case kRegSectorNumber:
      buffer_[position_] = value;
      position_ = (position_ + 1) & kPositionMask;
      break;
    case kRegCylinderLow:
      addressLow_ = value;
      SetPositionFromAddress();
      break;
    case kRegCylinderHigh:
      addressHigh_ = value;
      SetPositionFromAddress();
      break;
    case kRegCommandStatus: {
      char text[64];
      std::snprintf(text, sizeof text, "command 0x%02X not understood by the serial engine", value);
      machine_.AddViolation(ViolationKind::kUnknownCommand, text);
      break;
    }
    default: break;
  }
}

void SerialFlashSide::WriteData16(uint16_t /*value*/) {
  machine_.AddViolation(ViolationKind::kDataWithoutTransfer, "data register write to the serial engine");
}

void SerialFlashSide::SetPositionFromAddress() {
  position_ = (uint32_t{addressHigh_} << 8 | addressLow_) & kPositionMask;
}

// A program or erase still running leaves each of its cells part of the way
// from the old content to the new.
void SerialFlashSide::PowerCut(uint64_t seed) {
  if (!commandEnds_.Armed() || (runningCode_ != kCodeProgram && runningCode_ != kCodeErase)) return;
  for (uint32_t i = 0; i < changedBefore_.size(); ++i) {
    uint8_t& cell = array_[changedFirst_ + i];
    cell = runningCode_ == kCodeErase ? HalfErased(changedBefore_[i], seed)
                                      : HalfChanged(changedBefore_[i], cell, seed);
  }
}

void SerialFlashSide::Command(uint8_t code) {
  // A stalled read is given up by the next command, as the engine's
  // firmware abandons a transfer that the part never answered.
  if (readStalled_) {
    readStalled_ = false;
    runningCode_ = 0;
  }
  if (runningCode_ != 0) {
    machine_.AddViolation(ViolationKind::kCommandWhileBusy,
                          "serial command while the previous one is running");
    return;
  }
  const uint32_t address =
      (uint32_t{static_cast<uint8_t>(addressUpper_ & ~kUpperFlagBits)} << 16 |
       uint32_t{addressHigh_} << 8 | addressLow_) & (part_.size - 1);
  uint32_t durationUs = 0;
  switch (code) {
    case kCodeNothing: return;
    case kCodeUnprotect:
      machine_.RecordBusCycle(BusCycleKind::kCommand, address, code);
      // A locked status register keeps its protection bits.
      if (!faults_.serialLocked) protected_ = false;
      return;
    case kCodeRead:
      readStalled_ = readStallsLeft_ > 0;
      if (readStalled_) {
        --readStallsLeft_;
      } else {
        ReadBlock(address);
      }
      durationUs = timing_.blockReadUs;
      break;
    case kCodeProgram:
      ProgramPage(address);
      durationUs = timing_.pageWriteUs;
      break;
    case kCodeErase:
      EraseSector(address);
      durationUs = timing_.sectorEraseUs;
      break;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "serial command 0x%02X not understood", code);
      machine_.AddViolation(ViolationKind::kUnknownCommand, text);
      return;
    }
  }
  machine_.RecordBusCycle(BusCycleKind::kCommand, address, code);
  runningCode_ = code;
  if (!faults_.serialHang && !readStalled_) {
    commandEnds_.Arm(machine_.NowNs() + uint64_t{durationUs} * 1000);
  }
}

void SerialFlashSide::ReadBlock(uint32_t address) {
  for (uint32_t i = 0; i < kBufferSize; ++i) buffer_[i] = array_[(address + i) & (part_.size - 1)];
}

// The page's bytes come from the same page of the buffer, which mirrors a
// 2,048-byte run of the flash.
void SerialFlashSide::ProgramPage(uint32_t address) {
  changedBefore_.clear();
  if (protected_ || !HostMayAlter(machine_, hostOwnsFlash_, "serial page program")) return;
  const uint32_t first = address & ~(part_.pageSize - 1);
  changedFirst_ = first;
  changedBefore_.assign(array_.begin() + first, array_.begin() + first + part_.pageSize);
  for (uint32_t i = 0; i < part_.pageSize; ++i) {
    const uint32_t cell = first + i;
    if (!cells_.ProgramAttemptSucceeds(cell)) continue;
    array_[cell] &= buffer_[cell & kPositionMask];
  }
  cells_.AfterProgram(first, part_.pageSize, array_);
}

void SerialFlashSide::EraseSector(uint32_t address) {
  changedBefore_.clear();
  if (protected_ || !HostMayAlter(machine_, hostOwnsFlash_, "serial sector erase")) return;
  const uint32_t sectorSize = part_.EraseBy(EraseKind::kSerial08)->blocks.front().size;
  const uint32_t first = address / sectorSize * sectorSize;
  if (!cells_.EraseAttemptSucceeds(first, sectorSize)) return;
  changedFirst_ = first;
  changedBefore_.assign(array_.begin() + first, array_.begin() + first + sectorSize);
  for (uint32_t i = 0; i < sectorSize; ++i) array_[first + i] = kErased;
}

}  // namespace sim
