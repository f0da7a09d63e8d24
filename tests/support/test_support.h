// Helpers shared by the tests: running the rehearsal tool as a user would,
// scratch directories, file contents and the end of a console.
#pragma once

#include <cstdint>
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

// Runs kavordex-sim with the arguments (model options, then the program's
// own), in the directory cwd (empty: the current one), with TZ=UTC. Each
// argument is passed as it is, without a shell.
RunResult RunSim(const std::vector<std::string>& args, const std::string& cwd = "");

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

// The lines "kavordex-sim: violation: ..." that --stats printed.
std::vector<std::string> ViolationLines(const std::string& err);

// Whether text ends with end: how a run's console is checked to end.
bool EndsWith(const std::string& text, const std::string& end);
// The last n characters of text, all of it when it is shorter: the end of
// a long console, to show beside a failure.
std::string Tail(const std::string& text, size_t n);

}  // namespace kvtest
