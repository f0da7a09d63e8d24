// The catalogue and the modelled parts against facts taken from the parts'
// datasheets (cross-checked with flashrom's chip data): the erase commands
// each part has, the blocks each one erases in address order, and the
// ID-mode reads besides the plain pair. The facts are written out here, not
// taken from the catalogue.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "flash_test_bench.h"

namespace {

using flashtest::FlashBench;
using flashtest::kMs;
using sim::EraseKind;

constexpr uint32_t K = 1024;

struct Blocks {
  uint32_t size;
  uint32_t count;
};
struct EraseFact {
  EraseKind kind;
  std::vector<Blocks> blocks;  // in address order
};
struct PartFact {
  const char* name;
  const char* ids;
  std::vector<EraseFact> blockErases;  // every erase command but the chip erase
  std::map<uint32_t, uint8_t> idReads; // the ID-mode reads besides the plain pair
};

const std::map<uint32_t, uint8_t> kAmicContinuation = {{3, 0x7F}};

// clang-format off
const PartFact kFacts[] = {
    {"PMC(PM39LV040)(+3.3V)", "9D:3E", {{EraseKind::kSector30, {{4 * K, 128}}}, {EraseKind::kBlock50, {{64 * K, 8}}}}, {}},
    {"PMC(PM39LV010R)", "9D:1C", {{EraseKind::kSector30, {{4 * K, 32}}}, {EraseKind::kBlock50, {{64 * K, 2}}}}, {}},
    {"PMC(PM29F002T)", "9D:1D", {{EraseKind::kSector30, {{128 * K, 1}, {96 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, {}},
    {"EFST(F49B002UA)", "8C:00", {{EraseKind::kSector30, {{128 * K, 1}, {96 * K, 1}, {8 * K, 2}, {16 * K, 1}}}},
     {{4, 0x7F}, {8, 0x7F}, {12, 0x7F}}},
    {"HYUNDAI(HY29F002T)", "AD:B0", {{EraseKind::kSector30, {{64 * K, 3}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, {}},
    {"AMIC(A29002L)", "37:8C", {{EraseKind::kSector30, {{64 * K, 3}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, kAmicContinuation},
    {"AMIC(A29002U)", "37:0D", {{EraseKind::kSector30, {{16 * K, 1}, {8 * K, 2}, {32 * K, 1}, {64 * K, 3}}}}, kAmicContinuation},
    {"AMIC(A29001/290011)", "37:A1", {{EraseKind::kSector30, {{32 * K, 3}, {16 * K, 1}, {4 * K, 2}, {8 * K, 1}}}}, kAmicContinuation},
    {"AMIC(A29001/290011U)", "37:4C", {{EraseKind::kSector30, {{8 * K, 1}, {4 * K, 2}, {16 * K, 1}, {32 * K, 3}}}}, kAmicContinuation},
    {"AMIC(AM29040A)(+5.0V)", "37:86", {{EraseKind::kSector30, {{64 * K, 8}}}}, kAmicContinuation},
    {"AMD(AM29LV008BT)(+3.3V)", "01:3E", {{EraseKind::kSector30, {{64 * K, 15}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, {}},
    {"AMD(AM29LV008BB)(+3.3V)", "01:37", {{EraseKind::kSector30, {{16 * K, 1}, {8 * K, 2}, {32 * K, 1}, {64 * K, 15}}}}, {}},
    {"AMD(AM29LV001BT)", "01:ED", {{EraseKind::kSector30, {{16 * K, 7}, {4 * K, 2}, {8 * K, 1}}}}, {}},
    {"AMD(AM29LV001BB)", "01:6D", {{EraseKind::kSector30, {{8 * K, 1}, {4 * K, 2}, {16 * K, 7}}}}, {}},
    {"MXIC(MX29LV008T)(+3.3V)", "C2:3E", {{EraseKind::kSector30, {{64 * K, 15}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, {}},
    {"MXIC(MX29F001T)", "C2:18", {{EraseKind::kSector30, {{64 * K, 1}, {32 * K, 1}, {8 * K, 2}, {4 * K, 2}, {8 * K, 1}}}}, {}},
    {"MXIC(MX29F001B)", "C2:19", {{EraseKind::kSector30, {{8 * K, 1}, {4 * K, 2}, {8 * K, 2}, {32 * K, 1}, {64 * K, 1}}}}, {}},
    {"WIBOND(W49F002U)", "DA:0B", {{EraseKind::kSector30, {{128 * K, 1}, {96 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, {}},
    {"WINBOND(W39L020)", "DA:B5", {{EraseKind::kBlock50, {{4 * K, 64}}}, {EraseKind::kSector30, {{64 * K, 4}}}}, {}},
    {"WINBOND(W39F010)", "DA:A1", {{EraseKind::kBlock50, {{4 * K, 32}}}}, {}},
    {"SST(SST39LF/VF080)(+3.3V)", "BF:D8", {{EraseKind::kSector30, {{4 * K, 256}}}, {EraseKind::kBlock50, {{64 * K, 16}}}}, {}},
    {"SST(SST39SF040)(+5.0V)", "BF:B7", {{EraseKind::kSector30, {{4 * K, 128}}}}, {}},
    {"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)", "7F:AF", {{EraseKind::kSector30, {{512, 512}}}}, {}},
    {"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)", "40:02", {{EraseKind::kSector30, {{512, 512}}}}, {}},
    {"ATMEL(AT49BV/LV040T)(+3.3V)", "1F:12", {}, {}},
    {"ATMEL(AT49F040)(+5.0V)", "1F:13", {}, {}},
    {"ATMEL(AT49F001N)", "1F:05", {{EraseKind::kSector30, {{16 * K, 1}, {8 * K, 2}, {32 * K, 1}, {64 * K, 1}}}}, {}},
    {"ATMEL(AT49F001NT)", "1F:04", {{EraseKind::kSector30, {{64 * K, 1}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, {}},
    {"ATMEL(AT49F002(N)T)", "1F:08", {{EraseKind::kSector30, {{128 * K, 1}, {96 * K, 1}, {8 * K, 2}, {16 * K, 1}}}}, {}},
    {"EON(EN29F002/EN29F002NT)", "1C:92", {{EraseKind::kSector30, {{64 * K, 3}, {32 * K, 1}, {8 * K, 2}, {16 * K, 1}}}},
     {{0, 0x7F}, {1, 0x7F}, {0x100, 0x1C}, {0x101, 0x92}}},
    {"EON(EN29F002/EN29F002NB)", "1C:97", {{EraseKind::kSector30, {{16 * K, 1}, {8 * K, 2}, {32 * K, 1}, {64 * K, 3}}}},
     {{0, 0x7F}, {1, 0x7F}, {0x100, 0x1C}, {0x101, 0x97}}},
    {"EON(EN29F040)(+5.0V)", "1C:04", {{EraseKind::kSector30, {{64 * K, 8}}}},
     {{0, 0x7F}, {1, 0x7F}, {0x100, 0x1C}, {0x101, 0x04}}},
};
// clang-format on

uint8_t Hex(const char* text) { return static_cast<uint8_t>(std::stoul(std::string(text, 2), nullptr, 16)); }

// The handle of the part with that name and those IDs (two parts share a
// name, two others share their IDs).
std::string Handle(const PartFact& fact) { return std::string(fact.name) + "@" + fact.ids; }

const EraseKind kBlockKinds[] = {EraseKind::kSector30, EraseKind::kBlock50};

const EraseFact* FactOf(const PartFact& fact, EraseKind kind) {
  for (const EraseFact& erase : fact.blockErases) {
    if (erase.kind == kind) return &erase;
  }
  return nullptr;
}

TEST(Datasheet, TheCatalogueHasEachPartsEraseCommandsLayoutsAndIdReads) {
  for (const PartFact& fact : kFacts) {
    SCOPED_TRACE(std::string(fact.name) + " " + fact.ids);
    const sim::PartSpec* part = sim::FindPart(Handle(fact));
    ASSERT_NE(part, nullptr);
    for (EraseKind kind : kBlockKinds) {
      const EraseFact* expected = FactOf(fact, kind);
      const sim::EraseCommand* actual = part->EraseBy(kind);
      ASSERT_EQ(actual != nullptr, expected != nullptr) << static_cast<int>(kind);
      if (expected == nullptr) continue;
      ASSERT_EQ(actual->blocks.size(), expected->blocks.size());
      for (size_t i = 0; i < expected->blocks.size(); ++i) {
        EXPECT_EQ(actual->blocks[i].size, expected->blocks[i].size) << "run " << i;
        EXPECT_EQ(actual->blocks[i].count, expected->blocks[i].count) << "run " << i;
      }
    }
    ASSERT_NE(part->EraseBy(EraseKind::kChip), nullptr);
    std::map<uint32_t, uint8_t> idReads;
    for (const sim::IdRead& read : part->idReads) idReads[read.address] = read.value;
    EXPECT_EQ(idReads, fact.idReads);
  }
}

// Every byte 0x00, so that an erase shows exactly the cells it reached.
void Clear(FlashBench& b) { b.Array().assign(b.Array().size(), 0x00); }

// The erase of the block [first, first + size) through the bus, with the
// given confirm code: exactly that block reads erased afterwards.
void ExpectErasesExactly(FlashBench& b, uint8_t code, uint32_t first, uint32_t size) {
  Clear(b);
  b.SectorErase(first + size / 2, code);
  b.Pass(10000 * kMs);
  const std::vector<uint8_t>& array = b.Array();
  uint32_t erased = 0;
  for (uint8_t cell : array) erased += cell == 0xFF ? 1 : 0;
  EXPECT_EQ(erased, size) << "code " << int{code} << " at " << first;
  EXPECT_EQ(array[first], 0xFF);
  EXPECT_EQ(array[first + size - 1], 0xFF);
}

TEST(Datasheet, EachEraseCodeErasesTheBlockTheDatasheetGivesAndNoOther) {
  for (const PartFact& fact : kFacts) {
    SCOPED_TRACE(std::string(fact.name) + " " + fact.ids);
    const sim::PartSpec* part = sim::FindPart(Handle(fact));
    ASSERT_NE(part, nullptr);
    FlashBench b(Handle(fact));
    ASSERT_EQ(&b.part, part);
    for (EraseKind kind : kBlockKinds) {
      const uint8_t code = kind == EraseKind::kSector30 ? 0x30 : 0x50;
      const EraseFact* expected = FactOf(fact, kind);
      if (expected == nullptr) {
        // A code the part does not have erases nothing.
        Clear(b);
        b.SectorErase(0x8000, code);
        b.Pass(10000 * kMs);
        EXPECT_EQ(b.Array()[0x8000], 0x00) << "code " << int{code};
        continue;
      }
      // The first and the last block of every run.
      uint32_t first = 0;
      for (const Blocks& run : expected->blocks) {
        ExpectErasesExactly(b, code, first, run.size);
        ExpectErasesExactly(b, code, first + (run.count - 1) * run.size, run.size);
        first += run.size * run.count;
      }
      EXPECT_EQ(first, part->size);
    }
    EXPECT_TRUE(b.Violations().empty());
  }
}

TEST(Datasheet, TheIdModeShowsThePlainPairAndThePartsOwnReads) {
  for (const PartFact& fact : kFacts) {
    SCOPED_TRACE(std::string(fact.name) + " " + fact.ids);
    FlashBench b(Handle(fact));
    b.Command(0xF0);
    b.Command(0x90);
    std::map<uint32_t, uint8_t> expected = {{0, Hex(fact.ids)}, {1, Hex(fact.ids + 3)}};
    for (const auto& [address, value] : fact.idReads) expected[address] = value;
    for (const auto& [address, value] : expected) {
      EXPECT_EQ(b.Read(address), value) << "ID address " << address;
    }
    b.Command(0xF0);
    EXPECT_EQ(b.Read(0), 0xFF);
  }
}

}  // namespace
