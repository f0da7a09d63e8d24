// The virtual drive's chip catalogue: every part it can carry, with its IDs,
// size, layout, family, timings and quirks. Written from the parts'
// datasheets, independently of the program's chip table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Family : uint8_t {
  kJedecByte,   // byte program after the JEDEC unlock
  kPageWrite,   // software-protected page write
  kSerial,      // SPI part behind the drive's serial engine
  kIce28,       // the ICE28LF010
};

// One catalogued part. The first five fields are what the cross-check with the
// program's table compares; the rest is the model's own description.
struct PartSpec {
  const char* name;       // as the program's table prints it
  uint8_t manufacturer;   // ID at address 0 (serial parts: 0x00)
  uint8_t device;         // device ID (serial parts: the drive's code 0x01 / 0x02)
  uint32_t size;          // bytes
  Family family;
  // ... layout, timings and quirks follow (the model's own fields)
};

const std::vector<PartSpec>& Catalogue();
// By the name the program prints (first of two records sharing a name),
// "ICE28LF010", or the IDs as "MM:DD" (hex); nullptr when unknown.
const PartSpec* FindPart(const std::string& nameOrIds);

}  // namespace sim
