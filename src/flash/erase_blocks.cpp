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

// Deliberate, docs/deliberate.md: "Only changed blocks".
const ERASE_LAYOUT EraseLayouts[kFlashTableLen] = {
    {kManuSerial, kDevSST25VF040, kSerialEraseSector, KV_UNIFORM(4 * kKB, 128)},  // SST25VF040: 4 KB sectors
    {kManuSerial, kDevM25P40V6, kSerialEraseSector, KV_UNIFORM(64 * kKB, 8)},  // M25P40: 64 KB sectors
    {kManuSst, kDevSST39LF_VF080, kBlock50, KV_UNIFORM(64 * kKB, 16)},  // SST39VF080: 0x50 erases 64 KB blocks
    {kManuMxic, kDevMX29LV081, kSector30, KV_UNIFORM(64 * kKB, 16)},  // MX29LV081
    {kManuMxic, kDevMX29LV008T, kSector30, KV_TOP_BOOT(15)},      // MX29LV008T
    {kManuMxic, kDevMX29LV008B, kSector30, KV_BOTTOM_BOOT(15)},   // MX29LV008B
    {kManuAmd, kDevAM29LV008BT, kSector30, KV_TOP_BOOT(15)},      // Am29LV008BT
    {kManuAmd, kDevAM29LV008BB, kSector30, KV_BOTTOM_BOOT(15)},   // Am29LV008BB
    {kManuFujitsu, kDevMBM29LV800BA, kSector30, KV_BOTTOM_BOOT(15)},  // MBM29LV800BA
    {kManuHynix, kDevHY29F040, kSector30, KV_UNIFORM(64 * kKB, 8)},  // HY29F040
    {kManuAmic, kDevA29L004T, kSector30, KV_TOP_BOOT(7)},         // A29L004T
    {kManuAmic, kDevA29L004U, kSector30, KV_BOTTOM_BOOT(7)},      // A29L004U
    {kManuAmic, kDevAM29040A, kSector30, KV_UNIFORM(64 * kKB, 8)},  // A29040A
    {kManuAtmel, kDevAT49F040, kNone, {}},                        // AT49F040: chip erase only
    {kManuAtmel, kDevAT49BV_LV040T, kNone, {}},                   // AT49BV/LV040T: chip erase only
    {kManuEon, kDevEN29F040, kSector30, KV_UNIFORM(64 * kKB, 8)},  // EN29F040
    {kManuImt, kDevIM29F004B, kSector30, KV_UNIFORM(1 * kKB, 512)},  // IM29F004B
    {kManuImt, kDevIM29F004T, kSector30, KV_UNIFORM(1 * kKB, 512)},  // IM29F004T
    {kManuEfst, kDevF49L040A, kSector30, KV_UNIFORM(64 * kKB, 8)},  // F49L040A: eight 64 KB sectors
    {kManuMxic, kDevMX29LV004B, kSector30, KV_BOTTOM_BOOT(7)},    // MX29LV004B
    {kManuMxic, kDevMX29LV004T, kSector30, KV_TOP_BOOT(7)},       // MX29LV004T
    {kManuMxic, kDevMX29LV040, kSector30, KV_UNIFORM(64 * kKB, 8)},  // MX29LV040
    {kManuMxic, kDevMX29F040, kSector30, KV_UNIFORM(64 * kKB, 8)},  // MX29F040
    {kManuMxic, kDevMX29F004B, kSector30, KV_BOTTOM_BOOT(7)},     // MX29F004B
    {kManuMxic, kDevMX29LV400T, kSector30, KV_TOP_BOOT(7)},       // MX29LV400T
    {kManuMxic, kDevMX29LV400B, kSector30, KV_BOTTOM_BOOT(7)},    // MX29LV400B
    {kManuSst, kDevSST39LV_VF040, kSector30, KV_UNIFORM(4 * kKB, 128)},  // SST39LV/VF040
    {kManuSst, kDevSST39SF040, kSector30, KV_UNIFORM(4 * kKB, 128)},  // SST39SF040
    {kManuSst, kDevSST39VF040, kSector30, KV_UNIFORM(4 * kKB, 128)},  // SST39VF040
    {kManuSt, kDevM29W400BB, kSector30, KV_BOTTOM_BOOT(7)},       // M29W400BB
    {kManuPmc, kDevPM39LV040, kSector30, KV_UNIFORM(4 * kKB, 128)},  // Pm39LV040: 0x30 erases 4 KB sectors
    {kManuWinbond, kDevW29C040, kNone, KV_UNIFORM(256, 2048)},    // W29C040: 256-byte pages
    {kManuAmic, kDevA29002L, kSector30, KV_TOP_BOOT(3)},          // A29002T
    {kManuAmic, kDevA29002U, kSector30, KV_BOTTOM_BOOT(3)},       // A29002B
    {kManuAtmel, kDevAT49F002N, kSector30, {{16 * kKB, 1}, {8 * kKB, 2}, {96 * kKB, 1}, {128 * kKB, 1}}},  // AT49F002(N)
    {kManuAtmel, kDevAT49F002NT, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // AT49F002(N)T
    {kManuEfst, kDevF49B002UA, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // F49B002UA
    {kManuEon, kDevEN29F002NT, kSector30, KV_TOP_BOOT(3)},        // EN29F002T
    {kManuEon, kDevEN29F002NB, kSector30, KV_BOTTOM_BOOT(3)},     // EN29F002B
    {kManuHynix, kDevHY29F002T, kSector30, KV_TOP_BOOT(3)},       // HY29F002T
    {kManuImt, kDevIM29002T, kSector30, KV_UNIFORM(512, 512)},    // IM29002T
    {kManuImt, kDevIM29002B, kSector30, KV_UNIFORM(512, 512)},    // IM29002B
    {kManuImt, kDevIM29F004T, kSector30, KV_UNIFORM(512, 512)},   // V29C51002T (never identified)
    {kManuMosel, kDevV29C51002T, kSector30, KV_UNIFORM(512, 512)},  // V29C51002T: 512-byte sectors
    {kManuMosel, kDevV29C51002B, kSector30, KV_UNIFORM(512, 512)},  // V29C51002B
    {kManuMxic, kDevMX29F002T, kSector30, KV_TOP_BOOT(3)},        // MX29F002T
    {kManuMxic, kDevMX29F002B, kSector30, KV_BOTTOM_BOOT(3)},     // MX29F002B
    {kManuPmc, kDevPM29F002T, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // Pm29F002T
    {kManuSst, kDevSST39SF020, kSector30, KV_UNIFORM(4 * kKB, 64)},  // SST39SF020
    {kManuSst, kDevSST39VF020, kSector30, KV_UNIFORM(4 * kKB, 64)},  // SST39VF020
    {kManuWinbond, kDevW49F002U, kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // W49F002U
    {kManuWinbond, kDevW29C020CP, kNone, KV_UNIFORM(128, 2048)},  // W29C020: 128-byte pages
    {kManuWinbond, kDevW39L020, kSector30, KV_UNIFORM(64 * kKB, 4)},  // W39L020: 0x30 erases 64 KB sectors
    {kManuAmd, kDevAM29F002BB, kSector30, KV_BOTTOM_BOOT(3)},     // Am29F002BB
    {kManuAmd, kDevAM29LV010, kSector30, KV_UNIFORM(16 * kKB, 8)},  // Am29LV010
    {kManuAmd, kDevAM29F010, kSector30, KV_UNIFORM(16 * kKB, 8)},  // Am29F010
    {kManuAmd, kDevAM29LV001BT, kSector30, {{16 * kKB, 7}, {4 * kKB, 2}, {8 * kKB, 1}}},  // Am29LV001BT
    {kManuAmd, kDevAM29LV001BB, kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 7}}},  // Am29LV001BB
    {kManuPmc, kDevPM39LV010R, kSector30, KV_UNIFORM(4 * kKB, 32)},  // Pm39LV010: 0x30 erases 4 KB sectors
    {kManuAmic, kDevA29001_290011, kSector30, {{32 * kKB, 3}, {16 * kKB, 1}, {4 * kKB, 2}, {8 * kKB, 1}}},  // A29001T
    {kManuAmic, kDevA29001_290011U, kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 1}, {32 * kKB, 3}}},  // A29001U
    {kManuAtmel, kDevAT29C010A, kNone, KV_UNIFORM(128, 1024)},    // AT29C010A: 128-byte pages
    {kManuAtmel, kDevAT49F001N, kSector30, {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, 1}}},  // AT49F001N
    {kManuAtmel, kDevAT49F001NT, kSector30, {{64 * kKB, 1}, {32 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}},  // AT49F001NT
    {kManuMosel, kDevV29C51001T, kSector30, KV_UNIFORM(512, 256)},  // V29C51001T
    {kManuMosel, kDevV29C51001B, kSector30, KV_UNIFORM(512, 256)},  // V29C51001B
    {kManuMxic, kDevMX29F001T, kSector30, {{64 * kKB, 1}, {32 * kKB, 1}, {8 * kKB, 2}, {4 * kKB, 2}, {8 * kKB, 1}}},  // MX29F001T
    {kManuMxic, kDevMX29F001B, kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, 1}}},  // MX29F001B
    {kManuSst, kDevSST27SF010, kNone, {}},                        // SST27SF010: erased by a programmer only
    {kManuSst, kDevSST29EE010, kNone, KV_UNIFORM(128, 1024)},     // SST29EE010: 128-byte pages
    {kManuSst, kDevSST39VF010, kSector30, KV_UNIFORM(4 * kKB, 32)},  // SST39VF010
    {kManuSst, kDevSST39SF010, kSector30, KV_UNIFORM(4 * kKB, 32)},  // SST39SF010
    {kManuImt, kDevIM29001T, kSector30, KV_UNIFORM(512, 256)},    // IM29001T
    {kManuImt, kDevIM29001B, kSector30, KV_UNIFORM(512, 256)},    // IM29001B
    {kManuWinbond, kDevW29C011A, kNone, KV_UNIFORM(128, 1024)},   // W29C011A: 128-byte pages
    {kManuWinbond, kDevW29EE011P, kNone, KV_UNIFORM(128, 1024)},  // W29EE011: 128-byte pages
    {kManuWinbond, kDevW39F010, kBlock50, KV_UNIFORM(4 * kKB, 32)},  // W39F010: 0x50 erases 4 KB blocks
    {kManuSt, kDevM29F010B, kSector30, KV_UNIFORM(16 * kKB, 8)},  // M29F010B
    {kManuAtmel, kDevAT49F512, kNone, {}},                        // AT49F512: chip erase only
    {kManuAtmel, kDevAT29C512, kNone, KV_UNIFORM(128, 512)},      // AT29C512: 128-byte pages
    {kManuAtmel, kDevAT29LV512, kNone, KV_UNIFORM(128, 512)},     // AT29LV512: 128-byte pages
    {kManuMxic, kDevMX29F512T, kSector30, KV_UNIFORM(4 * kKB, 16)},  // MX29F512T
    {kManuSst, kDevSST29EE512, kNone, KV_UNIFORM(128, 512)},      // SST29EE512: 128-byte pages
    {kManuSst, kDevSST39SF512, kSector30, KV_UNIFORM(4 * kKB, 16)},  // SST39SF512
    {kManuSst, kDevSST39VF512, kSector30, KV_UNIFORM(4 * kKB, 16)},  // SST39VF512
    {kManuWinbond, kDevW29C512A_W29EE512, kNone, KV_UNIFORM(128, 512)},  // W29C512A: 128-byte pages
    {kManuNone, kDevNone, kNone, {}},                             // Unknown Flash Memory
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

uint32_t SpansLen(const FLASH_SPAN* pSpans, uint32_t dwSpans) {
  uint32_t dwLen = 0;
  for (uint32_t i = 0; i < dwSpans; ++i) dwLen += pSpans[i].dwTo - pSpans[i].dwFrom;
  return dwLen;
}
