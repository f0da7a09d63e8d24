// The keyboard drain, the clocks and the stand-in for the interrupt window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "drive/linux/interrupt_window.h"
#include "drive/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Puts fd in the place of standard input for the life of the object.
class StdinSwap {
 public:
  // Keeps a duplicate of the real standard input before replacing it. The caller still owns fd and
  // closes it.
  explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinSwap() {
    // Puts the original back first; the duplicate can be closed once descriptor 0 refers to the
    // same input again.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StdinSwap(const StdinSwap&) = delete;
  StdinSwap& operator=(const StdinSwap&) = delete;

 private:
  int saved_;
};

// A timeout (0) and an error (-1) both count as not readable. poll also returns 1 for a hang-up,
// so a true result does not promise data and the reader must still check its count.
bool Readable(int fd, int iTimeoutMs) {
  pollfd request{fd, POLLIN, 0};
  return poll(&request, 1, iTimeoutMs) == 1;
}

// Cuts off the fraction, so 99.9 ms counts as 99 and still passes a limit of 100.
long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(DrainKeyboard, LeavesInputThatIsNotATerminalAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  {
    // The inner block puts the real standard input back before the pipe is examined and closed.
    StdinSwap swap(fds[0]);
    const Clock::time_point start = Clock::now();
    DrainKeyboard();
    DrainKeyboard();
    EXPECT_LT(ElapsedMs(start), 100);
  }
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1) << "the byte is still in the pipe";
  EXPECT_EQ(c, 'k');
  close(fds[0]);
  close(fds[1]);
}

TEST(DrainKeyboard, DropsOneWaitingKeyOfATerminalAndRestoresIt) {
  // O_NOCTTY keeps the new pseudo-terminal from becoming the controlling terminal of the test
  // process. grantpt and unlockpt have to come before the slave side is opened.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // In line mode, keys without an end of line cannot be read, so DrainKeyboard has to change the
  // mode to reach them; this makes the later check for a restored mode meaningful.
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh terminal is in line mode";

  // Two keys typed, no end of line; their echo shows the terminal has them.
  ASSERT_EQ(write(master, "xy", 2), 2);
  std::string szEcho;
  // The echo may arrive in pieces, so this collects until both characters are there, waiting up to
  // 2 seconds for each piece. It also empties the master side, which the check for a second echo
  // below depends on.
  while (szEcho.size() < 2 && Readable(master, 2000)) {
    char chunk[16];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    szEcho.append(chunk, static_cast<size_t>(n));
  }
  ASSERT_EQ(szEcho, "xy");

  {
    StdinSwap swap(slave);
    const Clock::time_point start = Clock::now();
    DrainKeyboard();
    EXPECT_LT(ElapsedMs(start), 100);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "line mode and echo are back";
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_FALSE(Readable(master, 50)) << "the dropped key was not echoed again";

  // What is left is exactly the second key.
  termios raw = after;
  // The remaining key has no end of line, so line mode must be off to read it. With VMIN and VTIME
  // at 0 the read returns at once, giving 0 instead of hanging if no key is left.
  raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  char left[4] = {};
  // There is room for 4 bytes, so a drain that took nothing would show as 2 and one that took both
  // keys as 0.
  EXPECT_EQ(read(slave, left, sizeof left), 1);
  EXPECT_EQ(left[0], 'y');

  // Nothing waiting: back at once, and nothing to take.
  {
    StdinSwap swap(slave);
    const Clock::time_point start = Clock::now();
    DrainKeyboard();
    EXPECT_LT(ElapsedMs(start), 100);
  }
  close(slave);
  close(master);
}

// A run started in the background of its terminal must neither be stopped
// for touching the terminal's mode nor take the key.
TEST(DrainKeyboard, InTheBackgroundOfItsTerminalReturnsAtOnce) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string szSlave = ptsname(master);
  // Assertions made in a forked child do not reach the parent's test result, so the leader reports
  // through these exit codes.
  constexpr int kSetupFailed = 90, kKeyTaken = 91, kKeyLeft = 92;
  // A child is needed because setsid fails in a process group leader and would otherwise move the
  // test program itself to a new session. The children leave with _exit, which neither flushes the
  // stdio buffers copied from the parent nor runs its exit handlers.
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    // A session whose controlling terminal is the pseudo-terminal.
    if (setsid() < 0) _exit(kSetupFailed);
    // Opened without O_NOCTTY on purpose: a session leader that has no controlling terminal gets
    // this one by opening it.
    const int slave = open(szSlave.c_str(), O_RDWR);
    if (slave < 0 || write(master, "k", 1) != 1) _exit(kSetupFailed);
    const pid_t background = fork();
    if (background == 0) {
      // A process group of its own puts this child in the background, since the leader's group
      // holds the foreground. Changing the terminal mode from here would normally stop it with
      // SIGTTOU, and reading with SIGTTIN.
      setpgid(0, 0);
      dup2(slave, STDIN_FILENO);
      DrainKeyboard();
      _exit(0);
    }
    int iStatus = 0;
    // Stopped or ended, whichever comes first.
    if (waitpid(background, &iStatus, WUNTRACED) != background) _exit(kSetupFailed);
    // WUNTRACED makes a stop visible instead of leaving the wait hanging. A stopped child has to
    // be killed and collected, and the stop counts as a failure under the same code as a taken
    // key.
    if (WIFSTOPPED(iStatus)) {
      kill(background, SIGKILL);
      waitpid(background, &iStatus, 0);
      _exit(kKeyTaken);
    }
    // The leader is in the foreground group, so it may change the mode and look for the key
    // without waiting.
    termios keys{};
    tcgetattr(slave, &keys);
    keys.c_lflag &= static_cast<tcflag_t>(~ICANON);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &keys);
    char c = 0;
    _exit(WIFEXITED(iStatus) && read(slave, &c, 1) == 1 && c == 'k' ? kKeyLeft : kKeyTaken);
  }
  int iStatus = 0;
  ASSERT_EQ(waitpid(leader, &iStatus, 0), leader);
  // The master stays open until the leader has ended, because closing it hangs up the terminal and
  // would send the session a SIGHUP.
  close(master);
  ASSERT_TRUE(WIFEXITED(iStatus));
  if (WEXITSTATUS(iStatus) == kSetupFailed) GTEST_SKIP() << "no session of its own here";
  EXPECT_EQ(WEXITSTATUS(iStatus), kKeyLeft);
}

TEST(Clocks, DelayWaitsAtLeastTheTimeAskedAndTheCounterFollows) {
  // The counters are read outside the steady clock's interval on both sides, so they cover at
  // least the whole delay. The 200 ms of slack allows for a busy machine.
  for (uint16_t wMs : {uint16_t{1}, uint16_t{5}, uint16_t{40}}) {
    const uint32_t dwBefore = MillisecondCounter();
    const uint32_t dwBeforeUs = MicrosecondCounter();
    const Clock::time_point start = Clock::now();
    DelayMs(wMs);
    const auto elapsed = Clock::now() - start;
    // Unsigned subtraction stays right when the 32-bit counter wraps: from 0xFFFFFFFB to 5 gives
    // 10.
    const uint32_t dwCountedUs = MicrosecondCounter() - dwBeforeUs;
    EXPECT_GE(dwCountedUs, wMs * 1000u);
    EXPECT_LE(dwCountedUs, (wMs + 200u) * 1000u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(wMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(wMs + 200));
    const uint32_t dwCounted = MillisecondCounter() - dwBefore;
    EXPECT_GE(dwCounted + 1, wMs) << "the counter may cut off a part of a millisecond";
    EXPECT_LE(dwCounted, wMs + 200u);
  }
  const std::time_t now = std::time(nullptr);
  // One second of difference is allowed because the two clocks are read one after the other and a
  // second may turn in between.
  EXPECT_LE(std::labs(static_cast<long>(CalendarTime()) - static_cast<long>(now)), 1L);
}

TEST(InterruptWindow, TakesTheHighestRealTimePriorityAndGivesItBack) {
  const int iPolicy = sched_getscheduler(0);
  sched_param param{};
  ASSERT_EQ(sched_getparam(0, &param), 0);

  testing::internal::CaptureStderr();
  // The second round shows that a window can be opened again after the first was closed, and gives
  // a refusal the chance to be noted twice.
  for (int iWindow = 0; iWindow < 2; ++iWindow) {
    DisableInterrupts();
    // The system may refuse real-time scheduling to an ordinary user. The priority is then not
    // checked, but the policy must still be unchanged after the window.
    const bool fGranted = sched_getscheduler(0) == SCHED_FIFO;
    if (fGranted) {
      sched_param inside{};
      ASSERT_EQ(sched_getparam(0, &inside), 0);
      EXPECT_EQ(inside.sched_priority, sched_get_priority_max(SCHED_FIFO));
    }
    EnableInterrupts();
    EnableInterrupts();  // outside the window: nothing to give back
    EXPECT_EQ(sched_getscheduler(0), iPolicy);
    sched_param restored{};
    ASSERT_EQ(sched_getparam(0, &restored), 0);
    EXPECT_EQ(restored.sched_priority, param.sched_priority);
  }
  const std::string szErr = testing::internal::GetCapturedStderr();
  // A refusal is noted, each kind once however many windows there are.
  for (const char* szKind : {"real-time priority", "locking the memory"}) {
    const size_t uFirst = szErr.find(szKind);
    if (uFirst != std::string::npos) {
      EXPECT_EQ(szErr.find(szKind, uFirst + 1), std::string::npos) << szErr;
    }
  }
}


TEST(FlashSession, CpuListsAsTheKernelWritesThem) {
  // A range includes both ends, so "1,3-4" gives 1, 3 and 4. A malformed list gives no CPUs at
  // all, not the part that could be read: "1,,2" yields nothing rather than 1 and 2.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"0-3\n", {0, 1, 2, 3}}, {"\n", {}}, {"", {}},       {"1,3-4", {1, 3, 4}},
      {"7", {7}},              {"x", {}},  {"3-1", {}},     {"1,,2", {}},
  };
  for (const auto& [szList, cpus] : cases) EXPECT_EQ(ParseCpuList(szList), cpus) << szList;
}

TEST(FlashSession, IsolatedOnlineCpuWhateverTheAffinityElseTheLastOnlineOneThatMayBeUsed) {
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int i = 0; i < 4; ++i) CPU_SET(i, &all);
  cpu_set_t low;
  CPU_ZERO(&low);
  CPU_SET(0, &low);
  CPU_SET(1, &low);
  const std::vector<int> online = {0, 1, 2, 3};
  // The arguments are the isolated CPUs, the online CPUs and the affinity mask. Of several
  // isolated CPUs the first is taken; without one the choice is the highest online CPU in the
  // mask, here 3.
  EXPECT_EQ(ChooseSessionCpu({2, 3}, online, all), 2);
  EXPECT_EQ(ChooseSessionCpu({}, online, all), 3);
  // init and every shell start away from the isolated CPUs: the session
  // moves there all the same.
  EXPECT_EQ(ChooseSessionCpu({3}, online, low), 3);
  // CPU 5 is passed over, and the mask holding 0 and 1 then limits the choice to 1.
  EXPECT_EQ(ChooseSessionCpu({5}, online, low), 1);  // isolated, but not online
  EXPECT_EQ(ChooseSessionCpu({}, online, low), 1);
  // With nothing online there is no CPU to choose, which is reported as -1.
  EXPECT_EQ(ChooseSessionCpu({}, {}, all), -1);
}

TEST(FlashSession, ThrottlingNoteSaysHowLongItStopsAndHowToLiftIt) {
  // The pause is the part of the period outside the runtime: 1000000 - 950000 = 50000 us, or 50 ms
  // of every 1000 ms. The inputs end in a line feed, which must not appear in the note.
  EXPECT_EQ(RtThrottlingNote("950000\n", "1000000\n"),
            "the kernel's real-time throttling (kernel.sched_rt_runtime_us 950000 of each 1000000 us) "
            "can stop the program for 50 ms of every 1000 ms; as root, "
            "\"sysctl kernel.sched_rt_runtime_us=-1\" lifts it until the next boot");
  // A runtime of -1 means the kernel sets no limit, so there is nothing to warn about.
  EXPECT_EQ(RtThrottlingNote("-1\n", "1000000\n"), "");
  EXPECT_EQ(RtThrottlingNote("", ""), "");
}

// The session pins the process to one CPU and holds it through a write's
// window inside it; its end gives the CPUs back.
TEST(FlashSession, PinsToOneCpuThroughTheWindowAndGivesTheCpusBack) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  testing::internal::CaptureStderr();
  BeginFlashSession();
  cpu_set_t inside;
  ASSERT_EQ(sched_getaffinity(0, sizeof inside, &inside), 0);
  // Opens and closes a write's window inside the session; closing it must not give the CPUs back
  // early, which the mask read next will show.
  DisableInterrupts();
  EnableInterrupts();
  cpu_set_t afterWindow;
  ASSERT_EQ(sched_getaffinity(0, sizeof afterWindow, &afterWindow), 0);
  EndFlashSession();
  const std::string szErr = testing::internal::GetCapturedStderr();
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  // Checked before the skip below, because the original CPUs must be in place afterwards even
  // where pinning was refused.
  EXPECT_TRUE(CPU_EQUAL(&after, &before));
  // The note on standard error tells that the system did not allow the pinning, so the checks for
  // a single CPU do not apply.
  if (szErr.find("running on one CPU") != std::string::npos) GTEST_SKIP() << szErr;
  EXPECT_EQ(CPU_COUNT(&inside), 1);
  EXPECT_TRUE(CPU_EQUAL(&afterWindow, &inside));
}

}  // namespace
