// Erase of byte-program chips before a write.
#pragma once

#include <cstdint>

uint8_t EraseFlash();
// The chips that are always erased whole (by the current record's IDs).
bool ChipAlwaysErasedWhole();
// The erase clears the whole chip: the files cover it, multi-bank mode, or a
// chip that is always erased whole.
bool EraseWholeChosen();
// Rewrites the progress figure in place ("\b\b\b%02d%%"): the bytes from
// dwStartAddr to dwAddr as a percentage of the bFileCount banks.
void PrintProgress(uint32_t dwAddr);
