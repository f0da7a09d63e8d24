// The drive's parallel flash bus in flash mode: it decodes the cycle codes
// written to the sector-count register into read and write cycles on the
// chip, shows the bus-ready status, and runs the automatic page write.
#pragma once

#include <memory>
#include <vector>

#include "sim/chips/parallel_chip.h"
#include "sim/flash_side.h"

namespace sim {

class ParallelFlashSide : public FlashSide {
 public:
  ParallelFlashSide(const PartSpec& part, Machine& machine, const Faults& faults,
                    std::unique_ptr<ParallelChip> chip);

  uint8_t ReadRegister(unsigned offset) override;
  void WriteRegister(unsigned offset, uint8_t value) override;
  uint8_t PeekStatus() override;
  void WriteData16(uint16_t value) override;
  void SetHostOwnsFlash(bool hostOwns) override { chip_->SetHostOwnsFlash(hostOwns); }
  void EnterFlashMode() override;
  void LeaveFlashMode() override;
  std::vector<uint8_t>& Array() override;
  void PowerCut(uint64_t seed) override { chip_->PowerCut(seed); }

  ParallelChip& chip() { return *chip_; }

 private:
  // Where the strobe sequence stands.
  enum class StrobeStep : uint8_t {
    kIdle,
    kReadArmed,    // 0x20 or 0x05: 0x08 reads
    kWriteEnable,  // 0x60
    kWriteLow,     // 0x60, 0x42: 0x01 or 0x05 writes
  };
  // The automatic page write.
  enum class Transfer : uint8_t { kNone, kData, kBusy };

  void OnStrobe(uint8_t code);
  void InterruptedWriteEnable();
  uint32_t CycleAddress(uint8_t code);
  uint32_t BusAddress(uint8_t code) const;
  void Command(uint8_t command);
  void TransferByte(uint8_t value);
  void AbortTransfer();
  void EndTransfer();
  uint8_t Status(bool sideEffects);
  bool BusHung() const { return busHang_ || cyclesBeforeHang_ == 0; }
  void CountCycle() {
    if (cyclesBeforeHang_ > 0) --cyclesBeforeHang_;
  }
  bool WriteEnablePending() const {
    return strobe_ == StrobeStep::kWriteEnable || strobe_ == StrobeStep::kWriteLow;
  }

  Machine& machine_;
  const bool busHang_;  // the bus never shows ready
  int cyclesBeforeHang_;  // bus cycles left before the bus hangs for good (-1: never)
  std::unique_ptr<ParallelChip> chip_;
  const bool needsReadyCheck_;

  uint8_t features_ = 0;
  uint8_t cylinderLow_ = 0;
  uint8_t cylinderHigh_ = 0;
  uint8_t data_ = 0;
  uint8_t latch_ = 0;
  uint32_t sampledHigh_ = 0;   // address bits 17-19 of the last bus cycle
  uint8_t startHighBit_ = 0;   // bit 7 of the last 0x15 code
  StrobeStep strobe_ = StrobeStep::kIdle;
  bool readyPending_ = false;  // a low address byte not yet followed by a status read
  bool hangReported_ = false;

  Transfer transfer_ = Transfer::kNone;
  uint32_t transferAddress_ = 0;
  std::vector<uint8_t> transferBytes_;
  size_t transferCount_ = 0;
  Deadline transferEnds_;  // the drive's last cycle of the page write
};

}  // namespace sim
