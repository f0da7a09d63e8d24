// The current part's erase blocks, from its chip record: the spans of flash
// addresses an erase works on, and the block that holds an address.
#pragma once

#include <cstdint>

#include "base/chip_table.h"

inline const ERASE_LAYOUT& CurrentLayout() { return CurrentChip().Erase; }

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
