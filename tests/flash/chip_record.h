// The program's chip record of a part of the virtual drive's catalogue, for
// the tests that hold the program's tables against the catalogue.
#pragma once

#include <cstring>

#include "base/chip_table.h"
#include "sim/catalogue.h"

namespace kvtest {

// The record with the part's name and IDs (two records share a name); -1
// when there is none.
inline int RecordOf(const sim::PartSpec& part) {
  for (int i = 0; i < kUnknownFlashIdx; ++i) {
    const FLASH_INFO& r = FlashTable[i];
    if (std::strcmp(r.szName, part.name) == 0 && r.ManuId == part.manufacturer &&
        r.bDevId == part.device) {
      return i;
    }
  }
  return -1;
}

}  // namespace kvtest
