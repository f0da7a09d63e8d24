#include "sim/chips/cell_faults.h"

namespace sim {

bool CellFaults::ProgramAttemptSucceeds(uint32_t address) {
  if (deadBytes_.count(address) != 0) return false;
  auto weak = weakBytes_.find(address);
  if (weak == weakBytes_.end() || weak->second <= 0) return true;
  --weak->second;
  return false;
}

bool CellFaults::EraseAttemptSucceeds(uint32_t first, uint32_t length) {
  bool succeeds = true;
  for (auto& [address, failures] : eraseFails_) {
    if (address < first || address - first >= length || failures <= 0) continue;
    --failures;
    succeeds = false;
  }
  return succeeds;
}

}  // namespace sim
