// A rehearsal stopped from outside keeps the virtual chip's content.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(Rehearsal, InterruptedRunStillWritesTheContentFile) {
  kvtest::TempDir dir;
  const std::string flash = dir.File("flash.bin");
  const std::string image = dir.File("fw.bin");
  kvtest::WriteBytes(image, kvtest::PseudoRandom(0x10000, 7));
  // An erase whose DQ6 never stops toggling: at 1 ns a port access its
  // bounded wait lasts far longer in host time than the test waits.
  std::vector<std::string> args = {KAVORDEX_SIM, "--fault", "toggle-forever", "--port-ns", "1",
                                   "--flash", flash, "1", "W", image};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(128 + SIGINT, WEXITSTATUS(status));
  // The chip started erased (no content file): the file now holds its 512 KB.
  EXPECT_EQ(std::vector<uint8_t>(512 * 1024, 0xFF), kvtest::ReadBytes(flash));
}

}  // namespace
