// What every parallel flash part shares: its array, its embedded operation
// with the status it shows meanwhile (data polling on DQ7, toggle on DQ6,
// DQ5 on a failure of the parts that have it), the flash faults that hit its cells, and the rule that
// the drive's firmware must not see its program or erase operations.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/catalogue.h"
#include "sim/chips/flash_part.h"
#include "sim/faults.h"
#include "sim/machine.h"

namespace sim {

class ParallelChip : protected FlashPart {
 public:
  ParallelChip(const PartSpec& part, Machine& machine, const Faults& faults);
  virtual ~ParallelChip() = default;

  // One bus cycle at the chip's pins, at virtual time nowNs; what ended
  // before it has ended (its deadline ran).
  virtual uint8_t Read(uint32_t address, uint64_t nowNs) = 0;
  virtual void Write(uint32_t address, uint8_t data, uint64_t nowNs) = 0;
  // A bus write lowers WE# at nowNs; Write follows as it rises again.
  virtual void WriteEnableFalls(uint64_t /*nowNs*/) {}
  // Power lost now (FlashSide::PowerCut).
  void PowerCut(uint64_t seed);

  std::vector<uint8_t>& Array() { return array_; }
  void SetHostOwnsFlash(bool hostOwns) { hostOwnsFlash_ = hostOwns; }

 protected:
  static constexpr uint8_t kDq7 = 0x80;
  static constexpr uint8_t kDq6 = 0x40;
  static constexpr uint8_t kDq5 = 0x20;

  // The software command unlock of the JEDEC parts: kUnlockData1 at
  // kUnlock1, then kUnlockData2 at kUnlock2, compared on A0-A14.
  static constexpr uint32_t kUnlock1 = 0x5555;
  static constexpr uint32_t kUnlock2 = 0x2AAA;
  static constexpr uint32_t kUnlockMask = 0x7FFF;
  static constexpr uint8_t kUnlockData1 = 0xAA;
  static constexpr uint8_t kUnlockData2 = 0x55;
  // What the ID mode shows at the addresses that hold no ID.
  static constexpr uint8_t kIdFiller = 0x00;
  // A boot block: 16 KB at an end of the array.
  static constexpr uint32_t kBootBlockSize = 16 * 1024;

  // A program clears bits, a page write replaces the cells (it erases as it
  // writes), an erase sets them to 0xFF.
  enum class Operation : uint8_t { kNone, kProgram, kPageWrite, kErase };

  // Starts an embedded operation on [first, first + length): a program or a
  // page write of length bytes from data, or an erase (data unused). It
  // changes the array when it ends, on its deadline; one that fails leaves the cells as they
  // were and, on the parts with DQ5, holds the failure status until reset.
  void StartOperation(Operation operation, uint32_t first, uint32_t length,
                      const uint8_t* data, uint64_t nowNs, uint64_t durationNs, bool fails);
  // The byte whose bit 7 data polling shows inverted (by default the last
  // byte of the operation).
  void SetPollData(uint8_t data) { pollData_ = data; }
  // Running, or failed and held until reset.
  bool Busy() const { return operation_ != Operation::kNone; }
  // A failed operation holds the status with DQ5 set.
  bool HoldsFailure() const { return holdsFailure_; }
  // The reset command ends a held failure: the part reads its array again.
  void EndHeldFailure();
  // Status read while busy: DQ7 the complement of the data's bit 7 (0 while
  // erasing), DQ6 toggling on each read, DQ5 set once a failure is held.
  uint8_t BusyStatus();

  // Records that the write cycle at address carried a command code the
  // chip took.
  void TookCommand(uint32_t address, uint8_t code);
  // HostMayAlter (flash_side.h) with this chip's ownership.
  bool HostMayAlter(const char* what);
  // Cells the part refuses to alter (locked boot blocks).
  virtual bool Locked(uint32_t /*address*/) const { return false; }

  uint32_t Wrap(uint32_t address) const { return address & addressMask_; }
  uint64_t Us(uint32_t us) const { return uint64_t{us} * 1000; }

 private:
  void EndOperation();

  uint32_t addressMask_;
  bool hostOwnsFlash_ = false;
  Operation operation_ = Operation::kNone;
  Deadline operationEnds_;  // unarmed while a failure is held, or with toggle-forever
  uint32_t operationFirst_ = 0;
  uint32_t operationLength_ = 0;
  std::vector<uint8_t> operationData_;
  bool operationFails_ = false;
  bool holdsFailure_ = false;
  uint8_t pollData_ = 0;
  uint8_t toggle_ = 0;
};

}  // namespace sim
