// The flash faults that hit cells: bytes that fail to program a number of
// times or never, sectors that fail to erase a number of times. Each attempt
// that fails uses up one failure.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "sim/faults.h"

namespace sim {

class CellFaults {
 public:
  explicit CellFaults(const Faults& faults)
      : weakBytes_(faults.weakBytes), deadBytes_(faults.deadBytes), eraseFails_(faults.eraseFails) {}

  bool ProgramAttemptSucceeds(uint32_t address);
  // An erase of [first, first + length) fails when it holds a failing address.
  bool EraseAttemptSucceeds(uint32_t first, uint32_t length);

 private:
  std::map<uint32_t, int> weakBytes_;
  std::set<uint32_t> deadBytes_;
  std::map<uint32_t, int> eraseFails_;
};

}  // namespace sim
