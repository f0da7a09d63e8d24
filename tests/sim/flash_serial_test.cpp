// The drive's serial-flash engine: transfer buffer, commands, busy bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_test_bench.h"
#include "support/trace_reader.h"

namespace {

using namespace flashtest;

constexpr const char* kSst25 = "SST(SST25VF040)(Serial)";
constexpr const char* kM25 = "ST (M25P40V6)(Serial)";

class SerialBench : public FlashBench {
 public:
  using FlashBench::FlashBench;

  void Position(uint16_t position) {
    Out(kAddressHigh, static_cast<uint8_t>(position >> 8));
    Out(kAddressLow, static_cast<uint8_t>(position));
  }
  void Run(uint8_t code, uint32_t address, uint8_t flags = 0) {
    Out(kFeatures, static_cast<uint8_t>((address >> 16) | flags));
    Out(kAddressHigh, static_cast<uint8_t>(address >> 8));
    Out(kAddressLow, static_cast<uint8_t>(address));
    Out(kCycle, code);
  }
  // Polls +2 until the code's bits clear; false when they never do.
  bool Complete(uint8_t code) {
    for (int i = 0; i < 3000; ++i) {
      if ((In(kCycle) & code) == 0) return true;
      Pass(kMs);
    }
    return false;
  }
  void Fill(uint16_t position, unsigned count, uint8_t seed) {
    Position(position);
    for (unsigned i = 0; i < count; ++i) Out(kDataByte, static_cast<uint8_t>(seed + i));
  }
};

TEST(FlashSerial, StatusAndBufferPositions) {
  SerialBench b(kM25);
  EXPECT_EQ(b.In(kStatus), 0x71);
  b.Fill(0x7FE, 4, 0x10);  // wraps at 2,048
  b.Position(0x7FE);
  EXPECT_EQ(b.In(kDataByte), 0x10);
  EXPECT_EQ(b.In(kDataByte), 0x11);
  EXPECT_EQ(b.In(kDataByte), 0x12);  // position 0
  b.Position(0xF801);                // bits 0-10 only
  EXPECT_EQ(b.In(kDataByte), 0x13);
}

TEST(FlashSerial, ReadFillsTheBufferAndShowsBusyBits) {
  SerialBench b(kM25);
  for (uint32_t i = 0; i < 2048; ++i) b.Array()[0x7F800 + i] = static_cast<uint8_t>(i * 7);
  b.Run(0x01, 0x7F800);
  EXPECT_EQ(b.In(kCycle) & 0x01, 0x01);
  EXPECT_TRUE(b.Complete(0x01));
  b.Position(0x000);
  EXPECT_EQ(b.In(kDataByte), 0x00);
  b.Position(0x700);
  EXPECT_EQ(b.In(kDataByte), static_cast<uint8_t>(0x700 * 7));
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashSerial, ProgramTakesThePagesBytesOfTheBufferAndOnlyClearsBits) {
  SerialBench b(kM25, {}, true);
  b.Array()[0x10305] = 0xF0;
  b.Fill(0x300, 256, 0x00);  // the buffer's page for flash page 0x10300
  b.Fill(0x000, 256, 0xAA);  // another page of the buffer: not used
  b.Run(0x02, 0x10305, 0x90);  // flag bits ignored
  EXPECT_EQ(b.In(kCycle) & 0x02, 0x02);
  EXPECT_TRUE(b.Complete(0x02));
  EXPECT_EQ(b.Array()[0x10300], 0x00);
  EXPECT_EQ(b.Array()[0x103FF], 0xFF);
  EXPECT_EQ(b.Array()[0x10305], 0xF0 & 0x05);
  EXPECT_EQ(b.Array()[0x10400], 0xFF);
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashSerial, EraseTakesTheChipsSector) {
  struct Case {
    const char* part;
    uint32_t sector;
  };
  for (const Case& c : {Case{kSst25, 0x1000}, Case{kM25, 0x10000}}) {
    SerialBench b(c.part);
    b.machine.SetTrace(true);
    b.Run(0x10, 0);
    b.Array().assign(b.part.size, 0x00);
    b.Run(0x08, 3 * c.sector + 5);
    // Both codes are recorded as commands the engine took, with its address.
    EXPECT_EQ(kvtest::CycleTexts(b.machine.BusCycles()),
              (std::vector<std::string>{
                  "C 00000 10",
                  sim::CycleText({0, sim::BusCycleKind::kCommand, 3 * c.sector + 5, 0x08})}));
    EXPECT_EQ(b.In(kCycle) & 0x08, 0x08);
    EXPECT_TRUE(b.Complete(0x08));
    EXPECT_EQ(b.Array()[3 * c.sector - 1], 0x00) << c.part;
    EXPECT_EQ(b.Array()[3 * c.sector], 0xFF) << c.part;
    EXPECT_EQ(b.Array()[4 * c.sector - 1], 0xFF) << c.part;
    EXPECT_EQ(b.Array()[4 * c.sector], 0x00) << c.part;
  }
}

// True when an erase and a page program at 0 both leave the chip alone.
bool IgnoresProgramAndErase(SerialBench& b) {
  b.Array()[0] = 0x00;
  b.Array()[0x100] = 0xFF;
  b.Run(0x08, 0);
  EXPECT_TRUE(b.Complete(0x08));
  const bool eraseIgnored = b.Array()[0] == 0x00;
  b.Fill(0x100, 1, 0x00);
  b.Run(0x02, 0x100);
  EXPECT_TRUE(b.Complete(0x02));
  const bool programIgnored = b.Array()[0x100] == 0xFF;
  EXPECT_EQ(eraseIgnored, programIgnored);
  return eraseIgnored;
}

// The SST part powers up protected; the ST part keeps non-volatile bits
// (unprotected unless set as a fault); 0x10 clears them unless the status
// register is locked.
TEST(FlashSerial, ProtectionAtPowerUpAndAfterClearProtection) {
  struct Case {
    const char* part;
    const char* fault;
    bool protectedAtStart;
    bool protectedAfterClear;
  };
  const Case cases[] = {
      {kSst25, "", true, false},
      {kM25, "", false, false},
      {kM25, "serial-protected", true, false},
      {kSst25, "serial-locked", true, true},
      {kM25, "serial-locked", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + c.fault);
    SerialBench b(c.part, c.fault[0] != 0 ? Fault(c.fault) : sim::Faults{});
    EXPECT_EQ(IgnoresProgramAndErase(b), c.protectedAtStart);
    b.Run(0x00, 0);
    b.Run(0x10, 0);
    EXPECT_EQ(b.In(kCycle), 0x00);
    EXPECT_EQ(IgnoresProgramAndErase(b), c.protectedAfterClear);
    EXPECT_TRUE(b.Violations().empty());
  }
}

TEST(FlashSerial, CommandWhileBusyIsAViolation) {
  SerialBench b(kM25);
  b.Run(0x08, 0);
  b.Run(0x01, 0);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kCommandWhileBusy});
}

TEST(FlashSerialFaults, HangWeakDeadAndEraseFail) {
  {
    SerialBench b(kM25, Fault("serial-hang"));
    b.Run(0x01, 0);
    EXPECT_FALSE(b.Complete(0x01));
  }
  {
    sim::Faults f = Fault("weak-byte=0x201:1");
    f.deadBytes.insert(0x202);
    f.eraseFails[0x20000] = 1;
    SerialBench b(kM25, f);
    b.Fill(0x200, 4, 0x00);
    for (int pass = 0; pass < 2; ++pass) {
      b.Run(0x02, 0x200);
      EXPECT_TRUE(b.Complete(0x02));
    }
    EXPECT_EQ(b.Array()[0x200], 0x00);
    EXPECT_EQ(b.Array()[0x201], 0x01);  // second pass
    EXPECT_EQ(b.Array()[0x202], 0xFF);
    b.Array()[0x20000] = 0x00;
    b.Run(0x08, 0x20000);
    EXPECT_TRUE(b.Complete(0x08));
    EXPECT_EQ(b.Array()[0x20000], 0x00);
    b.Run(0x08, 0x20000);
    EXPECT_TRUE(b.Complete(0x08));
    EXPECT_EQ(b.Array()[0x20000], 0xFF);
  }
}

TEST(FlashSerial, FirmwareOwnedFlashTakesNoProgramOrErase) {
  SerialBench b(kM25, {}, /*hostOwns=*/false);
  b.Array()[0] = 0x00;
  b.Run(0x08, 0);
  EXPECT_TRUE(b.Complete(0x08));
  b.Run(0x01, 0);  // reads pass
  EXPECT_TRUE(b.Complete(0x01));
  EXPECT_EQ(b.Array()[0], 0x00);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kAlterWhileFirmwareOwns});
}

}  // namespace
