// The embedded operation of a parallel part: its start and its end on the
// machine's deadline, the status it shows meanwhile, and a power cut in it.

#include "sim/chips/parallel_chip.h"

#include "sim/flash_side.h"
#include "sim/machine.h"

namespace sim {

ParallelChip::ParallelChip(const PartSpec& part, Machine& machine, const Faults& faults)
    : FlashPart(part, machine, faults), addressMask_(part.size - 1),
      operationEnds_(machine, [this](uint64_t) { EndOperation(); }) {}

void ParallelChip::StartOperation(Operation operation, uint32_t first, uint32_t length,
                                  const uint8_t* data, uint64_t nowNs, uint64_t durationNs,
                                  bool fails) {
  operation_ = operation;
  operationFirst_ = first;
  operationLength_ = length;
  if (operation == Operation::kErase) {
    operationData_.clear();
  } else {
    operationData_.assign(data, data + length);
    pollData_ = data[length - 1];
  }
  operationFails_ = fails;
  // With toggle-forever the operation never ends.
  if (!faults_.toggleForever) operationEnds_.Arm(nowNs + durationNs);
}

void ParallelChip::EndOperation() {
  if (operationFails_ && part_.Has(quirk::kDq5OnFailure)) {
    // The part gives up at its internal limit: DQ5 goes up, DQ6 goes on
    // toggling, and only the reset command ends it.
    holdsFailure_ = true;
    return;
  }
  const Operation operation = operation_;
  operation_ = Operation::kNone;
  if (operationFails_) return;
  for (uint32_t i = 0; i < operationLength_; ++i) {
    const uint32_t address = operationFirst_ + i;
    if (Locked(address)) continue;
    uint8_t& cell = array_[address];
    switch (operation) {
      case Operation::kProgram: cell &= operationData_[i]; break;
      case Operation::kPageWrite: cell = operationData_[i]; break;
      case Operation::kErase: cell = kErased; break;
      case Operation::kNone: break;
    }
  }
  if (operation != Operation::kErase) cells_.AfterProgram(operationFirst_, operationLength_, array_);
}

// An operation that fails leaves its cells as they were; one that runs
// leaves each cell part of the way.
void ParallelChip::PowerCut(uint64_t seed) {
  if (operation_ == Operation::kNone || operationFails_) return;
  for (uint32_t i = 0; i < operationLength_; ++i) {
    const uint32_t address = operationFirst_ + i;
    if (Locked(address)) continue;
    uint8_t& cell = array_[address];
    const uint8_t choice = NextCutByte(seed);
    switch (operation_) {
      case Operation::kProgram: cell = HalfChanged(cell, cell & operationData_[i], seed); break;
      case Operation::kPageWrite: {
        constexpr uint8_t kChoices = 3;  // old, erased, loaded
        if (choice % kChoices == 1) cell = kErased;
        if (choice % kChoices == 2) cell = operationData_[i];
        break;
      }
      case Operation::kErase: cell = HalfErased(cell, seed); break;
      case Operation::kNone: break;
    }
  }
  operation_ = Operation::kNone;
  operationEnds_.Disarm();
}

void ParallelChip::EndHeldFailure() {
  holdsFailure_ = false;
  operation_ = Operation::kNone;
}

uint8_t ParallelChip::BusyStatus() {
  toggle_ ^= kDq6;
  const uint8_t dq7 =
      operation_ == Operation::kErase ? 0 : static_cast<uint8_t>(~pollData_ & kDq7);
  const uint8_t dq5 = holdsFailure_ ? kDq5 : 0;
  return static_cast<uint8_t>(dq7 | toggle_ | dq5);
}

void ParallelChip::TookCommand(uint32_t address, uint8_t code) {
  machine_.RecordBusCycle(BusCycleKind::kCommand, address, code);
}

bool ParallelChip::HostMayAlter(const char* what) {
  return sim::HostMayAlter(machine_, hostOwnsFlash_, what);
}

}  // namespace sim
