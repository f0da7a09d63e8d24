// The virtual drive's chip catalogue.
#include "sim/catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The erase stride the program uses for each part erased by sectors
// (manufacturer, device, stride); a physical sector smaller than it would
// be erased only in part.
struct Stride {
  uint8_t manufacturer;
  uint8_t device;
  uint32_t stride;
};
constexpr Stride kSectorStrides[] = {
    {0xBF, 0xD8, 0x10000}, {0xC2, 0x38, 0x10000}, {0x04, 0x5B, 0x2000}, {0xAD, 0xA4, 0x10000},
    {0x37, 0x34, 0x2000},  {0x37, 0xB5, 0x2000},  {0x37, 0x86, 0x10000}, {0x1F, 0x12, 0x4000},
    {0x1C, 0x04, 0x10000}, {0x7F, 0xAE, 0x400},   {0x7F, 0xAF, 0x400},   {0x8C, 0x4F, 0x400},
    {0xC2, 0xB6, 0x2000},  {0xC2, 0xB5, 0x2000},  {0xC2, 0x4F, 0x10000}, {0xC2, 0xA4, 0x10000},
    {0xC2, 0x46, 0x2000},  {0xC2, 0xB9, 0x2000},  {0xC2, 0xBA, 0x2000},  {0xBF, 0xD7, 0x1000},
    {0xBF, 0xB7, 0x1000},  {0xBF, 0x87, 0x1000},  {0x20, 0xEF, 0x2000},  {0x9D, 0x3E, 0x10000},
    {0x37, 0x8C, 0x2000},  {0x37, 0x0D, 0x2000},  {0x1F, 0x07, 0x2000},  {0x1F, 0x08, 0x2000},
    {0x8C, 0x00, 0x2000},  {0x1C, 0x92, 0x2000},  {0x1C, 0x97, 0x2000},  {0xAD, 0xB0, 0x10000},
    {0x7F, 0xA1, 0x200},   {0x7F, 0xA2, 0x200},   {0x40, 0x02, 0x200},   {0x40, 0xA2, 0x200},
    {0xC2, 0xB0, 0x2000},  {0xC2, 0x34, 0x2000},  {0x9D, 0x1D, 0x20000}, {0xBF, 0xB6, 0x1000},
    {0xBF, 0xD6, 0x1000},  {0xDA, 0xB5, 0x1000},  {0x01, 0x34, 0x1000},  {0x01, 0x6E, 0x4000},
    {0x01, 0x20, 0x4000},  {0x01, 0xED, 0x1000},  {0x01, 0x6D, 0x1000},  {0x9D, 0x1C, 0x1000},
    {0x37, 0xA1, 0x1000},  {0x37, 0x4C, 0x1000},  {0x40, 0x01, 0x200},   {0x40, 0xA1, 0x200},
    {0xC2, 0x18, 0x1000},  {0xC2, 0x19, 0x1000},  {0xBF, 0x01, 0x1000},  {0xBF, 0xD5, 0x1000},
    {0xBF, 0xB5, 0x1000},  {0x7F, 0xA0, 0x200},   {0x7F, 0xA3, 0x200},   {0xDA, 0xA1, 0x1000},
    {0x20, 0x20, 0x4000},  {0x1F, 0x03, 0x10000}, {0xC2, 0x17, 0x1000},  {0xBF, 0xB4, 0x1000},
    {0xBF, 0xD4, 0x1000},
};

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

TEST(Catalogue, EveryPartIsFoundByNameAndByIds) {
  const auto& parts = sim::Catalogue();
  for (size_t i = 0; i < parts.size(); ++i) {
    const sim::PartSpec& part = parts[i];
    const sim::PartSpec* byName = sim::FindPart(part.name);
    ASSERT_NE(byName, nullptr) << part.name;
    // Records 42 and 43 share a name; the first is found.
    EXPECT_EQ(byName, i == 43 ? &parts[42] : &part) << part.name;
    const sim::PartSpec* byIds = sim::FindPart(Ids(part));
    ASSERT_NE(byIds, nullptr) << Ids(part);
    // 0x7F/0xAF stands twice; the first is found.
    EXPECT_EQ(byIds, i == 42 ? &parts[17] : &part) << Ids(part);
  }
  EXPECT_EQ(sim::FindPart("bf:b7"), &parts[27]);
  EXPECT_EQ(sim::FindPart("BF:B"), nullptr);
  EXPECT_EQ(sim::FindPart("BF-B7"), nullptr);
  EXPECT_EQ(sim::FindPart("12:34"), nullptr);
  EXPECT_EQ(sim::FindPart("SST39SF040"), nullptr);
}

TEST(Catalogue, SizesFamiliesAndLayoutsAreSane) {
  for (const sim::PartSpec& part : sim::Catalogue()) {
    SCOPED_TRACE(part.name);
    EXPECT_TRUE(part.size >= 0x10000 && part.size <= 0x100000 && (part.size & (part.size - 1)) == 0);
    uint64_t covered = 0;
    for (const sim::SectorRun& run : part.sectors) covered += uint64_t{run.size} * run.count;
    EXPECT_EQ(covered, part.size);
    switch (part.family) {
      case sim::Family::kJedecByte:
        EXPECT_GT(part.timing.byteProgramUs, 0u);
        EXPECT_GT(part.timing.chipEraseUs, 0u);
        EXPECT_TRUE(part.Has(sim::quirk::kNoSectorErase) || part.timing.sectorEraseUs > 0);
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

TEST(Catalogue, NoPartErasedBySectorsHasASectorSmallerThanItsStride) {
  for (const Stride& s : kSectorStrides) {
    char ids[8];
    std::snprintf(ids, sizeof ids, "%02X:%02X", s.manufacturer, s.device);
    const sim::PartSpec* part = sim::FindPart(ids);
    ASSERT_NE(part, nullptr) << ids;
    EXPECT_FALSE(part->Has(sim::quirk::kNoSectorErase)) << ids;
    for (const sim::SectorRun& run : part->sectors) {
      EXPECT_GE(run.size, s.stride) << part->name;
    }
  }
  // The second 0x7F/0xAF part is identified as the first and erased with its stride.
  const sim::PartSpec& shadowed = sim::Catalogue()[42];
  for (const sim::SectorRun& run : shadowed.sectors) EXPECT_GE(run.size, 0x400u);
}

}  // namespace
