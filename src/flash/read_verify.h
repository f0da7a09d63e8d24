// Block read into BlockBuf, with its sum, and verify against the image.
#pragma once

#include <cstdint>

#include "base/chip_table.h"
#include "base/run_state.h"

uint8_t FlashReadBlock(uint32_t dwAddr);
uint8_t FlashVerifyBlock(uint32_t dwAddr, uint16_t wLen);
