// The erase block that holds an address in the current part's layout, and
// the length of a list of spans.

#include "flash/erase_blocks.h"

bool FindEraseBlock(uint32_t dwAddr, FLASH_SPAN& block) {
  if (CurrentLayout().eBlockErase == BlockErase::kNone) return false;
  uint32_t dwStart = 0;
  for (const ERASE_RUN& run : CurrentLayout().Runs) {
    for (uint16_t i = 0; i < run.wCount; ++i, dwStart += run.dwSize) {
      if (dwAddr < dwStart + run.dwSize) {
        block = {dwStart, dwStart + run.dwSize};
        return true;
      }
    }
  }
  return false;
}

uint32_t SpansLen(const FLASH_SPAN* pSpans, uint32_t dwSpans) {
  uint32_t dwLen = 0;
  for (uint32_t i = 0; i < dwSpans; ++i) dwLen += pSpans[i].dwTo - pSpans[i].dwFrom;
  return dwLen;
}
