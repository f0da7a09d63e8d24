#include "app/run_log.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "base/console.h"
#include "drive/error_exit.h"
#include "drive/platform.h"

namespace {

constexpr const char* kNoteNoLogName = "--log needs the name of the log file after it";
constexpr const char* kRunStartLine = "==== kavordex run of %s";
constexpr const char* kCommandLine = "command line:%s";

const char* MeaningOf(int iStatus) {
  switch (iStatus) {
    case kExitSuccess:
      return "completed";
    case kExitUsage:
      return "command line refused";
    default:
      return "ended";
  }
}

// The run's date as the time lines give it, without their line feed.
void LogRunStart(int argc, char** argv) {
  char szTime[kDateTimeTextLen + 1];
  FormatDateTime(CalendarTime(), szTime);
  szTime[std::strcspn(szTime, "\n")] = '\0';
  LogLine(kRunStartLine, szTime);
  std::string szArgs;
  for (int i = 0; i < argc; ++i) szArgs += std::string(" ") + (i == 0 ? "kavordex" : argv[i]);
  LogLine(kCommandLine, szArgs.c_str());
}

}  // namespace

// Deliberate, docs/deliberate.md: "A log that cannot be opened".
bool StartRunLog(int& argc, char** argv) {
  int iAt = 1;
  while (iAt < argc && std::strcmp(argv[iAt], kLogOption) != 0) ++iAt;
  if (iAt == argc) return true;
  if (iAt + 1 == argc) {
    UsageNote("%s", kNoteNoLogName);
    return false;
  }
  const char* szPath = argv[iAt + 1];
  if (!OpenRunLog(szPath)) {
    UsageNote("%s: %s", szPath, std::strerror(errno));
    return false;
  }
  LogRunStart(argc, argv);
  for (int i = iAt; i + 2 <= argc; ++i) argv[i] = argv[i + 2];
  argc -= 2;
  return true;
}

int RunEnds(int iStatus) {
  SetRunLogEnd(iStatus, MeaningOf(iStatus));
  return iStatus;
}
