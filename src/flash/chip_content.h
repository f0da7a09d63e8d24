// The bytes the block operations program and verify, as their caller hands
// them over: what the chip is to hold, from flash address 0 on.
#pragma once

#include <cstdint>

// A block is taken from the bytes at its own flash address.
struct CHIP_CONTENT {
  const uint8_t* pbBytes;  // the byte for flash address a at pbBytes[a]
  uint32_t dwLen;          // bytes from address 0
};

// True when the dwLen bytes from dwAddr lie inside the content: a block
// that does not is refused before any bus access, never read past the
// content's end.
// Deliberate, docs/deliberate.md: "Buffers and numbers in range".
inline bool InContent(const CHIP_CONTENT& content, uint32_t dwAddr, uint32_t dwLen) {
  return content.pbBytes != nullptr && dwAddr <= content.dwLen && dwLen <= content.dwLen - dwAddr;
}
