// The page-write part's command cycles: the page load against its byte-load
// time-out, the product ID mode and the W29C040's boot-block lockouts.

#include "sim/chips/page_write_chip.h"

#include <cstdint>

#include "sim/machine.h"

namespace sim {
namespace {

constexpr uint8_t kCmdPageWrite = 0xA0;
constexpr uint8_t kCmdPrefix = 0x80;
constexpr uint8_t kCmdProductId = 0x90;       // three-cycle product ID entry
constexpr uint8_t kCmdPrefixedProductId = 0x60;  // after 0x80: product ID entry
constexpr uint8_t kCmdPrefixedLockout = 0x40;    // after 0x80: boot block lockout
constexpr uint8_t kCmdPrefixedChipErase = 0x10;  // after 0x80: chip erase
constexpr uint8_t kCmdIdExit = 0xF0;

// W29C040 boot blocks: 16 KB at each end. In ID mode the lockout byte of
// the low one reads at 0x00002, that of the top one at 0x3FF2 into it
// (0x7FFF2); 0xFF when locked, 0xFE when open.
constexpr uint32_t kLowLockoutAddress = 0x00002;
constexpr uint32_t kTopLockoutOffset = 0x3FF2;
constexpr uint8_t kLockoutLocked = 0xFF;
constexpr uint8_t kLockoutOpen = 0xFE;

}  // namespace

PageWriteChip::PageWriteChip(const PartSpec& part, Machine& machine, const Faults& faults)
    : ParallelChip(part, machine, faults),
      loadCloses_(machine, [this](uint64_t) { EndLoad(loadDeadlineNs_); }),
      page_(part.pageSize, kErased) {
  if (part.Has(quirk::kBootBlockLockout)) {
    bootLocked_[kLowBoot] = faults.bootLock == BootLock::kLow || faults.bootLock == BootLock::kBoth;
    bootLocked_[kTopBoot] = faults.bootLock == BootLock::kTop || faults.bootLock == BootLock::kBoth;
  }
}

// The load closes once its time-out has passed since the last write's
// release (a write at the time-out itself still loads; a read ends it
// sooner); a load that took no byte after the command writes nothing.
void PageWriteChip::ArmLoadTimeOut(uint64_t nowNs) {
  loadDeadlineNs_ = nowNs + Us(timing_.LoadClosesUs());
  loadCloses_.Arm(loadDeadlineNs_ + 1);
}

// The byte-load cycle time runs from one write's release of WE# to the
// next write's fall, the command's own cycles included; a pause while WE#
// is held low does no harm. A command whose next cycle comes later is
// dropped; a page byte later than the cycle time but before the part's
// time-out breaks the datasheet's timing.
void PageWriteChip::WriteEnableFalls(uint64_t nowNs) {
  const bool late = nowNs - lastReleaseNs_ > Us(timing_.byteLoadUs);
  if (late && (step_ == Step::kUnlocked1 || step_ == Step::kUnlocked2)) {
    step_ = Step::kReady;
    prefixed_ = false;
  }
  if (step_ != Step::kLoading) return;
  if (late) machine_.AddViolation(ViolationKind::kLateByteLoad,
                                  "page byte loaded later than the part's byte-load cycle time");
  // The load stays open while write enable is low; the write's release
  // starts its time-out again.
  loadCloses_.Disarm();
}

uint8_t PageWriteChip::Read(uint32_t address, uint64_t nowNs) {
  if (step_ == Step::kLoading) EndLoad(nowNs);
  address = Wrap(address);
  if (Busy()) return BusyStatus();
  return idMode_ ? ProductIdRead(address) : array_[address];
}

void PageWriteChip::Write(uint32_t address, uint8_t data, uint64_t nowNs) {
  address = Wrap(address);
  lastReleaseNs_ = nowNs;
  if (Busy()) {
    machine_.AddViolation(ViolationKind::kWriteCycleWhileChipBusy,
                          "flash write cycle during the page write cycle");
    return;
  }
  const bool atU1 = (address & kUnlockMask) == kUnlock1;
  const bool atU2 = (address & kUnlockMask) == kUnlock2;
  switch (step_) {
    case Step::kLoading:
      if (!pageStarted_) {
        pageFirst_ = address / part_.pageSize * part_.pageSize;
        pageStarted_ = true;
      }
      page_[address % part_.pageSize] = data;
      lastLoaded_ = data;
      ArmLoadTimeOut(nowNs);
      break;
    case Step::kLockoutArmed:
      step_ = Step::kReady;
      LockBootBlockAt(address);
      break;
    case Step::kReady:
      // Software data protection: a write outside a command does nothing.
      step_ = atU1 && data == kUnlockData1 ? Step::kUnlocked1 : Step::kReady;
      break;
    case Step::kUnlocked1:
      step_ = atU2 && data == kUnlockData2 ? Step::kUnlocked2 : Step::kReady;
      if (step_ == Step::kReady) prefixed_ = false;
      break;
    case Step::kUnlocked2:
      step_ = Step::kReady;
      if (atU1) {
        CommandCycle(address, data, nowNs);
      } else {
        prefixed_ = false;
      }
      break;
  }
}

void PageWriteChip::CommandCycle(uint32_t address, uint8_t data, uint64_t nowNs) {
  const bool prefixed = prefixed_;
  prefixed_ = false;
  if (StartCommand(data, prefixed, nowNs)) TookCommand(address, data);
}

// Acts on the third cycle's code (after the prefix cycles when prefixed);
// false when it is no command of this part.
bool PageWriteChip::StartCommand(uint8_t data, bool prefixed, uint64_t nowNs) {
  if (data == kCmdPrefix) {
    prefixed_ = true;
  } else if (data == kCmdPageWrite) {
    step_ = Step::kLoading;
    ArmLoadTimeOut(nowNs);
    pageStarted_ = false;
    page_.assign(part_.pageSize, kErased);
  } else if (data == kCmdProductId || (prefixed && data == kCmdPrefixedProductId)) {
    idMode_ = true;
  } else if (data == kCmdIdExit) {
    idMode_ = false;
  } else if (prefixed && data == kCmdPrefixedLockout && part_.Has(quirk::kBootBlockLockout)) {
    step_ = Step::kLockoutArmed;
  } else if (prefixed && data == kCmdPrefixedChipErase) {
    // A boot block lockout disables the chip erase altogether.
    if (!AnyBootBlockLocked() && HostMayAlter("chip erase")) {
      StartOperation(Operation::kErase, 0, part_.size, nullptr, nowNs,
                     Us(timing_.chipEraseUs), !cells_.EraseAttemptSucceeds(0, part_.size));
    }
  } else {
    return false;
  }
  return true;
}

// The load ends when the byte-load time has passed or a read comes; then
// the page is written as a whole, unloaded bytes as 0xFF.
void PageWriteChip::EndLoad(uint64_t nowNs) {
  step_ = Step::kReady;
  loadCloses_.Disarm();
  if (!pageStarted_ || Locked(pageFirst_) || !HostMayAlter("page write")) return;
  for (uint32_t i = 0; i < part_.pageSize; ++i) {
    if (!cells_.ProgramAttemptSucceeds(pageFirst_ + i)) page_[i] = kErased;
  }
  const uint32_t cycleUs = faults_.slowPageMs >= 0 ? static_cast<uint32_t>(faults_.slowPageMs) * 1000
                                                   : timing_.pageWriteUs;
  StartOperation(Operation::kPageWrite, pageFirst_, part_.pageSize, page_.data(), nowNs, Us(cycleUs),
                 false);
  SetPollData(lastLoaded_);
}

// The seventh cycle of the lockout command: its address names the boot
// block to lock (data is not looked at). Nothing opens a lockout again.
void PageWriteChip::LockBootBlockAt(uint32_t address) {
  for (BootBlock block : {kLowBoot, kTopBoot}) {
    if (InBootBlock(block, address)) bootLocked_[block] = true;
  }
}

bool PageWriteChip::AnyBootBlockLocked() const {
  return bootLocked_[kLowBoot] || bootLocked_[kTopBoot];
}

bool PageWriteChip::InBootBlock(BootBlock block, uint32_t address) const {
  return block == kLowBoot ? address < kBootBlockSize : address >= part_.size - kBootBlockSize;
}

bool PageWriteChip::Locked(uint32_t address) const {
  return (bootLocked_[kLowBoot] && InBootBlock(kLowBoot, address)) ||
         (bootLocked_[kTopBoot] && InBootBlock(kTopBoot, address));
}

uint8_t PageWriteChip::ProductIdRead(uint32_t address) const {
  const auto lockout = [this](BootBlock block) {
    return bootLocked_[block] ? kLockoutLocked : kLockoutOpen;
  };
  if (part_.Has(quirk::kBootBlockLockout)) {
    if (address == part_.size - kBootBlockSize + kTopLockoutOffset) return lockout(kTopBoot);
    if (address == kLowLockoutAddress) return lockout(kLowBoot);
  }
  switch (address & 3) {
    case 0: return part_.manufacturer;
    case 1: return part_.device;
    default: return kIdFiller;
  }
}

}  // namespace sim
