// Block programming by page write, automatic page write, byte program and
// serial program.
#pragma once

#include <cstdint>

uint8_t FlashProgramBlock(uint32_t dwAddr);
