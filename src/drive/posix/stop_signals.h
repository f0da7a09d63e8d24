// The stop signals on a POSIX system, shared by both platform backends.
#pragma once

// Called by each backend's PlatformStart: stop signals are recorded from now
// on, and SIGPIPE and SIGXFSZ are ignored, so that a closed console or a
// full file ends a write call with an error instead of the process.
// szProgram begins the note of a held signal ("kavordex", "kavordex-sim").
void InstallStopSignals(const char* szProgram);
