// --parts: one line for each chip record, and the ICE28LF010's.

#include "ops/part_list_op.h"

#include <cstdint>
#include <cstdio>

#include "base/chip_table.h"
#include "base/console.h"
#include "flash/ice28.h"

namespace {

constexpr const char* kColumns = "%-37s %7s  %-5s  %s\n";
constexpr const char* kNoId = "-";
constexpr int kFieldLen = 48;
constexpr uint32_t kKilobyte = 0x400;
constexpr uint32_t kMegabyte = 0x100000;

// The lines stay within 80 columns. The serial parts answer no JEDEC ID:
// the drive shows a serial part and the record is taken by position.
constexpr const char* kMethodTexts[] = {
    "page write",    // kMethodPageWrite
    "byte program",  // kMethodByteProgram
    "serial",        // kMethodSerial
};
constexpr const char* kIceMethod = "SR and SW only (no ID)";

void FormatSize(uint32_t dwSize, char (&szSize)[kFieldLen]) {
  if (dwSize >= kMegabyte) {
    std::snprintf(szSize, sizeof szSize, "%u MB", static_cast<unsigned>(dwSize / kMegabyte));
  } else {
    std::snprintf(szSize, sizeof szSize, "%u KB", static_cast<unsigned>(dwSize / kKilobyte));
  }
}

void ShowPart(const FLASH_INFO& chip) {
  char szSize[kFieldLen];
  FormatSize(chip.dwSize, szSize);
  char szIds[kFieldLen];
  if (chip.wMethod == kMethodSerial) {
    std::snprintf(szIds, sizeof szIds, "%s", kNoId);
  } else {
    std::snprintf(szIds, sizeof szIds, "%02X:%02X", unsigned{chip.ManuId}, unsigned{chip.bDevId});
  }
  char szMethod[kFieldLen];
  if (chip.wMethod == kMethodPageWrite) {
    std::snprintf(szMethod, sizeof szMethod, "%s, %u-byte pages", kMethodTexts[chip.wMethod],
                  static_cast<unsigned>(chip.dwBlockSize));
  } else {
    std::snprintf(szMethod, sizeof szMethod, "%s", kMethodTexts[chip.wMethod]);
  }
  ConsolePrint(kColumns, chip.szName, szSize, szIds, szMethod);
}

}  // namespace

void ListParts() {
  ConsolePrint(kColumns, "Chip", "Size", "IDs", "Programming");
  for (uint8_t bIdx = 0; bIdx < kUnknownFlashIdx; ++bIdx) ShowPart(FlashTable[bIdx]);
  char szSize[kFieldLen];
  FormatSize(kIceChipSize, szSize);
  ConsolePrint(kColumns, kIceChipName, szSize, kNoId, kIceMethod);
}
