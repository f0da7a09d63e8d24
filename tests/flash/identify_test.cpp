// Chip identification on the virtual drive: every catalogued part, the
// unknown and look-alike parts, the check reports and the W29C040 unlock.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/wait_bounds.h"
#include "flash/identify.h"
#include "sim/catalogue.h"
#include "sim/flash_side.h"
#include "sim/rehearsal.h"
#include "support/flash_mode.h"

namespace {

constexpr uint16_t kBase = kvtest::kPrimaryBase;

std::string Ids(uint8_t bManuId, uint8_t bDevId) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X:%02X", bManuId, bDevId);
  return text;
}

class IdentifyTest : public ::testing::Test {
 protected:
  // A virtual drive with the chip, in flash mode; bCheck and bCheckOnly as
  // the command line would set them.
  void Start(const std::string& chip, sim::Faults faults = {}, uint8_t bCheck = 0,
             uint8_t bCheckOnly = 0) {
    wMethod = kMethodPageWrite;
    dwBlockLen = 128;
    fAltAddr = 1;  // identification must set it itself
    fStSerial = 0;
    fCheck = bCheck;
    fCheckOnly = bCheckOnly;
    ASSERT_NO_FATAL_FAILURE(kvtest::StartOnFlashBus(rehearsal_, chip, faults));
    machine().ClearTrace();
    machine().SetTrace(true);
  }
  // IdentifyFlash with its console text.
  uint8_t Identify(std::string& out) {
    testing::internal::CaptureStdout();
    const uint8_t bResult = IdentifyFlash();
    out = testing::internal::GetCapturedStdout();
    return bResult;
  }
  sim::Machine& machine() { return rehearsal_->machine(); }
  std::unique_ptr<sim::Rehearsal> rehearsal_;
};

uint16_t MethodOf(sim::Family family) {
  return family == sim::Family::kSerial     ? kMethodSerial
         : family == sim::Family::kPageWrite ? kMethodPageWrite
                                              : kMethodByteProgram;
}

// Every part the drive can carry is found, with the run state that its own
// description calls for, and left in read mode.
TEST_F(IdentifyTest, FindsEveryCataloguedPart) {
  for (const sim::PartSpec& entry : sim::Catalogue()) {
    if (entry.family == sim::Family::kIce28) continue;  // no ID mode
    // By IDs: two parts share a name. The drive carries the first
    // catalogued part with these IDs, which is the one the search must take.
    const std::string ids = Ids(entry.manufacturer, entry.device);
    SCOPED_TRACE(ids + " " + entry.name);
    ASSERT_NO_FATAL_FAILURE(Start(ids));
    const sim::PartSpec& part = rehearsal_->part();
    const bool serial = part.family == sim::Family::kSerial;
    fStSerial = serial && part.device == FlashTable[kStSerialIdx].bDevId;
    rehearsal_->flash().Array()[0] = 0x5A;
    std::string out;
    ASSERT_EQ(Identify(out), 1);
    EXPECT_EQ(out, "");
    // A part that only an external programmer writes has no ID mode in the
    // drive: it reads as the Unknown record, which W refuses.
    if (part.Has(sim::quirk::kProgrammerOnly)) {
      EXPECT_EQ(bFlashIdx, kUnknownFlashIdx);
      continue;
    }
    EXPECT_STREQ(FlashTable[bFlashIdx].szName, part.name);
    if (part.manufacturer == 0x7F && part.device == 0xAF) {
      EXPECT_EQ(bFlashIdx, 17);
    }
    EXPECT_EQ(wMethod, MethodOf(part.family));
    const uint32_t dwExpectedLen = serial ? part.sectors.front().size
                                   : part.family == sim::Family::kPageWrite ? part.pageSize
                                                                             : 128u;
    EXPECT_EQ(dwBlockLen, dwExpectedLen);
    EXPECT_EQ(fAltAddr, part.Has(sim::quirk::kByteModeX16) ? 1 : 0);
    if (!serial) {
      ASSERT_EQ(FlashReadByte(0), 1);
      EXPECT_EQ(bData, 0x5A) << "chip not back in read mode";
    }
    EXPECT_TRUE(machine().Violations().empty());
  }
}

TEST_F(IdentifyTest, SerialChipIsTakenFromTheStatusAloneEvenInACheck) {
  for (uint8_t bSt : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(bSt);
    ASSERT_NO_FATAL_FAILURE(Start(FlashTable[bSt ? kStSerialIdx : kSstSerialIdx].szName, {}, 1));
    fStSerial = bSt;
    std::string out;
    ASSERT_EQ(Identify(out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(bFlashIdx, bSt ? kStSerialIdx : kSstSerialIdx);
    ASSERT_EQ(machine().Trace().size(), 1u);
    EXPECT_EQ(machine().Trace()[0].port, kBase + kRegStatus);
  }
}

// No record matches: both passes run (each with its report), the second on
// the alternate addresses, and the Unknown record stays with fAltAddr 0.
TEST_F(IdentifyTest, UnknownPartAfterTwoPasses) {
  ASSERT_NO_FATAL_FAILURE(Start("ICE28LF010", {}, 1));
  std::string out;
  ASSERT_EQ(Identify(out), 1);
  EXPECT_EQ(out,
            "\nManuId : ff    ManuId1 : ff    bDevId : ff    \n"
            "\nManuId : ff    ManuId1 : ff    bDevId : ff    \n");
  EXPECT_EQ(bFlashIdx, kUnknownFlashIdx);
  EXPECT_EQ(fAltAddr, 0);
  EXPECT_EQ(wMethod, kMethodPageWrite);
  EXPECT_EQ(dwBlockLen, 0u);
  const std::vector<std::string> cycles =
      kvtest::CycleTexts(machine().BusCycles(), sim::BusCycleKind::kWrite);
  EXPECT_EQ(kvtest::CountOf(cycles, "W 05555 90"), 1u);
  EXPECT_EQ(kvtest::CountOf(cycles, "W 0AAAA 90"), 1u);
  EXPECT_TRUE(machine().Violations().empty());
}

// A bus that never becomes ready fails identification at the first wait's
// bound, with nothing sent after it.
TEST_F(IdentifyTest, HungBusFailsAtTheFirstBound) {
  sim::Faults faults;
  faults.busHang = true;
  ASSERT_NO_FATAL_FAILURE(Start("SST(SST39SF040)(+5.0V)", faults, 1));
  machine().SetTrace(false);
  const uint64_t t0 = machine().NowNs();
  std::string out;
  EXPECT_EQ(Identify(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_LE(machine().NowNs() - t0, (uint64_t{kBusReadyBoundMs} + 2) * 1000000);
}

// The EFST part's IDs need the 0x7F confirmation bytes; a look-alike falls
// to the Unknown record at once, without a second pass.
TEST_F(IdentifyTest, EfstIdsNeedTheConfirmationBytes) {
  for (bool lookalike : {false, true}) {
    SCOPED_TRACE(lookalike ? "look-alike" : "genuine");
    sim::Faults faults;
    faults.efstLookalike = lookalike;
    ASSERT_NO_FATAL_FAILURE(Start("EFST(F49B002UA)", faults, 1));
    std::string out;
    ASSERT_EQ(Identify(out), 1);
    EXPECT_EQ(out, "\nManuId : 8c    ManuId1 : 0    bDevId : 0    \n");
    EXPECT_EQ(bFlashIdx, lookalike ? kUnknownFlashIdx : 36);
    EXPECT_EQ(fAltAddr, 0);
    EXPECT_EQ(kvtest::CountOf(kvtest::CycleTexts(machine().BusCycles(), sim::BusCycleKind::kWrite),
                              "W 0AAAA 90"),
              0u);
  }
}

TEST_F(IdentifyTest, CheckReports) {
  struct Case {
    const char* chip;
    sim::BootLock lock;
    const char* report;
  };
  const Case cases[] = {
      {"40:02", sim::BootLock::kNone, "\nManuId : 40    ManuId1 : 0    bDevId : 2    Unprotected\n"},
      {"40:02", sim::BootLock::kLow, "\nManuId : 40    ManuId1 : 0    bDevId : 2    Protected\n"},
      {"7F:AF", sim::BootLock::kNone, "\nManuId : 7f    ManuId1 : 0    bDevId : af    Unprotected\n"},
      {"7F:AF", sim::BootLock::kLow, "\nManuId : 7f    ManuId1 : 0    bDevId : af    Protected\n"},
      {"SST(SST39SF040)(+5.0V)", sim::BootLock::kNone,
       "\nManuId : bf    ManuId1 : 0    bDevId : b7    \n"},
      // Found on the second pass: reported on both.
      {"FUJI(MBM29LV800BA)(+3.3V)", sim::BootLock::kNone,
       "\nManuId : ff    ManuId1 : ff    bDevId : ff    \n"
       "\nManuId : 4    ManuId1 : 0    bDevId : 5b    \n"},
      {"WINBOND(W29C040)(+5.0V)", sim::BootLock::kNone,
       "\nManuId : da   ManuId1 : 0   bDevId : 46   0x00000 : fe   0x7C000 : fe\n"},
      {"WINBOND(W29C040)(+5.0V)", sim::BootLock::kTop,
       "\nManuId : da   ManuId1 : 0   bDevId : 46   0x00000 : fe   0x7C000 : ff\n"
       "\nBoot Block Locked : 0x7C000\n"},
      {"WINBOND(W29C040)(+5.0V)", sim::BootLock::kBoth,
       "\nManuId : da   ManuId1 : 0   bDevId : 46   0x00000 : ff   0x7C000 : ff\n"
       "\nBoot Block Locked : 0x00000\n\nBoot Block Locked : 0x7C000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " lock " + std::to_string(static_cast<int>(c.lock)));
    sim::Faults faults;
    faults.bootLock = c.lock;
    ASSERT_NO_FATAL_FAILURE(Start(c.chip, faults, 1, 1));
    std::string out;
    ASSERT_EQ(Identify(out), 1);
    EXPECT_EQ(out, c.report);
    EXPECT_STREQ(FlashTable[bFlashIdx].szName, rehearsal_->part().name);
    EXPECT_TRUE(machine().Violations().empty());
  }
}

// A check on the W29C040 reports its lockout bytes and sends no lockout
// command: the part's only one (0x80, 0x40, then a write) locks a block for
// good, and with the top block locked it would lock the low one too. The
// top block's byte is read in the last 128 KB window, and the window
// selected before is put back.
TEST_F(IdentifyTest, W29C040CheckLeavesTheLockoutsAsTheyAre) {
  struct Case {
    sim::BootLock lock;
    const char* report;
  };
  const Case cases[] = {
      {sim::BootLock::kNone, "\nManuId : da   ManuId1 : 0   bDevId : 46   0x00000 : fe   0x7C000 : fe\n"},
      {sim::BootLock::kLow, "\nManuId : da   ManuId1 : 0   bDevId : 46   0x00000 : ff   0x7C000 : fe\n"
                            "\nBoot Block Locked : 0x00000\n"},
      {sim::BootLock::kTop, "\nManuId : da   ManuId1 : 0   bDevId : 46   0x00000 : fe   0x7C000 : ff\n"
                            "\nBoot Block Locked : 0x7C000\n"},
      {sim::BootLock::kBoth, "\nManuId : da   ManuId1 : 0   bDevId : 46   0x00000 : ff   0x7C000 : ff\n"
                             "\nBoot Block Locked : 0x00000\n\nBoot Block Locked : 0x7C000\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.lock));
    sim::Faults faults;
    faults.bootLock = c.lock;
    ASSERT_NO_FATAL_FAILURE(Start("WINBOND(W29C040)(+5.0V)", faults, 1, 1));
    std::string out;
    ASSERT_EQ(Identify(out), 1);
    const std::vector<std::string> cycles =
        kvtest::CycleTexts(machine().BusCycles(), sim::BusCycleKind::kWrite);
    EXPECT_EQ(kvtest::CountOf(cycles, "W 05555 40"), 0u);
    std::vector<uint16_t> windows;
    for (const sim::TraceRecord& rec : machine().Trace()) {
      if (rec.access == sim::Access::kWrite && rec.port == kBase + kRegFeatures) {
        windows.push_back(rec.value);
      }
    }
    EXPECT_EQ(windows, (std::vector<uint16_t>{3, 0, 3, 0}));
    EXPECT_EQ(bFlashWindow, 0);
    EXPECT_EQ(out, c.report);
    // A second check reads the same.
    ASSERT_EQ(Identify(out), 1);
    EXPECT_EQ(out, c.report);
    EXPECT_TRUE(machine().Violations().empty());
  }
}

}  // namespace
