// Erase of byte-program chips before a write.
#pragma once

#include <cstdint>

#include "flash/erase_blocks.h"

// The erase of the banks that the listed files take from dwStartAddr: the
// whole chip, or sector by sector with the record's stride; for parts that
// are not erased here only the progress line.
uint8_t EraseFlash();
// The chips that are always erased whole (by the current record's IDs).
bool ChipAlwaysErasedWhole();
// The erase clears the whole chip: the files cover it, multi-bank mode, or a
// chip that is always erased whole.
bool EraseWholeChosen();

// How a sector erase steps through a span: by the record's stride, or by
// the part's own erase blocks (each erase command then clears one whole
// block, and the next one starts where it ends).
enum class EraseStep : uint8_t { kStride, kRealBlocks };
// Erases the spans with the part's block erase, on one progress line (with
// no span, only the line).
uint8_t EraseFlashSpans(const FLASH_SPAN* pSpans, uint32_t dwSpans, EraseStep step);
// Erases the whole chip, with its progress line.
uint8_t EraseFlashWhole();
