// Faults that strike part-way through a job: a serial read that stalls a
// number of times, a parallel bus that hangs after a number of cycles.
#include <gtest/gtest.h>

#include "flash_test_bench.h"

namespace {

using namespace flashtest;

constexpr const char* kSst25 = "SST(SST25VF040)(Serial)";
constexpr const char* kSst040 = "SST(SST39SF040)(+5.0V)";
constexpr const char* kAmic = "AMIC(AM29040A)(+5.0V)";

// The serial engine's read command at an address; true when its busy bit
// cleared within a second.
bool SerialRead(FlashBench& b, uint32_t address) {
  b.Out(kFeatures, static_cast<uint8_t>(address >> 16));
  b.Out(kAddressHigh, static_cast<uint8_t>(address >> 8));
  b.Out(kAddressLow, static_cast<uint8_t>(address));
  b.Out(kCycle, 0x01);
  for (int ms = 0; ms < 1000; ++ms) {
    if ((b.In(kCycle) & 0x01) == 0) return true;
    b.Pass(kMs);
  }
  return false;
}

uint8_t BufferByte(FlashBench& b, uint16_t position) {
  b.Out(kAddressHigh, static_cast<uint8_t>(position >> 8));
  b.Out(kAddressLow, static_cast<uint8_t>(position));
  return b.In(kDataByte);
}

// Each stalled read stays busy and leaves the buffer alone; the next command
// written cancels it without a violation; once the stalls are used up the
// read works.
TEST(ReadStall, StallsTheFirstReadsThenReads) {
  FlashBench b(kSst25, Fault("read-stall=2"));
  b.Array()[0x800] = 0x5A;
  for (int stall = 0; stall < 2; ++stall) {
    EXPECT_FALSE(SerialRead(b, 0x800)) << stall;
    EXPECT_EQ(BufferByte(b, 0), 0xFF) << stall;
    b.Out(kCycle, 0x00);
  }
  EXPECT_TRUE(SerialRead(b, 0x800));
  EXPECT_EQ(BufferByte(b, 0), 0x5A);
  EXPECT_TRUE(b.Violations().empty());
}

// Program and erase are not stalled; a stalled read cancelled by another
// command lets that command run.
TEST(ReadStall, OnlyTheReadCommandStalls) {
  FlashBench b(kSst25, Fault("read-stall=1"));
  b.Out(kCycle, 0x10);  // clear the block protection
  b.Array()[0] = 0x00;
  EXPECT_FALSE(SerialRead(b, 0));
  b.Out(kCycle, 0x08);  // erase the sector at 0: cancels the read, then erases
  for (int ms = 0; ms < 100 && (b.In(kCycle) & 0x08) != 0; ++ms) b.Pass(kMs);
  EXPECT_EQ(b.In(kCycle), 0x00);
  EXPECT_EQ(b.Array()[0], 0xFF);
  EXPECT_TRUE(b.Violations().empty());
}

// The bus works for the given number of read and write cycles, then shows
// not ready for good and loses every strobe, as bus-hang does.
TEST(BusHangAfter, WorksForNCyclesThenHangs) {
  FlashBench b(kSst040, Fault("bus-hang-after=3"));
  b.Array()[0x10] = 0x12;
  b.Array()[0x30] = 0x34;
  EXPECT_EQ(b.Read(0x10), 0x12);  // cycle 1
  b.Program(0x20, 0x00);          // cycles 2 to 5: the hang comes after the unlock
  b.Pass(kMs);
  EXPECT_EQ(b.Array()[0x20], 0xFF);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.In(kStatus), 0x50);
  EXPECT_EQ(b.Read(0x30), 0x12);  // the latch keeps the last byte read
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kStrobesOnHungBus});
}

// On a part whose bus shows its readiness, the hang shows as a status that
// never returns to ready; zero cycles hangs at once.
TEST(BusHangAfter, ShowsOnTheReadyStatusOfAnAmicPart) {
  {
    FlashBench b(kAmic, Fault("bus-hang-after=1"));
    b.Array()[0] = 0x34;
    EXPECT_EQ(b.Read(0), 0x34);
    b.Out(kAddressLow, 0x01);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.In(kStatus), 0x50);
  }
  {
    FlashBench b(kAmic, Fault("bus-hang-after=0"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.In(kStatus), 0x50);
  }
}

}  // namespace
