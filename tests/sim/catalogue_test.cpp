// The virtual drive's chip catalogue.
#include "sim/catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Ids(const sim::PartSpec& part) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X:%02X", part.manufacturer, part.device);
  return text;
}

TEST(Catalogue, HoldsEveryPartInOrderWithTheIcePartLast) {
  const auto& parts = sim::Catalogue();
  ASSERT_EQ(parts.size(), 87u);
  EXPECT_STREQ(parts[0].name, "SST(SST25VF040)(Serial)");
  EXPECT_STREQ(parts[1].name, "ST (M25P40V6)(Serial)");
  EXPECT_STREQ(parts[17].name, "IMT(IM29F004T)(+5.0V)");
  EXPECT_STREQ(parts[42].name, "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)");
  EXPECT_EQ(parts[42].manufacturer, 0x7F);
  EXPECT_EQ(parts[42].device, 0xAF);
  EXPECT_STREQ(parts[50].name, "WIBOND(W49F002U)");
  EXPECT_STREQ(parts[64].name, "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)");
  EXPECT_STREQ(parts[86].name, "ICE28LF010");
  EXPECT_EQ(parts[86].family, sim::Family::kIce28);
  EXPECT_EQ(parts[86].size, 0x20000u);
}

TEST(Catalogue, EveryPartIsFoundByItsHandleAndByIds) {
  const auto& parts = sim::Catalogue();
  const std::string shared = "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)";
  for (size_t i = 0; i < parts.size(); ++i) {
    const sim::PartSpec& part = parts[i];
    EXPECT_EQ(sim::FindPart(sim::ChipHandle(part)), &part) << sim::ChipHandle(part);
    // The plain name serves wherever no other part bears it.
    EXPECT_EQ(sim::FindPart(part.name), part.name == shared ? nullptr : &part) << part.name;
    const sim::PartSpec* byIds = sim::FindPart(Ids(part));
    ASSERT_NE(byIds, nullptr) << Ids(part);
    // 0x7F/0xAF stands twice; the first is found.
    EXPECT_EQ(byIds, i == 42 ? &parts[17] : &part) << Ids(part);
  }
  EXPECT_EQ(sim::ChipHandle(parts[42]), shared + "@7F:AF");
  EXPECT_EQ(sim::ChipHandle(parts[43]), shared + "@40:02");
  EXPECT_EQ(sim::ChipHandle(parts[27]), "SST(SST39SF040)(+5.0V)");
  EXPECT_EQ(sim::PartsNamed(shared).size(), 2u);
  EXPECT_EQ(sim::FindPart("bf:b7"), &parts[27]);
  EXPECT_EQ(sim::FindPart("BF:B"), nullptr);
  EXPECT_EQ(sim::FindPart("BF-B7"), nullptr);
  EXPECT_EQ(sim::FindPart("12:34"), nullptr);
  EXPECT_EQ(sim::FindPart("SST39SF040"), nullptr);
  EXPECT_EQ(sim::FindPart(shared + "@BF:B7"), nullptr);  // a name and IDs of two parts
  EXPECT_EQ(sim::FindPart("SST(SST39SF040)(+5.0V)@BF:B7"), &parts[27]);
}

TEST(Catalogue, SizesFamiliesAndLayoutsAreSane) {
  for (const sim::PartSpec& part : sim::Catalogue()) {
    SCOPED_TRACE(part.name);
    EXPECT_TRUE(part.size >= 0x10000 && part.size <= 0x100000 && (part.size & (part.size - 1)) == 0);
    // Every erase command's blocks tile the whole part.
    for (const sim::EraseCommand& command : part.erase) {
      uint64_t covered = 0;
      for (const sim::SectorRun& run : command.blocks) covered += uint64_t{run.size} * run.count;
      EXPECT_EQ(covered, part.size) << static_cast<int>(command.kind);
    }
    EXPECT_EQ(part.family != sim::Family::kSerial && !part.Has(sim::quirk::kProgrammerOnly),
              part.EraseBy(sim::EraseKind::kChip) != nullptr);
    switch (part.family) {
      case sim::Family::kJedecByte:
        EXPECT_GT(part.timing.byteProgramUs, 0u);
        EXPECT_GT(part.timing.chipEraseUs, 0u);
        EXPECT_TRUE(part.erase.size() <= 1 || part.timing.sectorEraseUs > 0);
        break;
      case sim::Family::kPageWrite:
        EXPECT_TRUE(part.pageSize == 128 || part.pageSize == 256);
        EXPECT_GT(part.timing.pageWriteUs, 0u);
        EXPECT_GT(part.timing.byteLoadUs, 0u);
        break;
      case sim::Family::kSerial:
        EXPECT_EQ(part.manufacturer, 0x00);
        EXPECT_EQ(part.pageSize, 256u);
        EXPECT_GT(part.timing.blockReadUs, 0u);
        break;
      case sim::Family::kIce28:
        EXPECT_EQ(part.sectors.front().size, 128u);
        break;
    }
  }
  EXPECT_EQ(sim::FindPart("DA:46")->pageSize, 256u);
  EXPECT_EQ(sim::FindPart("00:01")->sectors.front().size, 0x1000u);
  EXPECT_EQ(sim::FindPart("00:02")->sectors.front().size, 0x10000u);
}

}  // namespace
