#include "base/chip_table.h"

// Every supported chip, in the order identification searches them: the two
// serial chips (taken by position), the parallel chips (taken by their IDs,
// first match wins), and the catch-all record for a chip that matches none.
// The pair kManuImt/kDevIM29F004T stands twice (records 17 and 42); the search always
// stops at the first.
FLASH_INFO FlashTable[kFlashTableLen] = {
    {kManuSerial, kDevSST25VF040, kMethodSerial, 0x80000, 0x1000, "SST(SST25VF040)(Serial)"},
    {kManuSerial, kDevM25P40V6, kMethodSerial, 0x80000, 0x10000, "ST (M25P40V6)(Serial)"},
    {kManuSst, kDevSST39LF_VF080, kMethodByteProgram, 0x100000, 0x10000, "SST(SST39LF/VF080)(+3.3V)"},
    {kManuMxic, kDevMX29LV081, kMethodByteProgram, 0x100000, 0x10000, "MXIC(MX29LV081)(+3.3V)"},
    {kManuMxic, kDevMX29LV008T, kMethodByteProgram, 0x100000, 0x2000, "MXIC(MX29LV008T)(+3.3V)"},
    {kManuMxic, kDevMX29LV008B, kMethodByteProgram, 0x100000, 0x2000, "MXIC(MX29LV008B)(+3.3V)"},
    {kManuAmd, kDevAM29LV008BT, kMethodByteProgram, 0x100000, 0x2000, "AMD(AM29LV008BT)(+3.3V)"},
    {kManuAmd, kDevAM29LV008BB, kMethodByteProgram, 0x100000, 0x2000, "AMD(AM29LV008BB)(+3.3V)"},
    {kManuFujitsu, kDevMBM29LV800BA, kMethodByteProgram, 0x100000, 0x2000, "FUJI(MBM29LV800BA)(+3.3V)"},
    {kManuHynix, kDevHY29F040, kMethodByteProgram, 0x80000, 0x10000, "HYNIX(HY29F040)(+5.0V)"},
    {kManuAmic, kDevA29L004T, kMethodByteProgram, 0x80000, 0x2000, "AMIC(A29L004T)(+3.3V)"},
    {kManuAmic, kDevA29L004U, kMethodByteProgram, 0x80000, 0x2000, "AMIC(A29L004U)(+3.3V)"},
    {kManuAmic, kDevAM29040A, kMethodByteProgram, 0x80000, 0x10000, "AMIC(AM29040A)(+5.0V)"},
    {kManuAtmel, kDevAT49F040, kMethodByteProgram, 0x80000, 0x4000, "ATMEL(AT49F040)(+5.0V)"},
    {kManuAtmel, kDevAT49BV_LV040T, kMethodByteProgram, 0x80000, 0x4000, "ATMEL(AT49BV/LV040T)(+3.3V)"},
    {kManuEon, kDevEN29F040, kMethodByteProgram, 0x80000, 0x10000, "EON(EN29F040)(+5.0V)"},
    {kManuImt, kDevIM29F004B, kMethodByteProgram, 0x80000, 0x400, "IMT(IM29F004B)(+5.0V)"},
    {kManuImt, kDevIM29F004T, kMethodByteProgram, 0x80000, 0x400, "IMT(IM29F004T)(+5.0V)"},
    {kManuEfst, kDevF49L040A, kMethodByteProgram, 0x80000, 0x400, "EFST(F49L040A)(+3.0V)"},
    {kManuMxic, kDevMX29LV004B, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV004B)(+3.3V)"},
    {kManuMxic, kDevMX29LV004T, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV004T)(+3.3V)"},
    {kManuMxic, kDevMX29LV040, kMethodByteProgram, 0x80000, 0x10000, "MXIC(MX29LV040)(+3.3V)"},
    {kManuMxic, kDevMX29F040, kMethodByteProgram, 0x80000, 0x10000, "MXIC(MX29F040)(+5.0V)"},
    {kManuMxic, kDevMX29F004B, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29F004B)(+5.0V)"},
    {kManuMxic, kDevMX29LV400T, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV400T)(+3.3V)"},
    {kManuMxic, kDevMX29LV400B, kMethodByteProgram, 0x80000, 0x2000, "MXIC(MX29LV400B)(+3.3V)"},
    {kManuSst, kDevSST39LV_VF040, kMethodByteProgram, 0x80000, 0x1000, "SST(SST39LV/VF040)(+3.3V)"},
    {kManuSst, kDevSST39SF040, kMethodByteProgram, 0x80000, 0x1000, "SST(SST39SF040)(+5.0V)"},
    {kManuSst, kDevSST39VF040, kMethodByteProgram, 0x80000, 0x1000, "SST(SST39VF040)(+3.3V)"},
    {kManuSt, kDevM29W400BB, kMethodByteProgram, 0x80000, 0x2000, "ST(M29W400BB)(+3.3V)"},
    {kManuPmc, kDevPM39LV040, kMethodByteProgram, 0x80000, 0x10000, "PMC(PM39LV040)(+3.3V)"},
    {kManuWinbond, kDevW29C040, kMethodPageWrite, 0x80000, 0x100, "WINBOND(W29C040)(+5.0V)"},
    {kManuAmic, kDevA29002L, kMethodByteProgram, 0x40000, 0x2000, "AMIC(A29002L)"},
    {kManuAmic, kDevA29002U, kMethodByteProgram, 0x40000, 0x2000, "AMIC(A29002U)"},
    {kManuAtmel, kDevAT49F002N, kMethodByteProgram, 0x40000, 0x2000, "ATMEL(AT49F002(N))"},
    {kManuAtmel, kDevAT49F002NT, kMethodByteProgram, 0x40000, 0x2000, "ATMEL(AT49F002(N)T)"},
    {kManuEfst, kDevF49B002UA, kMethodByteProgram, 0x40000, 0x2000, "EFST(F49B002UA)"},
    {kManuEon, kDevEN29F002NT, kMethodByteProgram, 0x40000, 0x2000, "EON(EN29F002/EN29F002NT)"},
    {kManuEon, kDevEN29F002NB, kMethodByteProgram, 0x40000, 0x2000, "EON(EN29F002/EN29F002NB)"},
    {kManuHynix, kDevHY29F002T, kMethodByteProgram, 0x40000, 0x10000, "HYUNDAI(HY29F002T)"},
    {kManuImt, kDevIM29002T, kMethodByteProgram, 0x40000, 0x200, "IMT(IM29002T)"},
    {kManuImt, kDevIM29002B, kMethodByteProgram, 0x40000, 0x200, "IMT(IM29002B)"},
    {kManuImt, kDevIM29F004T, kMethodByteProgram, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)"},
    {kManuMosel, kDevV29C51002T, kMethodByteProgram, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)"},
    {kManuMosel, kDevV29C51002B, kMethodByteProgram, 0x40000, 0x200, "MOSEL(V29C51002B)/SYNCMOS(F29C51002B)"},
    {kManuMxic, kDevMX29F002T, kMethodByteProgram, 0x40000, 0x2000, "MXIC(MX29F002T)"},
    {kManuMxic, kDevMX29F002B, kMethodByteProgram, 0x40000, 0x2000, "MXIC(MX29F002B)"},
    {kManuPmc, kDevPM29F002T, kMethodByteProgram, 0x40000, 0x20000, "PMC(PM29F002T)"},
    {kManuSst, kDevSST39SF020, kMethodByteProgram, 0x40000, 0x1000, "SST(SST39SF020)"},
    {kManuSst, kDevSST39VF020, kMethodByteProgram, 0x40000, 0x1000, "SST(SST39VF020)"},
    {kManuWinbond, kDevW49F002U, kMethodByteProgram, 0x40000, 0x20000, "WIBOND(W49F002U)"},
    {kManuWinbond, kDevW29C020CP, kMethodPageWrite, 0x40000, 0x80, "WINBOND(W29C020CP)"},
    {kManuWinbond, kDevW39L020, kMethodByteProgram, 0x40000, 0x1000, "WINBOND(W39L020)"},
    {kManuAmd, kDevAM29F002BB, kMethodByteProgram, 0x40000, 0x1000, "AMD(AM29F002BB)"},
    {kManuAmd, kDevAM29LV010, kMethodByteProgram, 0x20000, 0x4000, "AMD(AM29LV010)"},
    {kManuAmd, kDevAM29F010, kMethodByteProgram, 0x20000, 0x4000, "AMD(AM29F010)/NEX(NX29F010)"},
    {kManuAmd, kDevAM29LV001BT, kMethodByteProgram, 0x20000, 0x1000, "AMD(AM29LV001BT)"},
    {kManuAmd, kDevAM29LV001BB, kMethodByteProgram, 0x20000, 0x1000, "AMD(AM29LV001BB)"},
    {kManuPmc, kDevPM39LV010R, kMethodByteProgram, 0x20000, 0x1000, "PMC(PM39LV010R)"},
    {kManuAmic, kDevA29001_290011, kMethodByteProgram, 0x20000, 0x1000, "AMIC(A29001/290011)"},
    {kManuAmic, kDevA29001_290011U, kMethodByteProgram, 0x20000, 0x1000, "AMIC(A29001/290011U)"},
    {kManuAtmel, kDevAT29C010A, kMethodPageWrite, 0x20000, 0x80, "ATMEL(AT29C010A)"},
    {kManuAtmel, kDevAT49F001N, kMethodByteProgram, 0x20000, 0x2000, "ATMEL(AT49F001N)"},
    {kManuAtmel, kDevAT49F001NT, kMethodByteProgram, 0x20000, 0x2000, "ATMEL(AT49F001NT)"},
    {kManuMosel, kDevV29C51001T, kMethodByteProgram, 0x20000, 0x200, "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)"},
    {kManuMosel, kDevV29C51001B, kMethodByteProgram, 0x20000, 0x200, "MOSEL(V29C51001B)/SYNCMOS((F29C51001B)"},
    {kManuMxic, kDevMX29F001T, kMethodByteProgram, 0x20000, 0x1000, "MXIC(MX29F001T)"},
    {kManuMxic, kDevMX29F001B, kMethodByteProgram, 0x20000, 0x1000, "MXIC(MX29F001B)"},
    {kManuSst, kDevSST27SF010, kMethodByteProgram, 0x20000, 0x1000, "SST(SST27SF010)"},
    {kManuSst, kDevSST29EE010, kMethodPageWrite, 0x20000, 0x80, "SST(SST29EE010)"},
    {kManuSst, kDevSST39VF010, kMethodByteProgram, 0x20000, 0x1000, "SST(SST39VF010)"},
    {kManuSst, kDevSST39SF010, kMethodByteProgram, 0x20000, 0x1000, "SST(SST39SF010)"},
    {kManuImt, kDevIM29001T, kMethodByteProgram, 0x20000, 0x200, "IMT(IM29001T)"},
    {kManuImt, kDevIM29001B, kMethodByteProgram, 0x20000, 0x200, "IMT(IM29001B)"},
    {kManuWinbond, kDevW29C011A, kMethodPageWrite, 0x20000, 0x80, "WINBOND(W29C011A)"},
    {kManuWinbond, kDevW29EE011P, kMethodPageWrite, 0x20000, 0x80, "WINBOND(W29EE011P)"},
    {kManuWinbond, kDevW39F010, kMethodByteProgram, 0x20000, 0x1000, "WINBOND(W39F010)"},
    {kManuSt, kDevM29F010B, kMethodByteProgram, 0x20000, 0x4000, "ST (M29F010B)"},
    {kManuAtmel, kDevAT49F512, kMethodByteProgram, 0x10000, 0x10000, "ATMEL(AT49F512)"},
    {kManuAtmel, kDevAT29C512, kMethodPageWrite, 0x10000, 0x80, "ATMEL(AT29C512)"},
    {kManuAtmel, kDevAT29LV512, kMethodPageWrite, 0x10000, 0x80, "ATMEL(AT29LV512)"},
    {kManuMxic, kDevMX29F512T, kMethodByteProgram, 0x10000, 0x1000, "MXIC(MX29F512T)"},
    {kManuSst, kDevSST29EE512, kMethodPageWrite, 0x10000, 0x80, "SST(SST29EE512)"},
    {kManuSst, kDevSST39SF512, kMethodByteProgram, 0x10000, 0x1000, "SST(SST39SF512)"},
    {kManuSst, kDevSST39VF512, kMethodByteProgram, 0x10000, 0x1000, "SST(SST39VF512)"},
    {kManuWinbond, kDevW29C512A_W29EE512, kMethodPageWrite, 0x10000, 0x80, "WINBOND(W29C512A/W29EE512)"},
    {kManuNone, kDevNone, kMethodPageWrite, 0x80000, 0x0, "Unknown Flash Memory"},
};

const uint16_t ChipFeatures[kFlashTableLen] = {
    0,  // 0 SST(SST25VF040)(Serial)
    0,  // 1 ST (M25P40V6)(Serial)
    0,  // 2 SST(SST39LF/VF080)(+3.3V)
    kChipFlipsAddressHigh,  // 3 MXIC(MX29LV081)(+3.3V)
    kChipErasedWhole | kChipFlipsAddressHigh,  // 4 MXIC(MX29LV008T)(+3.3V)
    kChipErasedWhole | kChipFlipsAddressHigh,  // 5 MXIC(MX29LV008B)(+3.3V)
    kChipErasedWhole | kChipStaleToggleRead | kChipStaleProgramRead,  // 6 AMD(AM29LV008BT)(+3.3V)
    kChipErasedWhole | kChipStaleToggleRead | kChipStaleProgramRead,  // 7 AMD(AM29LV008BB)(+3.3V)
    kChipEraseSpinner,  // 8 FUJI(MBM29LV800BA)(+3.3V)
    0,  // 9 HYNIX(HY29F040)(+5.0V)
    kChipAwaitsBusReady | kChipReadsBusStatus | kChipStaleToggleRead,  // 10 AMIC(A29L004T)(+3.3V)
    kChipAwaitsBusReady | kChipReadsBusStatus | kChipStaleToggleRead,  // 11 AMIC(A29L004U)(+3.3V)
    kChipAwaitsBusReady | kChipReadsBusStatus,  // 12 AMIC(AM29040A)(+5.0V)
    kChipErasedWhole,  // 13 ATMEL(AT49F040)(+5.0V)
    0,  // 14 ATMEL(AT49BV/LV040T)(+3.3V)
    0,  // 15 EON(EN29F040)(+5.0V)
    0,  // 16 IMT(IM29F004B)(+5.0V)
    kChipReportsProtection,  // 17 IMT(IM29F004T)(+5.0V)
    0,  // 18 EFST(F49L040A)(+3.0V)
    kChipFlipsAddressHigh,  // 19 MXIC(MX29LV004B)(+3.3V)
    kChipFlipsAddressHigh,  // 20 MXIC(MX29LV004T)(+3.3V)
    kChipFlipsAddressHigh,  // 21 MXIC(MX29LV040)(+3.3V)
    kChipFlipsAddressHigh,  // 22 MXIC(MX29F040)(+5.0V)
    kChipFlipsAddressHigh,  // 23 MXIC(MX29F004B)(+5.0V)
    kChipFlipsAddressHigh,  // 24 MXIC(MX29LV400T)(+3.3V)
    kChipFlipsAddressHigh,  // 25 MXIC(MX29LV400B)(+3.3V)
    0,  // 26 SST(SST39LV/VF040)(+3.3V)
    0,  // 27 SST(SST39SF040)(+5.0V)
    0,  // 28 SST(SST39VF040)(+3.3V)
    kChipEraseSpinner,  // 29 ST(M29W400BB)(+3.3V)
    0,  // 30 PMC(PM39LV040)(+3.3V)
    kChipBootLockouts,  // 31 WINBOND(W29C040)(+5.0V)
    kChipAwaitsBusReady | kChipReadsBusStatus,  // 32 AMIC(A29002L)
    kChipAwaitsBusReady | kChipReadsBusStatus,  // 33 AMIC(A29002U)
    0,  // 34 ATMEL(AT49F002(N))
    0,  // 35 ATMEL(AT49F002(N)T)
    kChipConfirmedByEcho,  // 36 EFST(F49B002UA)
    0,  // 37 EON(EN29F002/EN29F002NT)
    0,  // 38 EON(EN29F002/EN29F002NB)
    0,  // 39 HYUNDAI(HY29F002T)
    0,  // 40 IMT(IM29002T)
    0,  // 41 IMT(IM29002B)
    kChipReportsProtection,  // 42 MOSEL(V29C51002T)/SYNCMOS(F29C51002T)
    kChipReportsProtection,  // 43 MOSEL(V29C51002T)/SYNCMOS(F29C51002T)
    0,  // 44 MOSEL(V29C51002B)/SYNCMOS(F29C51002B)
    kChipFlipsAddressHigh,  // 45 MXIC(MX29F002T)
    kChipFlipsAddressHigh,  // 46 MXIC(MX29F002B)
    0,  // 47 PMC(PM29F002T)
    0,  // 48 SST(SST39SF020)
    0,  // 49 SST(SST39VF020)
    kChipErasedWhole,  // 50 WIBOND(W49F002U)
    0,  // 51 WINBOND(W29C020CP)
    0,  // 52 WINBOND(W39L020)
    kChipStaleToggleRead | kChipStaleProgramRead,  // 53 AMD(AM29F002BB)
    kChipStaleToggleRead | kChipStaleProgramRead,  // 54 AMD(AM29LV010)
    kChipStaleToggleRead | kChipStaleProgramRead,  // 55 AMD(AM29F010)/NEX(NX29F010)
    kChipStaleToggleRead | kChipStaleProgramRead,  // 56 AMD(AM29LV001BT)
    kChipStaleToggleRead | kChipStaleProgramRead,  // 57 AMD(AM29LV001BB)
    0,  // 58 PMC(PM39LV010R)
    kChipAwaitsBusReady | kChipReadsBusStatus,  // 59 AMIC(A29001/290011)
    kChipAwaitsBusReady | kChipReadsBusStatus,  // 60 AMIC(A29001/290011U)
    0,  // 61 ATMEL(AT29C010A)
    kChipErasedWhole,  // 62 ATMEL(AT49F001N)
    kChipErasedWhole,  // 63 ATMEL(AT49F001NT)
    0,  // 64 MOSEL(V29C51001T)/SYNCMOS((F29C51001T)
    0,  // 65 MOSEL(V29C51001B)/SYNCMOS((F29C51001B)
    kChipFlipsAddressHigh,  // 66 MXIC(MX29F001T)
    kChipFlipsAddressHigh,  // 67 MXIC(MX29F001B)
    0,  // 68 SST(SST27SF010)
    0,  // 69 SST(SST29EE010)
    0,  // 70 SST(SST39VF010)
    0,  // 71 SST(SST39SF010)
    0,  // 72 IMT(IM29001T)
    0,  // 73 IMT(IM29001B)
    0,  // 74 WINBOND(W29C011A)
    0,  // 75 WINBOND(W29EE011P)
    0,  // 76 WINBOND(W39F010)
    0,  // 77 ST (M29F010B)
    0,  // 78 ATMEL(AT49F512)
    0,  // 79 ATMEL(AT29C512)
    0,  // 80 ATMEL(AT29LV512)
    kChipFlipsAddressHigh,  // 81 MXIC(MX29F512T)
    0,  // 82 SST(SST29EE512)
    0,  // 83 SST(SST39SF512)
    0,  // 84 SST(SST39VF512)
    0,  // 85 WINBOND(W29C512A/W29EE512)
    kChipAwaitsBusReady,  // 86 Unknown Flash Memory
};

namespace {

struct PAGE_LOAD_CYCLE {
  uint8_t ManuId;
  uint32_t dwUs;
};
// The datasheets' byte-load cycle times of the page-write parts: Winbond's
// W29C0x0/W29EE0x1 200 us, Atmel's AT29 150 us, SST's SST29EE 100 us (its
// tBLC; the part times out only later).
constexpr PAGE_LOAD_CYCLE kPageLoadCycles[] = {{kManuWinbond, 200}, {kManuAtmel, 150}, {kManuSst, 100}};
constexpr uint32_t kShortestPageLoadCycleUs = 100;

}  // namespace

uint32_t PageLoadCycleUs(const FLASH_INFO& chip) {
  for (const PAGE_LOAD_CYCLE& cycle : kPageLoadCycles) {
    if (cycle.ManuId == chip.ManuId) return cycle.dwUs;
  }
  return kShortestPageLoadCycleUs;
}
