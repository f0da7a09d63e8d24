// A write on a PC that pauses the program: page-write parts under the
// virtual drive's pause fault, the pages written again, the note that
// counts them, and the error when the PC pauses too often.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using e2e::kBank;
using e2e::SimRun;

constexpr const char* kW29C040 = "WINBOND(W29C040)(+5.0V)";
constexpr const char* kAt29C010A = "ATMEL(AT29C010A)";
constexpr const char* kW29C512A = "WINBOND(W29C512A/W29EE512)";
constexpr uint8_t kProgramCommand = 0xA0;
constexpr int kWriteFlashStatus = 255 - 8;

// The count of the note on pages written again; 0 when there is none.
unsigned RewriteCount(const std::string& notes) {
  const size_t at = notes.find("kavordex: ");
  unsigned count = 0;
  if (at == std::string::npos || std::sscanf(notes.c_str() + at, "kavordex: %u page", &count) != 1) return 0;
  return count;
}

class PausedWrite : public e2e::FlashFixture {
 protected:
  PausedWrite() : FlashFixture(23) {}

  SimRun Write(const std::string& chip, const std::vector<std::string>& model,
               const std::string& file = "FW.BIN") const {
    return RunIn({"--chip", chip, "--flash", FlashFile(), "--cycles", CyclesFile()}, model,
                 {"1", "W", file});
  }
  // The program commands the part took.
  size_t ProgramCommands() const {
    size_t n = 0;
    for (const sim::BusCycle& cycle : kvtest::ReadCycles(CyclesFile())) {
      n += cycle.kind == sim::BusCycleKind::kCommand && cycle.data == kProgramCommand;
    }
    return n;
  }
};

struct PauseCase {
  const char* label;  // the test's name
  const char* chip;
  uint32_t size;
  uint32_t everyAccesses;
  uint32_t pauseUs;
};

class PauseTable : public PausedWrite, public ::testing::WithParamInterface<PauseCase> {};

// A PC that pauses the program about once per page load, briefly (just
// under the byte-load time), for a millisecond or for longer than a write
// cycle: every write ends right, says how many pages it wrote again, and
// gives the part hardly a write during its write cycle (only a pause among
// a byte's strobes can make one).
TEST_P(PauseTable, WriteEndsRightAndCountsThePagesWrittenAgain) {
  const PauseCase& c = GetParam();
  Fill(c.size);
  const std::vector<uint8_t> image = BinaryFile("FW.BIN", kBank, 7);
  const SimRun run =
      Write(c.chip, {"--fault", "pause=" + std::to_string(c.everyAccesses) + ":" + std::to_string(c.pauseUs)});
  ASSERT_EQ(run.status, 0) << run.console << run.err;
  EXPECT_NE(run.console.find(e2e::Finished(e2e::Sum16(image))), std::string::npos) << run.console;
  EXPECT_EQ(FlashNow(), With(flash_, 0, image));
  const unsigned count = RewriteCount(run.notes);
  EXPECT_GT(count, 0u) << run.notes;
  EXPECT_EQ(run.notes, "kavordex: " + std::to_string(count) +
                           " pages written again: the PC paused the write during their load\n");
  EXPECT_LT(run.violations.size(), count / 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PauseTable,
    ::testing::Values(PauseCase{"W29C040", kW29C040, 0x80000, 2000, 145}, PauseCase{"W29C040", kW29C040, 0x80000, 2000, 1000},
                      PauseCase{"W29C040", kW29C040, 0x80000, 2000, 20000}, PauseCase{"W29C040", kW29C040, 0x80000, 1000, 145},
                      PauseCase{"W29C040", kW29C040, 0x80000, 1000, 1000}, PauseCase{"W29C040", kW29C040, 0x80000, 1000, 20000},
                      PauseCase{"AT29C010A", kAt29C010A, 0x20000, 2000, 145}, PauseCase{"AT29C010A", kAt29C010A, 0x20000, 2000, 1000},
                      PauseCase{"AT29C010A", kAt29C010A, 0x20000, 2000, 20000}, PauseCase{"AT29C010A", kAt29C010A, 0x20000, 1000, 145},
                      PauseCase{"AT29C010A", kAt29C010A, 0x20000, 1000, 1000}, PauseCase{"AT29C010A", kAt29C010A, 0x20000, 1000, 20000},
                      PauseCase{"W29C512A", kW29C512A, 0x10000, 2000, 145}, PauseCase{"W29C512A", kW29C512A, 0x10000, 2000, 1000},
                      PauseCase{"W29C512A", kW29C512A, 0x10000, 2000, 20000}, PauseCase{"W29C512A", kW29C512A, 0x10000, 1000, 145},
                      PauseCase{"W29C512A", kW29C512A, 0x10000, 1000, 1000}, PauseCase{"W29C512A", kW29C512A, 0x10000, 1000, 20000}),
    [](const ::testing::TestParamInfo<PauseCase>& param) {
      const PauseCase& c = param.param;
      return std::string(c.label) + "_every" + std::to_string(c.everyAccesses) + "_" + std::to_string(c.pauseUs) + "us";
    });

// A PC that pauses every 200 accesses on average never lets a page load
// through: the write ends on its own budget, in bounded modelled time, with
// the error, the reason and the way round it, and the restore line that
// then puts the old content back.
TEST_F(PausedWrite, PcThatKeepsPausingEndsWithTheReasonAndARestoreLine) {
  Fill(0x10000);
  BinaryFile("FW.BIN", kBank, 7);
  const SimRun run = Write(kW29C512A, {"--fault", "pause=200:1000"});
  EXPECT_EQ(run.status, kWriteFlashStatus);
  EXPECT_NE(run.console.find(e2e::ErrorText("fail to write flash!") + e2e::Changed(dir_)), std::string::npos)
      << run.console;
  EXPECT_EQ(run.notes,
            "kavordex: the write failed because the PC kept pausing it: the load of the page at 0x00000 "
            "was paused 201 times in a row; /U (where the drive has it) or a quieter PC (the rescue "
            "stick) avoids that\n"
            "kavordex: on the virtual drive, run: kavordex-sim --chip '" + std::string(kW29C512A) + "' --flash " +
                FlashFile() + " 1 W " + dir_.File("KVBAK000.BIN") + "\n");
  EXPECT_LT(run.virtualMs, 10000u);
  const SimRun restore = Write(kW29C512A, {}, "KVBAK000.BIN");
  EXPECT_EQ(restore.status, 0) << restore.console;
  EXPECT_EQ(FlashNow(), flash_);
}

// A PC that does not pause: one program command per page, and no note.
TEST_F(PausedWrite, NoPausesNoPageWrittenAgain) {
  Fill(0x80000);
  BinaryFile("FW.BIN", kBank, 7);
  const SimRun run = Write(kW29C040, {});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(ProgramCommands(), kBank / 256);
  EXPECT_EQ(run.notes, "");
  EXPECT_NE(run.err.find(" violations=0 pauses=0\n"), std::string::npos) << run.err;
}

}  // namespace
