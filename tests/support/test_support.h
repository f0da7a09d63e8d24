// Helpers shared by the tests: running the rehearsal tool as a user would,
// scratch directories, file contents and the end of a console.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/pseudo_random.h"

namespace kvtest {

// How much longer than in a plain build a run may take in host time: the
// sanitizer builds run the program several times slower.
constexpr int kHostTimeFactor = KV_HOST_TIME_FACTOR;

struct RunResult {
  int status = -1;      // exit status, or -1 when the process did not exit normally
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error
};

// Where a run's standard output goes: a terminal (a pseudo-terminal that
// passes every byte as it is, as the program writes to a user's screen)
// or a pipe (as into `| tee` or a file).
enum class Console { kTerminal, kPipe };

// The ends of a child's standard output of that kind: the parent reads
// reader (a terminal's reader fails with EIO once every writer is closed,
// which ends a read loop as the end of a pipe does), the child takes
// writer. False when none can be had.
bool OpenConsole(Console console, int& reader, int& writer);

// Runs kavordex-sim with the arguments (model options, then the program's
// own), in the directory cwd (empty: the current one), with TZ=UTC, its
// standard output on a console of that kind. Each argument is passed as
// it is, without a shell.
RunResult RunSim(const std::vector<std::string>& args, const std::string& cwd = "",
                 Console console = Console::kTerminal);

// The same, with childSetup run in the child before kavordex-sim starts
// (a folder to work in, a limit on file sizes); the child ends with status
// 126 when it returns false.
RunResult RunSimAfter(const std::vector<std::string>& args, const std::function<bool()>& childSetup,
                      Console console = Console::kTerminal);

// Runs a shell command line (for pipes and redirections into the program);
// out is its standard output, status its exit status or -1.
RunResult RunShell(const std::string& command);

// In a forked child: becomes kavordex-sim with the arguments, or ends with
// status 127 when it cannot.
[[noreturn]] void ExecSim(const std::vector<std::string>& args);

// A fresh scratch directory, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> FileNames(const std::string& dir);

// The lines "kavordex-sim: violation: <kind>: <text>" that --stats printed.
std::vector<std::string> ViolationLines(const std::string& err);
// The kinds those lines name, in their order.
std::vector<std::string> ViolationKinds(const std::string& err);

// Whether text ends with end: how a run's console is checked to end.
bool EndsWith(const std::string& text, const std::string& end);
// The last n characters of text, all of it when it is shorter: the end of
// a long console, to show beside a failure.
std::string Tail(const std::string& text, size_t n);

}  // namespace kvtest
