// The 64 KB image window (two 32 KB buffers) and the loading of an input
// file's binary or Intel HEX content into it, a chunk at a time.
#pragma once

#include <cstdint>

#include "base/run_state.h"

constexpr uint32_t kImageBufLen = 0x8000;
constexpr uint32_t kWindowLen = 0x10000;
constexpr uint8_t kWindowSlots = 2;   // slots 0 and 1 make the 64 KB window
constexpr unsigned kSlotShift = 15;   // window offset >> 15 gives the slot
// What an erased flash byte reads; the window holds it where no input lands.
constexpr uint8_t kErasedByte = 0xFF;

// LoadImageChunk results.
constexpr int16_t kChunkLast = 1;
constexpr int16_t kChunkMore = 2;
constexpr int16_t kChunkFormatError = -1;
constexpr int16_t kChunkReadError = -2;

// Window offset a (0 to 0xFFFF) lives in slot a >> 15 at position a & 0x7FFF.
inline uint8_t WindowSlot(uint32_t dwOffset) {
  return static_cast<uint8_t>((dwOffset >> kSlotShift) & (kWindowSlots - 1));
}
inline uint32_t WindowPos(uint32_t dwOffset) { return dwOffset & (kImageBufLen - 1); }

inline uint8_t& WindowByte(uint32_t dwOffset) { return lpImage[WindowSlot(dwOffset)][WindowPos(dwOffset)]; }

void AllocImageBuffer(uint8_t bSlot);
// Releases every slot that holds a buffer and empties it.
void ReleaseImageWindow();
// Both slots of the window allocated (0xFF), the window's length whole.
void AllocImageWindow();
int16_t LoadImageChunk();
// Reads fpIn up to the mark c, over line ends (LF, CR) only: any other
// character ends the program with error 6, its note naming the file and
// the line.
void HexSkipTo(char c);
uint8_t HexReadNibble();
uint8_t HexReadByte();
