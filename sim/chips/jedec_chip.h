// A JEDEC byte-program part: commands after the two unlock cycles,
// autoselect (ID mode), embedded byte program, sector and chip erase.
#pragma once

#include "sim/chips/parallel_chip.h"

namespace sim {

class JedecChip : public ParallelChip {
 public:
  JedecChip(const PartSpec& part, Machine& machine, const Faults& faults);

  uint8_t Read(uint32_t address, uint64_t nowNs) override;
  void Write(uint32_t address, uint8_t data, uint64_t nowNs) override;

 protected:
  bool Locked(uint32_t address) const override;

 private:
  // Where the command decoder stands between bus cycles.
  enum class Step : uint8_t {
    kReady,          // read mode (or ID mode), no cycle of a command yet
    kUnlocked1,      // 0xAA at U1
    kUnlocked2,      // 0x55 at U2: the next cycle is the command
    kProgramData,    // 0xA0: the next cycle is the byte to program
    kErasePrefix,    // 0x80
    kEraseUnlocked1,
    kEraseUnlocked2, // the next cycle chooses chip or sector erase
  };

  void CommandCycle(uint32_t address, uint8_t data);
  void EraseCycle(uint32_t address, uint8_t data, uint64_t nowNs);
  void Program(uint32_t address, uint8_t data, uint64_t nowNs);
  void Erase(uint32_t first, uint32_t length, uint64_t durationNs, uint64_t nowNs);
  void ReturnToRead();
  uint8_t AutoselectRead(uint32_t address) const;
  bool AtU1(uint32_t address) const { return (address & unlockMask_) == unlock1_; }
  bool AtU2(uint32_t address) const { return (address & unlockMask_) == unlock2_; }

  uint32_t unlock1_;
  uint32_t unlock2_;
  uint32_t unlockMask_;
  Step step_ = Step::kReady;
  bool idMode_ = false;
  bool staleReadPending_ = false;
  bool bootBlockLocked_;
};

}  // namespace sim
