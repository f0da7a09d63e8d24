// The cell faults at work: whether a program or erase attempt succeeds (a
// weak byte or a failing sector uses up one failure a try, a dead byte never
// takes), and the disturbed bytes that later programs put back to 0xFF.

#include "sim/chips/cell_faults.h"

namespace sim {

CellFaults::CellFaults(const Faults& faults)
    : weakBytes_(faults.weakBytes), deadBytes_(faults.deadBytes), eraseFails_(faults.eraseFails) {
  for (const auto& [address, disturb] : faults.disturbs) disturbs_[address].disturb = disturb;
}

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

void CellFaults::AfterProgram(uint32_t first, uint32_t length, std::vector<uint8_t>& array) {
  constexpr uint8_t kErased = 0xFF;
  for (auto& [address, state] : disturbs_) {
    if (address - first < length) {
      if (!state.hit || state.disturb.always) state.left = state.disturb.after;
    } else if (state.left > 0 && --state.left == 0 && address < array.size()) {
      array[address] = kErased;
      state.hit = true;
    }
  }
}

}  // namespace sim
