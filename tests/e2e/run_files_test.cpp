// The files of a run, kept apart: standard descriptors that the program
// was started without take no file of the run, so no console text reaches
// a dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;
using e2e::kSst040;
constexpr uint32_t k512K = 0x80000;

class RunFiles : public e2e::FlashFixture {
 protected:
  RunFiles() : FlashFixture(61) {}

  // kavordex-sim through the shell in the fixture's folder, its standard
  // error dropped, with the redirections given after the program's command
  // line.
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

}  // namespace
