// Block programming by page write, automatic page write, byte program and
// serial program.
#pragma once

#include <cstdint>

#include "flash/chip_content.h"

// Programs the block at dwAddr (dwBlockLen bytes) with its bytes in content,
// each method checking what it wrote (the page write leaves a page whose
// poll confirmed its last byte to the whole-chip check); 0 when it failed,
// or when the block does not lie inside content (then before any bus
// access).
uint8_t FlashProgramBlock(uint32_t dwAddr, const CHIP_CONTENT& content);

// A page that the whole-chip check after the write found wrong: written
// again from its bytes in content and read back, each time after the line
// "www fail N", on the retry budget of a block; 1 once it reads back right,
// 0 when the budget ran out, a bus step failed or the page does not lie
// inside content.
uint8_t FlashRewritePage(uint32_t dwAddr, const CHIP_CONTENT& content);

// The notes at the end of a write, finished or failed, on the pages that
// the page write wrote again: because the PC paused their load, and
// because they did not read back as written; nothing when it wrote none
// again.
void NotePageRewrites();
