// The run's log (--log FILE): opened with the date and the command line,
// kept apart from the run's own files, closed with the exit status.

#include "app/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "image/backup_list.h"
#include "image/durable_file.h"

namespace {

constexpr const char* kNoteNoLogName = "--log needs the name of the log file after it";
constexpr const char* kRunStartLine = "==== kavordex run of %s";
constexpr const char* kCommandLine = "command line:%s";
constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CREAT;
constexpr const char* kNoteLogPipeUnread = "%s: a named pipe that nothing reads: the log is written into a file";
constexpr const char* kNoteLogIsBackup = "--log %s: the log would be written into a backup that %s lists";
constexpr const char* kNoteLogIsRunFile = "--log %s: the log would be written into %s of this run (%s)";
constexpr const char* kInputRole = "an input file";
constexpr const char* kDumpRole = "a dump";
constexpr const char* kListRole = "the list of backups";

const char* szLogPath = nullptr;

// True, with the note, when szName names the log: szRole of the run.
bool NamesTheLog(const char* szName, const char* szRole) {
  if (!SameFile(FileIdOf(szName), RunLogId)) return false;
  UsageNote(kNoteLogIsRunFile, szLogPath, szRole, szName);
  return true;
}

// True when a file of the run that the command line names is the log: an
// input of W, SW or V, a dump of R, the list a backup of W or SW goes into
// (the current folder's).
bool LogIsARunFile() {
  const bool fReads = bOperation == kOpWrite || bOperation == kOpIceWrite || bOperation == kOpVerify;
  const bool fDumps = bOperation == kOpRead && !(fCheck && fCheckOnly);
  for (uint8_t i = 0; i < bFileCount && (fReads || fDumps); ++i) {
    if (NamesTheLog(lpFileName[i], fReads ? kInputRole : kDumpRole)) return true;
  }
  const bool fBacksUp = bOperation == kOpWrite || bOperation == kOpIceWrite;
  return fBacksUp && NamesTheLog(kBackupListName, kListRole);
}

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
  for (int i = 0; i < argc; ++i) szArgs += std::string(" ") + (i == 0 ? kProgramName : argv[i]);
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
  FileKind kind = FileKind::kOther;
  const int iFd = OpenWithoutWaiting(szPath, kLogOpenFlags, kind);
  if (iFd < 0 && errno == ENXIO) {
    UsageNote(kNoteLogPipeUnread, szPath);
    return false;
  }
  BACKUP_ENTRY entry{};
  if (iFd >= 0 && FindBackupEntry(szPath, entry)) {
    close(iFd);
    UsageNote(kNoteLogIsBackup, szPath, kBackupListName);
    return false;
  }
  if (iFd < 0 || !OpenRunLog(iFd)) {
    UsageNote("%s: %s", szPath, std::strerror(errno));
    if (iFd >= 0) close(iFd);
    return false;
  }
  RunLogId = OpenFileId(iFd);
  szLogPath = szPath;
  LogRunStart(argc, argv);
  for (int i = iAt; i + 2 <= argc; ++i) argv[i] = argv[i + 2];
  argc -= 2;
  return true;
}

// Deliberate, docs/deliberate.md: "A log that cannot be opened".
bool KeepRunLogApart() {
  if (!RunLogId.fExists) return true;
  if (LogIsARunFile()) {
    DropRunLog();
    return false;
  }
  ReleaseRunLog();
  return true;
}

void RunEnds(int iStatus) {
  SetRunLogEnd(iStatus, MeaningOf(iStatus));
  EndRun(iStatus);
}
