// Erase against the virtual drive: the whole chip and the sectors, the
// registers each sector is reached with, the progress line byte for byte,
// the spinner, and the retries of a part that fails to erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "drive/error_exit.h"
#include "drive/wait_bounds.h"
#include "flash/chip_ops_fixture.h"
#include "flash/erase.h"

namespace kvtest {
namespace {

const std::string kStart = "\nErasing.....00%";
const std::string kEnd = "\rErasing.....100%" + std::string(37, ' ');
const std::string kChipErased = "\b\b\bChip Erased    ";

class EraseTest : public ChipOpsTest {
 protected:
  // The sector-erase confirm cycles: the flash address (features included)
  // of every write of code to a sector.
  std::vector<uint32_t> ConfirmCycles(uint8_t bCode) const {
    std::vector<uint32_t> out;
    const std::vector<BusWrite> writes = BusWrites();
    for (size_t i = 0; i < writes.size(); ++i) {
      // A confirm follows the five cycles 0xAA 0x55 0x80 0xAA 0x55.
      if (writes[i].bData == bCode && i >= 5 && writes[i - 3].bData == kChipErasePrefix) {
        out.push_back(writes[i].dwAddr);
      }
    }
    return out;
  }
  // The erase of the flash from dwFrom to dwTo by the part's blocks.
  uint8_t EraseSpan(std::string& out, uint32_t dwFrom, uint32_t dwTo) {
    uint8_t bResult = 0;
    const FLASH_SPAN span{dwFrom, dwTo};
    out = ConsoleOf([&] { bResult = EraseFlashSpans(&span, 1); });
    return bResult;
  }
  uint8_t EraseWhole(std::string& out) {
    uint8_t bResult = 0;
    out = ConsoleOf([&] { bResult = EraseFlashWhole(); });
    return bResult;
  }
};

// A write that changes nothing, or a part that erases as it programs: the
// line and no bus access.
TEST_F(EraseTest, NoSpanOnlyPrintsTheLine) {
  Start("SST(SST39SF040)(+5.0V)");
  machine().ClearTrace();
  std::string out;
  uint8_t bResult = 0;
  out = ConsoleOf([&] { bResult = EraseFlashSpans(nullptr, 0); });
  EXPECT_EQ(bResult, 1);
  EXPECT_EQ(out, kStart + kEnd);
  EXPECT_TRUE(Accesses().empty());
}

class WholeChipTest : public EraseTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WholeChipTest, ErasesTheWholeChip) {
  StartIdentified(GetParam());
  std::fill(flash().begin(), flash().end(), 0x00);
  std::string out;
  ASSERT_EQ(EraseWhole(out), 1);
  EXPECT_EQ(out, kStart + kChipErased + kEnd);
  EXPECT_TRUE(std::all_of(flash().begin(), flash().end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(ConfirmCycles(kChipEraseSector).empty());
  ExpectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(
    Choices, WholeChipTest,
    ::testing::Values("SST(SST39SF512)", "SST(SST39SF010)", "SST(SST39SF040)(+5.0V)",
                      "ATMEL(AT49F040)(+5.0V)",      // always whole
                      "AMD(AM29LV008BB)(+3.3V)"));   // always whole

// Banks 1 and 2 of a 512 KB part: sectors 0x10000 to 0x2F000, the upper
// ones reached through the features register.
TEST_F(EraseTest, SectorsOfTwoBanksFromBankOne) {
  StartIdentified("SST(SST39SF040)(+5.0V)");
  std::fill(flash().begin(), flash().end(), 0x00);
  std::string out;
  ASSERT_EQ(EraseSpan(out, 0x10000, 0x30000), 1);

  std::vector<uint32_t> expected;
  for (uint32_t s = 0x10000; s < 0x30000; s += 0x1000) expected.push_back(s);
  EXPECT_EQ(ConfirmCycles(kChipEraseSector), expected);
  for (size_t i = 0; i < flash().size(); ++i) {
    const bool fInRange = i >= 0x10000 && i < 0x30000;
    ASSERT_EQ(flash()[i], fInRange ? 0xFF : 0x00) << std::hex << i;
  }
  EXPECT_EQ(Accesses().front(), W(kRegDeviceHead, 0xA0));
  EXPECT_EQ(CountWrites(kRegDeviceHead), 1u);

  // 4 KB stride over two banks: 32 figures, truncated, never 100 before the end.
  std::string figures = kStart;
  for (const char* f : {"00", "03", "06", "09", "12", "15", "18", "21", "25", "28", "31",
                        "34", "37", "40", "43", "46", "50", "53", "56", "59", "62", "65",
                        "68", "71", "75", "78", "81", "84", "87", "90", "93", "96"}) {
    figures += std::string("\b\b\b") + f + "%";
  }
  EXPECT_EQ(out, figures + kEnd);
  ExpectNoViolations();
}

TEST_F(EraseTest, FeaturesRegisterPerSector) {
  StartIdentified("SST(SST39SF040)(+5.0V)");
  std::string out;
  ASSERT_EQ(EraseSpan(out, 0x10000, 0x30000), 1);
  std::vector<uint8_t> features;
  for (const RegAccess& a : Accesses()) {
    if (a.fWrite && a.wOffset == kRegFeatures) features.push_back(a.bValue);
  }
  ASSERT_EQ(features.size(), 32u);
  for (size_t i = 0; i < features.size(); ++i) EXPECT_EQ(features[i], i < 16 ? 0x00 : 0x01) << i;
}

TEST_F(EraseTest, AltConfirmCodePart) {
  StartIdentified("WINBOND(W39F010)");
  std::fill(flash().begin(), flash().end(), 0x00);
  std::string out;
  ASSERT_EQ(EraseSpan(out, 0, 0x10000), 1);
  EXPECT_EQ(ConfirmCycles(kChipEraseSectorAlt).size(), 16u);
  EXPECT_TRUE(ConfirmCycles(kChipEraseSector).empty());
  for (size_t i = 0; i < flash().size(); ++i) ASSERT_EQ(flash()[i], i < 0x10000 ? 0xFF : 0x00);
  ExpectNoViolations();
}

// The spinner shows in the last three places of the line: (-), (\), (/),
// then again from (-).
TEST_F(EraseTest, SpinnerOnAlternateAddresses) {
  StartIdentified("FUJI(MBM29LV800BA)(+3.3V)");
  ASSERT_EQ(fAltAddr, 1);
  std::fill(flash().begin(), flash().end(), 0x00);
  std::string out;
  ASSERT_EQ(EraseWhole(out), 1);
  const std::string head = kStart + kChipErased;
  ASSERT_EQ(out.substr(0, head.size()), head);
  ASSERT_EQ(out.substr(out.size() - kEnd.size()), kEnd);
  const std::string spinner = out.substr(head.size(), out.size() - head.size() - kEnd.size());
  const std::string cycle = "\b\b\b(-)\b\b\b(\\)\b\b\b(/)";
  ASSERT_GE(spinner.size(), cycle.size());
  for (size_t i = 0; i < spinner.size(); ++i) ASSERT_EQ(spinner[i], cycle[i % cycle.size()]) << i;
  EXPECT_TRUE(std::all_of(flash().begin(), flash().end(), [](uint8_t b) { return b == 0xFF; }));
  ExpectNoViolations();
}

TEST_F(EraseTest, NoSpinnerWithoutAlternateAddresses) {
  // On the unlock addresses of x8 parts the chip ignores the commands and
  // keeps showing its erased array, so the completion test passes at once.
  StartIdentified("FUJI(MBM29LV800BA)(+3.3V)");
  fAltAddr = 0;
  std::string out;
  ASSERT_EQ(EraseWhole(out), 1);
  EXPECT_EQ(out, kStart + kChipErased + kEnd);
}

struct FailCase {
  int iFails;
  uint8_t bResult;
  size_t nCommands;
};

class EraseRetryTest : public EraseTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(EraseRetryTest, SectorThatFailsToErase) {
  const FailCase& c = GetParam();
  sim::Faults faults;
  faults.eraseFails[0x3000] = c.iFails;
  StartIdentified("SST(SST39SF040)(+5.0V)", faults);
  std::fill(flash().begin(), flash().end(), 0x00);
  std::string out;
  EXPECT_EQ(EraseSpan(out, 0, 0x10000), c.bResult);
  const std::vector<uint32_t> confirms = ConfirmCycles(kChipEraseSector);
  EXPECT_EQ(std::count(confirms.begin(), confirms.end(), 0x3000u), static_cast<long>(c.nCommands));
  EXPECT_EQ(flash()[0x2FFF], 0xFF);  // sectors before stay erased
  EXPECT_EQ(flash()[0x4000], c.bResult ? 0xFF : 0x00);
  if (!c.bResult) {
    EXPECT_EQ(out.find(kEnd), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Attempts, EraseRetryTest,
                         ::testing::Values(FailCase{1, 1, 2}, FailCase{10, 1, 11}));

// The erase that ends the write: the error exit's follow-up line tells, on
// standard error, how many erase commands reached the block, how many
// violations the part saw and how long it took, for the death test to match.
class EraseEndTest : public EraseTest {
 protected:
  static EraseEndTest* current_;
  static uint32_t dwStartMs_;
  static void Report() {
    std::fprintf(stderr, "commands=%zu violations=%zu seconds=%u\n",
                 current_->ConfirmCycles(kChipEraseSector).size(), current_->machine().Violations().size(),
                 MsSince(dwStartMs_) / 1000);
  }
  // Erases the sector at 0x3000, which ends the write.
  void EraseUntilTheEnd() {
    current_ = this;
    dwStartMs_ = MillisecondCounter();
    SetErrorFollowUp(Report);
    std::string out;
    EraseSpan(out, 0x3000, 0x4000);
  }
};
EraseEndTest* EraseEndTest::current_ = nullptr;
uint32_t EraseEndTest::dwStartMs_ = 0;

// Every retry of a failed erase comes after the reset command; the
// eleventh failure of a block ends the write with error 9, on a part that
// ends its failed erase silently (SST) and on one that holds the failure
// in DQ5 until it gets the reset (MXIC), which then ends each wait at once.
TEST_F(EraseEndTest, EachRetryFollowsAResetAndTheEleventhFailureEndsTheWrite) {
  for (const char* chip : {"SST(SST39SF040)(+5.0V)", "MXIC(MX29F040)(+5.0V)"}) {
    SCOPED_TRACE(chip);
    sim::Faults faults;
    faults.eraseFails[0x3000] = 10;
    StartIdentified(chip, faults);
    std::fill(flash().begin(), flash().end(), 0x00);
    std::string out;
    ASSERT_EQ(EraseSpan(out, 0, 0x10000), 1);
    const std::vector<BusWrite> writes = BusWrites();
    size_t resets = 0;
    for (size_t i = 0; i + 3 < writes.size(); ++i) {
      // A retry's erase prefix comes right after a reset's three cycles.
      if (writes[i + 3].bData == 0xAA && writes[i + 2].bData == kChipReset) ++resets;
    }
    EXPECT_EQ(resets, 10u);
    ExpectNoViolations();
    faults.eraseFails[0x3000] = 1000;
    StartIdentified(chip, faults);
    std::fill(flash().begin(), flash().end(), 0x00);
    EXPECT_EXIT(EraseUntilTheEnd(), ::testing::ExitedWithCode(255 - kErrEraseFlash),
                "commands=11 violations=0 seconds=([0-9]|[1-9][0-9])\n");
  }
}

// A part that never ends its erase gets no further cycle: the write ends
// with error 9 after one bound of a block's erase.
TEST_F(EraseEndTest, ToggleForeverEndsTheWriteAfterOneBoundWithNoFurtherCycle) {
  sim::Faults faults;
  faults.toggleForever = true;
  // A port access of 1 ms lets the bounded waits run out in few accesses.
  StartIdentified("SST(SST39SF040)(+5.0V)", faults, 1000000);
  std::fill(flash().begin(), flash().end(), 0x00);
  EXPECT_EXIT(EraseUntilTheEnd(), ::testing::ExitedWithCode(255 - kErrEraseFlash),
              "commands=1 violations=0 seconds=3[0-9]\n");
}

}  // namespace
}  // namespace kvtest
