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

  // The pseudo-random bytes of a power cut's mixes (splitmix64).
  static uint8_t NextCutByte(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint8_t>((z ^ (z >> 31)) >> 56);
  }
  // What a cell holds when power goes while it changes from old to target:
  // each bit that would change keeps its old value or takes the new one.
  static uint8_t HalfChanged(uint8_t old, uint8_t target, uint64_t& state) {
    const uint8_t taken = NextCutByte(state);
    return static_cast<uint8_t>((old & ~taken) | (target & taken));
  }

  // What a cell of a block being erased holds when power goes: its old
  // byte or already the erased one.
  static uint8_t HalfErased(uint8_t old, uint64_t& state) { return (NextCutByte(state) & 1) ? kErased : old; }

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
