// The reports, in-process against a virtual PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/reports.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/platform.h"
#include "sim/rehearsal.h"

namespace {

// Checks the date text, the timing report and the reboot notice by calling them directly and
// capturing standard output. The report works on shared globals: it takes tStart and dwRetryCount,
// and sets tEnd and tNow from the virtual PC's clock. Dates are in local time, so TZ is set first.
TEST(ReportsTest, DateAndTimeTextInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct { uint32_t t; const char* text; } const cases[] = {
      {0, "Thu Jan 01 00:00:00 1970\n"},
      {1709211909, "Thu Feb 29 13:05:09 2024\n"},
      {INT32_MAX, "Tue Jan 19 03:14:07 2038\n"},
      // Past 2038 the calendar goes on instead of wrapping to 1901.
      {uint32_t{INT32_MAX} + 1, "Tue Jan 19 03:14:08 2038\n"},
      {UINT32_MAX, "Sun Feb 07 06:28:15 2106\n"},
  };
  for (const auto& c : cases) {
    char sz[kDateTimeTextLen + 1];
    FormatDateTime(c.t, sz);
    EXPECT_EQ(std::string(sz), c.text);
  }
  // Five hours behind UTC with no summer time, so second 0 falls on the evening before.
  setenv("TZ", "EST5", 1);
  tzset();
  char sz[kDateTimeTextLen + 1];
  FormatDateTime(0, sz);
  EXPECT_EQ(std::string(sz), "Wed Dec 31 19:00:00 1969\n");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(ReportsTest, TimingReportAfterAWrite) {
  setenv("TZ", "UTC", 1);
  tzset();
  sim::ModelOptions options;
  options.start = 1704164645;  // 2024-01-02 03:04:05
  sim::Rehearsal r(options);
  // Taken after the virtual PC exists, so that start and end come from the same clock. The delay
  // of 65000 ms then moves 03:04:05 to 03:05:10.
  tStart = CalendarTime();
  r.machine().DelayMs(65000);
  dwRetryCount = 7;
  ::testing::internal::CaptureStdout();
  ShowTimingReport();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ENDDING Date and Time:\t\t\tTue Jan 02 03:05:10 2024\n"
            "DOWNLOAD TIME :\t\t\t\t65 sec"
            "\nRetry Count :\t\t\t\t7 ");
  EXPECT_EQ(tEnd, tStart + 65);
  EXPECT_EQ(tNow, tEnd);
  // The counter is global and would carry its 7 into later tests.
  dwRetryCount = 0;
}

TEST(ReportsTest, RebootNotice) {
  ::testing::internal::CaptureStdout();
  ShowRebootNotice();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n>>> Please REBOOT your PC !\n");
}

}  // namespace
