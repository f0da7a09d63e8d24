// A write on a PC that pauses the program: page-write parts under the
// virtual drive's pause faults, the pages written again, the notes that
// count them, and the refusal of a PC that pauses too often.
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
constexpr const char* kSst29EE010 = "SST(SST29EE010)";
constexpr uint8_t kProgramCommand = 0xA0;
constexpr int kWriteFlashStatus = 255 - 8;

// The count of the note on pages written again after a pause, wherever it
// stands among the notes; 0 when there is none.
unsigned PausedCount(const std::string& notes) {
  const size_t at = notes.find(" written again: the PC paused");
  if (at == std::string::npos) return 0;
  const size_t line = notes.rfind('\n', at);
  unsigned count = 0;
  std::sscanf(notes.c_str() + (line == std::string::npos ? 0 : line + 1), "kavordex: %u page", &count);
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
  std::vector<std::string> pauses;  // the pause forms, all at once
  bool endsRight;                   // else refused or failed, honestly
  // Pauses longer than the part's byte-load cycle time write pages again;
  // shorter ones (within the bound's margin) hardly any: only where two
  // come within two loads of each other.
  bool longPauses = true;
};

class PauseTable : public PausedWrite, public ::testing::WithParamInterface<PauseCase> {};

// Pauses of every form, a timer's tick, arrivals at random, bursts, pauses
// at the program's clock reads and several at once: a write either ends
// right, every pause seen (no page left for the final check to find wrong,
// and at most one byte per page written again reaching the part late: a
// pause between the clock read and the write enable it times), pages
// written again for the pauses longer than the part's byte-load cycle time
// and hardly any for shorter ones, or it ends with the error, the reason
// and the state of the flash, and the restore line then works on a quiet
// PC.
TEST_P(PauseTable, EndsRightOrHonestly) {
  const PauseCase& c = GetParam();
  Fill(c.size);
  const std::vector<uint8_t> image = BinaryFile("FW.BIN", kBank, 7);
  std::vector<std::string> model;
  for (const std::string& pause : c.pauses) model.insert(model.end(), {"--fault", pause});
  const SimRun run = Write(c.chip, model);
  if (c.endsRight) {
    ASSERT_EQ(run.status, 0) << run.console << run.err;
    EXPECT_NE(run.console.find(e2e::Finished(e2e::Sum16(image))), std::string::npos) << run.console;
    EXPECT_EQ(FlashNow(), With(flash_, 0, image));
    const unsigned count = PausedCount(run.notes);
    const std::string said = count == 0   ? ""
                             : count == 1 ? "kavordex: 1 page written again: the PC paused the write during its load\n"
                                          : "kavordex: " + std::to_string(count) +
                                                " pages written again: the PC paused the write during their load\n";
    EXPECT_EQ(run.notes, said);
    if (c.longPauses) {
      EXPECT_GT(count, 0u);
    } else {
      EXPECT_LT(count * 100, run.pauses) << run.notes;
    }
    EXPECT_LE(run.violations.size(), count) << run.err;
    EXPECT_GT(run.pauses, 0u);
    return;
  }
  EXPECT_EQ(run.status, kWriteFlashStatus);
  EXPECT_NE(run.notes.find("/U (where the drive has it)"), std::string::npos) << run.notes;
  const bool changed = run.console.find(e2e::ErrorText("fail to write flash!") + e2e::Changed(dir_)) != std::string::npos;
  if (!changed) {
    EXPECT_NE(run.console.find(e2e::ErrorText("fail to write flash!") + e2e::kUnchanged), std::string::npos)
        << run.console;
    EXPECT_EQ(FlashNow(), flash_);
    return;
  }
  const SimRun restore = Write(c.chip, {}, "KVBAK000.BIN");
  EXPECT_EQ(restore.status, 0) << restore.console;
  EXPECT_EQ(FlashNow(), flash_);
}

INSTANTIATE_TEST_SUITE_P(
    PartsAndPatterns, PauseTable,
    ::testing::Values(
        PauseCase{"W29C040_Tick1ms20us", kW29C040, 0x80000, {"pause-tick=1000:20"}, true, false},
        PauseCase{"W29C040_Tick4ms300us", kW29C040, 0x80000, {"pause-tick=4000:300"}, true},
        PauseCase{"W29C040_Random5000x500us", kW29C040, 0x80000, {"pause-random=5000:500"}, true},
        PauseCase{"W29C040_Bursts", kW29C040, 0x80000, {"pause-burst=40000:150:4:20"}, true, false},
        PauseCase{"W29C040_AtClockReads", kW29C040, 0x80000, {"pause-clock=3000:300"}, true},
        PauseCase{"W29C040_AllAtOnce", kW29C040, 0x80000,
                  {"pause=10000:200", "pause-clock=20000:300", "pause-tick=1000:10", "pause-random=30000:2000:5"}, true},
        PauseCase{"W29C040_Every900x200us", kW29C040, 0x80000, {"pause=900:200"}, false},
        PauseCase{"AT29C010A_Tick4ms300us", kAt29C010A, 0x20000, {"pause-tick=4000:300"}, true},
        PauseCase{"AT29C010A_Random2000x145us", kAt29C010A, 0x20000, {"pause-random=2000:145"}, true},
        PauseCase{"AT29C010A_Bursts", kAt29C010A, 0x20000, {"pause-burst=20000:1000:3:50"}, true},
        PauseCase{"AT29C010A_AtClockReads", kAt29C010A, 0x20000, {"pause-clock=1000:300", "pause=5000:20000"}, true},
        PauseCase{"AT29C010A_Every300x1000us", kAt29C010A, 0x20000, {"pause=300:1000"}, false},
        PauseCase{"SST29EE010_Random3000x120us", kSst29EE010, 0x20000, {"pause-random=3000:120"}, true},
        PauseCase{"SST29EE010_AtClockReads", kSst29EE010, 0x20000, {"pause-clock=2000:150"}, true},
        PauseCase{"W29C512A_Every2000x145us", kW29C512A, 0x10000, {"pause=2000:145"}, true, false},
        PauseCase{"W29C040_Every2000x150us", kW29C040, 0x80000, {"pause=2000:150"}, true, false},
        PauseCase{"W29C512A_Every1000x20ms", kW29C512A, 0x10000, {"pause=1000:20000"}, false},
        PauseCase{"W29C512A_Every200x1000us", kW29C512A, 0x10000, {"pause=200:1000"}, false}),
    [](const ::testing::TestParamInfo<PauseCase>& param) { return std::string(param.param.label); });

// A PC too busy for the page write (200 us every 900 accesses: hardly a
// page load gets through) is found during the read of the old content:
// the write is refused before the first program command and before the
// backup, with what was measured and the ways round it; so is the restore
// of a backup on that PC.
TEST_F(PausedWrite, PcTooBusyIsRefusedBeforeTheFirstPage) {
  Fill(0x80000);
  BinaryFile("FW.BIN", kBank, 7);
  const SimRun run = Write(kW29C040, {"--fault", "pause=900:200"});
  EXPECT_EQ(run.status, kWriteFlashStatus);
  EXPECT_NE(run.console.find(e2e::ErrorText("fail to write flash!") + e2e::kUnchanged), std::string::npos)
      << run.console;
  const std::string refusal = "kavordex: the write was not started: this PC paused the read of the chip ";
  EXPECT_EQ(run.notes.compare(0, refusal.size(), refusal), 0) << run.notes;
  EXPECT_NE(run.notes.find("(175 us between two loads;"), std::string::npos) << run.notes;
  EXPECT_NE(run.notes.find("% of the page loads would get through and the page write needs 50%; /U (where the "
                           "drive has it) or the rescue stick, whose CPU nothing else uses, avoids that\n"),
            std::string::npos)
      << run.notes;
  EXPECT_EQ(ProgramCommands(), 0u);
  EXPECT_EQ(FlashNow(), flash_);
  EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK000.BIN")));

  const SimRun written = Write(kW29C040, {});
  ASSERT_EQ(written.status, 0) << written.console;
  const SimRun restore = Write(kW29C040, {"--fault", "pause=900:200"}, "KVBAK000.BIN");
  EXPECT_EQ(restore.status, kWriteFlashStatus);
  EXPECT_NE(restore.notes.find(refusal), std::string::npos) << restore.notes;
  EXPECT_EQ(ProgramCommands(), 0u);
}

// A write that fails says what it wrote again as well: the pages whose
// load the PC paused and the pages that did not read back (a byte that
// never programs: ten times in each of the eleven attempts).
TEST_F(PausedWrite, FailedWriteSaysThePagesWrittenAgain) {
  Fill(0x10000);
  BinaryFile("FW.BIN", kBank, 7);
  const SimRun run = Write(kW29C512A, {"--fault", "pause=3000:1000", "--fault", "dead-byte=0x100"});
  EXPECT_EQ(run.status, kWriteFlashStatus);
  EXPECT_NE(run.console.find(e2e::ErrorText("fail to write flash!") + e2e::Changed(dir_)), std::string::npos)
      << run.console;
  EXPECT_GT(PausedCount(run.notes), 0u) << run.notes;
  EXPECT_NE(run.notes.find("kavordex: 110 pages written again: they did not read back as written\n"
                           "kavordex: on the virtual drive, run: kavordex-sim --chip '" +
                           std::string(kW29C512A) + "' --flash " + FlashFile() + " 1 W " +
                           dir_.File("KVBAK000.BIN") + "\n"),
            std::string::npos)
      << run.notes;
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
