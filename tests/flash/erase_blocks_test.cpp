// The erase blocks of the program's chip records against the virtual
// drive's catalogue: both from the parts' datasheets, written apart, and
// they must agree on which blocks the program's erase command takes out.
#include <gtest/gtest.h>

#include <vector>

#include "base/chip_table.h"
#include "flash/chip_record.h"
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

// The catalogue's name for the block erase the program sends.
sim::EraseKind KindOf(BlockErase erase) {
  switch (erase) {
    case BlockErase::kBlock50: return sim::EraseKind::kBlock50;
    case BlockErase::kSerial: return sim::EraseKind::kSerial08;
    case BlockErase::kSector30:
    case BlockErase::kNone: break;
  }
  return sim::EraseKind::kSector30;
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
    const ERASE_LAYOUT& layout = FlashTable[i].Erase;
    if (part.family == sim::Family::kPageWrite) {
      EXPECT_EQ(layout.eBlockErase, BlockErase::kNone);
      EXPECT_EQ(Blocks(layout.Runs), std::vector<uint32_t>(part.size / part.pageSize, part.pageSize));
      continue;
    }
    if (layout.eBlockErase == BlockErase::kNone) {
      EXPECT_EQ(CommandOf(part, sim::EraseKind::kSector30), nullptr);
      EXPECT_EQ(CommandOf(part, sim::EraseKind::kBlock50), nullptr);
      EXPECT_TRUE(Blocks(layout.Runs).empty());
      continue;
    }
    const sim::EraseCommand* command = CommandOf(part, KindOf(layout.eBlockErase));
    ASSERT_NE(command, nullptr) << "the part has no such erase: " << static_cast<int>(layout.eBlockErase);
    EXPECT_EQ(Blocks(layout.Runs), Blocks(command->blocks));
  }
}

}  // namespace
