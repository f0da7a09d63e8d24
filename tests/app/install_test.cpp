// What `make install` puts in place: the man pages as man shows them (no
// warning), and the programs, pages and documents installed into a
// scratch DESTDIR under a prefix, where the installed kavordex-sim runs;
// and the README's first screenful.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

const std::string kSource = KAVORDEX_SOURCE;
const std::string kBuild = std::filesystem::path(KAVORDEX_SIM).parent_path().string();
const std::string kTitle = "KAVORDEX by the KAVORDEX developers (Ver 1.80.1)\n";
constexpr const char* kPages[] = {"kavordex.1", "kavordex-sim.1"};

bool HaveMan() { return kvtest::RunShell("command -v man >/dev/null 2>&1").status == 0; }

// Each page as man formats it: nothing on standard error with its
// warnings on, and the sections a user looks for.
TEST(ManPages, ManShowsThemWithoutAWarning) {
  if (!HaveMan()) GTEST_SKIP() << "no man here (tools/deps.sh installs man-db when it runs as root)";
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    const std::string path = kSource + "/man/" + page;
    const kvtest::RunResult warnings = kvtest::RunShell("man --warnings -l " + path + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out, "");
    const kvtest::RunResult shown = kvtest::RunShell("MANWIDTH=80 man -l " + path + " 2>/dev/null");
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"}) {
      EXPECT_NE(shown.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
  }
}

// cmake --install with DESTDIR and a prefix, as make install runs it: the
// installed kavordex-sim shows its version; the pages and the documents
// stand where man and a user look.
TEST(Install, IntoAScratchDestdirUnderAPrefix) {
  kvtest::TempDir dest;
  const kvtest::RunResult installed = kvtest::RunShell("DESTDIR=" + dest.path() + " cmake --install " + kBuild +
                                                       " --prefix /opt/kv 2>&1");
  ASSERT_EQ(installed.status, 0) << installed.out;
  const std::string root = dest.path() + "/opt/kv";
  for (const char* page : kPages) {
    EXPECT_TRUE(kvtest::ReadText(root + "/share/man/man1/" + page) == kvtest::ReadText(kSource + "/man/" + page))
        << page;
  }
  for (const char* doc : {"README.md", "running.md", "rehearsal.md", "guards.md", "real-hardware.md"}) {
    EXPECT_TRUE(kvtest::FileExists(root + "/share/doc/kavordex/" + doc)) << doc;
  }
  const kvtest::RunResult version = kvtest::RunShell(root + "/bin/kavordex-sim --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kTitle);
}

// make install hands its PREFIX and DESTDIR to that command.
TEST(Install, MakeInstallPassesPrefixAndDestdir) {
  const kvtest::RunResult plan = kvtest::RunShell("make -n -C " + kSource + " install BUILD=" + kBuild +
                                                  " PREFIX=/opt/kv DESTDIR=/scratch 2>&1");
  EXPECT_EQ(plan.status, 0) << plan.out;
  EXPECT_NE(plan.out.find("DESTDIR=\"/scratch\" cmake --install " + kBuild + " --prefix \"/opt/kv\""),
            std::string::npos)
      << plan.out;
}

// A new user's first screenful of the README holds the three steps on a
// real drive.
TEST(Readme, TheThreeStepsStandInItsFirst80Lines) {
  const std::string readme = kvtest::ReadText(kSource + "/README.md");
  size_t end = 0;
  for (int line = 0; line < 80 && end != std::string::npos; ++line) end = readme.find('\n', end + 1);
  const std::string head = readme.substr(0, end);
  for (const char* step : {"## On a real drive: three steps", "kavordex --ports ", "kavordex 1 R /M BACKUP.BIN",
                           "kavordex 1 W NEWFW.BIN", "1. **Find the port.**", "2. **Back up.**", "3. **Write.**"}) {
    EXPECT_NE(head.find(step), std::string::npos) << step;
  }
}

}  // namespace
