// The files of a run, kept apart: standard descriptors that the program
// was started without take no file of the run, so no console text reaches
// a dump; R replaces no backup that the list holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;
using e2e::kSst040;
using e2e::SimRun;
constexpr uint32_t k512K = 0x80000;

class RunFiles : public e2e::FlashFixture {
 protected:
  RunFiles() : FlashFixture(61) {}

  // kavordex-sim through the shell in the fixture's folder, its standard
  // error dropped, with the redirections given after the program's command
  // line.
  SimRun Run(const std::vector<std::string>& program, const std::vector<std::string>& model = {}) const {
    return RunIn({"--chip", kSst040, "--flash", FlashFile()}, model, program);
  }
  // A finished W of a bank: KVBAK000.BIN holds the chip as it was, and the
  // list holds it.
  void WriteWithBackup() {
    BinaryFile("FW.BIN", kBank, 62);
    ASSERT_EQ(Run({"1", "W", "/A1", "FW.BIN"}).status, 0);
    ASSERT_TRUE(kvtest::ReadBytes(dir_.File("KVBAK000.BIN")) == flash_);
  }

  kvtest::RunResult Shell(const std::string& program, const std::string& redirections) const {
    return kvtest::RunShell("cd " + dir_.path() + " && " KAVORDEX_SIM " --chip '" + std::string(kSst040) +
                            "' --flash flash.bin -- " + program + " 2>/dev/null " + redirections);
  }
};

// R started with standard output, standard error or all three standard
// descriptors closed: the dump is the bank and nothing else. Before, the
// dump took the first free number, and the console's text or the notes went
// into it.
TEST_F(RunFiles, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
  Fill(k512K);
  for (const char* closed : {">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    const kvtest::RunResult run = Shell("1 R FW.BIN", closed);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(kvtest::ReadBytes(dir_.File("FW.BIN")) == e2e::Slice(flash_, 0, kBank));
  }
}

// R over a backup that the list holds says so and writes nothing, before
// the drive is touched; the backup then still puts the old content back.
// Before, R replaced it, and its restore was refused as changed.
TEST_F(RunFiles, ReadIntoAListedBackupIsRefused) {
  Fill(k512K);
  WriteWithBackup();
  const SimRun refused = Run({"1", "R", "/M", "KVBAK000.BIN"});
  EXPECT_EQ(refused.status, 253);
  EXPECT_EQ(refused.notes, "kavordex: KVBAK000.BIN is a backup that its folder's KVBAK.LST lists: R writes no dump "
                           "over it\n");
  EXPECT_EQ(refused.ports, 0u);
  EXPECT_TRUE(kvtest::EndsWith(refused.console, e2e::ErrorText("fail to open output file!"))) << refused.console;
  EXPECT_TRUE(kvtest::ReadBytes(dir_.File("KVBAK000.BIN")) == flash_);
  EXPECT_EQ(kvtest::FileNames(dir_.path()),
            (std::vector<std::string>{"FW.BIN", "KVBAK.LST", "KVBAK000.BIN", "flash.bin"}));

  const SimRun restored = Run({"1", "W", "KVBAK000.BIN"});
  EXPECT_EQ(restored.status, 0) << restored.notes;
  EXPECT_TRUE(FlashNow() == flash_);
}

}  // namespace
