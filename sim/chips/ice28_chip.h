// The ICE28LF010, an SST28-style part: software data protection switched by
// seven reads at fixed addresses, sector erase, chip erase and byte program
// commands, no ID mode.
#pragma once

#include "sim/chips/parallel_chip.h"

namespace sim {

class Ice28Chip : public ParallelChip {
 public:
  Ice28Chip(const PartSpec& part, Machine& machine, const Faults& faults);

  uint8_t Read(uint32_t address, uint64_t nowNs) override;
  void Write(uint32_t address, uint8_t data, uint64_t nowNs) override;

  bool Protected() const { return protected_; }

 private:
  enum class Step : uint8_t { kReady, kSectorErase, kChipErase, kProgram };

  void TrackProtectionRead(uint32_t address);
  void Erase(uint32_t first, uint32_t length, uint64_t durationNs, uint64_t nowNs);

  bool protected_ = true;  // at power-up
  unsigned sequenceReads_ = 0;
  Step step_ = Step::kReady;
};

}  // namespace sim
