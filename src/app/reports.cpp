#include "app/reports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/console.h"
#include "base/run_state.h"
#include "drive/platform.h"

namespace {

// The authoring credit of the title line.
constexpr const char* kAuthorCredit = "by the KAVORDEX developers";
constexpr const char* kVersionText = "Ver 1.80.1";

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kTmYearBase = 1900;
// Room for the date-and-time format with any int in every field.
constexpr size_t kDateTimeFieldsMax = 96;

}  // namespace

void ShowTitle() { ConsolePrint("KAVORDEX %s (%s)\n", kAuthorCredit, kVersionText); }

void ShowRebootNotice() { ConsolePrint("\n>>> Please REBOOT your PC !\n"); }

void ShowTimingReport() {
  tNow = tEnd = CalendarTime();
  char szTime[kDateTimeTextLen + 1];
  FormatDateTime(tNow, szTime);
  ConsolePrint("ENDDING Date and Time:\t\t\t%s", szTime);
  // Unsigned subtraction: a clock that jumped cannot overflow the difference.
  const int32_t lElapsed = static_cast<int32_t>(tEnd - tStart);
  ConsolePrint("DOWNLOAD TIME :\t\t\t\t%ld sec", static_cast<long>(lElapsed));
  ConsolePrint("\nRetry Count :\t\t\t\t%ld ", static_cast<long>(dwRetryCount));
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
