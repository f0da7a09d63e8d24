// Software-protected page-write parts, the W29C040's boot blocks, and the
// ICE28LF010.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "flash_test_bench.h"
#include "sim/chips/parallel_flash_side.h"
#include "sim/chips/ice28_chip.h"

namespace {

using flashtest::Fault;
using flashtest::FlashBench;
using flashtest::Kinds;
using flashtest::kMs;
using flashtest::kUs;

constexpr const char* kW29C040 = "DA:46";   // 256-byte pages, boot blocks
constexpr const char* kAt29C010 = "1F:D5";  // 128-byte pages

void LoadPage(FlashBench& b, uint32_t first, unsigned count, uint8_t seed) {
  b.Command(0xA0);
  for (unsigned i = 0; i < count; ++i) b.Write(first + i, static_cast<uint8_t>(seed + i));
}

// A write whose write enable falls `beforeFall` after its first strobe and
// is held low for `held`: the cycle's fall comes 8 accesses (8 us: the
// address phase with its status read, the data, the first strobe) after the
// release of the write before it, plus beforeFall.
void TimedWrite(FlashBench& b, uint32_t address, uint8_t data, uint64_t beforeFall, uint64_t held = 0) {
  b.AddressPhase(address);
  b.Out(flashtest::kDataByte, data);
  b.Out(flashtest::kCycle, static_cast<uint8_t>(FlashBench::High(address) | 0x60));
  b.Pass(beforeFall);
  b.Out(flashtest::kCycle, static_cast<uint8_t>(FlashBench::High(address) | 0x42));
  b.Pass(held);
  b.Out(flashtest::kCycle, static_cast<uint8_t>(FlashBench::High(address) | 0x01));
}
constexpr uint64_t kStrobesToFall = 8 * kUs;

// The write a gap of `gapUs` after the one before: from that write's
// release to this write's fall.
uint64_t BeforeFallFor(uint64_t gapUs) { return gapUs * kUs - kStrobesToFall; }

class ByteLoadRule : public ::testing::TestWithParam<const sim::PartSpec*> {
 protected:
  ByteLoadRule() : b(sim::ChipHandle(*GetParam())) { b.Array().assign(b.part.size, 0x00); }
  // Ends the load with a read and lets the write cycle pass.
  void FinishPage() {
    b.Read(0x200);
    b.Pass(b.part.timing.pageWriteUs * kUs);
  }
  FlashBench b;
};

// Every page-write part takes a byte that comes within its own byte-load
// cycle time of the last write's release, and a pause while write enable
// is held low does it no harm.
TEST_P(ByteLoadRule, ALoadWithinTheCycleTimeIsTakenAndAPauseWithWriteEnableLowIsHarmless) {
  const uint64_t cycleUs = b.part.timing.byteLoadUs;
  b.Command(0xA0);
  TimedWrite(b, 0x200, 0x11, BeforeFallFor(cycleUs - 1));  // from the command's last cycle
  TimedWrite(b, 0x201, 0x22, BeforeFallFor(cycleUs - 1));
  TimedWrite(b, 0x202, 0x33, 0, 20 * cycleUs * kUs);         // held low for long
  TimedWrite(b, 0x203, 0x44, 0);
  FinishPage();
  EXPECT_EQ(b.Array()[0x200], 0x11);
  EXPECT_EQ(b.Array()[0x201], 0x22);
  EXPECT_EQ(b.Array()[0x202], 0x33);
  EXPECT_EQ(b.Array()[0x203], 0x44);
  EXPECT_EQ(b.Array()[0x204], 0xFF);
  EXPECT_TRUE(b.Violations().empty());
}

// A byte past the part's time-out finds the page in its write cycle; one
// after the cycle time but before a later time-out (the SST parts') breaks
// the datasheet's timing.
TEST_P(ByteLoadRule, ALoadPastTheTimeOutFallsIntoTheWriteCycle) {
  b.Command(0xA0);
  TimedWrite(b, 0x200, 0x11, 0);
  TimedWrite(b, 0x201, 0x22, BeforeFallFor(b.part.timing.LoadClosesUs() + 1));
  FinishPage();
  EXPECT_EQ(b.Array()[0x200], 0x11);
  EXPECT_EQ(b.Array()[0x201], 0xFF);
  ASSERT_EQ(b.Violations().size(), 1u);
  EXPECT_EQ(b.Violations()[0], sim::ViolationKind::kWriteCycleWhileChipBusy);
  if (b.part.timing.LoadClosesUs() == b.part.timing.byteLoadUs) return;
  FlashBench late(sim::ChipHandle(*GetParam()));
  late.Command(0xA0);
  TimedWrite(late, 0x200, 0x11, 0);
  TimedWrite(late, 0x201, 0x22, BeforeFallFor(late.part.timing.byteLoadUs + 1));
  ASSERT_EQ(late.Violations().size(), 1u);
  EXPECT_EQ(late.Violations()[0], sim::ViolationKind::kLateByteLoad);
}

// The protection command's cycles are loads too: a command whose next
// cycle comes later than the cycle time is dropped, and the page bytes
// after it, without their prefix, write nothing.
TEST_P(ByteLoadRule, ACommandThatLapsesWritesNothing) {
  const uint64_t cycleUs = b.part.timing.byteLoadUs;
  TimedWrite(b, 0x5555, 0xAA, 0);
  TimedWrite(b, 0x2AAA, 0x55, BeforeFallFor(cycleUs + 1));
  TimedWrite(b, 0x5555, 0xA0, 0);
  TimedWrite(b, 0x200, 0x11, 0);
  FinishPage();
  EXPECT_EQ(b.Array()[0x200], 0x00);
  EXPECT_TRUE(b.Violations().empty());
}

std::vector<const sim::PartSpec*> PageWriteParts() {
  std::vector<const sim::PartSpec*> parts;
  for (const sim::PartSpec& part : sim::Catalogue()) {
    if (part.family == sim::Family::kPageWrite) parts.push_back(&part);
  }
  return parts;
}

INSTANTIATE_TEST_SUITE_P(EveryPageWritePart, ByteLoadRule, ::testing::ValuesIn(PageWriteParts()),
                         [](const ::testing::TestParamInfo<const sim::PartSpec*>& param) {
                           std::string name;
                           for (const char c : std::string(param.param->name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// The makers' byte-load cycle times: Winbond 200 us, Atmel 150 us, SST
// 100 us with its 200 us time-out.
TEST(FlashPageWrite, EachMakersByteLoadCycleTime) {
  EXPECT_EQ(FlashBench("DA:46").part.timing.byteLoadUs, 200u);
  EXPECT_EQ(FlashBench("1F:D5").part.timing.byteLoadUs, 150u);
  EXPECT_EQ(FlashBench("BF:07").part.timing.byteLoadUs, 100u);
  EXPECT_EQ(FlashBench("BF:07").part.timing.LoadClosesUs(), 200u);
  EXPECT_EQ(FlashBench("1F:D5").part.timing.LoadClosesUs(), 150u);
}

TEST(FlashPageWrite, PageIsWrittenWholeAfterTheLoadTime) {
  FlashBench b(kAt29C010);
  b.Array().assign(b.part.size, 0x00);
  LoadPage(b, 0x1080, 100, 1);  // bytes 100-127 not loaded
  b.Pass(b.part.timing.byteLoadUs * kUs + kUs);
  const uint8_t s1 = b.Read(0x1080 + 99);
  const uint8_t s2 = b.Read(0x1080 + 99);
  EXPECT_EQ(s1 & 0x80, ~100 & 0x80);  // DQ7: complement of the last byte loaded
  EXPECT_NE(s1 & 0x40, s2 & 0x40);
  b.Pass(b.part.timing.pageWriteUs * kUs);
  for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(b.Array()[0x1080 + i], i + 1);
  for (unsigned i = 100; i < 128; ++i) ASSERT_EQ(b.Array()[0x1080 + i], 0xFF);
  EXPECT_EQ(b.Array()[0x107F], 0x00);
  EXPECT_EQ(b.Array()[0x1100], 0x00);
  EXPECT_TRUE(b.Violations().empty());
}

// The AT29C010A's page write cycle: 5 ms typical, its datasheet's 10 ms
// maximum with worst-timing.
TEST(FlashPageWriteFaults, WorstTimingTakesTheTenMillisecondWriteCycle) {
  for (bool worst : {false, true}) {
    SCOPED_TRACE(worst ? "worst" : "typical");
    FlashBench b(kAt29C010, worst ? Fault("worst-timing") : sim::Faults{});
    LoadPage(b, 0x200, 128, 0);
    b.Read(0x27F);  // ends the load: the write cycle starts
    b.Pass(9 * kMs);
    EXPECT_EQ(b.Read(0x27F) == 127, !worst);
    b.Pass(kMs);
    EXPECT_EQ(b.Read(0x27F), 127);
  }
}

TEST(FlashPageWrite, AReadEndsTheLoad) {
  FlashBench b(kAt29C010);
  LoadPage(b, 0x200, 4, 0x10);
  b.Read(0x200);  // ends the load: the write cycle starts now
  b.Write(0x204, 0x99);  // too late: the part is busy
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kWriteCycleWhileChipBusy});
  b.Pass(b.part.timing.pageWriteUs * kUs);
  EXPECT_EQ(b.Read(0x203), 0x13);
  EXPECT_EQ(b.Read(0x204), 0xFF);
}

TEST(FlashPageWrite, AByteAfterTheLoadTimeFallsIntoTheWriteCycle) {
  FlashBench b(kAt29C010);
  LoadPage(b, 0x200, 2, 0x10);
  b.Pass(200 * kUs);
  b.Write(0x202, 0x99);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kWriteCycleWhileChipBusy});
  b.Pass(b.part.timing.pageWriteUs * kUs);
  EXPECT_EQ(b.Read(0x201), 0x11);
  EXPECT_EQ(b.Read(0x202), 0xFF);
}

TEST(FlashPageWrite, WritesWithoutTheUnlockPrefixDoNothing) {
  FlashBench b(kAt29C010);
  for (unsigned i = 0; i < 8; ++i) b.Write(0x300 + i, 0x00);
  b.Pass(20 * kMs);
  EXPECT_EQ(b.Read(0x300), 0xFF);
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashPageWrite, ProductIdByThreeAndSixCycleEntry) {
  FlashBench b(kAt29C010);
  b.Command(0x90);
  EXPECT_EQ(b.Read(0), 0x1F);
  EXPECT_EQ(b.Read(1), 0xD5);
  b.Command(0xF0);
  EXPECT_EQ(b.Read(0), 0xFF);
  b.Command(0x80);
  b.Command(0x60);
  EXPECT_EQ(b.Read(1), 0xD5);
}

TEST(FlashPageWriteFaults, SlowPageAndCellFaults) {
  FlashBench b(kAt29C010, [] {
    sim::Faults f = Fault("slow-page=40");
    f.weakBytes[0x401] = 1;
    f.deadBytes.insert(0x402);
    return f;
  }());
  LoadPage(b, 0x400, 4, 0x00);
  b.Pass(b.part.timing.byteLoadUs * kUs + 30 * kMs);
  const uint8_t s1 = b.Read(0x400);
  EXPECT_NE(s1 & 0x40, b.Read(0x400) & 0x40);  // still writing after 30 ms
  b.Pass(20 * kMs);
  EXPECT_EQ(b.Read(0x400), 0x00);
  EXPECT_EQ(b.Read(0x401), 0xFF);  // weak: not programmed the first time
  EXPECT_EQ(b.Read(0x402), 0xFF);
  LoadPage(b, 0x400, 4, 0x00);
  b.Pass(50 * kMs);
  EXPECT_EQ(b.Read(0x401), 0x01);
  EXPECT_EQ(b.Read(0x402), 0xFF);
}

TEST(FlashPageWrite, FirmwareOwnedFlashWritesNoPage) {
  FlashBench b(kAt29C010, {}, /*hostOwns=*/false);
  LoadPage(b, 0x0, 2, 0x00);
  b.Pass(10 * kMs);
  EXPECT_EQ(b.Read(0), 0xFF);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kAlterWhileFirmwareOwns});
}

// W29C040 boot blocks: the lockout bytes in ID mode (0xFF locked, 0xFE
// open) and the seven-cycle lockout command, which locks for good.
void EnterId(FlashBench& b) {
  b.Command(0xF0);
  b.Command(0x80);
  b.Command(0x60);
}

struct Lockouts {
  uint8_t low;
  uint8_t top;
};

Lockouts ReadLockouts(FlashBench& b) {
  EnterId(b);
  const Lockouts read = {b.Read(0x00002), b.Read(0x7FFF2)};
  b.Command(0xF0);
  return read;
}

// 0x80, 0x40 as two three-cycle commands, then a seventh cycle whose
// address names the block.
void LockoutCommand(FlashBench& b, uint32_t address) {
  b.Command(0x80);
  b.Command(0x40);
  b.Write(address, 0xAA);
}

TEST(FlashW29C040, IdModeShowsIdsAndLockouts) {
  struct Case {
    const char* fault;
    uint8_t low;
    uint8_t top;
  };
  const Case cases[] = {{"", 0xFE, 0xFE},
                        {"boot-locked=low", 0xFF, 0xFE},
                        {"boot-locked=top", 0xFE, 0xFF},
                        {"boot-locked=both", 0xFF, 0xFF}};
  for (const Case& c : cases) {
    FlashBench b(kW29C040, c.fault[0] != 0 ? Fault(c.fault) : sim::Faults{});
    EnterId(b);
    EXPECT_EQ(b.Read(0), 0xDA);
    EXPECT_EQ(b.Read(1), 0x46);
    EXPECT_EQ(b.Read(0x00002), c.low) << c.fault;
    EXPECT_EQ(b.Read(0x7FFF2), c.top) << c.fault;
  }
}

TEST(FlashW29C040, TheLockoutCommandLocksTheBlockItsLastCycleNamesAndNothingOpensIt) {
  FlashBench b(kW29C040);
  LockoutCommand(b, 0x12345);  // outside both boot blocks: locks nothing
  Lockouts read = ReadLockouts(b);
  EXPECT_EQ(read.low, 0xFE);
  EXPECT_EQ(read.top, 0xFE);
  // 0xAA at 0x2AAA lies in the first 16 KB: it locks the low block.
  b.Command(0xF0);
  LockoutCommand(b, 0x2AAA);
  read = ReadLockouts(b);
  EXPECT_EQ(read.low, 0xFF);
  EXPECT_EQ(read.top, 0xFE);
  LockoutCommand(b, 0x7C000);
  EXPECT_EQ(ReadLockouts(b).top, 0xFF);
  // Neither the sequence again, nor reset, ID exit or a chip erase opens one.
  LockoutCommand(b, 0x2AAA);
  b.Command(0xF0);
  b.Write(0, 0xF0);
  b.ChipErase();
  b.Pass(kMs * 100);
  read = ReadLockouts(b);
  EXPECT_EQ(read.low, 0xFF);
  EXPECT_EQ(read.top, 0xFF);
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashW29C040, ALockedBlockTakesNoPageAndALockoutDisablesTheChipErase) {
  FlashBench b(kW29C040, Fault("boot-locked=top"));
  LoadPage(b, 0x7FF00, 16, 0x00);
  b.Pass(20 * kMs);
  EXPECT_EQ(b.Read(0x7FF00), 0xFF);
  LoadPage(b, 0x0, 16, 0x00);  // the low block is open
  b.Pass(20 * kMs);
  EXPECT_EQ(b.Read(0x0), 0x00);
  b.Array().assign(b.part.size, 0x00);
  b.ChipErase();
  b.Pass(b.part.timing.chipEraseUs * kUs);
  for (uint32_t address : {0x0u, 0x4000u, 0x40000u, 0x7BFFFu, 0x7FFFFu}) {
    EXPECT_EQ(b.Read(address), 0x00) << address;
  }
  // Without a lockout the chip erase erases everything.
  FlashBench open(kW29C040);
  open.Array().assign(open.part.size, 0x00);
  open.ChipErase();
  open.Pass(open.part.timing.chipEraseUs * kUs);
  EXPECT_EQ(open.Read(0x0), 0xFF);
  EXPECT_EQ(open.Read(0x7FFFF), 0xFF);
}

// ICE28LF010.
constexpr uint32_t kUnprotect[] = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A};

class FlashIce28 : public ::testing::Test {
 protected:
  FlashIce28() : b("ICE28LF010") {}
  void Sequence(bool protect) {
    for (uint32_t a : kUnprotect) b.Read(protect && a == 0x041A ? 0x040A : a);
  }
  bool Protected() {
    return static_cast<sim::Ice28Chip&>(static_cast<sim::ParallelFlashSide&>(*b.side).chip())
        .Protected();
  }
  void Program(uint32_t address, uint8_t data) {
    b.Write(0, 0x10);
    b.Write(address, data);
  }
  FlashBench b;
};


TEST_F(FlashIce28, ProtectedAtPowerUpIgnoresCommands) {
  EXPECT_TRUE(Protected());
  Program(0x10, 0x00);
  b.Write(0, 0x30);
  b.Write(0, 0x30);
  b.Pass(100 * kMs);
  EXPECT_EQ(b.Read(0x10), 0xFF);
  EXPECT_TRUE(b.Violations().empty());
}

TEST_F(FlashIce28, SequencesUnprotectAndProtect) {
  Sequence(false);
  EXPECT_FALSE(Protected());
  Program(0x10, 0x42);
  EXPECT_NE(b.Read(0x10) & 0x40, b.Read(0x10) & 0x40);  // toggling while programming
  b.Pass(b.part.timing.byteProgramUs * kUs);
  EXPECT_EQ(b.Read(0x10), 0x42);
  Sequence(true);
  EXPECT_TRUE(Protected());
  Program(0x11, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(0x11), 0xFF);
}

TEST_F(FlashIce28, ABrokenSequenceDoesNotUnprotect) {
  for (size_t broken = 1; broken < 7; ++broken) {
    for (size_t i = 0; i < 7; ++i) {
      if (i == broken) b.Read(0x0000);
      b.Read(kUnprotect[i]);
    }
    EXPECT_TRUE(Protected()) << "broken before read " << broken;
  }
  // A sequence may start again right after a breaking read.
  b.Read(0x1823);
  Sequence(false);
  EXPECT_FALSE(Protected());
}

TEST_F(FlashIce28, SectorAndChipErase) {
  Sequence(false);
  b.Array().assign(b.part.size, 0x00);
  b.Write(0, 0x20);
  b.Write(0x1234, 0xD0);
  EXPECT_EQ(b.Read(0x1234) & 0x80, 0x00);  // erasing
  b.Pass(b.part.timing.sectorEraseUs * kUs);
  EXPECT_EQ(b.Array()[0x11FF], 0x00);
  EXPECT_EQ(b.Array()[0x1200], 0xFF);
  EXPECT_EQ(b.Array()[0x127F], 0xFF);
  EXPECT_EQ(b.Array()[0x1280], 0x00);
  b.Write(0, 0x30);
  b.Write(0, 0x30);
  b.Pass(b.part.timing.chipEraseUs * kUs);
  for (uint8_t v : b.Array()) ASSERT_EQ(v, 0xFF);
  EXPECT_TRUE(b.Violations().empty());
}

TEST_F(FlashIce28, CommandWhileBusyIsAViolationAndNoIdMode) {
  Sequence(false);
  b.Write(0, 0x30);
  b.Write(0, 0x30);
  b.Write(0, 0x10);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kWriteCycleWhileChipBusy});
  b.Pass(b.part.timing.chipEraseUs * kUs);
  b.Command(0x90);
  EXPECT_EQ(b.Read(0), 0xFF);
  EXPECT_EQ(b.Read(1), 0xFF);
}

}  // namespace
