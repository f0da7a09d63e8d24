// What every flash part of the model holds, parallel or serial: its
// catalogue record, the machine it answers to, the faults it runs with, its
// timing, the faults of its cells and the array itself, erased when it is
// made.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/catalogue.h"
#include "sim/chips/cell_faults.h"
#include "sim/faults.h"

namespace sim {

class Machine;

class FlashPart {
 protected:
  static constexpr uint8_t kErased = 0xFF;

  FlashPart(const PartSpec& part, Machine& machine, const Faults& faults)
      : part_(part), machine_(machine), faults_(faults), timing_(part.Times(faults.worstTiming)),
        cells_(faults), array_(part.size, kErased) {}

  const PartSpec& part_;
  Machine& machine_;
  const Faults faults_;
  const PartTiming& timing_;  // typical, or the maxima with the worst-timing fault
  CellFaults cells_;
  std::vector<uint8_t> array_;
};

}  // namespace sim
