// The files of a run: an input is read whole or refused, even when it
// changes while it is read; standard descriptors that the program was
// started without take no file of the run, so no console text reaches a
// dump; the log, the dumps, the list and the inputs are files apart, and
// the log is opened without waiting; R replaces no backup that the list
// holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;
using e2e::kSst040;
using e2e::SimRun;
using e2e::k512K;

// The status of a child whose kavordex-sim could not be traced.
constexpr int kNotTraced = 125;
// The stop of a traced process at a system call's entry or exit, as
// PTRACE_O_TRACESYSGOOD marks it.
constexpr int kSyscallStop = SIGTRAP | 0x80;

#if defined(__x86_64__) || defined(__i386__)
// The system call that a traced process has stopped at, and its first
// argument, on either width of x86.
struct SyscallEntry {
  unsigned long long number;
  unsigned long long arg;
};
SyscallEntry EntryOf(const user_regs_struct& regs) {
#if defined(__x86_64__)
  return {regs.orig_rax, regs.rdi};
#else
  return {static_cast<unsigned long long>(regs.orig_eax), static_cast<unsigned long long>(regs.ebx)};
#endif
}

// True when descriptor fd of process pid is the file at path.
bool DescriptorIs(pid_t pid, unsigned long long fd, const std::string& path) {
  char link[PATH_MAX];
  const std::string proc = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link);
  return n > 0 && std::string(link, static_cast<size_t>(n)) == path;
}
#endif

// Runs kavordex-sim in dir with its output into out.txt and err.txt, traced
// from its start: once the reads-th read of the file at path has returned,
// act changes that file while the program is held, and the program runs on
// untraced. The exit status; kNotTraced when tracing is not allowed here.
template <typename Act>
int RunChangingAfterRead(const kvtest::TempDir& dir, const std::vector<std::string>& args, const std::string& path,
                         int reads, Act act) {
#if defined(__x86_64__) || defined(__i386__)
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(dir.File("out.txt").c_str(), "w", stdout) == nullptr ||
        freopen(dir.File("err.txt").c_str(), "w", stderr) == nullptr || chdir(dir.path().c_str()) != 0) {
      _exit(126);
    }
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNotTraced);
    kvtest::ExecSim(args);
  }
  int wait = 0;
  waitpid(pid, &wait, 0);  // held at its exec
  if (!WIFSTOPPED(wait)) return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool entering = true;
  bool inRead = false;
  int seen = 0;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    waitpid(pid, &wait, 0);
    if (!WIFSTOPPED(wait)) break;
    signal = 0;
    if (WSTOPSIG(wait) != kSyscallStop) {
      signal = WSTOPSIG(wait);
      continue;
    }
    if (entering) {
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      const SyscallEntry entry = EntryOf(regs);
      inRead = entry.number == SYS_read && DescriptorIs(pid, entry.arg, path);
    } else if (inRead && ++seen == reads) {
      act();
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      waitpid(pid, &wait, 0);
      break;
    }
    entering = !entering;
  }
  return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
#else
  (void)dir, (void)args, (void)path, (void)reads, (void)act;
  return kNotTraced;
#endif
}

class RunFiles : public e2e::FlashFixture {
 protected:
  RunFiles() : FlashFixture(61) {}

  // "--" ends the model options: the program's line may begin with --log.
  SimRun Run(const std::vector<std::string>& program) const {
    return RunIn({"--chip", kSst040, "--flash", FlashFile()}, {"--"}, program);
  }
  // A finished W of a bank: KVBAK000.BIN holds the chip as it was, and the
  // list holds it.
  void WriteWithBackup() {
    BinaryFile("FW.BIN", kBank, 62);
    ASSERT_EQ(Run({"1", "W", "/A1", "FW.BIN"}).status, 0);
    ASSERT_TRUE(kvtest::ReadBytes(dir_.File("KVBAK000.BIN")) == flash_);
  }

  // kavordex-sim through the shell in the fixture's folder, its standard
  // error dropped, with the redirections given after the program's command
  // line.
  kvtest::RunResult Shell(const std::string& program, const std::string& redirections) const {
    return kvtest::RunShell("cd " + dir_.path() + " && " KAVORDEX_SIM " --chip '" + std::string(kSst040) +
                            "' --flash flash.bin -- " + program + " 2>/dev/null " + redirections);
  }
};

// A 512 KB input cut to 100,000 bytes, or one of its bytes rewritten, after
// its first 32 KB were read: the write is refused, error 5, before the drive
// is touched.
struct ChangeWhileRead {
  const char* what;
  bool cut;  // else one byte rewritten
  const char* note;
};

class InputChanged : public RunFiles, public ::testing::WithParamInterface<ChangeWhileRead> {};

TEST_P(InputChanged, WhileItIsReadIsRefused) {
  const ChangeWhileRead& c = GetParam();
  Fill(k512K);
  const std::string input = dir_.File("FW.BIN");
  BinaryFile("FW.BIN", k512K, 63);
  // Its time of change well in the past, so that the rewrite shows in it.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), past, 0), 0);
  // The head read that tells a HEX file, then the first 32 KB.
  const int status = RunChangingAfterRead(
      dir_, {"--stats", "--chip", kSst040, "--flash", FlashFile(), "1", "W", input}, input, 2, [&] {
        if (c.cut) {
          ASSERT_EQ(truncate(input.c_str(), 100000), 0);
          return;
        }
        const int fd = open(input.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "\x5A", 1, 0x40000), 1);
        close(fd);
      });
  if (status == kNotTraced) GTEST_SKIP() << "no process tracing here";
  const std::string out = kvtest::ReadText(dir_.File("out.txt"));
  const std::string err = kvtest::ReadText(dir_.File("err.txt"));
  EXPECT_EQ(status, 250) << out << err;
  EXPECT_TRUE(kvtest::EndsWith(out, e2e::ErrorText("fail to read input file!") + e2e::kUnchanged)) << out;
  EXPECT_NE(err.find(std::string("kavordex: ") + input + c.note + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("kavordex-sim: ports=0 "), std::string::npos) << err;
  EXPECT_TRUE(FlashNow() == flash_);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InputChanged,
    ::testing::Values(
        ChangeWhileRead{"CutShort", true,
                        ": the read ended at byte 100000 of the file's 524288 bytes: the file was cut short while "
                        "it was read"},
        ChangeWhileRead{"Rewritten", false,
                        " changed while it was read (its size or time of change is not what it was when it was "
                        "opened)"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// R started with standard output, standard error or all three standard
// descriptors closed: the dump is the bank and nothing else.
TEST_F(RunFiles, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
  Fill(k512K);
  for (const char* closed : {">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    const kvtest::RunResult run = Shell("1 R FW.BIN", closed);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(kvtest::ReadBytes(dir_.File("FW.BIN")) == e2e::Slice(flash_, 0, kBank));
  }
}

// The log, the dumps, the list and the inputs are files apart: each run
// below is refused before the drive is touched, and the file it would have
// written into keeps its bytes.
struct ApartCase {
  const char* what;
  bool backupFirst;  // a finished W first: KVBAK000.BIN and the list
  std::vector<std::string> program;
  int status;
  const char* note;
  const char* kept;  // the file that keeps its bytes
};

class FilesApart : public RunFiles, public ::testing::WithParamInterface<ApartCase> {};

TEST_P(FilesApart, AreRefusedBeforeTheDrive) {
  const ApartCase& c = GetParam();
  Fill(k512K);
  if (c.backupFirst) {
    WriteWithBackup();
  } else {
    BinaryFile("FW.BIN", kBank, 64);
  }
  BinaryFile("A.BIN", 1000, 65);
  const std::vector<uint8_t> kept = kvtest::ReadBytes(dir_.File(c.kept));
  const std::vector<uint8_t> chip = FlashNow();
  const SimRun run = Run(c.program);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.notes, std::string("kavordex: ") + c.note + "\n");
  EXPECT_EQ(run.ports, 0u);
  EXPECT_TRUE(kvtest::ReadBytes(dir_.File(c.kept)) == kept);
  EXPECT_TRUE(FlashNow() == chip);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FilesApart,
    ::testing::Values(
        ApartCase{"LogIsTheInput", false, {"--log", "FW.BIN", "1", "W", "/A4", "FW.BIN"}, 1,
                  "--log FW.BIN: the log would be written into an input file of this run (FW.BIN)", "FW.BIN"},
        ApartCase{"LogIsTheDump", false, {"--log", "A.BIN", "1", "R", "/M", "A.BIN"}, 1,
                  "--log A.BIN: the log would be written into a dump of this run (A.BIN)", "A.BIN"},
        ApartCase{"LogIsTheList", true, {"--log", "KVBAK.LST", "1", "W", "A.BIN"}, 1,
                  "--log KVBAK.LST: the log would be written into the list of backups of this run (KVBAK.LST)",
                  "KVBAK.LST"},
        ApartCase{"LogIsTheBackupARestoreReads", true, {"--log", "KVBAK000.BIN", "1", "W", "KVBAK000.BIN"}, 1,
                  "--log KVBAK000.BIN: the log would be written into a backup that KVBAK.LST lists",
                  "KVBAK000.BIN"},
        ApartCase{"TwoDumpsInOneFile", false, {"1", "R", "A.BIN", "./A.BIN"}, 253,
                  "A.BIN and ./A.BIN are the same file: each dump goes into a file of its own", "A.BIN"},
        ApartCase{"DumpOverTheList", true, {"1", "R", "KVBAK.LST"}, 253,
                  "KVBAK.LST is the list of backups of its folder: R writes no dump over it", "KVBAK.LST"},
        ApartCase{"TheListAsInput", true, {"1", "W", "/A7", "KVBAK.LST"}, 250,
                  "KVBAK.LST is the list of backups that this write keeps: it is no input", "KVBAK.LST"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// A named pipe that nothing reads as the log refuses the run at once.
TEST_F(RunFiles, ALogThatIsAPipeWithoutReaderRefusesTheRunAtOnce) {
  Fill(k512K);
  ASSERT_EQ(mkfifo(dir_.File("RUN.LOG").c_str(), 0600), 0);
  const kvtest::RunResult run = kvtest::RunShell("cd " + dir_.path() + " && timeout 60 " KAVORDEX_SIM " --chip '" +
                                                 std::string(kSst040) +
                                                 "' --flash flash.bin -- --log RUN.LOG 1 C 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(kvtest::EndsWith(run.out, "kavordex: RUN.LOG: a named pipe that nothing reads: the log is written "
                                        "into a file\n"))
      << run.out;
}

// R over a backup that the list holds says so and writes nothing, before
// the drive is touched; the backup then still puts the old content back.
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
