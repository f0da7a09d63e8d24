// The flash faults that hit cells: bytes that fail to program a number of
// times or never, sectors that fail to erase a number of times (each attempt
// that fails uses up one failure), and bytes that later program operations
// disturb back to 0xFF.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "sim/faults.h"

namespace sim {

class CellFaults {
 public:
  explicit CellFaults(const Faults& faults);

  bool ProgramAttemptSucceeds(uint32_t address);
  // An erase of [first, first + length) fails when it holds a failing address.
  bool EraseAttemptSucceeds(uint32_t first, uint32_t length);
  // After every completed program operation on [first, first + length):
  // arms the disturbs of the bytes it programmed, counts down the others
  // and erases the byte of each that runs out.
  void AfterProgram(uint32_t first, uint32_t length, std::vector<uint8_t>& array);

 private:
  struct DisturbState {
    Disturb disturb;
    int left = 0;  // program operations still to come before it hits; 0: not armed
    bool hit = false;
  };

  std::map<uint32_t, int> weakBytes_;
  std::set<uint32_t> deadBytes_;
  std::map<uint32_t, int> eraseFails_;
  std::map<uint32_t, DisturbState> disturbs_;
};

}  // namespace sim
