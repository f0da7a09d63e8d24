// Signals and a closed console in the middle of a run, as a user or the
// system sends them: a write is finished before a stop signal is acted on,
// a read ends through the error exit at once, and a console that went away
// ends nothing. Every run leaves flash mode and keeps the content file true.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using e2e::kSst040;
using e2e::k512K;
using e2e::kWinbond;
constexpr uint16_t kCommandPort = 0x1F7;
constexpr uint16_t kLeaveFlashMode = 0x81;

// What the test does once the console has shown the moment's text.
enum class Act { kSignal, kClosePipe };

struct Moment {
  const char* name;
  const char* chip;
  uint32_t size;        // the part's
  const char* op;       // W or SW
  const char* marker;   // the console text that marks the moment
  const char* after;    // the text before it (the marker may show earlier too)
  Act act;
  int signal;           // for kSignal
};

struct Outcome {
  int status = -1;
  std::string out;      // standard output up to the moment and after it
  std::string err;
  bool reached = false; // the marker showed before the run ended
};

// Runs kavordex-sim in dir with its standard output on a terminal (a pipe
// for a pipe to close), reads it until marker has shown (after the text
// after, when given), then signals the run or closes the pipe, and waits
// for its end. Standard error goes to dir/err.txt.
Outcome RunUntil(const kvtest::TempDir& dir, const std::vector<std::string>& args,
                 const std::string& marker, Act act, int signal, const std::string& after = "") {
  int out[2];
  Outcome outcome;
  if (!kvtest::OpenConsole(act == Act::kClosePipe ? kvtest::Console::kPipe : kvtest::Console::kTerminal, out[0],
                           out[1])) {
    return outcome;
  }
  const std::string errFile = dir.File("err.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (freopen(errFile.c_str(), "w", stderr) == nullptr || chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("TZ", "UTC", 1);
    kvtest::ExecSim(args);
  }
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return outcome;
  }
  close(out[1]);
  char chunk[4096];
  ssize_t n = 0;
  while (!outcome.reached && (n = read(out[0], chunk, sizeof chunk)) > 0) {
    outcome.out.append(chunk, static_cast<size_t>(n));
    const size_t from = outcome.out.find(after);
    outcome.reached = from != std::string::npos && outcome.out.find(marker, from) != std::string::npos;
  }
  if (act == Act::kSignal) {
    kill(pid, signal);
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) outcome.out.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  int wait = 0;
  waitpid(pid, &wait, 0);
  outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  outcome.err = kvtest::ReadText(errFile);
  return outcome;
}

// Standard error without the program's own notes (the write's plan), each of
// which may come after a line end of its own: what is left is what the
// signals brought.
std::string WithoutNotes(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(err.substr(start, end - start));
  }
  std::string kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool note = lines[i].rfind("kavordex: ", 0) == 0;
    const bool beforeNote = lines[i].empty() && i + 1 < lines.size() && lines[i + 1].rfind("kavordex: ", 0) == 0;
    if (!note && !beforeNote) kept += lines[i] + "\n";
  }
  return kept + err.substr(start);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGXCPU: return "SIGXCPU";
    case SIGPWR: return "SIGPWR";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGSYS: return "SIGSYS";
    case SIGTSTP: return "SIGTSTP";
    default: return signal > SIGRTMIN && signal <= SIGRTMAX ? "SIGRTMIN+" + std::to_string(signal - SIGRTMIN)
                                                            : "?";
  }
}

// The progress figure at 10%: the moment is well inside the work (of a
// write: after the programming's line has begun).
const std::string kTenPercent = "\b\b\b10%";
constexpr const char* kProgramming = "Updating";

const Moment kWriteMoments[] = {
    {"SIGINT while erasing", kSst040, k512K, "W", "Erasing", "Backup", Act::kSignal, SIGINT},
    {"SIGTERM as programming starts", kWinbond, k512K, "W", "Updating.....00%", "", Act::kSignal, SIGTERM},
    {"SIGHUP in the middle of programming", kWinbond, k512K, "W", kTenPercent.c_str(), kProgramming,
     Act::kSignal, SIGHUP},
    {"SIGINT in the middle of programming", kWinbond, k512K, "W", kTenPercent.c_str(), kProgramming,
     Act::kSignal, SIGINT},
    // A pipe shows the erase's line once the programming has begun.
    {"closed pipe as programming starts", kWinbond, k512K, "W", "Erasing.....100%\n", "", Act::kClosePipe, 0},
    {"SIGTERM in the middle of the ICE28LF010 write", "ICE28LF010", 128 * 1024, "SW", kTenPercent.c_str(),
     kProgramming, Act::kSignal, SIGTERM},
    // Every other signal that would end or stop the process: a CPU-time
    // limit, the power line, the timers, a bad system call, a real-time
    // signal, Ctrl-Z (which would stop the process in a page load).
    {"SIGXCPU in the middle of programming", kWinbond, k512K, "W", kTenPercent.c_str(), kProgramming,
     Act::kSignal, SIGXCPU},
    {"SIGPWR in the middle of programming", kWinbond, k512K, "W", kTenPercent.c_str(), kProgramming,
     Act::kSignal, SIGPWR},
    {"SIGVTALRM while erasing", kSst040, k512K, "W", "Erasing", "Backup", Act::kSignal, SIGVTALRM},
    {"SIGSYS in the middle of programming", kWinbond, k512K, "W", kTenPercent.c_str(), kProgramming,
     Act::kSignal, SIGSYS},
    {"SIGRTMIN+3 in the middle of programming", kWinbond, k512K, "W", kTenPercent.c_str(), kProgramming,
     Act::kSignal, SIGRTMIN + 3},
    {"SIGTSTP in the middle of programming", kWinbond, k512K, "W", kTenPercent.c_str(), kProgramming,
     Act::kSignal, SIGTSTP},
};

class WriteInterrupted : public testing::TestWithParam<Moment> {};

// The write goes on to its end whatever arrives: the flash holds the image,
// the drive leaves flash mode, and a stop signal then ends the run with its
// own status after "Finished!", never with status 0.
TEST_P(WriteInterrupted, FinishesTheWriteFirst) {
  const Moment& m = GetParam();
  kvtest::TempDir dir;
  const std::vector<uint8_t> before = kvtest::PseudoRandom(m.size, 3);
  const std::vector<uint8_t> image = kvtest::PseudoRandom(e2e::kBank, 11);
  kvtest::WriteBytes(dir.File("flash.bin"), before);
  kvtest::WriteBytes(dir.File("fw.bin"), image);
  const Outcome o = RunUntil(dir, {"--chip", m.chip, "--flash", "flash.bin", "--trace", "trace.txt",
                                   "1", m.op, "fw.bin"},
                             m.marker, m.act, m.signal, m.after);
  ASSERT_TRUE(o.reached) << o.out;
  std::vector<uint8_t> expected = before;
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_EQ(kvtest::ReadBytes(dir.File("flash.bin")), expected) << "the write was not finished";
  EXPECT_EQ(kvtest::LastWrite(kvtest::ReadTrace(dir.File("trace.txt")), kCommandPort),
            kLeaveFlashMode);
  if (m.act == Act::kClosePipe) {
    EXPECT_EQ(o.status, 0) << "a closed console does not end the run";
    EXPECT_EQ(WithoutNotes(o.err), "");
    return;
  }
  const std::string name = SignalName(m.signal);
  EXPECT_EQ(o.status, 128 + m.signal);
  EXPECT_EQ(WithoutNotes(o.err), "\nkavordex-sim: " + name + " received: the write is finished first, then the run ends\n");
  const std::string tail =
      e2e::Finished(e2e::Sum16(image)) + "\nStopped by " + name + " after the write finished.\n";
  EXPECT_EQ(kvtest::Tail(o.out, tail.size()), tail);
}

// A stop signal while the old content is read, before anything is erased,
// ends the write at once: no backup, the flash as it was.
TEST(WriteStoppedEarly, BeforeTheEraseEndsWithTheFlashUnchanged) {
  kvtest::TempDir dir;
  const std::vector<uint8_t> before = kvtest::PseudoRandom(k512K, 3);
  kvtest::WriteBytes(dir.File("flash.bin"), before);
  kvtest::WriteBytes(dir.File("fw.bin"), kvtest::PseudoRandom(e2e::kBank, 11));
  const Outcome o = RunUntil(dir, {"--chip", kSst040, "--flash", "flash.bin", "1", "W", "fw.bin"}, kTenPercent,
                             Act::kSignal, SIGINT, "Saving");
  ASSERT_TRUE(o.reached) << o.out;
  EXPECT_EQ(o.status, 128 + SIGINT);
  const std::string tail = "\nERR:stopped by SIGINT!\n" + std::string(e2e::kUnchanged);
  EXPECT_EQ(kvtest::Tail(o.out, tail.size()), tail);
  EXPECT_EQ(o.out.find("Erasing"), std::string::npos);
  EXPECT_FALSE(kvtest::FileExists(dir.File("KVBAK000.BIN")));
  EXPECT_EQ(kvtest::ReadBytes(dir.File("flash.bin")), before);
}

INSTANTIATE_TEST_SUITE_P(Moments, WriteInterrupted, testing::ValuesIn(kWriteMoments),
                         [](const testing::TestParamInfo<Moment>& param) {
                           std::string name;
                           for (const char* c = param.param.name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A read ends at the next block on a stop signal, through the error exit:
// its message, its status, flash mode left, the flash untouched, and the
// backup it was to replace as it was, with no part of the new dump left.
TEST(ReadInterrupted, EndsAtOnceThroughTheErrorExit) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(SignalName(signal));
    kvtest::TempDir dir;
    const std::vector<uint8_t> flash = kvtest::PseudoRandom(512 * 1024, 5);
    const std::vector<uint8_t> backup = kvtest::PseudoRandom(512 * 1024, 6);
    kvtest::WriteBytes(dir.File("flash.bin"), flash);
    kvtest::WriteBytes(dir.File("dump.bin"), backup);
    const Outcome o = RunUntil(dir, {"--chip", kSst040, "--flash", "flash.bin", "--trace", "trace.txt",
                                     "1", "R", "/M", "dump.bin"},
                               kTenPercent, Act::kSignal, signal);
    ASSERT_TRUE(o.reached) << o.out;
    EXPECT_EQ(o.status, 128 + signal);
    const std::string tail = "\nERR:stopped by " + SignalName(signal) + "!\n";
    EXPECT_EQ(kvtest::Tail(o.out, tail.size()), tail);
    EXPECT_EQ(o.out.find("Finished!"), std::string::npos);
    EXPECT_EQ(o.err, e2e::kDefaultIdentity);
    EXPECT_EQ(kvtest::LastWrite(kvtest::ReadTrace(dir.File("trace.txt")), kCommandPort),
              kLeaveFlashMode);
    EXPECT_EQ(kvtest::ReadBytes(dir.File("flash.bin")), flash);
    EXPECT_EQ(kvtest::ReadBytes(dir.File("dump.bin")), backup);
    EXPECT_EQ(kvtest::FileNames(dir.path()),
              (std::vector<std::string>{"dump.bin", "err.txt", "flash.bin", "trace.txt"}));
  }
}

// A console that went away does not end a read either: the dump is whole.
TEST(ReadInterrupted, AClosedPipeEndsNothing) {
  kvtest::TempDir dir;
  const std::vector<uint8_t> flash = kvtest::PseudoRandom(512 * 1024, 5);
  kvtest::WriteBytes(dir.File("flash.bin"), flash);
  // A pipe shows the title line at once, and nothing more until the read ends.
  const Outcome o = RunUntil(dir, {"--flash", "flash.bin", "1", "R", "/M", "dump.bin"}, e2e::kTitleSuffix,
                             Act::kClosePipe, 0);
  ASSERT_TRUE(o.reached);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(kvtest::ReadBytes(dir.File("dump.bin")), flash);
}

}  // namespace
