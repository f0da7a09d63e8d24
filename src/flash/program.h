// Block programming by page write, automatic page write, byte program and
// serial program.
#pragma once

#include <cstdint>

uint8_t FlashProgramBlock(uint32_t dwAddr);

// The note at the end of a write whose page write wrote pages again because
// the PC paused their load; nothing when it wrote none again.
void NotePausedPageRewrites();
