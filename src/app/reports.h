// The title line, the reboot notice and the timing report.
#pragma once

void ShowTitle();
void ShowRebootNotice();
// "ENDDING Date and Time:", "DOWNLOAD TIME :" and "Retry Count :" after a W /T.
void ShowTimingReport();
