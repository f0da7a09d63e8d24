// The parallel flash bus decoder: the cycle codes of the sector-count
// register turned into chip cycles, its status, and the automatic page write.

#include "sim/chips/parallel_flash_side.h"

#include <cstdio>
#include <string>

#include "sim/machine.h"
#include "sim/task_file.h"

namespace sim {
namespace {

constexpr uint8_t kStatusReady = 0x70;
constexpr uint8_t kStatusNotReady = 0x50;
constexpr uint8_t kStatusDrq = 0x78;
constexpr uint8_t kStatusBusy = 0x80;
constexpr uint8_t kFloatingBus = 0xFF;

// Cycle codes (bit 7 carries address bit 16).
constexpr uint8_t kCodeMask = 0x7F;
constexpr uint8_t kHighBit = 0x80;
constexpr uint8_t kCodeStart = 0x15;
constexpr uint8_t kCodeReadArm = 0x20;
constexpr uint8_t kCodeReadLatch = 0x08;
constexpr uint8_t kCodeWriteEnable = 0x60;
constexpr uint8_t kCodeWriteLow = 0x42;
constexpr uint8_t kCodeWriteRelease = 0x01;
constexpr uint8_t kCodeWriteThenReadArm = 0x05;

constexpr uint8_t kCmdStartBus = 0x80;
constexpr uint8_t kCmdPageWrite = 0x82;
constexpr uint8_t kWindowMask = 0x07;
constexpr unsigned kWindowShift = 17;
constexpr unsigned kBit16Shift = 16;
constexpr unsigned kHighByteShift = 8;
constexpr uint32_t kWindowOffsetMask = (1u << kWindowShift) - 1;

// One write cycle of the automatic page write, as the drive's controller
// times it.
constexpr uint64_t kAutoWriteCycleNs = 1000;

}  // namespace

ParallelFlashSide::ParallelFlashSide(const PartSpec& part, Machine& machine, const Faults& faults,
                                     std::unique_ptr<ParallelChip> chip)
    : machine_(machine), busHang_(faults.busHang), cyclesBeforeHang_(faults.busHangAfter),
      chip_(std::move(chip)), needsReadyCheck_(part.Has(quirk::kBusReadiness)),
      transferEnds_(machine, [this](uint64_t) { EndTransfer(); }) {}

uint8_t ParallelFlashSide::ReadRegister(unsigned offset) {
  switch (offset) {
    case kRegFeatures: return features_;
    case kRegSectorNumber: return latch_;
    case kRegCylinderLow: return cylinderLow_;
    case kRegCylinderHigh: return cylinderHigh_;
    case kRegCommandStatus: return Status(true);
    default: return kFloatingBus;
  }
}

uint8_t ParallelFlashSide::PeekStatus() {
  return Status(false);
}

uint8_t ParallelFlashSide::Status(bool sideEffects) {
  if (transfer_ == Transfer::kData) return kStatusDrq;
  if (transfer_ == Transfer::kBusy) return kStatusBusy;
  if (BusHung()) return kStatusNotReady;
  if (readyPending_) {
    if (sideEffects) readyPending_ = false;
    return kStatusNotReady;
  }
  return kStatusReady;
}

void ParallelFlashSide::WriteRegister(unsigned offset, uint8_t value) {
  if (transfer_ == Transfer::kBusy) {
    machine_.AddViolation(ViolationKind::kWriteDuringAutoPageWrite,
                          "task-file write while the automatic page write is busy");
    return;
  }
  if (transfer_ == Transfer::kData) {
    if (offset == kRegData) {
      TransferByte(value);
      return;
    }
    AbortTransfer();
  }
  switch (offset) {
    case kRegData:
      machine_.AddViolation(ViolationKind::kDataWithoutTransfer, "data register write with no page transfer");
      break;
    case kRegFeatures: features_ = value; break;
    case kRegSectorCount: OnStrobe(value); break;
    case kRegSectorNumber: data_ = value; break;
    case kRegCylinderLow:
      cylinderLow_ = value;
      readyPending_ = needsReadyCheck_;
      break;
    case kRegCylinderHigh: cylinderHigh_ = value; break;
    case kRegCommandStatus: Command(value); break;
    default: break;
  }
}

void ParallelFlashSide::WriteData16(uint16_t /*value*/) {
  machine_.AddViolation(ViolationKind::kDataWithoutTransfer,
                        transfer_ == Transfer::kData
                            ? "16-bit data write during the 8-bit page transfer"
                            : "data register write with no page transfer");
}

// A cycle takes address bits 17-19 from the features register as it is at
// the cycle's strobe, and keeps them for the automatic page write.
uint32_t ParallelFlashSide::CycleAddress(uint8_t code) {
  sampledHigh_ = features_ & kWindowMask;
  return BusAddress(code);
}

// Bits 17-19 as the last cycle sampled them, bit 16 from the cycle code's
// bit 7, bits 0-15 from the address registers.
uint32_t ParallelFlashSide::BusAddress(uint8_t code) const {
  return sampledHigh_ << kWindowShift | ((code & kHighBit) != 0 ? 1u << kBit16Shift : 0u) |
         uint32_t{cylinderHigh_} << kHighByteShift | cylinderLow_;
}

void ParallelFlashSide::OnStrobe(uint8_t code) {
  if (BusHung() || readyPending_) {
    if (!BusHung()) {
      machine_.AddViolation(ViolationKind::kStrobeBeforeReady,
                            "flash strobe before the bus showed ready; strobe lost");
    } else if (!hangReported_) {
      hangReported_ = true;
      machine_.AddViolation(ViolationKind::kStrobesOnHungBus,
                            "flash strobes while the bus never becomes ready; strobes lost");
    }
    return;
  }
  switch (code & kCodeMask) {
    case kCodeStart:
      if (WriteEnablePending()) InterruptedWriteEnable();
      startHighBit_ = code & kHighBit;
      strobe_ = StrobeStep::kIdle;
      break;
    case kCodeReadArm:
      if (WriteEnablePending()) InterruptedWriteEnable();
      strobe_ = StrobeStep::kReadArmed;
      break;
    case kCodeReadLatch:
      if (strobe_ == StrobeStep::kReadArmed) {
        const uint32_t address = CycleAddress(code);
        latch_ = chip_->Read(address, machine_.NowNs());
        machine_.RecordBusCycle(BusCycleKind::kRead, address, latch_);
        CountCycle();
      } else if (WriteEnablePending()) {
        InterruptedWriteEnable();
      }
      strobe_ = StrobeStep::kIdle;
      break;
    case kCodeWriteEnable:
      if (WriteEnablePending()) InterruptedWriteEnable();
      strobe_ = StrobeStep::kWriteEnable;
      break;
    case kCodeWriteLow:
      if (strobe_ == StrobeStep::kWriteEnable) {
        // 0x42 lowers WE#; 0x01 or 0x05 raises it and so ends the write.
        chip_->WriteEnableFalls(machine_.NowNs());
        strobe_ = StrobeStep::kWriteLow;
        break;
      }
      if (strobe_ == StrobeStep::kWriteLow) {
        InterruptedWriteEnable();
      } else {
        machine_.AddViolation(ViolationKind::kBrokenWriteStrobe, "flash strobe 0x42 without 0x60 before it");
      }
      strobe_ = StrobeStep::kIdle;
      break;
    case kCodeWriteRelease:
    case kCodeWriteThenReadArm:
      if (strobe_ == StrobeStep::kWriteLow) {
        const uint32_t address = CycleAddress(code);
        machine_.RecordBusCycle(BusCycleKind::kWrite, address, data_);
        chip_->Write(address, data_, machine_.NowNs());
        CountCycle();
      } else if (strobe_ == StrobeStep::kWriteEnable) {
        InterruptedWriteEnable();
      }
      strobe_ = (code & kCodeMask) == kCodeWriteThenReadArm ? StrobeStep::kReadArmed
                                                              : StrobeStep::kIdle;
      break;
    default:
      if (WriteEnablePending()) InterruptedWriteEnable();
      strobe_ = StrobeStep::kIdle;
      break;
  }
}

void ParallelFlashSide::InterruptedWriteEnable() {
  machine_.AddViolation(ViolationKind::kBrokenWriteStrobe,
                        strobe_ == StrobeStep::kWriteEnable
                            ? "flash write enable interrupted: 0x60 not followed by 0x42"
                            : "flash write enable interrupted: 0x42 not followed by 0x01 or 0x05");
}

void ParallelFlashSide::Command(uint8_t command) {
  if (command == kCmdStartBus) {
    EnterFlashMode();
    return;
  }
  if (command != kCmdPageWrite) {
    char text[64];
    std::snprintf(text, sizeof text, "command 0x%02X not understood in flash mode", command);
    machine_.AddViolation(ViolationKind::kUnknownCommand, text);
    return;
  }
  transfer_ = Transfer::kData;
  transferCount_ = size_t{features_} + 1;
  transferBytes_.clear();
  transferAddress_ = BusAddress(startHighBit_);
  machine_.RecordBusCycle(BusCycleKind::kPageWrite, transferAddress_, features_);
}

// The drive's controller opens its page write with a read, which ends any
// load the host left open (a page command the host sent before the
// transfer, with no byte loaded, writes nothing), and then with the parts'
// software protection command at its own pace: the host's would have lapsed
// during the transfer on a part whose byte-load cycle time is shorter.
// After the last byte a read ends its own load: the part's write cycle
// starts before the drive shows the bus ready again.
namespace {
struct ProtectionCycle {
  uint32_t address;
  uint8_t data;
};
constexpr ProtectionCycle kPageWriteCommand[] = {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}};
}  // namespace

// The drive reads, writes the command, then the bytes to consecutive
// addresses inside the 128 KB window the features register selected, reads
// again, then puts the window back there. Its cycles run ahead of the
// machine's clock, each at its own time, after what the chip had running
// ended by then (the bus shows busy meanwhile, so the host sees none of it).
void ParallelFlashSide::TransferByte(uint8_t value) {
  transferBytes_.push_back(value);
  if (transferBytes_.size() < transferCount_) return;
  uint64_t cycleNs = machine_.NowNs();
  const auto nextCycle = [&] {
    cycleNs += kAutoWriteCycleNs;
    machine_.RunDeadlines(cycleNs);
  };
  const uint32_t window = transferAddress_ & ~kWindowOffsetMask;
  nextCycle();
  chip_->Read(transferAddress_, cycleNs);
  const auto write = [&](uint32_t address, uint8_t data) {
    nextCycle();
    chip_->Write(address, data, cycleNs);
    CountCycle();
  };
  for (const ProtectionCycle& cycle : kPageWriteCommand) write(window | cycle.address, cycle.data);
  for (size_t i = 0; i < transferBytes_.size(); ++i) {
    write(window | ((transferAddress_ + static_cast<uint32_t>(i)) & kWindowOffsetMask), transferBytes_[i]);
  }
  nextCycle();
  chip_->Read(transferAddress_, cycleNs);
  transfer_ = Transfer::kBusy;
  transferEnds_.Arm(cycleNs);
}

void ParallelFlashSide::AbortTransfer() {
  char text[96];
  std::snprintf(text, sizeof text, "automatic page write ended after %zu of %zu bytes",
                transferBytes_.size(), transferCount_);
  machine_.AddViolation(ViolationKind::kPageTransferCut, text);
  transfer_ = Transfer::kNone;
}

void ParallelFlashSide::EndTransfer() {
  features_ = static_cast<uint8_t>(transferAddress_ >> kWindowShift);
  transfer_ = Transfer::kNone;
}

void ParallelFlashSide::EnterFlashMode() {
  strobe_ = StrobeStep::kIdle;
  readyPending_ = false;
  transfer_ = Transfer::kNone;
  transferEnds_.Disarm();
}

void ParallelFlashSide::LeaveFlashMode() { EnterFlashMode(); }

std::vector<uint8_t>& ParallelFlashSide::Array() { return chip_->Array(); }

}  // namespace sim
