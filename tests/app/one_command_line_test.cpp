// One command line for both programs: kavordex-sim takes each of the
// program's options wherever the program takes them, before and after the
// model options, with and without "--"; the model's own listing and help
// have names of their own; --version shows the title line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/usage_text.h"
#include "sim/rehearsal.h"
#include "support/test_support.h"

namespace {

const std::string kTitle = "KAVORDEX by the KAVORDEX developers (Ver 1.80.1)\n";
constexpr const char* kChip = "MXIC(MX29F040)(+5.0V)";

// What a run shows on standard output, by its start.
struct ShownCase {
  std::vector<std::string> args;
  std::string start;  // the console's first bytes after the title line
};

TEST(OneCommandLine, EveryProgramOptionIsTakenAmongTheModelOptions) {
  const std::string ports = "Port Function     IDs       Channel";
  const std::string parts = "Chip                                     Size  IDs    Programming\n";
  const std::string usage = kvtest::ExpectedUsageText();
  const ShownCase cases[] = {
      {{"--ports"}, ports},
      {{"--", "--ports"}, ports},
      {{"--chip", kChip, "--ports"}, ports},
      {{"--chip", kChip, "--", "--ports"}, ports},
      {{"--parts"}, parts},
      {{"--stats", "--parts"}, parts},
      {{"--", "--parts"}, parts},
      {{"--help"}, usage},
      {{"--chip", kChip, "-h"}, usage},
      {{"--", "--help"}, usage},
      {{"--version"}, ""},
      {{"--chip", kChip, "--version"}, ""},
      {{"--", "--version"}, ""},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.args.back() + " after " + std::to_string(c.args.size() - 1) + " arguments");
    const kvtest::RunResult run = kvtest::RunSim(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.compare(0, kTitle.size(), kTitle), 0) << run.out;
    const std::string shown = run.out.substr(kTitle.size());
    if (c.start.empty() || c.start == usage) {
      EXPECT_EQ(shown, c.start);
    } else {
      EXPECT_EQ(shown.compare(0, c.start.size(), c.start), 0) << shown;
    }
  }
}

// --log FILE before the model options, among them, after "--" and after
// the operation: the same run, the same log.
TEST(OneCommandLine, LogStandsAnywhere) {
  const std::vector<std::vector<std::string>> lines = {
      {"--log", "RUN.LOG", "--chip", kChip, "1", "C"},
      {"--chip", kChip, "--log", "RUN.LOG", "1", "C"},
      {"--chip", kChip, "--", "--log", "RUN.LOG", "1", "C"},
      {"--chip", kChip, "1", "C", "--log", "RUN.LOG"},
  };
  for (const std::vector<std::string>& line : lines) {
    kvtest::TempDir dir;
    const kvtest::RunResult run = kvtest::RunSim(line, dir.path());
    SCOPED_TRACE(line[0] + " " + line[2]);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nFlash Type : MXIC(MX29F040)(+5.0V)\n"), std::string::npos) << run.out;
    const std::string log = kvtest::ReadText(dir.File("RUN.LOG"));
    EXPECT_NE(log.find("\nexit status 0 (completed)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nFlash Type : MXIC(MX29F040)(+5.0V)\n"), std::string::npos) << log;
  }
}

// The model's listing and help under their own names, beside the
// program's.
TEST(OneCommandLine, TheModelsListingAndHelpHaveNamesOfTheirOwn) {
  const kvtest::RunResult listing = kvtest::RunSim({"--model-parts"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out.compare(0, 9, "{\"name\":\""), 0) << listing.out.substr(0, 80);
  const kvtest::RunResult help = kvtest::RunSim({"--model-help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  --model-parts "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--log FILE, --ports, --parts"), std::string::npos) << help.out;
}

// An option that neither the model nor the program has is the model's
// refusal, before anything runs.
TEST(OneCommandLine, AnOptionOfNeitherIsRefused) {
  const kvtest::RunResult run = kvtest::RunSim({"--nope", "1", "C"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("kavordex-sim: unknown option --nope\n", 0), 0u) << run.err;
}

// No model option bears a name of the program's: each would hide the
// other's (an option added to the program's list is checked here too).
TEST(OneCommandLine, NoModelOptionIsAlsoTheProgramsOption) {
  for (const std::string& name : sim::ModelOptionNames()) {
    EXPECT_EQ(ProgramOptionArgs(name.c_str()), 0) << name;
  }
  EXPECT_EQ(ProgramOptionArgs("--log"), 2);
  EXPECT_EQ(ProgramOptionArgs("--version"), 1);
  EXPECT_EQ(ProgramOptionArgs("--chip"), 0);
}

}  // namespace
