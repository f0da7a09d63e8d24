// The PC losing power in the middle of a chip's operation: the cells that
// operation changes are left part of the way, as a power cut leaves them
// (an erased block a mix of old bytes and 0xFF, a programmed byte a mix of
// its old and new bits, a page in its write cycle a mix of old, 0xFF and
// loaded bytes); the cells around are untouched, and an operation that
// has ended is kept whole.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "flash_test_bench.h"

namespace {

using flashtest::FlashBench;
using flashtest::kMs;
using flashtest::kUs;
constexpr const char* kSst040 = "SST(SST39SF040)(+5.0V)";  // 4 KB sectors
constexpr const char* kAt29C010 = "1F:D5";                // 128-byte pages
constexpr const char* kSerialSst = "SST(SST25VF040)(Serial)";
constexpr uint8_t kOld = 0x5A;
constexpr uint32_t kSector = 0x1000;

// The values the cells [first, first + len) hold.
std::set<uint8_t> Values(FlashBench& b, uint32_t first, uint32_t len) {
  return std::set<uint8_t>(b.Array().begin() + first, b.Array().begin() + first + len);
}

TEST(PowerCut, ASectorBeingErasedHoldsItsOldBytesAndErasedOnes) {
  FlashBench b(kSst040);
  b.Array().assign(b.part.size, kOld);
  b.SectorErase(kSector);
  b.side->PowerCut(7);
  EXPECT_EQ(Values(b, kSector, kSector), (std::set<uint8_t>{kOld, 0xFF}));
  EXPECT_EQ(Values(b, 0, kSector), std::set<uint8_t>{kOld});
  EXPECT_EQ(Values(b, 2 * kSector, kSector), std::set<uint8_t>{kOld});
}

TEST(PowerCut, AByteBeingProgrammedHoldsAMixOfItsOldAndNewBits) {
  std::set<uint8_t> seen;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    FlashBench b(kSst040);
    b.Array().assign(b.part.size, 0xF0);
    b.Program(0x10, 0x0F);  // to 0x00
    b.side->PowerCut(seed);
    const uint8_t cell = b.Array()[0x10];
    EXPECT_EQ(cell & 0x0F, 0);  // no bit rises
    seen.insert(cell);
  }
  EXPECT_GT(seen.size(), 2u) << "neither old nor new alone";
}

TEST(PowerCut, APageInItsWriteCycleHoldsOldErasedAndLoadedBytes) {
  FlashBench b(kAt29C010);
  b.Array().assign(b.part.size, kOld);
  b.Command(0xA0);
  for (uint32_t i = 0; i < 128; ++i) b.Write(0x200 + i, 0x11);
  b.Pass(b.part.timing.byteLoadUs * kUs + kUs);  // the load ends: the write cycle runs
  b.side->PowerCut(9);
  EXPECT_EQ(Values(b, 0x200, 128), (std::set<uint8_t>{kOld, 0xFF, 0x11}));
  EXPECT_EQ(b.Array()[0x1FF], kOld);
  EXPECT_EQ(b.Array()[0x280], kOld);
}

TEST(PowerCut, ASerialSectorBeingErasedHoldsItsOldBytesAndErasedOnes) {
  FlashBench b(kSerialSst);
  b.Array().assign(b.part.size, kOld);
  b.Out(flashtest::kCycle, 0x10);  // unprotect
  b.Out(flashtest::kFeatures, 0);
  b.Out(flashtest::kAddressHigh, 0x10);
  b.Out(flashtest::kAddressLow, 0);
  b.Out(flashtest::kCycle, 0x08);  // erase the sector at 0x1000
  b.side->PowerCut(11);
  EXPECT_EQ(Values(b, kSector, kSector), (std::set<uint8_t>{kOld, 0xFF}));
  EXPECT_EQ(Values(b, 0, kSector), std::set<uint8_t>{kOld});
}

TEST(PowerCut, AnOperationThatHasEndedIsKeptWhole) {
  FlashBench b(kSst040);
  b.Array().assign(b.part.size, kOld);
  b.SectorErase(kSector);
  b.Pass(2000 * kMs);
  b.side->PowerCut(7);
  EXPECT_EQ(Values(b, kSector, kSector), std::set<uint8_t>{0xFF});
}

}  // namespace
