// The console's lines, the notes on standard error, the progress figure,
// the piped console's whole lines, the run's log and the date-and-time text.

#include "base/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/run_end.h"

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kTmYearBase = 1900;
// Room for the date-and-time format with any int in every field.
constexpr size_t kDateTimeFieldsMax = 96;

std::tm LocalTime(uint32_t t) {
  const std::time_t tt = t;
  std::tm tmLocal{};
  localtime_r(&tt, &tmLocal);
  return tmLocal;
}

// A date-and-time text into the caller's buffer. An unsigned 32-bit
// calendar time lies in the years 1970 to 2106 (1969 in a zone west of
// UTC), so the text always has its iLen characters; the copy only bounds it
// for the buffer.
void CopyDateTimeText(const char* szText, int iLen, char* szOut) {
  const size_t nLen = std::min(std::strlen(szText), static_cast<size_t>(iLen));
  std::memcpy(szOut, szText, nLen);
  szOut[nLen] = '\0';
}

// Standard output stands at the start of a line (after a line end); the
// screen, where the notes come between, too. A piped console writes whole
// lines only, so its screen is always at a line start.
bool fConsoleAtLineStart = true;
bool fScreenAtLineStart = true;

// Standard output is no terminal: the console is written a line at a time,
// each as it stands when complete, and the clock that tells a long
// progress text (null: a terminal, written byte for byte).
uint32_t (*fnPipedClock)() = nullptr;
// A piped progress text that runs this long since it began, or since its
// last line, gets a line of its own as it stands at the next tenth of its
// way.
constexpr uint32_t kPipedProgressLineMs = 5000;
uint32_t dwPipedLineMs = 0;
uint16_t wPipedTenth = 0;

void NoteConsoleEnd(char cLast) {
  fConsoleAtLineStart = cLast == '\n';
  fScreenAtLineStart = fConsoleAtLineStart || fnPipedClock != nullptr;
}

// The run's log: the open file (nullptr: none, or given up), the console
// line being built with its cursor (for the log and a piped console),
// whether a backspace or a carriage return rewrote it, how the run ended.
constexpr size_t kLogLineMax = 1024;  // a longer line is written in pieces
constexpr const char* kLogGivenUpNote = "the log cannot be written (%s): the run goes on without it";
FILE* fpRunLog = nullptr;
bool fRunLogHeld = false;
std::string sRunLogHeld;
char szLogLine[kLogLineMax + 1];
size_t nLogLineLen = 0;
bool fLogLineRewritten = false;
char szLogPending[kLogLineMax + 1];
size_t nLogPendingLen = 0;
size_t nLogCursor = 0;
int iRunLogStatus = 0;
const char* szRunLogMeaning = "ended";

void GiveUpRunLog() {
  const int iErrno = errno;
  std::fclose(fpRunLog);
  fpRunLog = nullptr;
  NotePrint(kLogGivenUpNote, std::strerror(iErrno));
}

void WriteLogLine(const char* szText, size_t nLen) {
  if (fpRunLog == nullptr) return;
  if (fRunLogHeld) {
    sRunLogHeld.append(szText, nLen).append(1, '\n');
    return;
  }
  if (std::fwrite(szText, 1, nLen, fpRunLog) != nLen || std::fputc('\n', fpRunLog) == EOF ||
      std::fflush(fpRunLog) != 0) {
    GiveUpRunLog();
  }
}

// The label of a progress line: its text up to the first '.'
// ("Erasing"); a line without one has none.
size_t LabelLen(const char* szText, size_t nLen) {
  const void* pDot = std::memchr(szText, '.', nLen);
  return pDot == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(pDot) - szText);
}

size_t TrimmedLen(const char* szText, size_t nLen) {
  while (nLen > 0 && szText[nLen - 1] == ' ') --nLen;
  return nLen;
}

// A console line as it stands, on a piped standard output: a line that
// was rewritten without the blanks that only cleared the screen behind it,
// every other byte for byte; szEnd after it.
void WritePipedLine(const char* szText, size_t nLen, bool fRewritten, const char* szEnd) {
  if (fnPipedClock == nullptr) return;
  std::fwrite(szText, 1, fRewritten ? TrimmedLen(szText, nLen) : nLen, stdout);
  std::fputs(szEnd, stdout);
  std::fflush(stdout);
  dwPipedLineMs = fnPipedClock();
  wPipedTenth = 0;
}

// A complete line, written without the blanks that only clear the screen
// behind it to the log, and to a piped console with szEnd after it.
void WriteTrimmedLine(const char* szText, size_t nLen, bool fRewritten, const char* szEnd) {
  WriteLogLine(szText, TrimmedLen(szText, nLen));
  WritePipedLine(szText, nLen, fRewritten, szEnd);
}

// The line that a carriage return started over: written once the line
// after it is complete, unless that line restates its label (a progress
// display redrawn from its start).
void ResolvePendingLine() {
  if (nLogPendingLen == 0) return;
  const size_t nLabel = LabelLen(szLogPending, nLogPendingLen);
  const bool fRedrawn = nLabel > 0 && nLabel <= nLogLineLen &&
                        std::memcmp(szLogPending, szLogLine, nLabel + 1) == 0;
  if (!fRedrawn) WriteTrimmedLine(szLogPending, nLogPendingLen, true, "\n");
  nLogPendingLen = 0;
}

// The console line being built, written as it stands and emptied.
void EndLogLine() {
  ResolvePendingLine();
  WriteTrimmedLine(szLogLine, nLogLineLen, fLogLineRewritten, "\n");
  nLogLineLen = nLogCursor = 0;
  fLogLineRewritten = false;
}

// A carriage return: the line so far waits as the pending line.
void RestartLogLine() {
  if (nLogLineLen == 0) return;
  ResolvePendingLine();
  std::memcpy(szLogPending, szLogLine, nLogLineLen);
  nLogPendingLen = nLogLineLen;
  nLogLineLen = nLogCursor = 0;
  wPipedTenth = 0;
}

// Console text played out as a terminal shows it: a backspace moves the
// cursor back, a character overwrites or extends the line.
void LogConsoleText(const char* szText) {
  for (; *szText != '\0'; ++szText) {
    switch (*szText) {
      case '\n':
        EndLogLine();
        break;
      case '\r':
        RestartLogLine();
        fLogLineRewritten = true;
        break;
      case '\b':
        if (nLogCursor > 0) --nLogCursor;
        fLogLineRewritten = true;
        break;
      default:
        if (nLogCursor == kLogLineMax) EndLogLine();
        szLogLine[nLogCursor++] = *szText;
        if (nLogCursor > nLogLineLen) nLogLineLen = nLogCursor;
        break;
    }
  }
  // A line that a carriage return started over is settled as soon as the
  // new line shows whether it restates its label, so that the notes that
  // come while the new line runs follow it.
  if (nLogPendingLen > 0 && nLogLineLen > LabelLen(szLogPending, nLogPendingLen)) ResolvePendingLine();
}

// A note ends the screen's line where the console stands in the middle of
// one: the log and a piped console keep that line as it stood then, and the
// console goes on on a new line, as on a terminal.
void EndLineForNote() {
  if (fConsoleAtLineStart) return;
  ResolvePendingLine();
  if (nLogLineLen > 0) EndLogLine();
}

// The text of a format with its arguments, in one piece whatever its length.
std::string FormatText(const char* szFormat, va_list args) {
  va_list again;
  va_copy(again, args);
  const int iLen = std::vsnprintf(nullptr, 0, szFormat, again);
  va_end(again);
  if (iLen <= 0) return std::string();
  std::string sText(static_cast<size_t>(iLen) + 1, '\0');
  std::vsnprintf(&sText[0], sText.size(), szFormat, args);
  sText.resize(static_cast<size_t>(iLen));
  return sText;
}

void LogText(const std::string& sText) { WriteLogLine(sText.data(), sText.size()); }

// The console's last line, when no line end followed it, as the process
// ends: a line of the log; on a piped console, as it stands, without a
// line end.
void EndLastLine() {
  ResolvePendingLine();
  if (nLogLineLen == 0) return;
  WriteTrimmedLine(szLogLine, nLogLineLen, fLogLineRewritten, "");
  nLogLineLen = nLogCursor = 0;
}

void CloseRunLog() {
  if (fpRunLog == nullptr) return;
  EndLastLine();
  LogLine("exit status %d (%s)", iRunLogStatus, szRunLogMeaning);
  ReleaseRunLog();
  if (fpRunLog != nullptr) std::fclose(fpRunLog);
  fpRunLog = nullptr;
}

}  // namespace

void OpenStandardDescriptors() {
  constexpr int kStandardDescriptors = 3;  // standard input, output and error
  constexpr const char* kNullDevice = "/dev/null";
  for (int iFd = 0; iFd < kStandardDescriptors; ++iFd) {
    if (fcntl(iFd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is iFd itself: those below it are open.
    if (open(kNullDevice, O_RDWR) < 0) return;
  }
}

void ConsolePrint(const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  const std::string sText = FormatText(szFormat, args);
  va_end(args);
  if (sText.empty()) return;
  if (fpRunLog != nullptr || fnPipedClock != nullptr) LogConsoleText(sText.c_str());
  if (fnPipedClock == nullptr) {
    std::fputs(sText.c_str(), stdout);
    std::fflush(stdout);
  }
  NoteConsoleEnd(sText.back());
}

void PipeConsole(uint32_t (*fnMsCounter)()) {
  fnPipedClock = fnMsCounter;
  dwPipedLineMs = fnMsCounter();
  SetEndStep(kEndConsoleLine, EndLastLine);
}

void ConsoleLineStart() {
  if (!fConsoleAtLineStart) ConsolePrint("\n");
}

void NotePrint(const char* szFormat, ...) {
  std::fflush(stdout);
  EndLineForNote();
  if (!fScreenAtLineStart) std::fputc('\n', stderr);
  fScreenAtLineStart = true;
  va_list args;
  va_start(args, szFormat);
  const std::string sText = "kavordex: " + FormatText(szFormat, args);
  va_end(args);
  if (fpRunLog != nullptr) LogText(sText);
  std::fputs(sText.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void NoteFileError(const char* szName) { NotePrint("%s: %s", szName, std::strerror(errno)); }

void ShowPercent(uint32_t dwDone, uint32_t dwTotal) {
  constexpr uint32_t kPercent = 100;
  constexpr uint16_t kPercentPerTenth = 10;
  const uint16_t wPercent = static_cast<uint16_t>(dwDone * kPercent / dwTotal);
  ConsolePrint("\b\b\b%02d%%", wPercent);
  const uint16_t wTenth = static_cast<uint16_t>(wPercent / kPercentPerTenth);
  if (fnPipedClock == nullptr || wTenth <= wPipedTenth) return;
  if (fnPipedClock() - dwPipedLineMs >= kPipedProgressLineMs) WritePipedLine(szLogLine, nLogLineLen, true, "\n");
  wPipedTenth = wTenth;
}

void FormatIsoDateTime(uint32_t t, char* szOut) {
  constexpr long kSecondsPerMinute = 60;
  constexpr long kMinutesPerHour = 60;
  const std::tm tmLocal = LocalTime(t);
  const long lOffsetMinutes = tmLocal.tm_gmtoff / kSecondsPerMinute;
  const long lAbsMinutes = lOffsetMinutes < 0 ? -lOffsetMinutes : lOffsetMinutes;
  char szText[kDateTimeFieldsMax];
  std::snprintf(szText, sizeof szText, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tmLocal.tm_year + kTmYearBase,
                tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec,
                lOffsetMinutes < 0 ? '-' : '+', lAbsMinutes / kMinutesPerHour, lAbsMinutes % kMinutesPerHour);
  CopyDateTimeText(szText, kIsoDateTimeLen, szOut);
}

void FormatDateTime(uint32_t t, char* szOut) {
  const std::tm tmLocal = LocalTime(t);
  char szText[kDateTimeFieldsMax];
  std::snprintf(szText, sizeof szText, "%s %s %02d %02d:%02d:%02d %4d\n",
                kDayNames[tmLocal.tm_wday], kMonthNames[tmLocal.tm_mon], tmLocal.tm_mday,
                tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec, tmLocal.tm_year + kTmYearBase);
  CopyDateTimeText(szText, kDateTimeTextLen, szOut);
}

bool OpenRunLog(int iFd) {
  fpRunLog = fdopen(iFd, "a");
  if (fpRunLog == nullptr) return false;
  fRunLogHeld = true;
  SetEndStep(kEndRunLog, CloseRunLog);
  return true;
}

void ReleaseRunLog() {
  if (fpRunLog == nullptr || !fRunLogHeld) return;
  fRunLogHeld = false;
  if (std::fwrite(sRunLogHeld.data(), 1, sRunLogHeld.size(), fpRunLog) != sRunLogHeld.size() ||
      std::fflush(fpRunLog) != 0) {
    GiveUpRunLog();
  }
  sRunLogHeld.clear();
}

void DropRunLog() {
  if (fpRunLog == nullptr) return;
  std::fclose(fpRunLog);
  fpRunLog = nullptr;
  fRunLogHeld = false;
  sRunLogHeld.clear();
}

void LogLine(const char* szFormat, ...) {
  if (fpRunLog == nullptr) return;
  va_list args;
  va_start(args, szFormat);
  const std::string sText = FormatText(szFormat, args);
  va_end(args);
  LogText(sText);
}

void SetRunLogEnd(int iStatus, const char* szMeaning) {
  iRunLogStatus = iStatus;
  szRunLogMeaning = szMeaning;
}
