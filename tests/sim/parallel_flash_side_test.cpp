// The drive's parallel bus: strobe decoding, bus readiness, the automatic
// page write.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "flash_test_bench.h"
#include "support/trace_reader.h"

namespace {

using namespace flashtest;
using kvtest::CycleTexts;

constexpr const char* kSst040 = "BF:B7";
constexpr const char* kAmic004 = "37:34";
constexpr const char* kW29C040 = "DA:46";

void Codes(FlashBench& b, std::initializer_list<uint8_t> codes) {
  for (uint8_t code : codes) b.Out(kCycle, code);
}

// With the chip in ID mode, reads at 0 give 0xBF: a read cycle is visible in
// the latch. A write cycle is visible as a leaving of ID mode (0x00 is no
// command).
struct StrobeCase {
  const char* what;
  std::initializer_list<uint8_t> codes;
  bool violation;
  bool wrote;
};

TEST(FlashBusDecoder, WriteEnableSequences) {
  const StrobeCase cases[] = {
      {"0x60 0x42 0x01 writes", {0x15, 0x60, 0x42, 0x01}, false, true},
      {"0x60 0x42 0x05 writes", {0x15, 0x60, 0x42, 0x05}, false, true},
      {"0x60 not followed by 0x42", {0x15, 0x60, 0x01}, true, false},
      {"0x42 not followed by 0x01/0x05", {0x15, 0x60, 0x42, 0x15}, true, false},
      {"0x42 without 0x60", {0x15, 0x42, 0x01}, true, false},
      {"lone 0x08 parks the bus", {0x08, 0x15}, false, false},
      {"0x15 alone", {0x15, 0x15}, false, false},
  };
  for (const StrobeCase& c : cases) {
    FlashBench b(kSst040);
    b.Command(0x90);
    b.Out(kFeatures, 0);
    b.Out(kAddressHigh, 0);
    b.Out(kAddressLow, 0);
    b.Out(kDataByte, 0x00);
    Codes(b, c.codes);
    EXPECT_EQ(b.Violations(), c.violation ? Kinds{sim::ViolationKind::kBrokenWriteStrobe} : Kinds{}) << c.what;
    EXPECT_EQ(b.Read(0), c.wrote ? 0xFF : 0xBF) << c.what;
  }
}

TEST(FlashBusDecoder, ReadCycleLatchesAndDataRegisterReadsDoNot) {
  FlashBench b(kSst040);
  b.Array()[0x1FF23] = 0x11;
  b.Array()[0x1FF24] = 0x22;
  EXPECT_EQ(b.Read(0x1FF23), 0x11);
  b.Out(kAddressLow, 0x24);  // cylinder writes perform no cycle
  EXPECT_EQ(b.In(kDataByte), 0x11);
  Codes(b, {0x08});  // lone 0x08: no read
  EXPECT_EQ(b.In(kDataByte), 0x11);
  Codes(b, {0xA0, 0x88});
  EXPECT_EQ(b.In(kDataByte), 0x22);
  b.Array()[0x1FF24] = 0x25;
  Codes(b, {0x85, 0x88});  // 0x05 arms a read as well
  EXPECT_EQ(b.In(kDataByte), 0x25);
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashBusDecoder, AddressBits17To19AreSampledAtTheStrobe) {
  FlashBench b(kSst040);
  b.Array()[0x60005] = 0x33;
  b.Array()[0x00005] = 0x44;
  b.Out(kFeatures, 3);
  Codes(b, {0x15});
  b.Out(kAddressHigh, 0);
  b.Out(kAddressLow, 5);
  Codes(b, {0x20});
  b.Out(kFeatures, 0);  // changed before the latching strobe
  Codes(b, {0x08});
  EXPECT_EQ(b.In(kDataByte), 0x44);
  b.Out(kFeatures, 3);
  Codes(b, {0x20, 0x08});
  b.Out(kFeatures, 0);  // changed after it
  EXPECT_EQ(b.In(kDataByte), 0x33);
}

// The record of decoded cycles: each completed read and write with the full
// address the chip saw (window, H, address registers) and its byte; strobes
// that complete no cycle leave nothing.
TEST(FlashBusDecoder, RecordsTheCyclesItDecodes) {
  FlashBench b(kSst040);
  b.machine.SetTrace(true);
  b.Array()[0x7ABCD] = 0x5C;
  EXPECT_EQ(b.Read(0x7ABCD), 0x5C);
  b.Write(0x35555, 0xF0);
  Codes(b, {0x15, 0x60, 0x01});  // an interrupted write enable
  // The read, the write, and the write's code taken as the reset command.
  EXPECT_EQ(CycleTexts(b.machine.BusCycles()),
            (std::vector<std::string>{"R 7ABCD 5C", "W 35555 F0", "C 35555 F0"}));
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kBrokenWriteStrobe});
  b.machine.ClearTrace();
  EXPECT_TRUE(b.machine.BusCycles().empty());
}

// A command code that the chip takes is recorded after the write that
// carried it; a code the part does not have, and the unlock cycles, are not.
TEST(FlashBusDecoder, RecordsTheCommandsTheChipTakes) {
  FlashBench b(kSst040);
  b.machine.SetTrace(true);
  b.SectorErase(0x12345);
  b.Pass(100 * kMs);
  b.Command(0x77);
  EXPECT_EQ(kvtest::CycleTexts(b.machine.BusCycles(), sim::BusCycleKind::kCommand),
            (std::vector<std::string>{"C 05555 80", "C 12345 30"}));
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashBusDecoder, StatusIsReadyOnOrdinaryParts) {
  FlashBench b(kSst040);
  b.Out(kAddressLow, 0x12);
  EXPECT_EQ(b.In(kStatus), 0x70);
  EXPECT_EQ(b.side->PeekStatus(), 0x70);
}

TEST(FlashBusDecoder, AmicBusNeedsAStatusReadAfterEachLowAddressByte) {
  FlashBench b(kAmic004);
  b.Array()[0x12] = 0x5C;
  Codes(b, {0x15});
  b.Out(kAddressHigh, 0);
  b.Out(kAddressLow, 0x12);
  EXPECT_EQ(b.side->PeekStatus(), 0x50);
  EXPECT_EQ(b.side->PeekStatus(), 0x50);  // no side effect
  EXPECT_EQ(b.In(kStatus), 0x50);
  EXPECT_EQ(b.In(kStatus), 0x70);
  Codes(b, {0x20, 0x08});
  EXPECT_EQ(b.In(kDataByte), 0x5C);
  EXPECT_TRUE(b.Violations().empty());

  b.Out(kAddressLow, 0x12);
  Codes(b, {0x20});  // before the status read: lost
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kStrobeBeforeReady});
  EXPECT_EQ(b.In(kStatus), 0x50);
  Codes(b, {0x08});  // the lost 0x20 armed nothing
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kStrobeBeforeReady});
}

TEST(FlashBusDecoder, BusHangNeverShowsReadyAndLosesStrobes) {
  FlashBench b(kSst040, Fault("bus-hang"));
  b.Array()[0] = 0x12;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.In(kStatus), 0x50);
  EXPECT_NE(b.Read(0), 0x12);
  b.Program(0, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Array()[0], 0x12);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kStrobesOnHungBus});  // reported once
}

// Automatic page write on the W29C040: after its page-write command, the
// drive writes the transferred bytes as consecutive write cycles.
class AutoPageWrite : public ::testing::Test {
 protected:
  AutoPageWrite() : b(kW29C040) {}

  // The page-write command in the page's 128 KB window; then the count in
  // the features register, which the start code no longer samples.
  void Start(uint32_t address, unsigned count) {
    const uint32_t window = address & 0xE0000;
    b.Write(window | 0x5555, 0xAA);
    b.Write(window | 0x2AAA, 0x55);
    b.Write(window | 0x5555, 0xA0);
    b.Out(kFeatures, static_cast<uint8_t>(count - 1));
    b.Out(kCycle, static_cast<uint8_t>(FlashBench::High(address) | 0x15));
    b.Out(kAddressHigh, static_cast<uint8_t>(address >> 8));
    b.Out(kAddressLow, static_cast<uint8_t>(address));
    b.Out(kStatus, 0x82);
  }

  FlashBench b;
};

TEST_F(AutoPageWrite, WritesThePageThenRestoresTheWindow) {
  const uint32_t page = 0x5AB00;  // window 2, bit 16 set
  Start(page, 256);
  EXPECT_EQ(b.In(kStatus), 0x78);
  for (unsigned i = 0; i < 256; ++i) b.Out(kData, static_cast<uint8_t>(i ^ 0x5A));
  EXPECT_EQ(b.In(kStatus) & 0x80, 0x80);
  // The drive's read, its three command cycles, the 256 bytes and the read
  // that ends its load.
  b.Pass((1 + 3 + 256 + 1) * kUs);
  EXPECT_EQ(b.In(kStatus), 0x70);
  EXPECT_EQ(b.In(kFeatures), 2);
  b.Pass(10 * kMs);
  for (unsigned i = 0; i < 256; ++i) {
    ASSERT_EQ(b.Array()[page + i], static_cast<uint8_t>(i ^ 0x5A)) << i;
  }
  EXPECT_TRUE(b.Violations().empty());
}

// The page write is recorded once, at its start, with its first address and
// its count less one; its bytes are not bus cycles of their own.
TEST_F(AutoPageWrite, IsRecordedAsOneCycle) {
  b.machine.SetTrace(true);
  Start(0x5AB00, 16);
  for (unsigned i = 0; i < 16; ++i) b.Out(kData, static_cast<uint8_t>(i));
  // The three command writes, the page-write command taken, the page write,
  // then the drive's own page-write command taken.
  const std::vector<std::string> texts = CycleTexts(b.machine.BusCycles());
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[2], "W 45555 A0");
  EXPECT_EQ(texts[3], "C 45555 A0");
  EXPECT_EQ(texts[4], "PAGE 5AB00 0F");
  EXPECT_EQ(texts[5], "C 45555 A0");
}

TEST_F(AutoPageWrite, TooFewBytesIsAViolation) {
  Start(0x100, 16);
  for (unsigned i = 0; i < 15; ++i) b.Out(kData, 0x00);
  b.Out(kCycle, 0x15);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kPageTransferCut});
  EXPECT_EQ(b.In(kStatus), 0x70);
}

TEST_F(AutoPageWrite, TooManyBytesIsAViolation) {
  Start(0x100, 4);
  for (unsigned i = 0; i < 5; ++i) b.Out(kData, 0x00);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kWriteDuringAutoPageWrite});
}

TEST_F(AutoPageWrite, SixteenBitWritesAreAViolation) {
  Start(0x100, 2);
  b.side->WriteData16(0x1234);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kDataWithoutTransfer});
}

}  // namespace
