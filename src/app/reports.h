// The title line, the reboot notice and the timing report.
#pragma once

#include <cstdint>

constexpr int kDateTimeTextLen = 25;  // with its line feed

void ShowTitle();
void ShowRebootNotice();
// "ENDDING Date and Time:", "DOWNLOAD TIME :" and "Retry Count :" after a W /T.
void ShowTimingReport();
// "%s %s %02d %02d:%02d:%02d %4d\n" of t in local time; szOut holds 26 bytes.
void FormatDateTime(uint32_t t, char* szOut);
