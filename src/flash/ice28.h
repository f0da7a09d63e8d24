// The ICE28LF010 command set: software data protection, erase, byte program.
#pragma once

#include <cstdint>

#include "flash/chip_content.h"
#include "flash/erase_blocks.h"

// The chip's name on the console: it answers no flash ID; SR reads it as a
// chip of no known ID, SW writes such a chip as it.
constexpr const char* kIceChipName = "ICE28LF010";

// The chip decodes address bits 0-16 only.
constexpr uint32_t kIceChipSize = 0x20000;

// The software data protection sequence: the addresses read in turn.
constexpr int kIceSdpLen = 7;
extern const uint16_t IceSdpAddr[kIceSdpLen];

void IceSoftProtect(uint8_t fProtect);
// Erases the spans sector by sector, on one progress line.
uint8_t IceEraseSpans(const FLASH_SPAN* pSpans, uint32_t dwSpans);
// Erases the whole chip, with its progress line.
uint8_t IceEraseWhole();
// The chip's erase sector.
constexpr uint32_t kIceSectorLen = 0x80;
// Programs the block at dwAddr byte by byte with its bytes in content; 0
// when a step failed or the block does not lie inside content.
uint8_t IceProgramBlock(uint32_t dwAddr, const CHIP_CONTENT& content);
