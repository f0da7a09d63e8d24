#include "base/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kTmYearBase = 1900;
// Room for the date-and-time format with any int in every field.
constexpr size_t kDateTimeFieldsMax = 96;
// Room for every console text in one piece; a longer one is formatted again.
constexpr size_t kConsoleTextLen = 256;

// Standard output stands at the start of a line (after a line end); the
// screen, where the notes come between, too.
bool fConsoleAtLineStart = true;
bool fScreenAtLineStart = true;

void NoteConsoleEnd(char cLast) {
  fConsoleAtLineStart = cLast == '\n';
  fScreenAtLineStart = fConsoleAtLineStart;
}

}  // namespace

void ConsolePrint(const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  va_list again;
  va_copy(again, args);
  char szText[kConsoleTextLen];
  const int iLen = std::vsnprintf(szText, sizeof szText, szFormat, args);
  va_end(args);
  if (iLen > 0 && static_cast<size_t>(iLen) < sizeof szText) {
    std::fputs(szText, stdout);
    NoteConsoleEnd(szText[iLen - 1]);
  } else if (iLen > 0) {
    std::string sText(static_cast<size_t>(iLen) + 1, '\0');
    std::vsnprintf(&sText[0], sText.size(), szFormat, again);
    std::fputs(sText.c_str(), stdout);
    NoteConsoleEnd(sText[static_cast<size_t>(iLen) - 1]);
  }
  va_end(again);
  std::fflush(stdout);
}

void ConsoleLineStart() {
  if (!fConsoleAtLineStart) ConsolePrint("\n");
}

void NotePrint(const char* szFormat, ...) {
  std::fflush(stdout);
  if (!fScreenAtLineStart) std::fputc('\n', stderr);
  fScreenAtLineStart = true;
  std::fputs("kavordex: ", stderr);
  va_list args;
  va_start(args, szFormat);
  std::vfprintf(stderr, szFormat, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void NoteFileError(const char* szName) { NotePrint("%s: %s", szName, std::strerror(errno)); }

void ShowPercent(uint32_t dwDone, uint32_t dwTotal) {
  constexpr uint32_t kPercent = 100;
  const uint16_t wPercent = static_cast<uint16_t>(dwDone * kPercent / dwTotal);
  ConsolePrint("\b\b\b%02d%%", wPercent);
}

void FormatDateTime(uint32_t t, char* szOut) {
  const std::time_t tt = t;
  std::tm tmLocal{};
  localtime_r(&tt, &tmLocal);
  // An unsigned 32-bit calendar time lies in the years 1970 to 2106 (1969 in
  // a zone west of UTC), so the text always has its 25 characters; the copy
  // only bounds it for the caller's buffer.
  char szText[kDateTimeFieldsMax];
  std::snprintf(szText, sizeof szText, "%s %s %02d %02d:%02d:%02d %4d\n",
                kDayNames[tmLocal.tm_wday], kMonthNames[tmLocal.tm_mon], tmLocal.tm_mday,
                tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec, tmLocal.tm_year + kTmYearBase);
  const size_t nLen = std::min(std::strlen(szText), static_cast<size_t>(kDateTimeTextLen));
  std::memcpy(szOut, szText, nLen);
  szOut[nLen] = '\0';
}
