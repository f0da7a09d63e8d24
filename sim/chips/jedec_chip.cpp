// The JEDEC byte-program part's command cycles: the unlock sequence,
// autoselect reads, byte program, sector and chip erase.

#include "sim/chips/jedec_chip.h"

#include "sim/machine.h"

namespace sim {
namespace {

// Unlock addresses of a x16 part in byte mode: it compares A-1 to A14, i.e.
// byte address bits 0-15 (a x8 part compares A0-A14).
constexpr uint32_t kByteModeUnlock1 = 0xAAAA;
constexpr uint32_t kByteModeUnlock2 = 0x5555;
constexpr uint32_t kByteModeUnlockMask = 0xFFFF;

constexpr uint8_t kCmdReset = 0xF0;
constexpr uint8_t kCmdAutoselect = 0x90;
constexpr uint8_t kCmdProgram = 0xA0;
constexpr uint8_t kCmdErase = 0x80;
constexpr uint8_t kCmdChipErase = 0x10;
constexpr uint8_t kCmdSectorErase = 0x30;
constexpr uint8_t kCmdBlockErase = 0x50;

// Autoselect data: the part's own ID reads are decoded on A0-A8.
constexpr uint32_t kIdReadMask = 0x1FF;
constexpr uint8_t kProtected = 0x01;
constexpr uint8_t kUnprotected = 0x00;

}  // namespace

JedecChip::JedecChip(const PartSpec& part, Machine& machine, const Faults& faults)
    : ParallelChip(part, machine, faults),
      unlock1_(part.Has(quirk::kByteModeX16) ? kByteModeUnlock1 : kUnlock1),
      unlock2_(part.Has(quirk::kByteModeX16) ? kByteModeUnlock2 : kUnlock2),
      unlockMask_(part.Has(quirk::kByteModeX16) ? kByteModeUnlockMask : kUnlockMask),
      bootBlockLocked_(part.Has(quirk::kProtectionBit) && faults.bootLock != BootLock::kNone) {}

uint8_t JedecChip::Read(uint32_t address, uint64_t /*nowNs*/) {
  address = Wrap(address);
  if (Busy()) {
    if (staleReadPending_) {
      staleReadPending_ = false;
      return array_[address];
    }
    return BusyStatus();
  }
  return idMode_ ? AutoselectRead(address) : array_[address];
}

void JedecChip::Write(uint32_t address, uint8_t data, uint64_t nowNs) {
  if (part_.Has(quirk::kProgrammerOnly)) return;
  address = Wrap(address);
  if (HoldsFailure()) {
    // Every cycle but the reset command is ignored.
    if (data == kCmdReset) {
      TookCommand(address, data);
      EndHeldFailure();
      ReturnToRead();
    }
    return;
  }
  if (Busy()) {
    machine_.AddViolation(ViolationKind::kWriteCycleWhileChipBusy,
                          "flash write cycle while the chip is programming or erasing");
    return;
  }
  if (step_ == Step::kProgramData) {
    step_ = Step::kReady;
    Program(address, data, nowNs);
    return;
  }
  if (data == kCmdReset) {
    TookCommand(address, data);
    ReturnToRead();
    return;
  }
  switch (step_) {
    case Step::kReady:
    case Step::kErasePrefix:
      if (AtU1(address) && data == kUnlockData1) {
        step_ = step_ == Step::kReady ? Step::kUnlocked1 : Step::kEraseUnlocked1;
      } else {
        ReturnToRead();
      }
      break;
    case Step::kUnlocked1:
    case Step::kEraseUnlocked1:
      if (AtU2(address) && data == kUnlockData2) {
        step_ = step_ == Step::kUnlocked1 ? Step::kUnlocked2 : Step::kEraseUnlocked2;
      } else {
        ReturnToRead();
      }
      break;
    case Step::kUnlocked2: CommandCycle(address, data); break;
    case Step::kEraseUnlocked2: EraseCycle(address, data, nowNs); break;
    case Step::kProgramData: break;
  }
}

void JedecChip::CommandCycle(uint32_t address, uint8_t data) {
  if (!AtU1(address)) {
    ReturnToRead();
    return;
  }
  switch (data) {
    case kCmdAutoselect:
      idMode_ = true;
      step_ = Step::kReady;
      break;
    case kCmdProgram: step_ = Step::kProgramData; break;
    case kCmdErase: step_ = Step::kErasePrefix; break;
    default: ReturnToRead(); return;
  }
  TookCommand(address, data);
}

void JedecChip::EraseCycle(uint32_t address, uint8_t data, uint64_t nowNs) {
  step_ = Step::kReady;
  idMode_ = false;
  if (data == kCmdChipErase && AtU1(address)) {
    TookCommand(address, data);
    Erase(0, part_.size, Us(timing_.chipEraseUs), nowNs);
    return;
  }
  // An erase code the part does not have ends the command: back to read.
  const EraseCommand* command = data == kCmdSectorErase ? part_.EraseBy(EraseKind::kSector30)
                                : data == kCmdBlockErase ? part_.EraseBy(EraseKind::kBlock50)
                                                         : nullptr;
  if (command == nullptr) return;
  TookCommand(address, data);
  uint32_t first = 0;
  uint32_t length = 0;
  BlockOf(command->blocks, address, first, length);
  Erase(first, length, Us(timing_.sectorEraseUs), nowNs);
}

void JedecChip::Program(uint32_t address, uint8_t data, uint64_t nowNs) {
  idMode_ = false;
  if (!HostMayAlter("byte program") || Locked(address)) return;
  // A 1 over a 0 is beyond a program: the AMD-style parts fail it.
  const bool raisesBits = (array_[address] & data) != data;
  const bool fails = !cells_.ProgramAttemptSucceeds(address) ||
                     (raisesBits && part_.Has(quirk::kDq5OnFailure));
  StartOperation(Operation::kProgram, address, 1, &data, nowNs,
                 Us(timing_.byteProgramUs), fails);
  staleReadPending_ = part_.Has(quirk::kStaleFirstRead);
}

void JedecChip::Erase(uint32_t first, uint32_t length, uint64_t durationNs, uint64_t nowNs) {
  if (!HostMayAlter("erase")) return;
  const bool fails = !cells_.EraseAttemptSucceeds(first, length);
  StartOperation(Operation::kErase, first, length, nullptr, nowNs, durationNs, fails);
  staleReadPending_ = part_.Has(quirk::kStaleFirstRead);
}

void JedecChip::ReturnToRead() {
  step_ = Step::kReady;
  idMode_ = false;
}

// The boot block that reports its protection is the top one.
bool JedecChip::Locked(uint32_t address) const {
  return bootBlockLocked_ && address >= part_.size - kBootBlockSize;
}

// The ID mode decodes the low address lines: the part's own ID reads
// (continuation codes, confirmation bytes) first, then manufacturer, device,
// boot block protection; a byte-mode x16 part shows the words' low bytes at
// even addresses and their high bytes at odd ones. The look-alike of a part
// shows only the plain pair.
uint8_t JedecChip::AutoselectRead(uint32_t address) const {
  if (!faults_.efstLookalike) {
    for (const IdRead& read : part_.idReads) {
      if ((address & kIdReadMask) == read.address) return read.value;
    }
  }
  uint32_t word = address & 3;
  if (part_.Has(quirk::kByteModeX16)) {
    if (address & 1) return kIdFiller;
    word = (address >> 1) & 3;
  }
  switch (word) {
    case 0: return part_.manufacturer;
    case 1: return part_.device;
    case 2:
      if (part_.Has(quirk::kProtectionBit)) return bootBlockLocked_ ? kProtected : kUnprotected;
      return kIdFiller;
    default: return kIdFiller;
  }
}

}  // namespace sim
