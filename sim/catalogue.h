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

// A run of equal erase blocks.
struct SectorRun {
  uint32_t size;   // bytes per block
  uint32_t count;
};

// The erase commands a part can have.
enum class EraseKind : uint8_t {
  kChip,       // the whole chip: 0x80 then 0x10 (JEDEC and page-write parts), 0x30 0x30 (ICE28LF010)
  kSector30,   // 0x80, then 0x30 at an address of the block
  kBlock50,    // 0x80, then 0x50 at an address of the block
  kSerial08,   // the serial engine's command 0x08
  kIceSector,  // ICE28LF010: 0x20, then 0xD0 at an address of the sector
};

// One erase command of a part and the blocks it erases, from address 0 up.
struct EraseCommand {
  EraseKind kind;
  std::vector<SectorRun> blocks;
};

// An ID-mode read that differs from the plain pair (manufacturer code at 0,
// device code at 1): continuation codes, confirmation bytes.
struct IdRead {
  uint32_t address;  // compared on A0-A8
  uint8_t value;
};

// Datasheet times of a part, in microseconds (0 where the part has no such
// operation).
struct PartTiming {
  uint32_t byteProgramUs;  // one embedded byte program
  uint32_t pageWriteUs;    // one page write cycle (page-write and serial parts)
  // Page-write parts: the byte-load cycle time, the longest a load may
  // follow the one before, from that write's release of WE# to the next
  // write's fall (the protection command's cycles are loads too).
  uint32_t byteLoadUs;
  uint32_t sectorEraseUs;
  uint32_t chipEraseUs;
  uint32_t blockReadUs;    // serial parts: 2,048 bytes into the transfer buffer
  // Page-write parts: how long after the last write's release the part
  // closes the load and writes the page (the datasheet's byte-load time-out;
  // 0 where it gives none: then at byteLoadUs).
  uint32_t byteLoadTimeoutUs;

  uint32_t LoadClosesUs() const { return byteLoadTimeoutUs != 0 ? byteLoadTimeoutUs : byteLoadUs; }
};

// Behaviour that sets a part apart from the rest of its family.
namespace quirk {
enum : uint16_t {
  kByteModeX16 = 1 << 0,       // x16 part in byte mode: unlock at 0xAAAA/0x5555, device ID at 2
  kStaleFirstRead = 1 << 1,    // first read after a program or erase command returns the array
  kBusReadiness = 1 << 2,      // the drive's bus needs a status read after each low address byte
  kProtectionBit = 1 << 3,     // reports its boot block's protection at ID address 2
  kBootBlockLockout = 1 << 4,  // two lockable boot blocks with lockout bytes in ID mode
  kPowerUpProtected = 1 << 5,  // serial part: block protection set at power-up
  // AMD-style embedded algorithms: a program or erase that fails (a 1
  // programmed over a 0 included) shows DQ5 with DQ6 still toggling, and
  // the part takes nothing but the reset command until it gets one.
  kDq5OnFailure = 1 << 6,
  // Erased and programmed only in an external programmer with 12 V (the
  // SST27SF MTP parts): in the drive it takes no command cycle at all.
  kProgrammerOnly = 1 << 7,
};
}  // namespace quirk

// One catalogued part. The first five fields are what the cross-check with the
// program's table compares; the rest is the model's own description.
struct PartSpec {
  const char* name;       // as the program's table prints it
  uint8_t manufacturer;   // the manufacturer code (serial parts: 0x00)
  uint8_t device;         // device ID (serial parts: the drive's code 0x01 / 0x02)
  uint32_t size;          // bytes
  Family family;
  std::vector<EraseCommand> erase;  // every erase command the part has
  std::vector<IdRead> idReads;      // ID-mode reads besides the plain pair
  uint32_t pageSize;                // page-write and serial parts: bytes per page
  PartTiming timing;                // typical times
  PartTiming maximum;               // the datasheet's maxima (the worst-timing fault)
  uint16_t quirks;                  // quirk:: flags
  // The blocks of the part's finest erase command (its pages on a
  // page-write part, which has only the chip erase): taken from erase.
  std::vector<SectorRun> sectors;

  bool Has(uint16_t flag) const { return (quirks & flag) != 0; }
  // The times the part takes: typical, or its datasheet maxima.
  const PartTiming& Times(bool worst) const { return worst ? maximum : timing; }
  // The part's erase command of that kind; nullptr when it has none.
  const EraseCommand* EraseBy(EraseKind kind) const;
};

// The block of a layout that holds address: its first address and length
// (the whole of a layout that ends below address).
void BlockOf(const std::vector<SectorRun>& blocks, uint32_t address, uint32_t& first,
             uint32_t& length);

const std::vector<PartSpec>& Catalogue();
// A part by its handle: the name the program prints ("ICE28LF010" for the
// ICE part), the name and its IDs as "NAME@MM:DD" (which a name that two
// parts share needs), or the IDs alone as "MM:DD" (hex; the first part
// with them).
// nullptr when no part, or more than one, answers to it.
const PartSpec* FindPart(const std::string& handle);
// Every part that bears this name.
std::vector<const PartSpec*> PartsNamed(const std::string& name);
// The handle that names the part alone: its name, or "NAME@MM:DD".
std::string ChipHandle(const PartSpec& part);
// The catalogue for users and tools: one JSON object a line, each part's
// handle, printed name, IDs, ID reads, size, family, page size, erase
// commands with their blocks in address order, typical and maximum times.
std::string PartListing();

}  // namespace sim
