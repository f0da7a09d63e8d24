// A software-protected page-write part (the W29C0x0, AT29C0x0, SST29EE0x0
// kind): three-cycle commands at 0x5555/0x2AAA, a page loaded byte by byte
// within the byte-load time and written as a whole, the product ID mode, and
// on the W29C040 two boot blocks that a lockout command locks for good.
#pragma once

#include <vector>

#include "sim/chips/parallel_chip.h"

namespace sim {

class PageWriteChip : public ParallelChip {
 public:
  PageWriteChip(const PartSpec& part, Machine& machine, const Faults& faults);

  uint8_t Read(uint32_t address, uint64_t nowNs) override;
  void Write(uint32_t address, uint8_t data, uint64_t nowNs) override;
  void WriteEnableFalls(uint64_t nowNs) override;

 protected:
  bool Locked(uint32_t address) const override;

 private:
  enum class Step : uint8_t {
    kReady,
    kUnlocked1,
    kUnlocked2,     // the next cycle at 0x5555 is the command
    kLoading,       // page bytes being loaded
    kLockoutArmed,  // after 0x80, 0x40: the next cycle's address locks its boot block
  };
  enum BootBlock : uint8_t { kLowBoot, kTopBoot, kBootBlocks };

  void CommandCycle(uint32_t address, uint8_t data, uint64_t nowNs);
  bool StartCommand(uint8_t data, bool prefixed, uint64_t nowNs);
  void ArmLoadTimeOut(uint64_t nowNs);
  void EndLoad(uint64_t nowNs);
  void LockBootBlockAt(uint32_t address);
  bool AnyBootBlockLocked() const;
  uint8_t ProductIdRead(uint32_t address) const;
  bool InBootBlock(BootBlock block, uint32_t address) const;

  Step step_ = Step::kReady;
  bool prefixed_ = false;  // the previous command was 0x80
  bool idMode_ = false;
  uint64_t lastReleaseNs_ = 0;   // the last write's release of WE#
  uint64_t loadDeadlineNs_ = 0;  // when the open load closes without another write
  Deadline loadCloses_;          // just past loadDeadlineNs_; unarmed while WE# is held low
  uint32_t pageFirst_ = 0;
  bool pageStarted_ = false;
  uint8_t lastLoaded_ = 0;
  std::vector<uint8_t> page_;
  bool bootLocked_[kBootBlocks] = {false, false};
};

}  // namespace sim
