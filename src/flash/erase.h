// Erase of byte-program chips before a write.
#pragma once

#include <cstdint>

#include "flash/erase_blocks.h"

// The chips that are always erased whole (the current record's
// kChipErasedWhole feature).
bool ChipAlwaysErasedWhole();

// Erases the spans with the part's block erase, one erase command a block of
// the part's own (the next one starts where it ends), on one progress line
// (with no span, only the line).
uint8_t EraseFlashSpans(const FLASH_SPAN* pSpans, uint32_t dwSpans);
// Erases the whole chip, with its progress line.
uint8_t EraseFlashWhole();
