// FlashTable: the record of each supported chip.

#include "base/chip_table.h"

namespace {

constexpr uint32_t kKB = kBytesPerKb;

// The block erase of each record, named short for the table.
constexpr BlockErase kSector30 = BlockErase::kSector30;
constexpr BlockErase kBlock50 = BlockErase::kBlock50;
constexpr BlockErase kSerial = BlockErase::kSerial;
constexpr BlockErase kNone = BlockErase::kNone;

// The datasheets' byte-load cycle times of the page-write parts: Winbond's
// W29C0x0/W29EE0x1 200 us, Atmel's AT29 150 us, SST's SST29EE 100 us (its
// tBLC; the part times out only later). A page-write part that the table
// does not know gets the shortest of them.
constexpr uint16_t kWinbondLoadUs = 200;
constexpr uint16_t kAtmelLoadUs = 150;
constexpr uint16_t kSstLoadUs = 100;
constexpr uint16_t kShortestLoadUs = kSstLoadUs;

}  // namespace

// Boot-block layouts are given from address 0 up: "top" parts have their
// small blocks at the end, "bottom" parts at the start.
#define KV_TOP_BOOT(n64) {{64 * kKB, n64}, {32 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}
#define KV_BOTTOM_BOOT(n64) {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, n64}}
#define KV_UNIFORM(size, n) {{size, n}}

// Every supported chip, in the order identification searches them: the two
// serial chips (taken by position), the parallel chips (taken by their IDs,
// first match wins), and the catch-all record for a chip that matches none.
// The pair kManuImt/kDevIM29F004T stands twice (records 17 and 42); the search always
// stops at the first. Each record: the IDs, the method, the size, the block
// size, the name; the quirks; the erase blocks (deliberate, docs/deliberate.md:
// "Only changed blocks"); the byte-load cycle time of a page-write part.
FLASH_INFO FlashTable[kFlashTableLen] = {
    {kManuSerial, kDevSST25VF040, kMethodSerial, 0x80000, 0x1000, "SST(SST25VF040)(Serial)",
     kChipSerialUnprotect, {kSerial, KV_UNIFORM(4 * kKB, 128)}, 0},  // SST25VF040: 4 KB sectors
    {kManuSerial, kDevM25P40V6, kMethodSerial, 0x80000, 0x10000, "ST (M25P40V6)(Serial)",
     0, {kSerial, KV_UNIFORM(64 * kKB, 8)}, 0},  // M25P40: 64 KB sectors
    {kManuSst, kDevSST39LF_VF080, kMethodByteProgram, 0x100000, 0x10000, "SST(SST39LF/VF080)(+3.3V)",
     0, {kBlock50, KV_UNIFORM(64 * kKB, 16)}, 0},  // SST39VF080: 0x50 erases 64 KB blocks
    {kManuMxic, kDevMX29LV081, kMethodByteProgram, 0x100000, 0x10000, "MXIC(MX29LV081)(+3.3V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_UNIFORM(64 * kKB, 16)}, 0},
    {kManuMxic, kDevMX29LV008T, kMethodByteProgram, 0x100000, 0x2000, "MXIC(MX29LV008T)(+3.3V)",
     kChipErasedWhole | kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(15)}, 0},
    {kManuMxic, kDevMX29LV008B, kMethodByteProgram, 0x100000, 0x2000, "MXIC(MX29LV008B)(+3.3V)",
     kChipErasedWhole | kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(15)}, 0},
    {kManuAmd, kDevAM29LV008BT, kMethodByteProgram, 0x100000, 0x2000, "AMD(AM29LV008BT)(+3.3V)",
     kChipErasedWhole | kChipStaleToggleRead | kChipStaleProgramRead | kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(15)}, 0},
    {kManuAmd, kDevAM29LV008BB, kMethodByteProgram, 0x100000, 0x2000, "AMD(AM29LV008BB)(+3.3V)",
     kChipErasedWhole | kChipStaleToggleRead | kChipStaleProgramRead | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(15)}, 0},
    {kManuFujitsu, kDevMBM29LV800BA, kMethodByteProgram, 0x100000, 0x2000, "FUJI(MBM29LV800BA)(+3.3V)",
     kChipEraseSpinner | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(15)}, 0},
    {kManuHynix, kDevHY29F040, kMethodByteProgram, 0x80000, 0x10000, "HYNIX(HY29F040)(+5.0V)",
     kChipFailsWithDq5, {kSector30, KV_UNIFORM(64 * kKB, 8)}, 0},
    {kManuAmic, kDevA29L004T, kMethodByteProgram, 0x80000, 0x2000, "AMIC(A29L004T)(+3.3V)",
     kChipAwaitsBusReady | kChipReadsBusStatus | kChipStaleToggleRead | kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(7)}, 0},
    {kManuAmic, kDevA29L004U, kMethodByteProgram, 0x80000, 0x2000, "AMIC(A29L004U)(+3.3V)",
     kChipAwaitsBusReady | kChipReadsBusStatus | kChipStaleToggleRead | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(7)}, 0},
    {kManuAmic, kDevAM29040A, kMethodByteProgram, 0x80000, 0x10000, "AMIC(AM29040A)(+5.0V)",
     kChipAwaitsBusReady | kChipReadsBusStatus | kChipFailsWithDq5, {kSector30, KV_UNIFORM(64 * kKB, 8)}, 0},
    {kManuAtmel, kDevAT49F040, kMethodByteProgram, 0x80000, 0x4000, "ATMEL(AT49F040)(+5.0V)",
     kChipErasedWhole, {kNone, {}}, 0},  // AT49F040: chip erase only
    {kManuAtmel, kDevAT49BV_LV040T, kMethodByteProgram, 0x80000, 0x4000, "ATMEL(AT49BV/LV040T)(+3.3V)",
     0, {kNone, {}}, 0},  // AT49BV/LV040T: chip erase only
    {kManuEon, kDevEN29F040, kMethodByteProgram, 0x80000, 0x10000, "EON(EN29F040)(+5.0V)",
     kChipFailsWithDq5, {kSector30, KV_UNIFORM(64 * kKB, 8)}, 0},
    {kManuImt, kDevIM29F004B, kMethodByteProgram, 0x80000, 0x400, "IMT(IM29F004B)(+5.0V)",
     0, {kSector30, KV_UNIFORM(1 * kKB, 512)}, 0},
    {kManuImt, kDevIM29F004T, kMethodByteProgram, 0x80000, 0x400, "IMT(IM29F004T)(+5.0V)",
     kChipReportsProtection, {kSector30, KV_UNIFORM(1 * kKB, 512)}, 0},
    {kManuEfst, kDevF49L040A, kMethodByteProgram, 0x80000, 0x400, "EFST(F49L040A)(+3.0V)",
     kChipFailsWithDq5, {kSector30, KV_UNIFORM(64 * kKB, 8)}, 0},  // F49L040A: eight 64 KB sectors
    {kManuMxic, kDevMX29LV004B, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV004B)(+3.3V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(7)}, 0},
    {kManuMxic, kDevMX29LV004T, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV004T)(+3.3V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(7)}, 0},
    {kManuMxic, kDevMX29LV040, kMethodByteProgram, 0x80000, 0x10000, "MXIC(MX29LV040)(+3.3V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_UNIFORM(64 * kKB, 8)}, 0},
    {kManuMxic, kDevMX29F040, kMethodByteProgram, 0x80000, 0x10000, "MXIC(MX29F040)(+5.0V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_UNIFORM(64 * kKB, 8)}, 0},
    {kManuMxic, kDevMX29F004B, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29F004B)(+5.0V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(7)}, 0},
    {kManuMxic, kDevMX29LV400T, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV400T)(+3.3V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(7)}, 0},
    {kManuMxic, kDevMX29LV400B, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV400B)(+3.3V)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(7)}, 0},
    {kManuSst, kDevSST39LV_VF040, kMethodByteProgram, 0x80000, 0x1000, "SST(SST39LV/VF040)(+3.3V)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 128)}, 0},
    {kManuSst, kDevSST39SF040, kMethodByteProgram, 0x80000, 0x1000, "SST(SST39SF040)(+5.0V)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 128)}, 0},
    {kManuSst, kDevSST39VF040, kMethodByteProgram, 0x80000, 0x1000, "SST(SST39VF040)(+3.3V)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 128)}, 0},
    {kManuSt, kDevM29W400BB, kMethodByteProgram, 0x80000, 0x2000, "ST(M29W400BB)(+3.3V)",
     kChipEraseSpinner | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(7)}, 0},
    {kManuPmc, kDevPM39LV040, kMethodByteProgram, 0x80000, 0x10000, "PMC(PM39LV040)(+3.3V)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 128)}, 0},  // Pm39LV040: 0x30 erases 4 KB sectors
    {kManuWinbond, kDevW29C040, kMethodPageWrite, 0x80000, 0x100, "WINBOND(W29C040)(+5.0V)",
     kChipBootLockouts, {kNone, KV_UNIFORM(256, 2048)}, kWinbondLoadUs},  // W29C040: 256-byte pages
    {kManuAmic, kDevA29002L, kMethodByteProgram, 0x40000, 0x2000, "AMIC(A29002L)",
     kChipAwaitsBusReady | kChipReadsBusStatus | kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(3)}, 0},
    {kManuAmic, kDevA29002U, kMethodByteProgram, 0x40000, 0x2000, "AMIC(A29002U)",
     kChipAwaitsBusReady | kChipReadsBusStatus | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(3)}, 0},
    {kManuAtmel, kDevAT49F002N, kMethodByteProgram, 0x40000, 0x2000, "ATMEL(AT49F002(N))",
     0, {kSector30, {{16 * kKB, 1}, {8 * kKB, 2}, {96 * kKB, 1}, {128 * kKB, 1}}}, 0},  // AT49F002(N)
    {kManuAtmel, kDevAT49F002NT, kMethodByteProgram, 0x40000, 0x2000, "ATMEL(AT49F002(N)T)",
     0, {kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}}, 0},  // AT49F002(N)T
    {kManuEfst, kDevF49B002UA, kMethodByteProgram, 0x40000, 0x2000, "EFST(F49B002UA)",
     kChipConfirmedByEcho | kChipFailsWithDq5, {kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}}, 0},
    {kManuEon, kDevEN29F002NT, kMethodByteProgram, 0x40000, 0x2000, "EON(EN29F002/EN29F002NT)",
     kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(3)}, 0},
    {kManuEon, kDevEN29F002NB, kMethodByteProgram, 0x40000, 0x2000, "EON(EN29F002/EN29F002NB)",
     kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(3)}, 0},
    {kManuHynix, kDevHY29F002T, kMethodByteProgram, 0x40000, 0x10000, "HYUNDAI(HY29F002T)",
     kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(3)}, 0},
    {kManuImt, kDevIM29002T, kMethodByteProgram, 0x40000, 0x200, "IMT(IM29002T)",
     0, {kSector30, KV_UNIFORM(512, 512)}, 0},
    {kManuImt, kDevIM29002B, kMethodByteProgram, 0x40000, 0x200, "IMT(IM29002B)",
     0, {kSector30, KV_UNIFORM(512, 512)}, 0},
    {kManuImt, kDevIM29F004T, kMethodByteProgram, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)",
     kChipReportsProtection, {kSector30, KV_UNIFORM(512, 512)}, 0},  // V29C51002T (never identified)
    {kManuMosel, kDevV29C51002T, kMethodByteProgram, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)",
     kChipReportsProtection, {kSector30, KV_UNIFORM(512, 512)}, 0},  // V29C51002T: 512-byte sectors
    {kManuMosel, kDevV29C51002B, kMethodByteProgram, 0x40000, 0x200, "MOSEL(V29C51002B)/SYNCMOS(F29C51002B)",
     0, {kSector30, KV_UNIFORM(512, 512)}, 0},
    {kManuMxic, kDevMX29F002T, kMethodByteProgram, 0x40000, 0x2000, "MXIC(MX29F002T)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_TOP_BOOT(3)}, 0},
    {kManuMxic, kDevMX29F002B, kMethodByteProgram, 0x40000, 0x2000, "MXIC(MX29F002B)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(3)}, 0},
    {kManuPmc, kDevPM29F002T, kMethodByteProgram, 0x40000, 0x20000, "PMC(PM29F002T)",
     0, {kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}}, 0},
    {kManuSst, kDevSST39SF020, kMethodByteProgram, 0x40000, 0x1000, "SST(SST39SF020)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 64)}, 0},
    {kManuSst, kDevSST39VF020, kMethodByteProgram, 0x40000, 0x1000, "SST(SST39VF020)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 64)}, 0},
    {kManuWinbond, kDevW49F002U, kMethodByteProgram, 0x40000, 0x20000, "WIBOND(W49F002U)",
     kChipErasedWhole, {kSector30, {{128 * kKB, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}}, 0},
    {kManuWinbond, kDevW29C020CP, kMethodPageWrite, 0x40000, 0x80, "WINBOND(W29C020CP)",
     0, {kNone, KV_UNIFORM(128, 2048)}, kWinbondLoadUs},  // W29C020: 128-byte pages
    {kManuWinbond, kDevW39L020, kMethodByteProgram, 0x40000, 0x1000, "WINBOND(W39L020)",
     0, {kSector30, KV_UNIFORM(64 * kKB, 4)}, 0},  // W39L020: 0x30 erases 64 KB sectors
    {kManuAmd, kDevAM29F002BB, kMethodByteProgram, 0x40000, 0x1000, "AMD(AM29F002BB)",
     kChipStaleToggleRead | kChipStaleProgramRead | kChipFailsWithDq5, {kSector30, KV_BOTTOM_BOOT(3)}, 0},
    {kManuAmd, kDevAM29LV010, kMethodByteProgram, 0x20000, 0x4000, "AMD(AM29LV010)",
     kChipStaleToggleRead | kChipStaleProgramRead | kChipFailsWithDq5, {kSector30, KV_UNIFORM(16 * kKB, 8)}, 0},
    {kManuAmd, kDevAM29F010, kMethodByteProgram, 0x20000, 0x4000, "AMD(AM29F010)/NEX(NX29F010)",
     kChipStaleToggleRead | kChipStaleProgramRead | kChipFailsWithDq5, {kSector30, KV_UNIFORM(16 * kKB, 8)}, 0},
    {kManuAmd, kDevAM29LV001BT, kMethodByteProgram, 0x20000, 0x1000, "AMD(AM29LV001BT)",
     kChipStaleToggleRead | kChipStaleProgramRead | kChipFailsWithDq5, {kSector30, {{16 * kKB, 7}, {4 * kKB, 2}, {8 * kKB, 1}}}, 0},
    {kManuAmd, kDevAM29LV001BB, kMethodByteProgram, 0x20000, 0x1000, "AMD(AM29LV001BB)",
     kChipStaleToggleRead | kChipStaleProgramRead | kChipFailsWithDq5, {kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 7}}}, 0},
    {kManuPmc, kDevPM39LV010R, kMethodByteProgram, 0x20000, 0x1000, "PMC(PM39LV010R)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 32)}, 0},  // Pm39LV010: 0x30 erases 4 KB sectors
    {kManuAmic, kDevA29001_290011, kMethodByteProgram, 0x20000, 0x1000, "AMIC(A29001/290011)",
     kChipAwaitsBusReady | kChipReadsBusStatus | kChipFailsWithDq5, {kSector30, {{32 * kKB, 3}, {16 * kKB, 1}, {4 * kKB, 2}, {8 * kKB, 1}}}, 0},
    {kManuAmic, kDevA29001_290011U, kMethodByteProgram, 0x20000, 0x1000, "AMIC(A29001/290011U)",
     kChipAwaitsBusReady | kChipReadsBusStatus | kChipFailsWithDq5, {kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 1}, {32 * kKB, 3}}}, 0},
    {kManuAtmel, kDevAT29C010A, kMethodPageWrite, 0x20000, 0x80, "ATMEL(AT29C010A)",
     0, {kNone, KV_UNIFORM(128, 1024)}, kAtmelLoadUs},  // AT29C010A: 128-byte pages
    {kManuAtmel, kDevAT49F001N, kMethodByteProgram, 0x20000, 0x2000, "ATMEL(AT49F001N)",
     kChipErasedWhole, {kSector30, {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, 1}}}, 0},
    {kManuAtmel, kDevAT49F001NT, kMethodByteProgram, 0x20000, 0x2000, "ATMEL(AT49F001NT)",
     kChipErasedWhole, {kSector30, {{64 * kKB, 1}, {32 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}}}, 0},
    {kManuMosel, kDevV29C51001T, kMethodByteProgram, 0x20000, 0x200, "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)",
     0, {kSector30, KV_UNIFORM(512, 256)}, 0},
    {kManuMosel, kDevV29C51001B, kMethodByteProgram, 0x20000, 0x200, "MOSEL(V29C51001B)/SYNCMOS((F29C51001B)",
     0, {kSector30, KV_UNIFORM(512, 256)}, 0},
    {kManuMxic, kDevMX29F001T, kMethodByteProgram, 0x20000, 0x1000, "MXIC(MX29F001T)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, {{64 * kKB, 1}, {32 * kKB, 1}, {8 * kKB, 2}, {4 * kKB, 2}, {8 * kKB, 1}}}, 0},
    {kManuMxic, kDevMX29F001B, kMethodByteProgram, 0x20000, 0x1000, "MXIC(MX29F001B)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, {{8 * kKB, 1}, {4 * kKB, 2}, {8 * kKB, 2}, {32 * kKB, 1}, {64 * kKB, 1}}}, 0},
    {kManuSst, kDevSST27SF010, kMethodByteProgram, 0x20000, 0x1000, "SST(SST27SF010)",
     0, {kNone, {}}, 0},  // SST27SF010: erased by a programmer only
    {kManuSst, kDevSST29EE010, kMethodPageWrite, 0x20000, 0x80, "SST(SST29EE010)",
     0, {kNone, KV_UNIFORM(128, 1024)}, kSstLoadUs},  // SST29EE010: 128-byte pages
    {kManuSst, kDevSST39VF010, kMethodByteProgram, 0x20000, 0x1000, "SST(SST39VF010)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 32)}, 0},
    {kManuSst, kDevSST39SF010, kMethodByteProgram, 0x20000, 0x1000, "SST(SST39SF010)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 32)}, 0},
    {kManuImt, kDevIM29001T, kMethodByteProgram, 0x20000, 0x200, "IMT(IM29001T)",
     0, {kSector30, KV_UNIFORM(512, 256)}, 0},
    {kManuImt, kDevIM29001B, kMethodByteProgram, 0x20000, 0x200, "IMT(IM29001B)",
     0, {kSector30, KV_UNIFORM(512, 256)}, 0},
    {kManuWinbond, kDevW29C011A, kMethodPageWrite, 0x20000, 0x80, "WINBOND(W29C011A)",
     0, {kNone, KV_UNIFORM(128, 1024)}, kWinbondLoadUs},  // W29C011A: 128-byte pages
    {kManuWinbond, kDevW29EE011P, kMethodPageWrite, 0x20000, 0x80, "WINBOND(W29EE011P)",
     0, {kNone, KV_UNIFORM(128, 1024)}, kWinbondLoadUs},  // W29EE011: 128-byte pages
    {kManuWinbond, kDevW39F010, kMethodByteProgram, 0x20000, 0x1000, "WINBOND(W39F010)",
     0, {kBlock50, KV_UNIFORM(4 * kKB, 32)}, 0},  // W39F010: 0x50 erases 4 KB blocks
    {kManuSt, kDevM29F010B, kMethodByteProgram, 0x20000, 0x4000, "ST (M29F010B)",
     kChipFailsWithDq5, {kSector30, KV_UNIFORM(16 * kKB, 8)}, 0},
    {kManuAtmel, kDevAT49F512, kMethodByteProgram, 0x10000, 0x10000, "ATMEL(AT49F512)",
     0, {kNone, {}}, 0},  // AT49F512: chip erase only
    {kManuAtmel, kDevAT29C512, kMethodPageWrite, 0x10000, 0x80, "ATMEL(AT29C512)",
     0, {kNone, KV_UNIFORM(128, 512)}, kAtmelLoadUs},  // AT29C512: 128-byte pages
    {kManuAtmel, kDevAT29LV512, kMethodPageWrite, 0x10000, 0x80, "ATMEL(AT29LV512)",
     0, {kNone, KV_UNIFORM(128, 512)}, kAtmelLoadUs},  // AT29LV512: 128-byte pages
    {kManuMxic, kDevMX29F512T, kMethodByteProgram, 0x10000, 0x1000, "MXIC(MX29F512T)",
     kChipFlipsAddressHigh | kChipFailsWithDq5, {kSector30, KV_UNIFORM(4 * kKB, 16)}, 0},
    {kManuSst, kDevSST29EE512, kMethodPageWrite, 0x10000, 0x80, "SST(SST29EE512)",
     0, {kNone, KV_UNIFORM(128, 512)}, kSstLoadUs},  // SST29EE512: 128-byte pages
    {kManuSst, kDevSST39SF512, kMethodByteProgram, 0x10000, 0x1000, "SST(SST39SF512)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 16)}, 0},
    {kManuSst, kDevSST39VF512, kMethodByteProgram, 0x10000, 0x1000, "SST(SST39VF512)",
     0, {kSector30, KV_UNIFORM(4 * kKB, 16)}, 0},
    {kManuWinbond, kDevW29C512A_W29EE512, kMethodPageWrite, 0x10000, 0x80, "WINBOND(W29C512A/W29EE512)",
     0, {kNone, KV_UNIFORM(128, 512)}, kWinbondLoadUs},  // W29C512A: 128-byte pages
    {kManuNone, kDevNone, kMethodPageWrite, 0x80000, 0x0, "Unknown Flash Memory",
     kChipAwaitsBusReady, {kNone, {}}, kShortestLoadUs},
};

#undef KV_TOP_BOOT
#undef KV_BOTTOM_BOOT
#undef KV_UNIFORM
