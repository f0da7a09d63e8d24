// V: the chip compared with the files by W's file rules, read only where
// the files cover it, with no erase or program command on the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using e2e::kBank;
using e2e::SimRun;

// The part (128 KB, two banks), and error 14 with its status 255 - 14.
constexpr const char* kW39F010 = "WINBOND(W39F010)";
constexpr int kDiffersStatus = 241;
constexpr const char* kDiffersMessage = "flash differs from the files!";
// The only chip commands a read sends: the ID mode and the reset.
constexpr uint8_t kIdCommand = 0x90, kResetCommand = 0xF0;
constexpr uint32_t kChipSize = 0x20000;

class VerifyOp : public e2e::FlashFixture {
 protected:
  VerifyOp() : FlashFixture(23) {}

  SimRun Verify(const std::vector<std::string>& program) const {
    return RunIn({"--chip", kW39F010, "--flash", FlashFile(), "--cycles", CyclesFile()}, {}, program);
  }
  // The file name with banks of the flash from bank first on, the byte at
  // each address of flips (flash addresses) changed.
  void FileOfFlash(const std::string& name, uint32_t first, uint32_t banks,
                   const std::vector<uint32_t>& flips) const {
    std::vector<uint8_t> bytes(flash_.begin() + first * kBank, flash_.begin() + (first + banks) * kBank);
    for (uint32_t addr : flips) bytes[addr - first * kBank] ^= 0x5A;
    kvtest::WriteBytes(dir_.File(name), bytes);
  }
  void ExpectNoEraseOrProgram() const {
    for (const sim::BusCycle& cycle : kvtest::CyclesOf(kvtest::ReadCycles(CyclesFile()), sim::BusCycleKind::kCommand)) {
      EXPECT_TRUE(cycle.data == kIdCommand || cycle.data == kResetCommand) << sim::CycleText(cycle);
    }
    EXPECT_TRUE(kvtest::CyclesOf(kvtest::ReadCycles(CyclesFile()), sim::BusCycleKind::kPageWrite).empty());
  }
};

std::string Verifying(uint32_t bytes) {
  return "\nVerifying.....00%" + e2e::Percents(0, bytes / 256, 256, bytes);
}

// The final line of a V whose files the chip holds: the sum of the bytes
// the files cover.
std::string Verified(const std::vector<uint8_t>& flash, uint32_t from, uint32_t len) {
  char sum[8];
  std::snprintf(sum, sizeof sum, "%04X",
                e2e::Sum16(std::vector<uint8_t>(flash.begin() + from, flash.begin() + from + len)));
  return std::string("\b\b\b\bVerified!(") + sum + ")\n";
}

TEST_F(VerifyOp, AChipThatHoldsTheFileEndsVerifiedWithNoEraseOrProgram) {
  Fill(kChipSize);
  FileOfFlash("FW.BIN", 1, 1, {});
  const SimRun run = Verify({"1", "V", "/A1", "FW.BIN"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::FlashType(kW39F010) + Verifying(kBank) +
                                                Verified(flash_, kBank, kBank) + e2e::kReboot))
      << run.console;
  EXPECT_EQ(run.notes, "");
  EXPECT_EQ(FlashNow(), flash_);
  ExpectNoEraseOrProgram();
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// A difference: the first address and each covered bank's count on
// standard error, the new error, the flash as it was. The OPC area of /O
// is left out of the comparison; a byte next to it is not.
TEST_F(VerifyOp, DifferencesAreNamedAndTheOpcAreaIsLeftOut) {
  struct Case {
    const char* what;
    std::vector<std::string> program;
    std::vector<uint32_t> flips;
    const char* notes;  // nullptr: the chip holds the files
  };
  const Case cases[] = {
      {"one byte", {"1", "V", "FW.BIN"}, {0x1234},
       "kavordex: the flash differs from the files first at 0x01234\n"
       "kavordex: bank 0 (0x00000-0x0FFFF): 1 of its bytes differ\n"
       "kavordex: bank 1 (0x10000-0x1FFFF): 0 of its bytes differ\n"},
      {"two banks", {"1", "V", "FW.BIN"}, {0x1FFFF, 0x10000, 0x0FFFF},
       "kavordex: the flash differs from the files first at 0x0FFFF\n"
       "kavordex: bank 0 (0x00000-0x0FFFF): 1 of its bytes differ\n"
       "kavordex: bank 1 (0x10000-0x1FFFF): 2 of its bytes differ\n"},
      {"inside the OPC area", {"1", "V", "/O", "11000", "100", "FW.BIN"}, {0x11000, 0x110FF}, nullptr},
      {"beside the OPC area", {"1", "V", "/O", "11000", "100", "FW.BIN"}, {0x11050, 0x11100},
       "kavordex: the flash differs from the files first at 0x11100\n"
       "kavordex: bank 0 (0x00000-0x0FFFF): 0 of its bytes differ\n"
       "kavordex: bank 1 (0x10000-0x1FFFF): 1 of its bytes differ\n"},
  };
  Fill(kChipSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileOfFlash("FW.BIN", 0, 2, c.flips);
    const SimRun run = Verify(c.program);
    EXPECT_EQ(FlashNow(), flash_);
    ExpectNoEraseOrProgram();
    EXPECT_TRUE(run.violations.empty()) << run.err;
    if (c.notes == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.console.find("Verified!("), std::string::npos) << run.console;
      continue;
    }
    EXPECT_EQ(run.status, kDiffersStatus) << run.err;
    EXPECT_EQ(run.notes, c.notes);
    EXPECT_TRUE(kvtest::EndsWith(run.console, Verifying(2 * kBank) + e2e::ErrorText(kDiffersMessage) +
                                                  e2e::kUnchanged))
        << kvtest::Tail(run.console, 200);
  }
}

// V compares the chip with every file it is given: one it cannot read is
// named, and the run ends with error 3 before the drive is touched, since
// nothing was compared with it. A file shorter than its bank is compared
// with 0xFF past its end, and its note says so.
TEST_F(VerifyOp, AFileThatWasNotReadEndsTheRunAndAShortFileIsComparedWithErasedBytes) {
  Fill(kChipSize);
  FileOfFlash("B0.BIN", 0, 1, {});
  const SimRun skipped = Verify({"1", "V", "B0.BIN", "MISSING.BIN"});
  EXPECT_EQ(skipped.status, 252) << skipped.err;
  EXPECT_EQ(skipped.console, e2e::Skipped("MISSING.BIN") + e2e::ErrorText("fail to open input file!") +
                                 e2e::kUnchanged);
  EXPECT_NE(skipped.notes.find("kavordex: MISSING.BIN was not read, so the chip cannot be compared with it\n"),
            std::string::npos)
      << skipped.notes;
  EXPECT_EQ(skipped.ports, 0u);

  std::vector<uint8_t> bank1(flash_.begin() + kBank, flash_.begin() + 2 * kBank);
  std::fill(bank1.begin() + 1000, bank1.end(), 0xFF);
  flash_ = With(flash_, kBank, bank1);
  kvtest::WriteBytes(FlashFile(), flash_);
  bank1.resize(1000);
  kvtest::WriteBytes(dir_.File("SHORT.BIN"), bank1);
  const SimRun shortFile = Verify({"1", "V", "/A1", "SHORT.BIN"});
  EXPECT_EQ(shortFile.status, 0) << shortFile.err;
  EXPECT_EQ(shortFile.notes, "kavordex: SHORT.BIN gave 1000 bytes; the rest of its last bank was compared with 0xFF\n");
}

}  // namespace
