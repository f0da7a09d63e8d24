// The flash bus primitives on the virtual drive: the register sequences of
// the cycles and commands, the bus-ready wait, the toggle wait, and the
// bounds of every wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/wait_bounds.h"
#include "sim/flash_side.h"
#include "sim/rehearsal.h"
#include "support/flash_mode.h"

namespace {

uint8_t RecordOf(const char* szName) {
  for (uint8_t i = 0; i < kFlashTableLen; ++i) {
    if (std::strcmp(FlashTable[i].szName, szName) == 0) return i;
  }
  ADD_FAILURE() << "no record " << szName;
  return kUnknownFlashIdx;
}

class FlashBusTest : public ::testing::Test {
 protected:
  // A virtual drive carrying the chip, in flash mode, with the program's
  // view of the chip set to record bFlashIdxAs.
  void Start(const std::string& chip, uint8_t bFlashIdxAs, sim::Faults faults = {},
             uint32_t portNs = 1000) {
    fAltAddr = 0;
    fCheck = 0;
    fCheckOnly = 0;
    ASSERT_NO_FATAL_FAILURE(kvtest::StartOnFlashBus(rehearsal_, chip, faults, portNs));
    bFlashIdx = bFlashIdxAs;
    machine().ClearTrace();
    machine().SetTrace(true);
  }
  sim::Machine& machine() { return rehearsal_->machine(); }
  std::vector<std::string> Taken() {
    std::vector<std::string> a = kvtest::PortSteps(machine().Trace());
    machine().ClearTrace();
    return a;
  }
  std::unique_ptr<sim::Rehearsal> rehearsal_;
};

const char* const kSst = "SST(SST39SF040)(+5.0V)";

TEST_F(FlashBusTest, ReadCycleCarriesBit16InEveryCodeAndLeavesTheWindowAlone) {
  ASSERT_NO_FATAL_FAILURE(Start(kSst, RecordOf(kSst)));
  rehearsal_->flash().Array()[0x12345] = 0x5A;
  ASSERT_EQ(FlashReadByte(0x12345), 1);
  EXPECT_EQ(bData, 0x5A);
  EXPECT_EQ(Taken(), (std::vector<std::string>{"W 01F2 95", "W 01F5 23", "W 01F4 45", "W 01F2 A0",
                                               "W 01F2 88", "R 01F3"}));
  EXPECT_TRUE(machine().Violations().empty());
}

TEST_F(FlashBusTest, WriteCycleSendsTheLatchedByte) {
  ASSERT_NO_FATAL_FAILURE(Start(kSst, RecordOf(kSst)));
  bData = 0xAA;
  ASSERT_EQ(FlashWriteByte(0x5555), 1);
  EXPECT_EQ(Taken(), (std::vector<std::string>{"W 01F2 15", "W 01F5 55", "W 01F4 55", "W 01F3 AA",
                                               "W 01F2 60", "W 01F2 42", "W 01F2 01"}));
}

TEST_F(FlashBusTest, CommandUsesTheUnlockSetThatAltAddrSelects) {
  ASSERT_NO_FATAL_FAILURE(Start(kSst, RecordOf(kSst)));
  ASSERT_EQ(FlashCommand(kChipAutoselect), 1);
  EXPECT_EQ(bData, 0x90);
  EXPECT_EQ(kvtest::CycleTexts(machine().BusCycles(), sim::BusCycleKind::kWrite),
            (std::vector<std::string>{"W 05555 AA", "W 02AAA 55", "W 05555 90"}));
  machine().ClearTrace();
  fAltAddr = 1;
  ASSERT_EQ(FlashCommand(kChipAutoselect), 1);
  EXPECT_EQ(bData, 0x90);
  EXPECT_EQ(kvtest::CycleTexts(machine().BusCycles(), sim::BusCycleKind::kWrite),
            (std::vector<std::string>{"W 0AAAA AA", "W 05555 55", "W 0AAAA 90"}));
}

TEST_F(FlashBusTest, CommandAtTakesHFromItsOwnAddressOnly) {
  ASSERT_NO_FATAL_FAILURE(Start(kSst, RecordOf(kSst)));
  ASSERT_EQ(FlashCommandAt(0x10000, 0x30), 1);
  const std::vector<std::string> a = Taken();
  ASSERT_EQ(a.size(), 21u);
  EXPECT_EQ(a[0], "W 01F2 15");
  EXPECT_EQ(a[7], "W 01F2 15");
  EXPECT_EQ(std::vector<std::string>(a.begin() + 14, a.end()),
            (std::vector<std::string>{"W 01F2 95", "W 01F5 00", "W 01F4 00", "W 01F3 30",
                                      "W 01F2 E0", "W 01F2 C2", "W 01F2 81"}));
  EXPECT_EQ(bData, 0x30);
}

// The bus-ready status is read before each strobe only for a chip still
// unknown and for the AMIC parts.
TEST_F(FlashBusTest, StatusIsReadOnlyForTheUnknownRecordAndAmicParts) {
  struct Case {
    const char* chip;
    uint8_t bIdx;
    std::vector<std::string> expected;
  };
  const char* const kAmic = "AMIC(A29L004T)(+3.3V)";
  const std::vector<Case> cases = {
      {kSst,
       RecordOf(kSst),
       {"W 01F2 15", "W 01F5 00", "W 01F4 07", "W 01F2 20", "W 01F2 08", "R 01F3"}},
      {kSst,
       kUnknownFlashIdx,
       {"W 01F2 15", "W 01F5 00", "W 01F4 07", "R 01F7", "W 01F2 20", "W 01F2 08", "R 01F3"}},
      // The AMIC bus is not ready at the first look after an address.
      {kAmic,
       RecordOf(kAmic),
       {"W 01F2 15", "W 01F5 00", "W 01F4 07", "R 01F7", "W 01F6 A0", "R 01F7", "W 01F2 20",
        "W 01F2 08", "R 01F3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " as record " + std::to_string(c.bIdx));
    ASSERT_NO_FATAL_FAILURE(Start(c.chip, c.bIdx));
    rehearsal_->flash().Array()[7] = 0x3C;
    ASSERT_EQ(FlashReadByte(7), 1);
    EXPECT_EQ(bData, 0x3C);
    EXPECT_EQ(Taken(), c.expected);
    EXPECT_TRUE(machine().Violations().empty());
  }
}

// Some parts answer the first read after a command with stale array data:
// the toggle test then starts at the second read.
TEST_F(FlashBusTest, ToggleWaitSkipsTheFirstReadForThePartsThatNeedIt) {
  struct Case {
    const char* record;
    size_t reads;  // reads of an idle chip before the wait ends
  };
  const std::vector<Case> cases = {
      {"AMD(AM29F010)/NEX(NX29F010)", 3}, {"AMIC(A29L004T)(+3.3V)", 3},
      {"AMIC(A29L004U)(+3.3V)", 3},       {"AMIC(AM29040A)(+5.0V)", 2},
      {kSst, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_NO_FATAL_FAILURE(Start(kSst, RecordOf(c.record)));
    ASSERT_EQ(FlashWaitToggle(kEmbeddedOperationBoundMs, false), ToggleEnd::kStopped);
    EXPECT_EQ(kvtest::CountOf(Taken(), "R 01F3"), c.reads);
  }
}

// Over a real embedded program the wait ends only when the byte is in.
TEST_F(FlashBusTest, ToggleWaitLastsUntilTheProgramEnds) {
  for (const char* chip : {"AMD(AM29F010)/NEX(NX29F010)", kSst, "AMIC(A29L004T)(+3.3V)"}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Start(chip, RecordOf(chip)));
    ASSERT_EQ(FlashCommand(kChipProgram), 1);
    bData = 0x12;
    ASSERT_EQ(FlashWriteByte(0x100), 1);
    ASSERT_EQ(FlashWaitToggle(kEmbeddedOperationBoundMs, false), ToggleEnd::kStopped);
    ASSERT_EQ(FlashReadByte(0x100), 1);
    EXPECT_EQ(bData, 0x12);
    EXPECT_EQ(rehearsal_->flash().Array()[0x100], 0x12);
    EXPECT_TRUE(machine().Violations().empty());
  }
}

// A wait that never ends gives up at its bound with a 0 result.
TEST_F(FlashBusTest, NeverEndingWaitsReturnZeroAtTheirBound) {
  constexpr uint32_t kSlowPortNs = 100000;  // fewer polls for the same virtual time
  constexpr uint64_t kSlackNs = 2000000;    // the last poll and the rounding of the counter

  sim::Faults hang;
  hang.busHang = true;
  ASSERT_NO_FATAL_FAILURE(Start(kSst, kUnknownFlashIdx, hang, kSlowPortNs));
  machine().SetTrace(false);
  uint64_t t0 = machine().NowNs();
  EXPECT_EQ(FlashReadByte(0), 0);
  uint64_t elapsed = machine().NowNs() - t0;
  EXPECT_GE(elapsed, uint64_t{kBusReadyBoundMs} * 1000000 - 1000000);
  EXPECT_LE(elapsed, uint64_t{kBusReadyBoundMs} * 1000000 + kSlackNs);

  sim::Faults toggle;
  toggle.toggleForever = true;
  ASSERT_NO_FATAL_FAILURE(Start(kSst, RecordOf(kSst), toggle, kSlowPortNs));
  machine().SetTrace(false);
  ASSERT_EQ(FlashCommand(kChipProgram), 1);
  bData = 0x00;
  ASSERT_EQ(FlashWriteByte(0), 1);
  t0 = machine().NowNs();
  EXPECT_EQ(FlashWaitToggle(kEmbeddedOperationBoundMs, false), ToggleEnd::kBusy);
  elapsed = machine().NowNs() - t0;
  EXPECT_GE(elapsed, uint64_t{kEmbeddedOperationBoundMs} * 1000000 - 1000000);
  EXPECT_LE(elapsed, uint64_t{kEmbeddedOperationBoundMs} * 1000000 + kSlackNs);
}

}  // namespace
