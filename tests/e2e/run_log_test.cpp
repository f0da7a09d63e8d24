// --log FILE: the plain-text record of a run, appended to FILE: the date,
// the command line, the drive, the chip, each console line once as it
// stands when complete, every note, the backup, the final state and the
// exit status; a log that cannot be opened refuses the run before the drive.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;
using e2e::SimRun;

constexpr const char* kW39F010 = "WINBOND(W39F010)";
constexpr uint32_t kChipSize = 0x20000;

class RunLog : public e2e::FlashFixture {
 protected:
  RunLog() : FlashFixture(31) {}

  SimRun Run(const std::vector<std::string>& model, const std::vector<std::string>& program) const {
    return RunIn({"--chip", kW39F010, "--flash", FlashFile(), "--start", "2026-12-25T10:00:00"}, model,
                 program);
  }
  std::string Log() const { return kvtest::ReadText(dir_.File("RUN.LOG")); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a W run's record that tell what was done, in order, each
// once; nothing of the progress display's redrawing.
void ExpectRecord(const std::string& record, const std::vector<std::string>& wanted) {
  EXPECT_EQ(record.find_first_of("\b\r"), std::string::npos) << record;
  const std::vector<std::string> lines = Lines(record);
  size_t at = 0;
  for (const std::string& line : wanted) {
    size_t found = at;
    while (found < lines.size() && lines[found] != line) ++found;
    EXPECT_LT(found, lines.size()) << "missing or out of order: " << line << "\n" << record;
    if (found < lines.size()) at = found + 1;
  }
}

TEST_F(RunLog, AWriteAndAFailedWriteAreAppendedLineByLine) {
  Fill(kChipSize);
  std::vector<uint8_t> image = BinaryFile("FW.BIN", kBank, 3);
  const SimRun good = Run({}, {"1", "W", "FW.BIN", "--log", "RUN.LOG"});
  ASSERT_EQ(good.status, 0) << good.err;
  const std::string first = Log();
  ExpectRecord(first, {"==== kavordex run of Fri Dec 25 10:00:00 2026",
                       "command line: kavordex 1 W FW.BIN --log RUN.LOG",
                       "kavordex: port 1: KV1198 VIRTUAL DVD-ROM, firmware revision 1.00, serial number KV0000000001",
                       "Flash Type : WINBOND(W39F010)", "Saving.....100%", "Backup : " + dir_.File("KVBAK000.BIN"),
                       "Erasing.....100%", "Updating.....100%",
                       "Checking.....Finished!(" + e2e::Finished(e2e::Sum16(image)).substr(14, 4) + ")",
                       ">>> Please REBOOT your PC !", "exit status 0 (completed)"});
  EXPECT_EQ(Lines(first).back(), "exit status 0 (completed)");

  BinaryFile("FW.BIN", kBank, 4);
  const SimRun bad = Run({"--fault", "dead-byte=0x100", "--"}, {"--log", "RUN.LOG", "1", "W", "FW.BIN"});
  ASSERT_EQ(bad.status, 247) << bad.err;
  const std::string log = Log();
  ASSERT_EQ(log.compare(0, first.size(), first), 0) << "the second run is appended";
  ExpectRecord(log.substr(first.size()),
               {"==== kavordex run of Fri Dec 25 10:00:00 2026",
                "command line: kavordex --log RUN.LOG 1 W FW.BIN",
                "Flash Type : WINBOND(W39F010)", "Backup : " + dir_.File("KVBAK001.BIN"), "ERR:fail to write flash!",
                "Flash changed: to put the old content back, run: kavordex 1 W " + dir_.File("KVBAK001.BIN"),
                "exit status 247 (fail to write flash!)"});
  EXPECT_EQ(Lines(log).back(), "exit status 247 (fail to write flash!)");
}

// Every note reaches the log as standard error shows it.
TEST_F(RunLog, NotesAreKept) {
  Fill(kChipSize);
  const SimRun run = Run({}, {"1", "W", "NONE.BIN", "--log", "RUN.LOG"});
  EXPECT_EQ(run.status, 252) << run.err;
  ExpectRecord(Log(), {"kavordex: NONE.BIN: No such file or directory", "ERR:fail to open input file!",
                       "Flash unchanged.", "exit status 252 (fail to open input file!)"});
}

// The run's end keeps its order: the notes told after the run's last line
// come after the console's last line and before the exit status, the log's
// last line; the backup's temporary room is gone.
TEST_F(RunLog, TheRunsEndTellsItsNotesAfterTheLastLineAndTheStatusLast) {
  Fill(kChipSize);
  BinaryFile("SMALL.BIN", 1000, 5);
  const SimRun run = Run({}, {"1", "W", "SMALL.BIN", "--log", "RUN.LOG"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(Log());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{
                ">>> Please REBOOT your PC !",
                "kavordex: SMALL.BIN gave 1000 bytes; the rest of its last bank was written as 0xFF",
                "exit status 0 (completed)"}));
  EXPECT_EQ(kvtest::FileNames(dir_.path()),
            (std::vector<std::string>{"KVBAK.LST", "KVBAK000.BIN", "RUN.LOG", "SMALL.BIN", "flash.bin"}));
}

TEST_F(RunLog, ALogThatCannotBeOpenedRefusesTheRunBeforeTheDrive) {
  Fill(kChipSize);
  BinaryFile("FW.BIN", kBank, 3);
  for (const std::vector<std::string>& program :
       {std::vector<std::string>{"1", "W", "FW.BIN", "--log", "NO/SUCH/DIR.LOG"},
        std::vector<std::string>{"1", "W", "FW.BIN", "--log"}}) {
    SCOPED_TRACE(program.back());
    const SimRun run = Run({}, program);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.ports, 0u);
    EXPECT_EQ(run.identity, "");
    EXPECT_EQ(FlashNow(), flash_);
  }
}

}  // namespace
