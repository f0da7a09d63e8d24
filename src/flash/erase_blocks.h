// The physical erase blocks of every record of the chip table: which erase
// command the program sends to a part, and which blocks of the part that
// command erases, from the parts' datasheets. Kept index for index beside
// FlashTable.
#pragma once

#include <cstdint>

#include "base/chip_table.h"

// A run of equal erase blocks.
struct ERASE_RUN {
  uint32_t dwSize;  // bytes per block
  uint16_t wCount;
};

constexpr int kMaxEraseRuns = 5;  // boot-block layouts have five runs

// No erase command of that kind.
constexpr uint8_t kNoEraseCode = 0x00;

struct ERASE_LAYOUT {
  uint8_t ManuId;       // the record's IDs, as in FlashTable
  uint8_t bDevId;
  // The block erase the program sends: the sector-erase confirm code (0x30
  // or 0x50) of a byte-program part, the serial engine's sector erase (0x08)
  // of a serial part; kNoEraseCode for a part that is only erased whole, or
  // that the program never erases (page-write parts erase each page as they
  // write it).
  uint8_t bBlockCode;
  // What that command erases, from address 0 up (page-write parts: the
  // page); runs after the last are empty.
  ERASE_RUN Runs[kMaxEraseRuns];
};

extern const ERASE_LAYOUT EraseLayouts[kFlashTableLen];

inline const ERASE_LAYOUT& CurrentLayout() { return EraseLayouts[bFlashIdx]; }

// A run of flash addresses [dwFrom, dwTo).
struct FLASH_SPAN {
  uint32_t dwFrom;
  uint32_t dwTo;
};

// The bytes of dwSpans spans.
uint32_t SpansLen(const FLASH_SPAN* pSpans, uint32_t dwSpans);

// The current part's erase block that holds dwAddr: its start and length.
// False when the part has no block erase or dwAddr lies past its blocks.
bool FindEraseBlock(uint32_t dwAddr, FLASH_SPAN& block);
