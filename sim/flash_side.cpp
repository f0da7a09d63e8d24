// The flash side made for a part: the serial engine, or the parallel bus with
// the chip of the part's family; and the check of firmware-owned flash.

#include "sim/flash_side.h"

#include <string>

#include "sim/catalogue.h"
#include "sim/chips/parallel_flash_side.h"
#include "sim/chips/ice28_chip.h"
#include "sim/chips/jedec_chip.h"
#include "sim/chips/page_write_chip.h"
#include "sim/chips/serial_flash_side.h"
#include "sim/machine.h"

namespace sim {
namespace {

std::unique_ptr<ParallelChip> MakeChip(const PartSpec& part, Machine& machine, const Faults& faults) {
  switch (part.family) {
    case Family::kPageWrite: return std::make_unique<PageWriteChip>(part, machine, faults);
    case Family::kIce28: return std::make_unique<Ice28Chip>(part, machine, faults);
    default: return std::make_unique<JedecChip>(part, machine, faults);
  }
}

}  // namespace

bool HostMayAlter(Machine& machine, bool hostOwnsFlash, const char* what) {
  if (hostOwnsFlash) return true;
  machine.AddViolation(ViolationKind::kAlterWhileFirmwareOwns,
                       std::string(what) + " started while the drive's firmware owns the flash");
  return false;
}

std::unique_ptr<FlashSide> MakeFlashSide(const PartSpec& part, Machine& machine,
                                         const Faults& faults) {
  if (part.family == Family::kSerial) {
    return std::make_unique<SerialFlashSide>(part, machine, faults);
  }
  return std::make_unique<ParallelFlashSide>(part, machine, faults,
                                             MakeChip(part, machine, faults));
}

}  // namespace sim
