// The console in a pipe or a file, and lines that hold true: with standard
// output no terminal each progress text is written once, as it stands when
// complete (a long one also at tenths of its way), without a backspace or a
// carriage return, and every other line byte for byte; on a terminal the
// bytes are the progress display's own. A write that wrote nothing says
// nothing of what it wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;
using e2e::kSst040;
using e2e::k512K;
using kvtest::Console;
const std::string kTitle = "KAVORDEX by the KAVORDEX developers (Ver 1.80.1)\n";

// A folder with the virtual chip's content and one image, and a W of it on
// a console of the kind given.
struct WriteJob {
  kvtest::TempDir dir;
  std::vector<uint8_t> image;

  explicit WriteJob(uint32_t imageLen) {
    kvtest::WriteBytes(dir.File("flash.bin"), kvtest::PseudoRandom(k512K, 61));
    image = kvtest::PseudoRandom(imageLen, 62);
    kvtest::WriteBytes(dir.File("FW.BIN"), image);
  }
  kvtest::RunResult Run(Console console) const {
    return kvtest::RunSim({"--chip", kSst040, "--flash", "flash.bin", "1", "W", "FW.BIN"}, dir.path(), console);
  }
  std::string FinishedSum() const {
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", e2e::Sum16(image));
    return sum;
  }
};

TEST(PipedConsole, AWriteShowsEachProgressTextOnceAndEveryOtherLineByteForByte) {
  const WriteJob piped(kBank);
  const kvtest::RunResult run = piped.Run(Console::kPipe);
  ASSERT_EQ(run.status, 0) << run.err;
  // The write's plan, on standard error, ends the line of the old
  // content's read as it stood, as on a terminal.
  EXPECT_EQ(run.out, kTitle + "\nFlash Type : SST(SST39SF040)(+5.0V)\n\nSaving.....100%\n\nBackup : " +
                         piped.dir.File("KVBAK000.BIN") +
                         "\n\nErasing.....100%\nUpdating.....100%\nChecking.....Finished!(" + piped.FinishedSum() +
                         ")\n\n>>> Please REBOOT your PC !\n");
  // No note waits for a line end on standard error: the pipe ended the line.
  EXPECT_EQ(run.err.find("\n\n"), std::string::npos) << run.err;

  // The same job on a terminal: the progress display's bytes.
  const WriteJob terminal(kBank);
  const kvtest::RunResult shown = terminal.Run(Console::kTerminal);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.find(kTitle + e2e::FlashType(kSst040) + e2e::Saving(k512K) + e2e::Backup(terminal.dir) +
                           "\nErasing.....00%\b\b\b"),
            0u);
  EXPECT_TRUE(kvtest::EndsWith(shown.out, "\rErasing.....100%                                     " +
                                              e2e::Programming(kBank) + e2e::Checking(k512K) +
                                              e2e::Finished(e2e::Sum16(terminal.image)) + e2e::kReboot));
}

// A write of the whole chip runs long enough that its programming is also
// shown at tenths of its way, each such line once.
TEST(PipedConsole, ALongStepIsShownAtTenthsOfItsWay) {
  const WriteJob job(k512K);
  const kvtest::RunResult run = job.Run(Console::kPipe);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nErasing.....100%\nUpdating.....30%\nUpdating.....60%\nUpdating.....90%\n"
                         "Updating.....100%\nChecking.....Finished!(" + job.FinishedSum() + ")\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find_first_of("\b\r"), std::string::npos);
}

// Standard output and standard error on one pipe (2>&1): each note stands
// where a terminal shows it, after the line it interrupted; here the
// progress line of a failed attempt, then the note of the next attempt.
TEST(PipedConsole, NotesFollowTheLineTheyInterrupt) {
  const WriteJob job(kBank);
  const kvtest::RunResult run = kvtest::RunShell("cd " + job.dir.path() + " && " KAVORDEX_SIM " --chip '" +
                                                 std::string(kSst040) +
                                                 "' --flash flash.bin --fault dead-byte=0x3456 1 W FW.BIN 2>&1");
  EXPECT_EQ(run.status, 247) << run.out;
  EXPECT_NE(run.out.find("\nErasing.....100%\nUpdating.....20%\n"
                         "kavordex: attempt 2 of 11: attempt 1 failed at 0x03456 (fail to write flash!)\n"
                         "\nErasing.....100%\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find_first_of("\b\r"), std::string::npos);
}

// A refused write (a file larger than the chip, a bank past its end) wrote
// nothing, and says nothing of the rest of a last bank; a finished one
// names the short file after its last line.
TEST(TrueLines, OnlyAFinishedWriteTellsOfAShortFilesRest) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.File("flash.bin"), kvtest::PseudoRandom(k512K, 63));
  kvtest::WriteBytes(dir.File("BIG.BIN"), kvtest::PseudoRandom(1000000, 64));
  kvtest::WriteBytes(dir.File("SMALL.BIN"), kvtest::PseudoRandom(1000, 65));
  const std::vector<std::string> model{"--flash", "flash.bin"};
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"1", "W", "BIG.BIN"}, std::vector<std::string>{"1", "W", "/A9", "SMALL.BIN"}}) {
    std::vector<std::string> args = model;
    args.insert(args.end(), refused.begin(), refused.end());
    const kvtest::RunResult run = kvtest::RunSim(args, dir.path());
    EXPECT_EQ(run.status, 242) << refused.back();
    EXPECT_TRUE(kvtest::EndsWith(run.out, e2e::kUnchanged)) << refused.back();
    EXPECT_EQ(run.err.find(" gave "), std::string::npos) << run.err;
  }
  std::vector<std::string> args = model;
  args.insert(args.end(), {"1", "W", "SMALL.BIN"});
  const kvtest::RunResult run = kvtest::RunSim(args, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(kvtest::EndsWith(run.err, "\nkavordex: SMALL.BIN gave 1000 bytes; the rest of its last bank was "
                                        "written as 0xFF\n"))
      << run.err;
}

}  // namespace
