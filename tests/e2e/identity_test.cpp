// The line that names the drive before flash mode: what the drive answers
// to IDENTIFY PACKET DEVICE, trimmed, or that it does not answer; the run
// goes on either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::Sim;
using e2e::SimRun;

TEST(DriveIdentity, CNamesTheDriveOnceBeforeFlashMode) {
  struct Case {
    const char* identity;  // --identity, nullptr: the default
    const char* line;
  };
  const Case cases[] = {
      {nullptr, e2e::kDefaultIdentity},
      // Blank fields give nothing; the ATA strings lose their padding.
      {"  ACME DVD-RW AD-7200  ,1.05 ,",
       "kavordex: port 1: ACME DVD-RW AD-7200, firmware revision 1.05\n"},
      {"none",
       "kavordex: port 1: the drive does not answer IDENTIFY PACKET DEVICE: its model and firmware "
       "revision are not known\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity == nullptr ? "default" : c.identity);
    std::vector<std::string> args = {"--chip", e2e::kSst040};
    if (c.identity != nullptr) args.insert(args.end(), {"--identity", c.identity});
    args.insert(args.end(), {"1", "C"});
    const SimRun run = Sim(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.identity, c.line);
    EXPECT_EQ(run.notes, "");
    EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::FlashType(e2e::kSst040) + e2e::kReboot)) << run.console;
    EXPECT_TRUE(run.violations.empty()) << run.err;
  }
}

TEST(DriveIdentity, ADriveThatDoesNotAnswerIsStillReadAndWritten) {
  kvtest::TempDir dir;
  const std::vector<uint8_t> image = kvtest::PseudoRandom(0x10000, 7);
  kvtest::WriteBytes(dir.File("FW.BIN"), image);
  for (const char* op : {"W", "R"}) {
    SCOPED_TRACE(op);
    const SimRun run = Sim({"--chip", e2e::kSst040, "--flash", "flash.bin", "--identity", "none",
                            "1", op, std::string(op) == "W" ? "FW.BIN" : "DUMP.BIN"},
                           dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.identity.find("does not answer IDENTIFY PACKET DEVICE"), std::string::npos);
    EXPECT_NE(run.console.find(e2e::Finished(e2e::Sum16(image))), std::string::npos) << run.console;
    EXPECT_TRUE(run.violations.empty()) << run.err;
  }
  const std::vector<uint8_t> dump = kvtest::ReadBytes(dir.File("DUMP.BIN"));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
}

// A drive left in flash mode is not sent a command that its flash bus
// would take: the line says so, and the run leaves flash mode and goes on.
TEST(DriveIdentity, ADriveStillInFlashModeIsNotAsked) {
  const SimRun run = Sim({"--chip", e2e::kSst040, "--fault", "left-in-flash-mode", "1", "C"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.identity,
            "kavordex: port 1: the drive is still in flash mode from an earlier run: not asked for its "
            "model and firmware revision\n");
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

}  // namespace
