// The program from end to end on the virtual PC, as a user runs it: console
// bytes, exit status and the port accesses it made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "app/usage_text.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

// Runs the simulator as a child process with a chosen command line and compares what a user would
// see: standard output, standard error and the exit status. Several tests also have the model
// write its port accesses to a trace file in a temporary directory of their own. TraceSteps and
// LastSteps cut that trace down to its tail, which is compared with kLeaveFlashMode. The model's
// options come first in each argument list, then "--", then the program's own arguments.
const std::string kTitle = "KAVORDEX by the KAVORDEX developers (Ver 1.80.1)\n";
// The leading newline is part of the comparison, so the notice has to begin on a line of its own
// at the very end of the output.
const std::string kRebootNotice = "\n>>> Please REBOOT your PC !\n";

// The trace file's accesses as steps: "W 01F7 81" and "R 01F7".
std::vector<std::string> TraceSteps(const std::string& path) {
  return kvtest::PortSteps(kvtest::ReadTrace(path));
}

// Clamping to the list's size keeps the start iterator inside the vector. With 10 steps and n = 4
// the result is steps 6 to 9 counted from 0; with only 2 steps it is both of them, so a comparison
// with four expected steps fails as an ordinary mismatch.
std::vector<std::string> LastSteps(const std::vector<std::string>& steps, size_t n) {
  return std::vector<std::string>(steps.end() - static_cast<long>(std::min(n, steps.size())),
                                  steps.end());
}

// The order counts, because the vectors are compared element by element: the two registers are
// written before the command at 01F7. The closing read carries no value, so a match proves that
// the status was read, not what it held.
const std::vector<std::string> kLeaveFlashMode = {"W 01F2 08", "W 01F1 00", "W 01F7 81",
                                                  "R 01F7"};

// Standard output is the title and the usage text byte for byte; the one
// line on standard error names the argument and what is wrong with it.
TEST(ProgramRunTest, InvalidCommandLineShowsUsageAndTouchesNoPort) {
  struct Case {
    std::vector<std::string> line;
    // Holds the bare reason; the "kavordex: " prefix and the newline are added in the comparison.
    const char* note;
  };
  // Some rows pin down which complaint wins or where a limit lies. Twenty times "1" also lacks a
  // valid operation, yet the count is what gets reported. A /O length of 8000 passes and the
  // missing file name is reported, while 8001 is refused. XYZ with a file name behind it is a bad
  // number, but NEW.BIN as the last word counts as a missing length.
  const Case cases[] = {
      {{}, "a port and an operation (R, W, P, V, C, SR or SW) are needed"},
      {{"0", "R", "A.BIN"}, "\"0\" is not a port (1 to 4, or 5 and up as kavordex --ports lists them)"},
      {{"x", "C"}, "\"x\" is not a port (1 to 4, or 5 and up as kavordex --ports lists them)"},
      {{"1", "X", "FW.BIN"}, "\"X\" is not an operation (R, W, P, V, C, SR or SW)"},
      {{"--inspect"}, "a file name is missing after --inspect"},
      {{"--inspect", "/Q", "F.BIN"}, "\"/Q\" is not an option"},
      {{"1", "P"}, "a file name is missing after P"},
      {{"1", "R"}, "a file name is missing after R"},
      {{"1", "w"}, "a file name is missing after w"},
      {{"1", "SW"}, "a file name is missing after SW"},
      {{"1", "C", "x"}, "\"x\" follows C, which takes no options and no file names"},
      {{"1", "C", "/C"}, "\"/C\" follows C, which takes no options and no file names"},
      {{"1", "R", "/M"}, "a file name is missing after the options"},
      {{"1", "R", "/H", "/a2"}, "a file name is missing after the options"},
      {{"1", "W", "/O", "1F000", "8000"}, "a file name is missing after the options"},
      {{"1", "W", "/O", "1F000"}, "/O needs a start and a length in hex (/O XXXXX YYYYY) before the file name"},
      {{"1", "W", "/O", "1F000", "8001", "FW.BIN"}, "the /O length \"8001\" is over 8000 (hex)"},
      {{"1", "R", "/Q", "A", "B", "C", "D"}, "\"/Q\" is not an option"},
      {{"1", "R", "A", "B", "C", "D", "E"}, "\"A\" starts a list of 5 file names (at most 4)"},
      {{"1", "W", "/M17", "FW.BIN"}, "\"/M17\" numbers more than 16 files"},
      {{"1", "W", "/M0", "FW.BIN"}, "\"/M0\" numbers no file (/M1 to /M16)"},
      {{"1", "R", "/M2", "/O", "1", "2"}, "a file name is missing after the options"},
      {std::vector<std::string>(20, "1"), "20 arguments: at most 19 are taken"},
      // Arguments taken only as typed: no wrapped port, no option read as a
      // name, no /O value read past its digits.
      {{"65537", "C"}, "\"65537\" is not a port (1 to 4, or 5 and up as kavordex --ports lists them)"},
      {{"1x", "C"}, "\"1x\" is not a port (1 to 4, or 5 and up as kavordex --ports lists them)"},
      {{"-1", "C"}, "\"-1\" is not a port (1 to 4, or 5 and up as kavordex --ports lists them)"},
      {{"-x"}, "\"-x\" is not an option"},
      {{"1", "R", "/X", "X.BIN"}, "\"/X\" is not an option"},
      {{"1", "R", "-M", "X.BIN"}, "\"-M\" is not an option"},
      {{"1", "W", "A.BIN", "/H", "B.BIN"},
       "\"/H\" stands among the file names: options come before the first file name"},
      {{"1", "W", "/O", "1G000", "1000", "N.BIN"},
       "the /O start \"1G000\" is not a hexadecimal number (digits 0-9 and A-F, with 0x in front or h "
       "behind if wanted)"},
      {{"1", "W", "/O", "1F000", "XYZ", "N.BIN"},
       "the /O length \"XYZ\" is not a hexadecimal number (digits 0-9 and A-F, with 0x in front or h "
       "behind if wanted)"},
      {{"1", "W", "/O", "1F000", "0", "N.BIN"}, "the /O length \"0\" is 0: the OPC area needs at least one byte"},
      {{"1", "W", "/O", "1F000", "NEW.BIN"},
       "the /O length is missing: \"NEW.BIN\" stands in its place (/O XXXXX YYYYY before the file name)"},
      {{"1", "W", "/O", "100000000", "10", "N.BIN"}, "the /O start \"100000000\" has more than 8 hexadecimal digits"},
  };
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    // Behind "--" the words of a case go to the program. An unknown option such as -x in front of
    // it would be refused by the model, with status 3 and another message.
    std::vector<std::string> args = {"--trace", dir.File("trace"), "--"};
    args.insert(args.end(), c.line.begin(), c.line.end());
    const kvtest::RunResult run = kvtest::RunSim(args);
    SCOPED_TRACE(c.note);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kTitle + kvtest::ExpectedUsageText());
    EXPECT_EQ(run.err, std::string("kavordex: ") + c.note + "\n");
    // An empty trace shows that the command line was refused before the first port access.
    EXPECT_EQ(kvtest::ReadText(dir.File("trace")), "");
  }
}

// Standard output and standard error to one screen: the reason of a refused
// command line is the last line, after the usage text.
TEST(ProgramRunTest, UsageErrorEndsWithItsReason) {
  kvtest::TempDir dir;
  const std::string screen = dir.File("screen");
  // RunSim hands back the two streams separately, which loses their order relative to each other,
  // so this test starts the child itself.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both descriptors share one open file and so one write position: the text lands in the order
    // it was written. Opening the file twice would let one stream overwrite the other.
    dup2(fd, 1);
    dup2(fd, 2);
    kvtest::ExecSim({"--", "1", "W", "/O", "1F000", "NEW.BIN"});
  }
  int wstatus = 0;
  // The child must have ended before the file is read, or the text could be incomplete.
  waitpid(pid, &wstatus, 0);
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  EXPECT_EQ(kvtest::ReadText(screen),
            kTitle + kvtest::ExpectedUsageText() +
                "kavordex: the /O length is missing: \"NEW.BIN\" stands in its place (/O XXXXX YYYYY "
                "before the file name)\n");
}

// --help and -h, the only argument, show the usage text and end with status 0.
TEST(ProgramRunTest, HelpShowsTheUsageWithStatusZero) {
  for (const char* help : {"--help", "-h"}) {
    kvtest::TempDir dir;
    const kvtest::RunResult run = kvtest::RunSim({"--trace", dir.File("trace"), "--", help});
    SCOPED_TRACE(help);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kTitle + kvtest::ExpectedUsageText());
    // Standard output is the same as for a refused command line; the status and the empty standard
    // error tell the two apart.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(kvtest::ReadText(dir.File("trace")), "");
  }
}

TEST(ProgramRunTest, PortErrorsEndWithTheirStatusAndLeaveFlashMode) {
  struct Case {
    std::vector<std::string> args;
    // This is 255 less the error number: error 0 ends with 255, error 1 with 254.
    int status;
    const char* message;
  };
  const Case cases[] = {
      // Status 0x70 even after 0x81: error 0.
      {{"--fault", "stuck-flash-mode", "--", "1", "C"}, 255,
       "fail to initial IDE port, please reboot PC!"},
      // The absent device selected never shows the flash bus: error 1.
      {{"--drive", "1", "--", "2", "C"}, 254, "fail to initial IDE port, check the IDE port!"},
  };
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    // The trace option goes in front because each case brings its own "--" after its model
    // options.
    std::vector<std::string> args = {"--trace", dir.File("trace")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const kvtest::RunResult run = kvtest::RunSim(args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, c.status);
    // The whole output is compared, so a reboot notice after the error message would fail the
    // test.
    EXPECT_EQ(run.out, kTitle + "\nERR:" + c.message + "\n");
    EXPECT_EQ(LastSteps(TraceSteps(dir.File("trace")), 4), kLeaveFlashMode);
  }
}

TEST(ProgramRunTest, CheckRunEndsWithLeaveFlashModeAndRebootNotice) {
  kvtest::TempDir dir;
  const kvtest::RunResult run =
      kvtest::RunSim({"--trace", dir.File("trace"), "--stats", "--", "1", "C"});
  EXPECT_EQ(run.status, 0);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(run.out.rfind(kTitle, 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nFlash Type : "), std::string::npos) << run.out;
  const size_t nNotice = run.out.size() - kRebootNotice.size();
  EXPECT_EQ(run.out.substr(nNotice), kRebootNotice);
  EXPECT_EQ(LastSteps(TraceSteps(dir.File("trace")), 4), kLeaveFlashMode);
  EXPECT_TRUE(kvtest::ViolationLines(run.err).empty()) << run.err;
}

TEST(ProgramRunTest, WriteWithTimingReportEndsWithItsThreeLines) {
  kvtest::TempDir dir;
  // The image is 0x80000 bytes, or 512 KiB. It is written into the directory passed to RunSim, so
  // the bare name FW.BIN on the command line finds it.
  kvtest::WriteBytes(dir.File("FW.BIN"), kvtest::PseudoRandom(0x80000, 7));
  const kvtest::RunResult run = kvtest::RunSim(
      {"--start", "2024-01-02T03:04:05", "--stats", "--", "1", "W", "/T", "/F", "FW.BIN"},
      dir.path());
  EXPECT_EQ(run.status, 0);
  // Times and the four hex digits may vary, but the line order, the tabs and a retry count of 0
  // are fixed. A date such as "Tue Jan 02 03:04:37 2024" fits. The closing $ ties the match to the
  // end of the output.
  const std::regex tail(
      "Finished!\\([0-9A-F]{4}\\)\n"
      "ENDDING Date and Time:\t\t\t(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4}\n"
      "DOWNLOAD TIME :\t\t\t\t\\d+ sec"
      "\nRetry Count :\t\t\t\t0 "
      "\n>>> Please REBOOT your PC !\n$");
  EXPECT_TRUE(std::regex_search(run.out, tail)) << run.out;
  EXPECT_TRUE(kvtest::ViolationLines(run.err).empty()) << run.err;
}

TEST(ProgramRunTest, IceWriteWithTimeOptionPrintsNoTimingReport) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.File("ICE.BIN"), kvtest::PseudoRandom(0x20000, 3));
  const kvtest::RunResult run = kvtest::RunSim(
      {"--chip", "ICE28LF010", "--", "1", "SW", "/T", "ICE.BIN"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  // ENDDING opens the timing report of a W run with /T, so its absence stands for the missing
  // report. Status 0 shows that SW still accepts /T.
  EXPECT_EQ(run.out.find("ENDDING"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - kRebootNotice.size()), kRebootNotice);
}

}  // namespace
