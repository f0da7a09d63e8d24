// The title line, the reboot notice and the timing report after a W /T.

#include "app/reports.h"

#include "base/console.h"
#include "base/run_state.h"
#include "drive/platform.h"

namespace {

// The authoring credit of the title line.
constexpr const char* kAuthorCredit = "by the KAVORDEX developers";
constexpr const char* kVersionText = "Ver 1.80.1";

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
