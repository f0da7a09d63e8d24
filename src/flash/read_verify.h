// Block read into BlockBuf, with its sum, and verify against the content the caller gives.
#pragma once

#include <cstdint>

#include "flash/chip_content.h"

uint8_t FlashReadBlock(uint32_t dwAddr);
// Reads the dwLen bytes from dwAddr and compares them with their bytes in
// content: 1 when every byte matches and the bus still answers, 0 otherwise
// (before any bus access when the run does not lie inside content).
uint8_t FlashVerifyBlock(uint32_t dwAddr, uint32_t dwLen, const CHIP_CONTENT& content);
