// The program's chip table against the virtual drive's catalogue: two
// descriptions of the same parts, written apart, that must agree.
#include <gtest/gtest.h>

#include <string>

#include "base/chip_table.h"
#include "flash/chip_record.h"
#include "sim/catalogue.h"

namespace {

uint16_t MethodOf(sim::Family family) {
  switch (family) {
    case sim::Family::kJedecByte: return kMethodByteProgram;
    case sim::Family::kPageWrite: return kMethodPageWrite;
    case sim::Family::kSerial: return kMethodSerial;
    case sim::Family::kIce28: break;
  }
  ADD_FAILURE() << "the ICE28LF010 has no record";
  return 0xFFFF;
}

TEST(ChipTable, AgreesWithTheCatalogueOnEveryPart) {
  bool seen[kFlashTableLen] = {};
  for (const sim::PartSpec& part : sim::Catalogue()) {
    if (part.family == sim::Family::kIce28) continue;
    SCOPED_TRACE(part.name);
    const int i = kvtest::RecordOf(part);
    ASSERT_GE(i, 0) << "no record with this name and these IDs";
    EXPECT_FALSE(seen[i]) << "record " << i << " catalogued twice";
    seen[i] = true;
    EXPECT_EQ(FlashTable[i].dwSize, part.size);
    EXPECT_EQ(FlashTable[i].wMethod, MethodOf(part.family));
    if (part.family == sim::Family::kPageWrite) {
      EXPECT_EQ(FlashTable[i].dwBlockSize, part.pageSize) << "page size";
    }
    if (part.family == sim::Family::kSerial) {
      EXPECT_EQ(FlashTable[i].dwBlockSize, part.sectors.front().size) << "erase unit";
    }
  }
  for (int i = 0; i < kUnknownFlashIdx; ++i) {
    EXPECT_TRUE(seen[i]) << "record " << i << " (" << FlashTable[i].szName << ") not catalogued";
  }
}

// The records that the search and the reports single out, byte for byte.
TEST(ChipTable, SingledOutRecordsStandAsPrinted) {
  struct Case {
    int index;
    uint8_t bManuId, bDevId;
    uint16_t wMethod;
    uint32_t dwSize, dwBlockSize;
    const char* szName;
  };
  const Case cases[] = {
      {0, 0x00, 0x01, 2, 0x80000, 0x1000, "SST(SST25VF040)(Serial)"},
      {1, 0x00, 0x02, 2, 0x80000, 0x10000, "ST (M25P40V6)(Serial)"},
      {17, 0x7F, 0xAF, 1, 0x80000, 0x400, "IMT(IM29F004T)(+5.0V)"},
      {31, 0xDA, 0x46, 0, 0x80000, 0x100, "WINBOND(W29C040)(+5.0V)"},
      {36, 0x8C, 0x00, 1, 0x40000, 0x2000, "EFST(F49B002UA)"},
      {42, 0x7F, 0xAF, 1, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)"},
      {43, 0x40, 0x02, 1, 0x40000, 0x200, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)"},
      {50, 0xDA, 0x0B, 1, 0x40000, 0x20000, "WIBOND(W49F002U)"},
      {64, 0x40, 0x01, 1, 0x20000, 0x200, "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)"},
      {65, 0x40, 0xA1, 1, 0x20000, 0x200, "MOSEL(V29C51001B)/SYNCMOS((F29C51001B)"},
      {77, 0x20, 0x20, 1, 0x20000, 0x4000, "ST (M29F010B)"},
      {86, 0xFF, 0xFF, 0, 0x80000, 0x0, "Unknown Flash Memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const FLASH_INFO& r = FlashTable[c.index];
    EXPECT_EQ(r.ManuId, c.bManuId);
    EXPECT_EQ(r.bDevId, c.bDevId);
    EXPECT_EQ(r.wMethod, c.wMethod);
    EXPECT_EQ(r.dwSize, c.dwSize);
    EXPECT_EQ(r.dwBlockSize, c.dwBlockSize);
    EXPECT_STREQ(r.szName, c.szName);
  }
}

// The quirk bits over every record, as invariants of the table.
TEST(ChipFeatures, HoldOnEveryRecord) {
  // The quirks of the parallel bus that only byte-program parts have.
  constexpr uint16_t kByteProgramQuirks =
      kChipErasedWhole | kChipEraseSpinner | kChipReadsBusStatus | kChipStaleToggleRead |
      kChipStaleProgramRead | kChipFlipsAddressHigh | kChipConfirmedByEcho | kChipReportsProtection;
  uint16_t wSeen = 0;
  for (uint8_t i = 0; i < kFlashTableLen; ++i) {
    SCOPED_TRACE(FlashTable[i].szName);
    const uint16_t wFeatures = ChipFeatures[i];
    wSeen = static_cast<uint16_t>(wSeen | wFeatures);
    EXPECT_EQ(wFeatures & ~kChipAllFeatures, 0) << "a bit that names no quirk";
    if (FlashTable[i].wMethod != kMethodByteProgram) {
      EXPECT_EQ(wFeatures & kByteProgramQuirks, 0) << "a byte-program quirk on record " << int{i};
    }
    if (FlashTable[i].wMethod == kMethodSerial) {
      EXPECT_EQ(wFeatures, 0) << "a serial part";
    }
    EXPECT_TRUE(!ChipHas(i, kChipReadsBusStatus) || ChipHas(i, kChipAwaitsBusReady));
    EXPECT_TRUE(!ChipHas(i, kChipStaleProgramRead) || ChipHas(i, kChipStaleToggleRead));
    for (uint8_t j = 0; j < i; ++j) {
      if (FlashTable[j].ManuId == FlashTable[i].ManuId && FlashTable[j].bDevId == FlashTable[i].bDevId) {
        EXPECT_EQ(ChipFeatures[j], wFeatures) << "records " << int{j} << " and " << int{i} << " share IDs";
      }
    }
  }
  EXPECT_EQ(wSeen, kChipAllFeatures) << "a quirk that no record has";
  // Before identification the chip is unknown: the bus is awaited, nothing else.
  EXPECT_EQ(ChipFeatures[kUnknownFlashIdx], kChipAwaitsBusReady);
}

// The quirks that the virtual drive models, against the table's bits.
TEST(ChipFeatures, AgreeWithTheCatalogueQuirks) {
  struct Pair {
    uint16_t wChip;
    uint16_t wModel;
  };
  const Pair pairs[] = {
      {kChipStaleProgramRead, sim::quirk::kStaleFirstRead},
      {kChipReadsBusStatus, sim::quirk::kBusReadiness},
      {kChipReportsProtection, sim::quirk::kProtectionBit},
      {kChipBootLockouts, sim::quirk::kBootBlockLockout},
  };
  for (const sim::PartSpec& part : sim::Catalogue()) {
    if (part.family == sim::Family::kIce28) continue;
    SCOPED_TRACE(part.name);
    const int i = kvtest::RecordOf(part);
    ASSERT_GE(i, 0);
    for (const Pair& p : pairs) {
      EXPECT_EQ(ChipHas(static_cast<uint8_t>(i), p.wChip), part.Has(p.wModel)) << "bit " << p.wChip;
    }
  }
}

}  // namespace
