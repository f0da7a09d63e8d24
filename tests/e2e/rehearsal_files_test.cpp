// The rehearsal's own files: the content file is checked at start and saved
// whole or not at all, and a trace or a content file that could not be
// written is never passed over in silence.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

constexpr int kModelOptionsStatus = 3;
constexpr int kSaveFailedStatus = 4;
constexpr size_t kPartSize = 512 * 1024;

// Runs kavordex-sim in dir with the files it may write limited to
// fileLimit bytes (a disk that fills up); its console is not a file.
kvtest::RunResult RunWithFileLimit(const kvtest::TempDir& dir, const std::vector<std::string>& args,
                                   rlim_t fileLimit) {
  return kvtest::RunSimAfter(args, [&dir, fileLimit] {
    const rlimit limit{fileLimit, fileLimit};
    return chdir(dir.path().c_str()) == 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
}

// Only the files a test made itself: no temporary file is left behind.
std::vector<std::string> FileNames(const kvtest::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A content file that could not be saved at the end is refused before the
// drive is touched: the run would otherwise end with its content lost.
TEST(RehearsalFiles, AContentFileThatCouldNotBeSavedIsRefusedAtStart) {
  kvtest::TempDir dir;
  const std::string readOnly = dir.File("flash.bin");
  const std::vector<uint8_t> content = kvtest::PseudoRandom(kPartSize, 2);
  kvtest::WriteBytes(readOnly, content);
  chmod(readOnly.c_str(), 0444);
  struct Case {
    std::string file;
    std::string says;
  };
  for (const Case& c : {Case{readOnly, "the file is read-only"},
                        Case{dir.File("missing/flash.bin"), "cannot create a file beside it"}}) {
    SCOPED_TRACE(c.file);
    const kvtest::RunResult run = kvtest::RunSim({"--flash", c.file, "1", "W", "fw.bin"});
    EXPECT_EQ(run.status, kModelOptionsStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("kavordex-sim: --flash " + c.file + ": " + c.says), std::string::npos)
        << run.err;
  }
  EXPECT_EQ(kvtest::ReadBytes(readOnly), content);
}

// A disk that fills up while the content is saved: the run says so and
// ends with the save status, and the file keeps its old content whole.
TEST(RehearsalFiles, AFailedSaveLeavesTheOldContentWholeAndSaysSo) {
  kvtest::TempDir dir;
  const std::vector<uint8_t> content = kvtest::PseudoRandom(kPartSize, 4);
  kvtest::WriteBytes(dir.File("flash.bin"), content);
  const kvtest::RunResult run = RunWithFileLimit(dir, {"--flash", "flash.bin", "1", "C"}, kPartSize / 2);
  EXPECT_EQ(run.status, kSaveFailedStatus);
  EXPECT_NE(run.out.find(e2e::kReboot), std::string::npos) << "the program's own run completed";
  EXPECT_NE(run.err.find("kavordex-sim: cannot save the chip's content to flash.bin ("), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("); the file keeps its content from before the run\n"), std::string::npos);
  EXPECT_EQ(kvtest::ReadBytes(dir.File("flash.bin")), content);
  EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"flash.bin"}));
}

// A trace or cycle record that could not be written whole ends the run with
// the save status.
TEST(RehearsalFiles, AnIncompleteRecordFileIsReported) {
  kvtest::TempDir dir;
  struct Case {
    const char* option;
    const char* noun;
    std::string path;
    rlim_t fileLimit;
  };
  for (const Case& c : {Case{"--trace", "trace", "/dev/full", RLIM_INFINITY},
                        Case{"--trace", "trace", dir.File("trace.txt"), 1024},
                        Case{"--cycles", "cycle record", "/dev/full", RLIM_INFINITY}}) {
    SCOPED_TRACE(c.path);
    const kvtest::RunResult run = RunWithFileLimit(dir, {c.option, c.path, "1", "C"}, c.fileLimit);
    EXPECT_EQ(run.status, kSaveFailedStatus);
    EXPECT_NE(
        run.err.find(std::string("kavordex-sim: cannot write the ") + c.noun + " " + c.path + " ("),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("); it is incomplete\n"), std::string::npos);
  }
}

// The program's own error status stays when the files were written.
TEST(RehearsalFiles, ASavedRunKeepsTheProgramsStatus) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.File("flash.bin"), kvtest::PseudoRandom(kPartSize, 4));
  const kvtest::RunResult run =
      RunWithFileLimit(dir, {"--flash", "flash.bin", "--trace", "trace.txt", "1", "W", "none.bin"},
                       RLIM_INFINITY);
  EXPECT_EQ(run.status, 252) << run.err;  // "fail to open input file!"
  // Refused before the drive is asked anything, so no line names it.
  EXPECT_EQ(run.err, "kavordex: none.bin: No such file or directory\n");
}

}  // namespace
