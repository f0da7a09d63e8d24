// The ICE28LF010 model: the seven protection reads, and its sector erase,
// chip erase and byte program commands while it is unprotected.

#include "sim/chips/ice28_chip.h"

#include <iterator>

#include "sim/machine.h"

namespace sim {
namespace {

// The protection sequences: six common reads, then the seventh chooses.
constexpr uint32_t kSequence[] = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419};
constexpr unsigned kSequenceLength = static_cast<unsigned>(std::size(kSequence));
constexpr uint32_t kUnprotectLast = 0x041A;
constexpr uint32_t kProtectLast = 0x040A;

constexpr uint8_t kCmdSectorErase = 0x20;
constexpr uint8_t kConfirmSectorErase = 0xD0;
constexpr uint8_t kCmdChipErase = 0x30;
constexpr uint8_t kConfirmChipErase = 0x30;
constexpr uint8_t kCmdProgram = 0x10;

}  // namespace

Ice28Chip::Ice28Chip(const PartSpec& part, Machine& machine, const Faults& faults)
    : ParallelChip(part, machine, faults) {}

uint8_t Ice28Chip::Read(uint32_t address, uint64_t /*nowNs*/) {
  address = Wrap(address);
  TrackProtectionRead(address);
  return Busy() ? BusyStatus() : array_[address];
}

// Any read that does not continue a sequence breaks it (and may start one).
void Ice28Chip::TrackProtectionRead(uint32_t address) {
  if (sequenceReads_ == kSequenceLength && (address == kUnprotectLast || address == kProtectLast)) {
    protected_ = address == kProtectLast;
    sequenceReads_ = 0;
  } else if (sequenceReads_ < kSequenceLength && address == kSequence[sequenceReads_]) {
    ++sequenceReads_;
  } else {
    sequenceReads_ = address == kSequence[0] ? 1 : 0;
  }
}

void Ice28Chip::Write(uint32_t address, uint8_t data, uint64_t nowNs) {
  address = Wrap(address);
  if (Busy()) {
    machine_.AddViolation(ViolationKind::kWriteCycleWhileChipBusy,
                          "ICE28LF010 command while the chip is busy");
    return;
  }
  const Step step = step_;
  step_ = Step::kReady;
  if (protected_) return;
  switch (step) {
    case Step::kReady:
      if (data == kCmdSectorErase) step_ = Step::kSectorErase;
      if (data == kCmdChipErase) step_ = Step::kChipErase;
      if (data == kCmdProgram) step_ = Step::kProgram;
      if (step_ != Step::kReady) TookCommand(address, data);
      break;
    case Step::kSectorErase:
      if (data == kConfirmSectorErase) {
        TookCommand(address, data);
        uint32_t first = 0;
        uint32_t length = 0;
        BlockOf(part_.EraseBy(EraseKind::kIceSector)->blocks, address, first, length);
        Erase(first, length, Us(timing_.sectorEraseUs), nowNs);
      }
      break;
    case Step::kChipErase:
      if (data == kConfirmChipErase) {
        TookCommand(address, data);
        Erase(0, part_.size, Us(timing_.chipEraseUs), nowNs);
      }
      break;
    case Step::kProgram:
      if (HostMayAlter("byte program")) {
        StartOperation(Operation::kProgram, address, 1, &data, nowNs,
                       Us(timing_.byteProgramUs), !cells_.ProgramAttemptSucceeds(address));
      }
      break;
  }
}

void Ice28Chip::Erase(uint32_t first, uint32_t length, uint64_t durationNs, uint64_t nowNs) {
  if (!HostMayAlter("erase")) return;
  StartOperation(Operation::kErase, first, length, nullptr, nowNs, durationNs,
                 !cells_.EraseAttemptSucceeds(first, length));
}

}  // namespace sim
