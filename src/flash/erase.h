// Erase of byte-program chips before a write.
#pragma once

#include <cstdint>

uint8_t EraseFlash();
// The chips that are always erased whole (by the current record's IDs).
bool ChipAlwaysErasedWhole();
