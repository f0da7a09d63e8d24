// The program's chip table against the virtual drive's catalogue: two
// descriptions of the same parts, written apart, that must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// Every record stands where the catalogue lists its part, so the order the
// search relies on (the serial parts first, taken by position; the first of
// two records with the same IDs found) is held by a list written apart.
TEST(ChipTable, AgreesWithTheCatalogueOnEveryPart) {
  const std::vector<sim::PartSpec>& parts = sim::Catalogue();
  for (size_t at = 0; at < parts.size(); ++at) {
    const sim::PartSpec& part = parts[at];
    if (part.family == sim::Family::kIce28) continue;
    SCOPED_TRACE(part.name);
    const int i = kvtest::RecordOf(part);
    ASSERT_GE(i, 0) << "no record with this name and these IDs";
    EXPECT_EQ(static_cast<size_t>(i), at) << "the record stands elsewhere than its part";
    EXPECT_EQ(FlashTable[i].dwSize, part.size);
    EXPECT_EQ(FlashTable[i].wMethod, MethodOf(part.family));
    if (part.family == sim::Family::kPageWrite) {
      EXPECT_EQ(FlashTable[i].dwBlockSize, part.pageSize) << "page size";
    }
    if (part.family == sim::Family::kSerial) {
      EXPECT_EQ(FlashTable[i].dwBlockSize, part.sectors.front().size) << "erase unit";
    }
    // A page-write part's byte-load cycle time; none on the other parts.
    EXPECT_EQ(FlashTable[i].wLoadCycleUs, part.timing.byteLoadUs);
  }
  // The ICE28LF010 stands last, in the place of the catch-all record.
  EXPECT_EQ(parts.size(), size_t{kFlashTableLen});
}

// The catch-all record: a page-write part that the table does not know
// gets the shortest byte-load cycle time of the known ones.
TEST(ChipTable, UnknownRecordTakesTheShortestLoadCycle) {
  uint32_t dwShortest = UINT32_MAX;
  for (const sim::PartSpec& part : sim::Catalogue()) {
    if (part.family == sim::Family::kPageWrite) dwShortest = std::min(dwShortest, part.timing.byteLoadUs);
  }
  EXPECT_EQ(FlashTable[kUnknownFlashIdx].wLoadCycleUs, dwShortest);
}

// The quirk bits over every record, as invariants of the table.
TEST(ChipFeatures, HoldOnEveryRecord) {
  // The quirks of the parallel bus that only byte-program parts have.
  constexpr uint16_t kByteProgramQuirks =
      kChipErasedWhole | kChipEraseSpinner | kChipReadsBusStatus | kChipStaleToggleRead |
      kChipStaleProgramRead | kChipFlipsAddressHigh | kChipConfirmedByEcho | kChipReportsProtection |
      kChipFailsWithDq5;
  uint16_t wSeen = 0;
  for (uint8_t i = 0; i < kFlashTableLen; ++i) {
    SCOPED_TRACE(FlashTable[i].szName);
    const uint16_t wFeatures = FlashTable[i].wFeatures;
    wSeen = static_cast<uint16_t>(wSeen | wFeatures);
    EXPECT_EQ(wFeatures & ~kChipAllFeatures, 0) << "a bit that names no quirk";
    if (FlashTable[i].wMethod != kMethodByteProgram) {
      EXPECT_EQ(wFeatures & kByteProgramQuirks, 0) << "a byte-program quirk on record " << int{i};
    }
    if (FlashTable[i].wMethod == kMethodSerial) {
      EXPECT_EQ(wFeatures & ~kChipSerialUnprotect, 0) << "a serial part";
    } else {
      EXPECT_FALSE(ChipHas(i, kChipSerialUnprotect)) << "a serial quirk on record " << int{i};
    }
    EXPECT_TRUE(!ChipHas(i, kChipReadsBusStatus) || ChipHas(i, kChipAwaitsBusReady));
    EXPECT_TRUE(!ChipHas(i, kChipStaleProgramRead) || ChipHas(i, kChipStaleToggleRead));
    for (uint8_t j = 0; j < i; ++j) {
      if (FlashTable[j].ManuId == FlashTable[i].ManuId && FlashTable[j].bDevId == FlashTable[i].bDevId) {
        EXPECT_EQ(FlashTable[j].wFeatures, wFeatures) << "records " << int{j} << " and " << int{i} << " share IDs";
      }
    }
  }
  EXPECT_EQ(wSeen, kChipAllFeatures) << "a quirk that no record has";
  // Before identification the chip is unknown: the bus is awaited, nothing else.
  EXPECT_EQ(FlashTable[kUnknownFlashIdx].wFeatures, kChipAwaitsBusReady);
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
      {kChipFailsWithDq5, sim::quirk::kDq5OnFailure},
      {kChipSerialUnprotect, sim::quirk::kPowerUpProtected},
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
