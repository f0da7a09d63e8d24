// Reproducible pseudo-random bytes for flash contents and images, shared by
// the tests and the bench: the same seed gives the same bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

// The generator's state for a seed of 0, which would give only zeros.
constexpr uint32_t kZeroSeedState = 0x9E3779B9u;

// length bytes of a xorshift generator started from seed.
inline std::vector<uint8_t> PseudoRandom(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint32_t x = seed ? seed : kZeroSeedState;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

}  // namespace kvtest
