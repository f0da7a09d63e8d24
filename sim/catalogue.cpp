// The virtual drive's chip catalogue: each part as its datasheet describes it.
#include "sim/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>

namespace sim {
namespace {

constexpr uint32_t kKB = 1024;
constexpr uint32_t k64K = 64 * kKB;
constexpr uint32_t k128K = 128 * kKB;
constexpr uint32_t k256K = 256 * kKB;
constexpr uint32_t k512K = 512 * kKB;
constexpr uint32_t k1M = 1024 * kKB;

// A part family's datasheet times: typical, and the maximum the datasheet
// allows. Fields: byte program, page write, byte load, sector erase, chip
// erase, serial block read (microseconds).
struct Timings {
  PartTiming typical;
  PartTiming maximum;
};
// AMD-style NOR (Am29F/LV, MX29, EON, HY29): byte 9/300 us, sector
// 0.7/15 s, chip 4/64 s.
constexpr Timings kAmdTiming = {{9, 0, 0, 700000, 4000000, 0, 0}, {300, 0, 0, 15000000, 64000000, 0, 0}};
// SST SuperFlash and its kind (PMC Pm39, Winbond W39/W49): byte 14/20 us,
// sector or block 18/25 ms, chip 70/100 ms.
constexpr Timings kSuperFlashTiming = {{14, 0, 0, 18000, 70000, 0, 0}, {20, 0, 0, 25000, 100000, 0, 0}};
// AT49 family: byte 10/50 us, sector 0.3/10 s, chip 3/10 s.
constexpr Timings kAtmelTiming = {{10, 0, 0, 300000, 3000000, 0, 0}, {50, 0, 0, 10000000, 10000000, 0, 0}};
// AMIC parts: AMD-style, but a byte takes 35 us typical.
constexpr Timings kAmicTiming = {{35, 0, 0, 700000, 4000000, 0, 0}, kAmdTiming.maximum};
// Software-protected page write: write cycle 5/10 ms, chip erase 50/100 ms;
// the byte-load cycle time is each maker's own. Winbond (W29C040, W29C020,
// W29C011A, W29EE011, W29C512A/W29EE512): 200 us, the load closing then.
// Atmel (AT29C010A, AT29C512, AT29LV512): a byte within 150 us of the last
// rising edge of WE#, else the load ends. SST (SST29EE010, SST29EE512):
// tBLC at most 100 us, the write starting after the tBLCO time-out of
// 200 us.
constexpr Timings kWinbondPageTiming = {{0, 5000, 200, 0, 50000, 0, 0}, {0, 10000, 200, 0, 100000, 0, 0}};
constexpr Timings kAtmelPageTiming = {{0, 5000, 150, 0, 50000, 0, 0}, {0, 10000, 150, 0, 100000, 0, 0}};
constexpr Timings kSstPageTiming = {{0, 5000, 100, 0, 50000, 0, 200}, {0, 10000, 100, 0, 100000, 0, 200}};
// SST28-style ICE28LF010: byte 35/50 us, sector 3/4 ms, chip 20/40 ms.
constexpr Timings kIce28Timing = {{35, 0, 0, 3000, 20000, 0, 0}, {50, 0, 0, 4000, 40000, 0, 0}};
// The serial parts behind the drive's engine: a 256-byte page, a sector
// erase, 2,048 bytes into the transfer buffer.
// SST25VF040: page 3/4 ms, sector 18/25 ms.
constexpr Timings kSst25Timing = {{0, 3000, 0, 18000, 0, 1000, 0}, {0, 4000, 0, 25000, 0, 1000, 0}};
// M25P40: page 1.4/5 ms, sector 1/3 s.
constexpr Timings kM25Timing = {{0, 1400, 0, 1000000, 0, 1000, 0}, {0, 5000, 0, 3000000, 0, 1000, 0}};

constexpr uint32_t kSerialPageSize = 256;
constexpr uint32_t kIce28SectorSize = 128;

// The plain pair sits at ID addresses 0 and 1; a continuation bank part
// shows the continuation code there and its codes at 0x100 and 0x101.
constexpr uint8_t kContinuationCode = 0x7F;
constexpr uint32_t kContinuationBank = 0x100;
// AMIC parts show the continuation code at ID address 3.
constexpr uint32_t kAmicContinuationAddress = 3;

using Layout = std::vector<SectorRun>;

Layout Uniform(uint32_t size, uint32_t block) { return {{block, size / block}}; }

Layout Reversed(Layout layout) {
  std::reverse(layout.begin(), layout.end());
  return layout;
}

// AMD-style boot-block layouts, bottom boot: a 16 KB boot block, two 8 KB
// parameter blocks and a 32 KB block, then 64 KB sectors.
Layout AmdBottom(uint32_t size) { return {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {k64K, size / k64K - 1}}; }
Layout AmdTop(uint32_t size) { return Reversed(AmdBottom(size)); }
// 2 Mbit parts with a 16 KB boot block, two 8 KB parameter blocks, a 96 KB
// and a 128 KB main block (AT49F002, Pm29F002, F49B002UA, W49F002U).
const Layout kMain128Bottom = {{16 * kKB, 1}, {8 * kKB, 2}, {96 * kKB, 1}, {k128K, 1}};
// AT49F001: a 16 KB boot block, two 8 KB parameter blocks, a 32 KB and a
// 64 KB main block.
const Layout kAtmel001Bottom = {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {k64K, 1}};
// 1 Mbit AMD boot-sector parts (Am29LV001B): 8 KB, two 4 KB, seven 16 KB.
const Layout kAmd001Bottom = {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 7}};
// AMIC A29001: 8 KB, two 4 KB, 16 KB, three 32 KB.
const Layout kAmic001Bottom = {{8 * kKB, 1}, {4 * kKB, 2}, {16 * kKB, 1}, {32 * kKB, 3}};
// MXIC MX29F001B: 8 KB, two 4 KB, two 8 KB, 32 KB, 64 KB.
const Layout kMx001Bottom = {{8 * kKB, 1}, {4 * kKB, 2}, {8 * kKB, 2}, {32 * kKB, 1}, {k64K, 1}};

EraseCommand Sector30(Layout blocks) { return {EraseKind::kSector30, std::move(blocks)}; }
EraseCommand Block50(Layout blocks) { return {EraseKind::kBlock50, std::move(blocks)}; }

std::vector<IdRead> ContinuationIds(uint8_t manufacturer, uint8_t device) {
  return {{0, kContinuationCode},
          {1, kContinuationCode},
          {kContinuationBank, manufacturer},
          {kContinuationBank + 1, device}};
}
const std::vector<IdRead> kAmicIds = {{kAmicContinuationAddress, kContinuationCode}};
// The EFST F49B002UA confirms its IDs with the continuation code at 4, 8, 12.
const std::vector<IdRead> kEfstIds = {{4, kContinuationCode}, {8, kContinuationCode}, {12, kContinuationCode}};

// The finest erase unit: the first block command's blocks (the commands
// are listed finest first), else the whole chip.
Layout FinestBlocks(const std::vector<EraseCommand>& erase, uint32_t size) {
  for (const EraseCommand& command : erase) {
    if (command.kind != EraseKind::kChip) return command.blocks;
  }
  return Uniform(size, size);
}

PartSpec Part(const char* name, uint8_t manufacturer, uint8_t device, uint32_t size, Family family,
              std::vector<EraseCommand> erase, std::vector<IdRead> idReads, uint32_t pageSize,
              const Timings& timing, uint16_t quirks) {
  Layout sectors = FinestBlocks(erase, size);
  return {name, manufacturer, device, size, family, std::move(erase), std::move(idReads),
          pageSize, timing.typical, timing.maximum, quirks, std::move(sectors)};
}

EraseCommand ChipErase(uint32_t size) { return {EraseKind::kChip, Uniform(size, size)}; }

// A JEDEC byte-program part: its block erase commands (finest first) and the
// chip erase that every one of them has.
PartSpec Jedec(const char* name, uint8_t manufacturer, uint8_t device, uint32_t size,
               std::vector<EraseCommand> erase, const Timings& timing, uint16_t quirks,
               std::vector<IdRead> idReads = {}) {
  erase.push_back(ChipErase(size));
  return Part(name, manufacturer, device, size, Family::kJedecByte, std::move(erase),
              std::move(idReads), 0, timing, quirks);
}

// A JEDEC part of a continuation bank: its ID mode shows the continuation
// code in the plain pair's place and its own IDs in the bank.
PartSpec ContinuationJedec(const char* name, uint8_t manufacturer, uint8_t device, uint32_t size,
                           std::vector<EraseCommand> erase, const Timings& timing,
                           uint16_t quirks) {
  return Jedec(name, manufacturer, device, size, std::move(erase), timing, quirks,
               ContinuationIds(manufacturer, device));
}

// A many-time programmable part: read-only in the drive, with no erase
// command it can take there (its IDs too need 12 V on A9).
PartSpec ProgrammerOnly(const char* name, uint8_t manufacturer, uint8_t device, uint32_t size) {
  return Part(name, manufacturer, device, size, Family::kJedecByte, {}, {}, 0, kSuperFlashTiming,
              quirk::kProgrammerOnly);
}

// Page-write parts program a page as a whole and erase only the whole chip.
PartSpec PageWrite(const char* name, uint8_t manufacturer, uint8_t device, uint32_t size,
                   uint32_t pageSize, const Timings& timing, uint16_t quirks) {
  PartSpec part = Part(name, manufacturer, device, size, Family::kPageWrite, {ChipErase(size)}, {},
                       pageSize, timing, quirks);
  part.sectors = Uniform(size, pageSize);
  return part;
}

PartSpec Serial(const char* name, uint8_t device, uint32_t sectorSize, const Timings& timing,
                uint16_t quirks) {
  return Part(name, 0x00, device, k512K, Family::kSerial,
              {{EraseKind::kSerial08, Uniform(k512K, sectorSize)}}, {}, kSerialPageSize, timing,
              quirks);
}

PartSpec Ice28() {
  // No ID mode; 0xFF/0xFF is what its bus reads when nothing answers.
  return Part("ICE28LF010", 0xFF, 0xFF, k128K, Family::kIce28,
              {{EraseKind::kIceSector, Uniform(k128K, kIce28SectorSize)}, ChipErase(k128K)}, {}, 0,
              kIce28Timing, 0);
}

std::vector<PartSpec> BuildCatalogue() {
  using quirk::kBusReadiness;
  using quirk::kByteModeX16;
  using quirk::kDq5OnFailure;
  using quirk::kProtectionBit;
  using quirk::kStaleFirstRead;
  return {
      Serial("SST(SST25VF040)(Serial)", 0x01, 4 * kKB, kSst25Timing, quirk::kPowerUpProtected),
      Serial("ST (M25P40V6)(Serial)", 0x02, k64K, kM25Timing, 0),
      Jedec("SST(SST39LF/VF080)(+3.3V)", 0xBF, 0xD8, k1M, {Sector30(Uniform(k1M, 4 * kKB)), Block50(Uniform(k1M, k64K))}, kSuperFlashTiming, 0),
      Jedec("MXIC(MX29LV081)(+3.3V)", 0xC2, 0x38, k1M, {Sector30(Uniform(k1M, k64K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29LV008T)(+3.3V)", 0xC2, 0x3E, k1M, {Sector30(AmdTop(k1M))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29LV008B)(+3.3V)", 0xC2, 0x37, k1M, {Sector30(AmdBottom(k1M))}, kAmdTiming, kDq5OnFailure),
      Jedec("AMD(AM29LV008BT)(+3.3V)", 0x01, 0x3E, k1M, {Sector30(AmdTop(k1M))}, kAmdTiming, kDq5OnFailure | kStaleFirstRead),
      Jedec("AMD(AM29LV008BB)(+3.3V)", 0x01, 0x37, k1M, {Sector30(AmdBottom(k1M))}, kAmdTiming, kDq5OnFailure | kStaleFirstRead),
      Jedec("FUJI(MBM29LV800BA)(+3.3V)", 0x04, 0x5B, k1M, {Sector30(AmdBottom(k1M))}, kAmdTiming, kDq5OnFailure | kByteModeX16),
      Jedec("HYNIX(HY29F040)(+5.0V)", 0xAD, 0xA4, k512K, {Sector30(Uniform(k512K, k64K))}, kAmdTiming, kDq5OnFailure),
      Jedec("AMIC(A29L004T)(+3.3V)", 0x37, 0x34, k512K, {Sector30(AmdTop(k512K))}, kAmicTiming, kDq5OnFailure | kBusReadiness, kAmicIds),
      Jedec("AMIC(A29L004U)(+3.3V)", 0x37, 0xB5, k512K, {Sector30(AmdBottom(k512K))}, kAmicTiming, kDq5OnFailure | kBusReadiness, kAmicIds),
      Jedec("AMIC(AM29040A)(+5.0V)", 0x37, 0x86, k512K, {Sector30(Uniform(k512K, k64K))}, kAmicTiming, kDq5OnFailure | kBusReadiness, kAmicIds),
      // The AT49x040 parts erase only as a whole (their 16 KB boot block
      // can be locked against it).
      Jedec("ATMEL(AT49F040)(+5.0V)", 0x1F, 0x13, k512K, {}, kAtmelTiming, 0),
      Jedec("ATMEL(AT49BV/LV040T)(+3.3V)", 0x1F, 0x12, k512K, {}, kAtmelTiming, 0),
      ContinuationJedec("EON(EN29F040)(+5.0V)", 0x1C, 0x04, k512K, {Sector30(Uniform(k512K, k64K))}, kAmdTiming, kDq5OnFailure),
      Jedec("IMT(IM29F004B)(+5.0V)", 0x7F, 0xAE, k512K, {Sector30(Uniform(k512K, kKB))}, kAmdTiming, 0),
      Jedec("IMT(IM29F004T)(+5.0V)", 0x7F, 0xAF, k512K, {Sector30(Uniform(k512K, kKB))}, kAmdTiming, kProtectionBit),
      Jedec("EFST(F49L040A)(+3.0V)", 0x8C, 0x4F, k512K, {Sector30(Uniform(k512K, k64K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29LV004B)(+3.3V)", 0xC2, 0xB6, k512K, {Sector30(AmdBottom(k512K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29LV004T)(+3.3V)", 0xC2, 0xB5, k512K, {Sector30(AmdTop(k512K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29LV040)(+3.3V)", 0xC2, 0x4F, k512K, {Sector30(Uniform(k512K, k64K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29F040)(+5.0V)", 0xC2, 0xA4, k512K, {Sector30(Uniform(k512K, k64K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29F004B)(+5.0V)", 0xC2, 0x46, k512K, {Sector30(AmdBottom(k512K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29LV400T)(+3.3V)", 0xC2, 0xB9, k512K, {Sector30(AmdTop(k512K))}, kAmdTiming, kDq5OnFailure | kByteModeX16),
      Jedec("MXIC(MX29LV400B)(+3.3V)", 0xC2, 0xBA, k512K, {Sector30(AmdBottom(k512K))}, kAmdTiming, kDq5OnFailure | kByteModeX16),
      Jedec("SST(SST39LV/VF040)(+3.3V)", 0xBF, 0xD7, k512K, {Sector30(Uniform(k512K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("SST(SST39SF040)(+5.0V)", 0xBF, 0xB7, k512K, {Sector30(Uniform(k512K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("SST(SST39VF040)(+3.3V)", 0xBF, 0x87, k512K, {Sector30(Uniform(k512K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("ST(M29W400BB)(+3.3V)", 0x20, 0xEF, k512K, {Sector30(AmdBottom(k512K))}, kAmdTiming, kDq5OnFailure | kByteModeX16),
      Jedec("PMC(PM39LV040)(+3.3V)", 0x9D, 0x3E, k512K, {Sector30(Uniform(k512K, 4 * kKB)), Block50(Uniform(k512K, k64K))}, kSuperFlashTiming, 0),
      PageWrite("WINBOND(W29C040)(+5.0V)", 0xDA, 0x46, k512K, 0x100, kWinbondPageTiming, quirk::kBootBlockLockout),
      Jedec("AMIC(A29002L)", 0x37, 0x8C, k256K, {Sector30(AmdTop(k256K))}, kAmicTiming, kDq5OnFailure | kBusReadiness, kAmicIds),
      Jedec("AMIC(A29002U)", 0x37, 0x0D, k256K, {Sector30(AmdBottom(k256K))}, kAmicTiming, kDq5OnFailure | kBusReadiness, kAmicIds),
      Jedec("ATMEL(AT49F002(N))", 0x1F, 0x07, k256K, {Sector30(kMain128Bottom)}, kAtmelTiming, 0),
      Jedec("ATMEL(AT49F002(N)T)", 0x1F, 0x08, k256K, {Sector30(Reversed(kMain128Bottom))}, kAtmelTiming, 0),
      Jedec("EFST(F49B002UA)", 0x8C, 0x00, k256K, {Sector30(Reversed(kMain128Bottom))}, kAmdTiming, kDq5OnFailure, kEfstIds),
      ContinuationJedec("EON(EN29F002/EN29F002NT)", 0x1C, 0x92, k256K, {Sector30(AmdTop(k256K))}, kAmdTiming, kDq5OnFailure),
      ContinuationJedec("EON(EN29F002/EN29F002NB)", 0x1C, 0x97, k256K, {Sector30(AmdBottom(k256K))}, kAmdTiming, kDq5OnFailure),
      Jedec("HYUNDAI(HY29F002T)", 0xAD, 0xB0, k256K, {Sector30(AmdTop(k256K))}, kAmdTiming, kDq5OnFailure),
      Jedec("IMT(IM29002T)", 0x7F, 0xA1, k256K, {Sector30(Uniform(k256K, 512))}, kAmdTiming, 0),
      Jedec("IMT(IM29002B)", 0x7F, 0xA2, k256K, {Sector30(Uniform(k256K, 512))}, kAmdTiming, 0),
      Jedec("MOSEL(V29C51002T)/SYNCMOS(F29C51002T)", 0x7F, 0xAF, k256K, {Sector30(Uniform(k256K, 512))}, kAmdTiming, kProtectionBit),
      Jedec("MOSEL(V29C51002T)/SYNCMOS(F29C51002T)", 0x40, 0x02, k256K, {Sector30(Uniform(k256K, 512))}, kAmdTiming, kProtectionBit),
      Jedec("MOSEL(V29C51002B)/SYNCMOS(F29C51002B)", 0x40, 0xA2, k256K, {Sector30(Uniform(k256K, 512))}, kAmdTiming, 0),
      Jedec("MXIC(MX29F002T)", 0xC2, 0xB0, k256K, {Sector30(AmdTop(k256K))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29F002B)", 0xC2, 0x34, k256K, {Sector30(AmdBottom(k256K))}, kAmdTiming, kDq5OnFailure),
      Jedec("PMC(PM29F002T)", 0x9D, 0x1D, k256K, {Sector30(Reversed(kMain128Bottom))}, kSuperFlashTiming, 0),
      Jedec("SST(SST39SF020)", 0xBF, 0xB6, k256K, {Sector30(Uniform(k256K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("SST(SST39VF020)", 0xBF, 0xD6, k256K, {Sector30(Uniform(k256K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("WIBOND(W49F002U)", 0xDA, 0x0B, k256K, {Sector30(Reversed(kMain128Bottom))}, kSuperFlashTiming, 0),
      PageWrite("WINBOND(W29C020CP)", 0xDA, 0x45, k256K, 0x80, kWinbondPageTiming, 0),
      // 0x50 erases a 4 KB sector, 0x30 a 64 KB block.
      Jedec("WINBOND(W39L020)", 0xDA, 0xB5, k256K, {Block50(Uniform(k256K, 4 * kKB)), Sector30(Uniform(k256K, k64K))}, kSuperFlashTiming, 0),
      Jedec("AMD(AM29F002BB)", 0x01, 0x34, k256K, {Sector30(AmdBottom(k256K))}, kAmdTiming, kDq5OnFailure | kStaleFirstRead),
      Jedec("AMD(AM29LV010)", 0x01, 0x6E, k128K, {Sector30(Uniform(k128K, 16 * kKB))}, kAmdTiming, kDq5OnFailure | kStaleFirstRead),
      Jedec("AMD(AM29F010)/NEX(NX29F010)", 0x01, 0x20, k128K, {Sector30(Uniform(k128K, 16 * kKB))}, kAmdTiming, kDq5OnFailure | kStaleFirstRead),
      Jedec("AMD(AM29LV001BT)", 0x01, 0xED, k128K, {Sector30(Reversed(kAmd001Bottom))}, kAmdTiming, kDq5OnFailure | kStaleFirstRead),
      Jedec("AMD(AM29LV001BB)", 0x01, 0x6D, k128K, {Sector30(kAmd001Bottom)}, kAmdTiming, kDq5OnFailure | kStaleFirstRead),
      Jedec("PMC(PM39LV010R)", 0x9D, 0x1C, k128K, {Sector30(Uniform(k128K, 4 * kKB)), Block50(Uniform(k128K, k64K))}, kSuperFlashTiming, 0),
      Jedec("AMIC(A29001/290011)", 0x37, 0xA1, k128K, {Sector30(Reversed(kAmic001Bottom))}, kAmicTiming, kDq5OnFailure | kBusReadiness, kAmicIds),
      Jedec("AMIC(A29001/290011U)", 0x37, 0x4C, k128K, {Sector30(kAmic001Bottom)}, kAmicTiming, kDq5OnFailure | kBusReadiness, kAmicIds),
      PageWrite("ATMEL(AT29C010A)", 0x1F, 0xD5, k128K, 0x80, kAtmelPageTiming, 0),
      Jedec("ATMEL(AT49F001N)", 0x1F, 0x05, k128K, {Sector30(kAtmel001Bottom)}, kAtmelTiming, 0),
      Jedec("ATMEL(AT49F001NT)", 0x1F, 0x04, k128K, {Sector30(Reversed(kAtmel001Bottom))}, kAtmelTiming, 0),
      Jedec("MOSEL(V29C51001T)/SYNCMOS((F29C51001T)", 0x40, 0x01, k128K, {Sector30(Uniform(k128K, 512))}, kAmdTiming, 0),
      Jedec("MOSEL(V29C51001B)/SYNCMOS((F29C51001B)", 0x40, 0xA1, k128K, {Sector30(Uniform(k128K, 512))}, kAmdTiming, 0),
      Jedec("MXIC(MX29F001T)", 0xC2, 0x18, k128K, {Sector30(Reversed(kMx001Bottom))}, kAmdTiming, kDq5OnFailure),
      Jedec("MXIC(MX29F001B)", 0xC2, 0x19, k128K, {Sector30(kMx001Bottom)}, kAmdTiming, kDq5OnFailure),
      ProgrammerOnly("SST(SST27SF010)", 0xBF, 0x01, k128K),
      PageWrite("SST(SST29EE010)", 0xBF, 0x07, k128K, 0x80, kSstPageTiming, 0),
      Jedec("SST(SST39VF010)", 0xBF, 0xD5, k128K, {Sector30(Uniform(k128K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("SST(SST39SF010)", 0xBF, 0xB5, k128K, {Sector30(Uniform(k128K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("IMT(IM29001T)", 0x7F, 0xA0, k128K, {Sector30(Uniform(k128K, 512))}, kAmdTiming, 0),
      Jedec("IMT(IM29001B)", 0x7F, 0xA3, k128K, {Sector30(Uniform(k128K, 512))}, kAmdTiming, 0),
      PageWrite("WINBOND(W29C011A)", 0xDA, 0xC1, k128K, 0x80, kWinbondPageTiming, 0),
      PageWrite("WINBOND(W29EE011P)", 0xDA, 0x06, k128K, 0x80, kWinbondPageTiming, 0),
      // Its 4 KB sectors take 0x50; 0x30 is no command on it.
      Jedec("WINBOND(W39F010)", 0xDA, 0xA1, k128K, {Block50(Uniform(k128K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("ST (M29F010B)", 0x20, 0x20, k128K, {Sector30(Uniform(k128K, 16 * kKB))}, kAmdTiming, kDq5OnFailure),
      Jedec("ATMEL(AT49F512)", 0x1F, 0x03, k64K, {}, kAtmelTiming, 0),
      PageWrite("ATMEL(AT29C512)", 0x1F, 0x5D, k64K, 0x80, kAtmelPageTiming, 0),
      PageWrite("ATMEL(AT29LV512)", 0x1F, 0x3D, k64K, 0x80, kAtmelPageTiming, 0),
      Jedec("MXIC(MX29F512T)", 0xC2, 0x17, k64K, {Sector30(Uniform(k64K, 4 * kKB))}, kAmdTiming, kDq5OnFailure),
      PageWrite("SST(SST29EE512)", 0xBF, 0x5D, k64K, 0x80, kSstPageTiming, 0),
      Jedec("SST(SST39SF512)", 0xBF, 0xB4, k64K, {Sector30(Uniform(k64K, 4 * kKB))}, kSuperFlashTiming, 0),
      Jedec("SST(SST39VF512)", 0xBF, 0xD4, k64K, {Sector30(Uniform(k64K, 4 * kKB))}, kSuperFlashTiming, 0),
      PageWrite("WINBOND(W29C512A/W29EE512)", 0xDA, 0xC8, k64K, 0x80, kWinbondPageTiming, 0),
      Ice28(),
  };
}

// Between a shared name and the IDs that tell its parts apart.
constexpr char kHandleSeparator = '@';

// "MM:DD", two hexadecimal digits each.
bool ParseIds(const std::string& text, uint8_t& manufacturer, uint8_t& device) {
  if (text.size() != 5 || text[2] != ':') return false;
  for (size_t i : {0, 1, 3, 4}) {
    if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  manufacturer = static_cast<uint8_t>(std::stoul(text.substr(0, 2), nullptr, 16));
  device = static_cast<uint8_t>(std::stoul(text.substr(3, 2), nullptr, 16));
  return true;
}

}  // namespace

const EraseCommand* PartSpec::EraseBy(EraseKind kind) const {
  for (const EraseCommand& command : erase) {
    if (command.kind == kind) return &command;
  }
  return nullptr;
}

void BlockOf(const std::vector<SectorRun>& blocks, uint32_t address, uint32_t& first,
             uint32_t& length) {
  uint32_t start = 0;
  for (const SectorRun& run : blocks) {
    const uint64_t runBytes = uint64_t{run.size} * run.count;
    if (address - start < runBytes) {
      first = start + (address - start) / run.size * run.size;
      length = run.size;
      return;
    }
    start += static_cast<uint32_t>(runBytes);
  }
  first = 0;
  length = start;
}

const std::vector<PartSpec>& Catalogue() {
  static const std::vector<PartSpec> catalogue = BuildCatalogue();
  return catalogue;
}

std::vector<const PartSpec*> PartsNamed(const std::string& name) {
  std::vector<const PartSpec*> named;
  for (const PartSpec& part : Catalogue()) {
    if (name == part.name) named.push_back(&part);
  }
  return named;
}

std::string ChipHandle(const PartSpec& part) {
  if (PartsNamed(part.name).size() == 1) return part.name;
  char ids[8];
  std::snprintf(ids, sizeof ids, "%02X:%02X", part.manufacturer, part.device);
  return std::string(part.name) + kHandleSeparator + ids;
}

const PartSpec* FindPart(const std::string& handle) {
  const std::vector<const PartSpec*> named = PartsNamed(handle);
  if (!named.empty()) return named.size() == 1 ? named.front() : nullptr;
  // NAME@MM:DD: the part with that name and those IDs.
  const size_t separator = handle.rfind(kHandleSeparator);
  const std::string ids = separator == std::string::npos ? handle : handle.substr(separator + 1);
  uint8_t manufacturer = 0;
  uint8_t device = 0;
  if (!ParseIds(ids, manufacturer, device)) return nullptr;
  for (const PartSpec& part : Catalogue()) {
    if (part.manufacturer != manufacturer || part.device != device) continue;
    if (separator == std::string::npos || handle.compare(0, separator, part.name) == 0) return &part;
  }
  return nullptr;
}

}  // namespace sim
