// The stop signals on a POSIX system, shared by both platform backends.
#pragma once

// Called by each backend's PlatformStart: stop signals (every signal that
// would end or stop the process and can be caught, the real-time ones
// included) are recorded from now on; SIGPIPE and SIGXFSZ are ignored, so
// that a closed console or a full file ends a write call with an error
// instead of the process, and SIGTTOU and SIGTTIN, so that a run in the
// background is not stopped at its console. HoldStopSignals also raises a
// soft CPU-time limit to the hard one.
// szProgram begins the note of a held signal ("kavordex", "kavordex-sim").
void InstallStopSignals(const char* szProgram);
