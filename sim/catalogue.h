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

// A run of equal physical sectors.
struct SectorRun {
  uint32_t size;   // bytes per sector
  uint32_t count;
};

// Typical datasheet times of a part, in microseconds (0 where the part has no
// such operation).
struct PartTiming {
  uint32_t byteProgramUs;  // one embedded byte program
  uint32_t pageWriteUs;    // one page write cycle (page-write and serial parts)
  uint32_t byteLoadUs;     // page-write parts: longest gap between two loads of a page
  uint32_t sectorEraseUs;
  uint32_t chipEraseUs;
  uint32_t blockReadUs;    // serial parts: 2,048 bytes into the transfer buffer
};

// Behaviour that sets a part apart from the rest of its family.
namespace quirk {
enum : uint16_t {
  kByteModeX16 = 1 << 0,       // x16 part in byte mode: unlock at 0xAAAA/0x5555, device ID at 2
  kSectorCode50 = 1 << 1,      // sector erase confirmed by 0x50 (0x30 is not a command)
  kNoSectorErase = 1 << 2,     // erased whole only
  kStaleFirstRead = 1 << 3,    // first read after a program or erase command returns the array
  kBusReadiness = 1 << 4,      // the drive's bus needs a status read after each low address byte
  kContinuationId = 1 << 5,    // manufacturer code in a continuation bank: 0x7F at 0 and 1, codes at 0x100/0x101
  kEfstConfirmation = 1 << 6,  // 0x7F at 4, 8 and 12 in ID mode
  kProtectionBit = 1 << 7,     // reports its boot block's protection at ID address 2
  kBootBlockLockout = 1 << 8,  // two lockable boot blocks with lockout bytes in ID mode
  kPowerUpProtected = 1 << 9,  // serial part: block protection set at power-up
};
}  // namespace quirk

// One catalogued part. The first five fields are what the cross-check with the
// program's table compares; the rest is the model's own description.
struct PartSpec {
  const char* name;       // as the program's table prints it
  uint8_t manufacturer;   // ID at address 0 (serial parts: 0x00)
  uint8_t device;         // device ID (serial parts: the drive's code 0x01 / 0x02)
  uint32_t size;          // bytes
  Family family;
  std::vector<SectorRun> sectors;  // physical sectors from address 0 upwards
  uint32_t pageSize;               // page-write and serial parts: bytes per page
  PartTiming timing;
  uint16_t quirks;                 // quirk:: flags

  bool Has(uint16_t flag) const { return (quirks & flag) != 0; }
};

const std::vector<PartSpec>& Catalogue();
// By the name the program prints (first of two records sharing a name),
// "ICE28LF010", or the IDs as "MM:DD" (hex); nullptr when unknown.
const PartSpec* FindPart(const std::string& nameOrIds);

}  // namespace sim
