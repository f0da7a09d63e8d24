// The program's table of erase blocks against the virtual drive's
// catalogue: both from the parts' datasheets, written apart, and they must
// agree on which blocks the program's erase command takes out.
#include <gtest/gtest.h>

#include <vector>

#include "flash/chip_record.h"
#include "flash/erase_blocks.h"
#include "sim/catalogue.h"

namespace {

std::vector<uint32_t> Blocks(const ERASE_RUN (&runs)[kMaxEraseRuns]) {
  std::vector<uint32_t> sizes;
  for (const ERASE_RUN& run : runs) sizes.insert(sizes.end(), run.wCount, run.dwSize);
  return sizes;
}

std::vector<uint32_t> Blocks(const std::vector<sim::SectorRun>& runs) {
  std::vector<uint32_t> sizes;
  for (const sim::SectorRun& run : runs) sizes.insert(sizes.end(), run.count, run.size);
  return sizes;
}

const sim::EraseCommand* CommandOf(const sim::PartSpec& part, sim::EraseKind kind) {
  for (const sim::EraseCommand& command : part.erase) {
    if (command.kind == kind) return &command;
  }
  return nullptr;
}

TEST(EraseBlocks, EveryRecordKeepsTheIdsOfItsChipRecord) {
  for (int i = 0; i < kFlashTableLen; ++i) {
    EXPECT_EQ(EraseLayouts[i].ManuId, FlashTable[i].ManuId) << i;
    EXPECT_EQ(EraseLayouts[i].bDevId, FlashTable[i].bDevId) << i;
  }
}

// The block erase the program sends erases, on the catalogued part, the
// blocks the program's table gives; a part the table erases only whole has
// no block erase of the program's codes; a page-write part's pages are its
// write unit.
TEST(EraseBlocks, AgreeWithTheCatalogueOnEveryPart) {
  for (const sim::PartSpec& part : sim::Catalogue()) {
    if (part.family == sim::Family::kIce28) continue;
    SCOPED_TRACE(part.name);
    const int i = kvtest::RecordOf(part);
    ASSERT_GE(i, 0);
    const ERASE_LAYOUT& layout = EraseLayouts[i];
    if (part.family == sim::Family::kPageWrite) {
      EXPECT_EQ(layout.bBlockCode, kNoEraseCode);
      EXPECT_EQ(Blocks(layout.Runs), std::vector<uint32_t>(part.size / part.pageSize, part.pageSize));
      continue;
    }
    sim::EraseKind kind = sim::EraseKind::kSector30;
    if (layout.bBlockCode == 0x50) kind = sim::EraseKind::kBlock50;
    if (layout.bBlockCode == 0x08) kind = sim::EraseKind::kSerial08;
    const sim::EraseCommand* command = CommandOf(part, kind);
    if (layout.bBlockCode == kNoEraseCode) {
      EXPECT_EQ(CommandOf(part, sim::EraseKind::kSector30), nullptr);
      EXPECT_EQ(CommandOf(part, sim::EraseKind::kBlock50), nullptr);
      EXPECT_TRUE(Blocks(layout.Runs).empty());
      continue;
    }
    ASSERT_NE(command, nullptr) << "the part has no erase with code " << unsigned{layout.bBlockCode};
    EXPECT_EQ(Blocks(layout.Runs), Blocks(command->blocks));
  }
}

}  // namespace
