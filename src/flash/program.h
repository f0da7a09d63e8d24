// Block programming by page write, automatic page write, byte program and
// serial program.
#pragma once

#include <cstdint>

uint8_t FlashProgramBlock(uint32_t dwAddr);

// A page that the whole-chip check after the write found wrong (its window
// in the image buffers at the cursor): written again and read back, each
// time after the line "www fail N", on the retry budget of a block; 1 once
// it reads back right, 0 when the budget ran out or a bus step failed.
uint8_t FlashRewritePage(uint32_t dwAddr);

// The notes at the end of a write, finished or failed, on the pages that
// the page write wrote again: because the PC paused their load, and
// because they did not read back as written; nothing when it wrote none
// again.
void NotePageRewrites();
