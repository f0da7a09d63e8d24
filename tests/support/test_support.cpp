#include "support/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kvtest {
namespace {

// What --stats prints before the kind and the text of each violation.
const std::string kViolationMark = "kavordex-sim: violation: ";

std::string ReadAll(int fd) {
  std::string text;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

}  // namespace

bool OpenConsole(Console console, int& reader, int& writer) {
  if (console == Console::kPipe) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    reader = ends[0];
    writer = ends[1];
    return true;
  }
  // Not the test's controlling terminal: no job control, no hangup.
  reader = posix_openpt(O_RDWR | O_NOCTTY);
  if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return false;
  const char* name = ptsname(reader);
  writer = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY);
  termios raw{};
  if (writer < 0 || tcgetattr(writer, &raw) != 0) return false;
  cfmakeraw(&raw);
  return tcsetattr(writer, TCSANOW, &raw) == 0;
}

RunResult RunSim(const std::vector<std::string>& args, const std::string& cwd, Console console) {
  return RunSimAfter(args, [&cwd] { return cwd.empty() || chdir(cwd.c_str()) == 0; }, console);
}

RunResult RunSimAfter(const std::vector<std::string>& args, const std::function<bool()>& childSetup,
                      Console console) {
  int outReader = -1, outWriter = -1, errPipe[2];
  if (!OpenConsole(console, outReader, outWriter) || pipe(errPipe) != 0) throw std::runtime_error("console");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(outWriter, 1);
    dup2(errPipe[1], 2);
    close(outReader);
    close(errPipe[0]);
    close(outWriter);
    close(errPipe[1]);
    if (!childSetup()) _exit(126);
    setenv("TZ", "UTC", 1);
    ExecSim(args);
  }
  close(outWriter);
  close(errPipe[1]);
  RunResult result;
  std::thread errReader([&] { result.err = ReadAll(errPipe[0]); });
  result.out = ReadAll(outReader);
  errReader.join();
  close(outReader);
  close(errPipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

RunResult RunShell(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.out.append(chunk, n);
  const int wstatus = pclose(pipe);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

void ExecSim(const std::vector<std::string>& args) {
  std::vector<std::string> all{KAVORDEX_SIM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ViolationLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(kViolationMark, 0) == 0) lines.push_back(line);
  return lines;
}

std::vector<std::string> ViolationKinds(const std::string& err) {
  std::vector<std::string> kinds;
  for (const std::string& line : ViolationLines(err)) {
    const size_t end = line.find(':', kViolationMark.size());
    kinds.push_back(line.substr(kViolationMark.size(), end - kViolationMark.size()));
  }
  return kinds;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Tail(const std::string& text, size_t n) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

}  // namespace kvtest
