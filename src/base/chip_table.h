// The table of supported flash chips: one record per chip, holding all that
// the program knows of the part.
#pragma once

#include <cstdint>

#include "base/run_state.h"

// A run of equal erase blocks.
struct ERASE_RUN {
  uint32_t dwSize;  // bytes per block
  uint16_t wCount;
};

constexpr int kMaxEraseRuns = 5;  // boot-block layouts have five runs

// The block erase the program sends a part.
enum class BlockErase : uint8_t {
  kNone,      // none: a part only erased whole, or one that the program never
              // erases (page-write parts erase each page as they write it)
  kSector30,  // the sector erase confirmed with 0x30
  kBlock50,   // the block erase confirmed with 0x50
  kSerial,    // the serial engine's sector erase
};

// The physical erase blocks of a part, from its datasheet: which erase
// command the program sends, and which blocks of the part that command
// erases, from address 0 up (page-write parts: the page); runs after the
// last are empty.
struct ERASE_LAYOUT {
  BlockErase eBlockErase;
  ERASE_RUN Runs[kMaxEraseRuns];
};

// One chip: what identification finds and prints, and everything about the
// part that the later steps choose by (its quirks, its erase blocks, its
// page loads' timing).
struct FLASH_INFO {
  uint8_t ManuId;
  uint8_t bDevId;
  uint16_t wMethod;
  uint32_t dwSize;
  uint32_t dwBlockSize;
  char szName[40];
  uint16_t wFeatures;  // the part's quirks, kChip... bits
  ERASE_LAYOUT Erase;
  // A page-write part's byte-load cycle time: the longest one load of a
  // page may follow the one before (from one write's release to the next
  // write's start), its datasheet figure; 0 on the other parts.
  uint16_t wLoadCycleUs;
};

// Chip and bank sizes in KB, as the console and the table give them.
constexpr uint32_t kBytesPerKb = 1024;

// Programming methods.
constexpr uint16_t kMethodPageWrite = 0;
constexpr uint16_t kMethodByteProgram = 1;
constexpr uint16_t kMethodSerial = 2;

// The block length of a read: 2,048 for a serial chip, 256 otherwise.
constexpr uint32_t kParallelReadLen = 256;
constexpr uint32_t kSerialReadLen = 2048;
inline uint32_t ReadBlockLen() {
  return wMethod == kMethodSerial ? kSerialReadLen : kParallelReadLen;
}

// Manufacturer IDs, each named once.
constexpr uint8_t kManuSerial = 0x00;  // the serial parts (no JEDEC ID: taken by position)
constexpr uint8_t kManuAmd = 0x01;
constexpr uint8_t kManuFujitsu = 0x04;
constexpr uint8_t kManuEon = 0x1C;
constexpr uint8_t kManuAtmel = 0x1F;
constexpr uint8_t kManuSt = 0x20;
constexpr uint8_t kManuAmic = 0x37;
constexpr uint8_t kManuMosel = 0x40;
constexpr uint8_t kManuImt = 0x7F;  // also the JEDEC continuation code
constexpr uint8_t kManuEfst = 0x8C;
constexpr uint8_t kManuPmc = 0x9D;
constexpr uint8_t kManuHynix = 0xAD;
constexpr uint8_t kManuSst = 0xBF;
constexpr uint8_t kManuMxic = 0xC2;
constexpr uint8_t kManuWinbond = 0xDA;
constexpr uint8_t kManuNone = 0xFF;  // the catch-all record

// Device IDs, each named once, under their manufacturer.
// the serial parts
constexpr uint8_t kDevSST25VF040 = 0x01;
constexpr uint8_t kDevM25P40V6 = 0x02;
// AMD
constexpr uint8_t kDevAM29LV008BT = 0x3E;
constexpr uint8_t kDevAM29LV008BB = 0x37;
constexpr uint8_t kDevAM29F002BB = 0x34;
constexpr uint8_t kDevAM29LV010 = 0x6E;
constexpr uint8_t kDevAM29F010 = 0x20;
constexpr uint8_t kDevAM29LV001BT = 0xED;
constexpr uint8_t kDevAM29LV001BB = 0x6D;
// Fujitsu
constexpr uint8_t kDevMBM29LV800BA = 0x5B;
// EON
constexpr uint8_t kDevEN29F040 = 0x04;
constexpr uint8_t kDevEN29F002NT = 0x92;
constexpr uint8_t kDevEN29F002NB = 0x97;
// Atmel
constexpr uint8_t kDevAT49F040 = 0x13;
constexpr uint8_t kDevAT49BV_LV040T = 0x12;
constexpr uint8_t kDevAT49F002N = 0x07;
constexpr uint8_t kDevAT49F002NT = 0x08;
constexpr uint8_t kDevAT29C010A = 0xD5;
constexpr uint8_t kDevAT49F001N = 0x05;
constexpr uint8_t kDevAT49F001NT = 0x04;
constexpr uint8_t kDevAT49F512 = 0x03;
constexpr uint8_t kDevAT29C512 = 0x5D;
constexpr uint8_t kDevAT29LV512 = 0x3D;
// ST
constexpr uint8_t kDevM29W400BB = 0xEF;
constexpr uint8_t kDevM29F010B = 0x20;
// AMIC
constexpr uint8_t kDevA29L004T = 0x34;
constexpr uint8_t kDevA29L004U = 0xB5;
constexpr uint8_t kDevAM29040A = 0x86;
constexpr uint8_t kDevA29002L = 0x8C;
constexpr uint8_t kDevA29002U = 0x0D;
constexpr uint8_t kDevA29001_290011 = 0xA1;
constexpr uint8_t kDevA29001_290011U = 0x4C;
// Mosel
constexpr uint8_t kDevV29C51002T = 0x02;
constexpr uint8_t kDevV29C51002B = 0xA2;
constexpr uint8_t kDevV29C51001T = 0x01;
constexpr uint8_t kDevV29C51001B = 0xA1;
// IMT
constexpr uint8_t kDevIM29F004B = 0xAE;
constexpr uint8_t kDevIM29F004T = 0xAF;
constexpr uint8_t kDevIM29002T = 0xA1;
constexpr uint8_t kDevIM29002B = 0xA2;
constexpr uint8_t kDevIM29001T = 0xA0;
constexpr uint8_t kDevIM29001B = 0xA3;
// EFST
constexpr uint8_t kDevF49L040A = 0x4F;
constexpr uint8_t kDevF49B002UA = 0x00;
// PMC
constexpr uint8_t kDevPM39LV040 = 0x3E;
constexpr uint8_t kDevPM29F002T = 0x1D;
constexpr uint8_t kDevPM39LV010R = 0x1C;
// Hynix
constexpr uint8_t kDevHY29F040 = 0xA4;
constexpr uint8_t kDevHY29F002T = 0xB0;
// SST
constexpr uint8_t kDevSST39LF_VF080 = 0xD8;
constexpr uint8_t kDevSST39LV_VF040 = 0xD7;
constexpr uint8_t kDevSST39SF040 = 0xB7;
constexpr uint8_t kDevSST39VF040 = 0x87;
constexpr uint8_t kDevSST39SF020 = 0xB6;
constexpr uint8_t kDevSST39VF020 = 0xD6;
constexpr uint8_t kDevSST27SF010 = 0x01;
constexpr uint8_t kDevSST29EE010 = 0x07;
constexpr uint8_t kDevSST39VF010 = 0xD5;
constexpr uint8_t kDevSST39SF010 = 0xB5;
constexpr uint8_t kDevSST29EE512 = 0x5D;
constexpr uint8_t kDevSST39SF512 = 0xB4;
constexpr uint8_t kDevSST39VF512 = 0xD4;
// MXIC
constexpr uint8_t kDevMX29LV081 = 0x38;
constexpr uint8_t kDevMX29LV008T = 0x3E;
constexpr uint8_t kDevMX29LV008B = 0x37;
constexpr uint8_t kDevMX29LV004B = 0xB6;
constexpr uint8_t kDevMX29LV004T = 0xB5;
constexpr uint8_t kDevMX29LV040 = 0x4F;
constexpr uint8_t kDevMX29F040 = 0xA4;
constexpr uint8_t kDevMX29F004B = 0x46;
constexpr uint8_t kDevMX29LV400T = 0xB9;
constexpr uint8_t kDevMX29LV400B = 0xBA;
constexpr uint8_t kDevMX29F002T = 0xB0;
constexpr uint8_t kDevMX29F002B = 0x34;
constexpr uint8_t kDevMX29F001T = 0x18;
constexpr uint8_t kDevMX29F001B = 0x19;
constexpr uint8_t kDevMX29F512T = 0x17;
// Winbond
constexpr uint8_t kDevW29C040 = 0x46;
constexpr uint8_t kDevW49F002U = 0x0B;
constexpr uint8_t kDevW29C020CP = 0x45;
constexpr uint8_t kDevW39L020 = 0xB5;
constexpr uint8_t kDevW29C011A = 0xC1;
constexpr uint8_t kDevW29EE011P = 0x06;
constexpr uint8_t kDevW39F010 = 0xA1;
constexpr uint8_t kDevW29C512A_W29EE512 = 0xC8;
// the catch-all record
constexpr uint8_t kDevNone = 0xFF;

// Quirks, as bits of a record's wFeatures.
constexpr uint16_t kChipErasedWhole = 1u << 0;        // erased as a whole chip, whatever the range
constexpr uint16_t kChipEraseSpinner = 1u << 1;       // a chip erase on the alternate addresses polls DQ7, with a spinner
constexpr uint16_t kChipAwaitsBusReady = 1u << 2;     // the drive's ready status is awaited before every strobe
constexpr uint16_t kChipReadsBusStatus = 1u << 3;     // the bus is held until its status is read after a byte's address
constexpr uint16_t kChipStaleToggleRead = 1u << 4;    // the first toggle read after a command shows array data
constexpr uint16_t kChipStaleProgramRead = 1u << 5;   // the first read after a byte's program command is stale
constexpr uint16_t kChipFlipsAddressHigh = 1u << 6;   // cylinder-high flipped and back before a read-back
constexpr uint16_t kChipConfirmedByEcho = 1u << 7;    // identified only if it echoes the continuation code
constexpr uint16_t kChipReportsProtection = 1u << 8;  // the low boot block reports its protection in bit 0
constexpr uint16_t kChipBootLockouts = 1u << 9;       // the check reads and reports its boot-block lockouts
constexpr uint16_t kChipFailsWithDq5 = 1u << 10;      // DQ5 (exceeded timing limits) tells a failed erase
constexpr uint16_t kChipSerialUnprotect = 1u << 11;   // each block's erase is preceded by the unprotect command
constexpr uint16_t kChipAllFeatures = (1u << 12) - 1;

constexpr int kFlashTableLen = 87;
constexpr uint8_t kSstSerialIdx = 0;
constexpr uint8_t kStSerialIdx = 1;
constexpr uint8_t kUnknownFlashIdx = 86;
constexpr uint32_t kSrUnknownSize = 0x20000;  // the Unknown record's size in an SR run

// Constant for the whole run but for the Unknown record's size in SR.
extern FLASH_INFO FlashTable[kFlashTableLen];

inline const FLASH_INFO& CurrentChip() { return FlashTable[bFlashIdx]; }
inline bool ChipHas(uint8_t bIdx, uint16_t wFeature) { return (FlashTable[bIdx].wFeatures & wFeature) != 0; }
inline bool CurrentChipHas(uint16_t wFeature) { return ChipHas(bFlashIdx, wFeature); }
