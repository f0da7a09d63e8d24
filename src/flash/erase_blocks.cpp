#include "flash/erase_blocks.h"

#include "flash/read_verify.h"

namespace {

constexpr uint32_t kKB = 1024;
constexpr uint8_t kSector30 = 0x30;  // JEDEC sector erase
constexpr uint8_t kBlock50 = 0x50;   // JEDEC block erase of the parts that confirm with 0x50
constexpr uint8_t kNone = kNoEraseCode;

}  // namespace

// Boot-block layouts are given from address 0 up: "top" parts have their
// small blocks at the end, "bottom" parts at the start.
#define KV_TOP_BOOT(n64) {{64 * kKB, n64}, {32 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}
#define KV_BOTTOM_BOOT(n64) {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, n64}}
#define KV_UNIFORM(size, n) {{size, n}}

// Deliberate, docs/deliberate.md: "Write plan".
const ERASE_LAYOUT EraseLayouts[kFlashTableLen] = {
    {0x00, 0x01, kSerialEraseSector, KV_UNIFORM(4 * kKB, 128)},   // SST25VF040: 4 KB sectors
    {0x00, 0x02, kSerialEraseSector, KV_UNIFORM(64 * kKB, 8)},    // M25P40: 64 KB sectors
    {0xBF, 0xD8, kBlock50, KV_UNIFORM(64 * kKB, 16)},             // SST39VF080: 0x50 erases 64 KB blocks
    {0xC2, 0x38, kSector30, KV_UNIFORM(64 * kKB, 16)},            // MX29LV081
    {0xC2, 0x3E, kSector30, KV_TOP_BOOT(15)},                     // MX29LV008T
    {0xC2, 0x37, kSector30, KV_BOTTOM_BOOT(15)},                  // MX29LV008B
    {0x01, 0x3E, kSector30, KV_TOP_BOOT(15)},                     // Am29LV008BT
    {0x01, 0x37, kSector30, KV_BOTTOM_BOOT(15)},                  // Am29LV008BB
    {0x04, 0x5B, kSector30, KV_BOTTOM_BOOT(15)},                  // MBM29LV800BA
    {0xAD, 0xA4, kSector30, KV_UNIFORM(64 * kKB, 8)},             // HY29F040
    {0x37, 0x34, kSector30, KV_TOP_BOOT(7)},                      // A29L004T
    {0x37, 0xB5, kSector30, KV_BOTTOM_BOOT(7)},                   // A29L004U
    {0x37, 0x86, kSector30, KV_UNIFORM(64 * kKB, 8)},             // A29040A
    {0x1F, 0x13, kNone, {}},                                      // AT49F040: chip erase only
    {0x1F, 0x12, kNone, {}},                                      // AT49BV/LV040T: chip erase only
    {0x1C, 0x04, kSector30, KV_UNIFORM(64 * kKB, 8)},             // EN29F040
    {0x7F, 0xAE, kSector30, KV_UNIFORM(1 * kKB, 512)},            // IM29F004B
    {0x7F, 0xAF, kSector30, KV_UNIFORM(1 * kKB, 512)},            // IM29F004T
    {0x8C, 0x4F, kSector30, KV_UNIFORM(64 * kKB, 8)},             // F49L040A: eight 64 KB sectors
    {0xC2, 0xB6, kSector30, KV_BOTTOM_BOOT(7)},                   // MX29LV004B
    {0xC2, 0xB5, kSector30, KV_TOP_BOOT(7)},                      // MX29LV004T
    {0xC2, 0x4F, kSector30, KV_UNIFORM(64 * kKB, 8)},             // MX29LV040
    {0xC2, 0xA4, kSector30, KV_UNIFORM(64 * kKB, 8)},             // MX29F040
    {0xC2, 0x46, kSector30, KV_BOTTOM_BOOT(7)},                   // MX29F004B
    {0xC2, 0xB9, kSector30, KV_TOP_BOOT(7)},                      // MX29LV400T
    {0xC2, 0xBA, kSector30, KV_BOTTOM_BOOT(7)},                   // MX29LV400B
    {0xBF, 0xD7, kSector30, KV_UNIFORM(4 * kKB, 128)},            // SST39LV/VF040
    {0xBF, 0xB7, kSector30, KV_UNIFORM(4 * kKB, 128)},            // SST39SF040
    {0xBF, 0x87, kSector30, KV_UNIFORM(4 * kKB, 128)},            // SST39VF040
    {0x20, 0xEF, kSector30, KV_BOTTOM_BOOT(7)},                   // M29W400BB
    {0x9D, 0x3E, kSector30, KV_UNIFORM(4 * kKB, 128)},            // Pm39LV040: 0x30 erases 4 KB sectors
    {0xDA, 0x46, kNone, KV_UNIFORM(256, 2048)},                   // W29C040: 256-byte pages
    {0x37, 0x8C, kSector30, KV_TOP_BOOT(3)},                      // A29002T
    {0x37, 0x0D, kSector30, KV_BOTTOM_BOOT(3)},                   // A29002B
    {0x1F, 0x07, kSector30, {{16 * kKB, 1}, {8 * kKB, 2}, {96 * kKB, 1}, {128 * kKB, 1}}},  // AT49F002(N)
    {0x1F, 0x08, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // AT49F002(N)T
    {0x8C, 0x00, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // F49B002UA
    {0x1C, 0x92, kSector30, KV_TOP_BOOT(3)},                      // EN29F002T
    {0x1C, 0x97, kSector30, KV_BOTTOM_BOOT(3)},                   // EN29F002B
    {0xAD, 0xB0, kSector30, KV_TOP_BOOT(3)},                      // HY29F002T
    {0x7F, 0xA1, kSector30, KV_UNIFORM(512, 512)},                // IM29002T
    {0x7F, 0xA2, kSector30, KV_UNIFORM(512, 512)},                // IM29002B
    {0x7F, 0xAF, kSector30, KV_UNIFORM(512, 512)},                // V29C51002T (never identified)
    {0x40, 0x02, kSector30, KV_UNIFORM(512, 512)},                // V29C51002T: 512-byte sectors
    {0x40, 0xA2, kSector30, KV_UNIFORM(512, 512)},                // V29C51002B
    {0xC2, 0xB0, kSector30, KV_TOP_BOOT(3)},                      // MX29F002T
    {0xC2, 0x34, kSector30, KV_BOTTOM_BOOT(3)},                   // MX29F002B
    {0x9D, 0x1D, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // Pm29F002T
    {0xBF, 0xB6, kSector30, KV_UNIFORM(4 * kKB, 64)},             // SST39SF020
    {0xBF, 0xD6, kSector30, KV_UNIFORM(4 * kKB, 64)},             // SST39VF020
    {0xDA, 0x0B, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // W49F002U
    {0xDA, 0x45, kNone, KV_UNIFORM(128, 2048)},                   // W29C020: 128-byte pages
    {0xDA, 0xB5, kSector30, KV_UNIFORM(64 * kKB, 4)},             // W39L020: 0x30 erases 64 KB sectors
    {0x01, 0x34, kSector30, KV_BOTTOM_BOOT(3)},                   // Am29F002BB
    {0x01, 0x6E, kSector30, KV_UNIFORM(16 * kKB, 8)},             // Am29LV010
    {0x01, 0x20, kSector30, KV_UNIFORM(16 * kKB, 8)},             // Am29F010
    {0x01, 0xED, kSector30, {{16 * kKB, 7}, {4 * kKB, 2}, {8 * kKB, 1}}},  // Am29LV001BT
    {0x01, 0x6D, kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 7}}},  // Am29LV001BB
    {0x9D, 0x1C, kSector30, KV_UNIFORM(4 * kKB, 32)},             // Pm39LV010: 0x30 erases 4 KB sectors
    {0x37, 0xA1, kSector30, {{32 * kKB, 3}, {16 * kKB, 1}, {4 * kKB, 2}, {8 * kKB, 1}}},  // A29001T
    {0x37, 0x4C, kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 1}, {32 * kKB, 3}}},  // A29001U
    {0x1F, 0xD5, kNone, KV_UNIFORM(128, 1024)},                   // AT29C010A: 128-byte pages
    {0x1F, 0x05, kSector30, {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, 1}}},  // AT49F001N
    {0x1F, 0x04, kSector30, {{64 * kKB, 1}, {32 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // AT49F001NT
    {0x40, 0x01, kSector30, KV_UNIFORM(512, 256)},                // V29C51001T
    {0x40, 0xA1, kSector30, KV_UNIFORM(512, 256)},                // V29C51001B
    {0xC2, 0x18, kSector30, {{64 * kKB, 1}, {32 * kKB, 1}, {8 * kKB, 2}, {4 * kKB, 2}, {8 * kKB, 1}}},  // MX29F001T
    {0xC2, 0x19, kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, 1}}},  // MX29F001B
    {0xBF, 0x01, kNone, {}},                                      // SST27SF010: erased by a programmer only
    {0xBF, 0x07, kNone, KV_UNIFORM(128, 1024)},                   // SST29EE010: 128-byte pages
    {0xBF, 0xD5, kSector30, KV_UNIFORM(4 * kKB, 32)},             // SST39VF010
    {0xBF, 0xB5, kSector30, KV_UNIFORM(4 * kKB, 32)},             // SST39SF010
    {0x7F, 0xA0, kSector30, KV_UNIFORM(512, 256)},                // IM29001T
    {0x7F, 0xA3, kSector30, KV_UNIFORM(512, 256)},                // IM29001B
    {0xDA, 0xC1, kNone, KV_UNIFORM(128, 1024)},                   // W29C011A: 128-byte pages
    {0xDA, 0x06, kNone, KV_UNIFORM(128, 1024)},                   // W29EE011: 128-byte pages
    {0xDA, 0xA1, kBlock50, KV_UNIFORM(4 * kKB, 32)},              // W39F010: 0x50 erases 4 KB blocks
    {0x20, 0x20, kSector30, KV_UNIFORM(16 * kKB, 8)},             // M29F010B
    {0x1F, 0x03, kNone, {}},                                      // AT49F512: chip erase only
    {0x1F, 0x5D, kNone, KV_UNIFORM(128, 512)},                    // AT29C512: 128-byte pages
    {0x1F, 0x3D, kNone, KV_UNIFORM(128, 512)},                    // AT29LV512: 128-byte pages
    {0xC2, 0x17, kSector30, KV_UNIFORM(4 * kKB, 16)},             // MX29F512T
    {0xBF, 0x5D, kNone, KV_UNIFORM(128, 512)},                    // SST29EE512: 128-byte pages
    {0xBF, 0xB4, kSector30, KV_UNIFORM(4 * kKB, 16)},             // SST39SF512
    {0xBF, 0xD4, kSector30, KV_UNIFORM(4 * kKB, 16)},             // SST39VF512
    {0xDA, 0xC8, kNone, KV_UNIFORM(128, 512)},                    // W29C512A: 128-byte pages
    {0xFF, 0xFF, kNone, {}},                                      // Unknown Flash Memory
};

#undef KV_TOP_BOOT
#undef KV_BOTTOM_BOOT
#undef KV_UNIFORM

bool FindEraseBlock(uint32_t dwAddr, FLASH_SPAN& block) {
  if (CurrentLayout().bBlockCode == kNoEraseCode) return false;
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

uint32_t SpansLen(const FLASH_SPAN* pSpans, uint8_t bSpans) {
  uint32_t dwLen = 0;
  for (uint8_t i = 0; i < bSpans; ++i) dwLen += pSpans[i].dwTo - pSpans[i].dwFrom;
  return dwLen;
}
