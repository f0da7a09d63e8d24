// The real-PC program as an unprivileged user starts it: a wrong command line
// needs no privilege, a real one is refused before any port is touched.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "drive/error_exit.h"
#include "drive/linux/port_access.h"

namespace {

// kavordex is built beside kavordex-sim.
const std::string kProgram =
    (std::filesystem::path(KAVORDEX_SIM).parent_path() / "kavordex").string();

constexpr int kCannotDrop = 120;
constexpr int kCannotExec = 121;

struct RUN {
  int iStatus;
  std::string szOut, szErr;
};

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

// Runs kavordex as the user nobody. The child never runs it with root's
// privilege: when it cannot drop it, it ends with kCannotDrop.
RUN RunUnprivileged(std::vector<std::string> args) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {-1, "", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotDrop);
    if (geteuid() == 0 || chdir("/") != 0) _exit(kCannotDrop);
    std::string program = kProgram;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kProgram.c_str(), argv.data());
    _exit(kCannotExec);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  RUN run{-1, "", ""};
  std::thread errReader([&] { run.szErr = ReadAll(errPipe[0]); });
  run.szOut = ReadAll(outPipe[0]);
  errReader.join();
  close(outPipe[0]);
  close(errPipe[0]);
  int iWait = 0;
  waitpid(pid, &iWait, 0);
  run.iStatus = WIFEXITED(iWait) ? WEXITSTATUS(iWait) : -1;
  return run;
}

class UnprivilegedProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << kProgram << " not built";
  }
  // Marks the test skipped when the run could not happen here; GTEST_SKIP
  // returns from this helper only, so the caller asks IsSkipped() after it.
  static void SkipIfNotRun(const RUN& run) {
    if (run.iStatus == kCannotDrop) GTEST_SKIP() << "cannot drop root here";
    if (run.iStatus == kCannotExec) GTEST_SKIP() << "user nobody cannot run " << kProgram;
  }
};

TEST_F(UnprivilegedProgram, AWrongCommandLineShowsTheUsageWithoutAskingForPorts) {
  struct Case {
    std::vector<std::string> args;
    const char* note;
  };
  const Case cases[] = {
      {{}, "kavordex: a port and an operation (R, W, P, V, C, SR or SW) are needed\n"},
      {{"0", "R", "X.BIN"}, "kavordex: \"0\" is not a port (1 to 4, or 5 and up as kavordex --ports lists them)\n"},
      {{"1", "W"}, "kavordex: a file name is missing after W\n"},
  };
  for (const Case& c : cases) {
    const RUN run = RunUnprivileged(c.args);
    SkipIfNotRun(run);
    if (IsSkipped()) return;
    EXPECT_EQ(run.iStatus, kExitUsage);
    EXPECT_NE(run.szOut.find("Ex 1: KAVORDEX"), std::string::npos) << run.szOut;
    EXPECT_EQ(run.szErr, c.note);
  }
}

TEST_F(UnprivilegedProgram, ARealRunIsRefusedBeforeAnyPortWithStatus3) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"1", "C"}, {"3", "R", "/dev/null"}}) {
    const RUN run = RunUnprivileged(args);
    SkipIfNotRun(run);
    if (IsSkipped()) return;
    EXPECT_EQ(run.iStatus, kExitPlatformSetup);
    // EPERM where the kernel gives port access to privileged processes.
    EXPECT_TRUE(run.szErr == PortPrivilegeMessage({EPERM, 65534, false}) ||
                run.szErr == PortPrivilegeMessage({ENOSYS, 65534, false}))
        << run.szErr;
    EXPECT_EQ(run.szOut.find("ERR:"), std::string::npos) << "no error of the run: " << run.szOut;
  }
}

// Without the privilege the listing still names every port, asks no drive,
// and ends with status 0.
TEST_F(UnprivilegedProgram, ThePortListingAsksNoDriveWithoutThePrivilege) {
  const RUN run = RunUnprivileged({"--ports"});
  SkipIfNotRun(run);
  if (IsSkipped()) return;
  EXPECT_EQ(run.iStatus, 0) << run.szErr;
  // The reason, once, as the run that needs the ports gives it.
  EXPECT_TRUE(run.szErr == PortPrivilegeMessage({EPERM, 65534, false}) ||
              run.szErr == PortPrivilegeMessage({ENOSYS, 65534, false}))
      << run.szErr;
  for (const char* szPort : {"\n   1 ", "\n   2 ", "\n   3 ", "\n   4 "}) {
    const size_t nLine = run.szOut.find(szPort);
    ASSERT_NE(nLine, std::string::npos) << run.szOut;
    const std::string szLine = run.szOut.substr(nLine + 1, run.szOut.find('\n', nLine + 1) - nLine - 1);
    EXPECT_TRUE(szLine.find("not asked") != std::string::npos) << szLine;
  }
}

}  // namespace
