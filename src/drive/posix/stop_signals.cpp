#include "drive/posix/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "drive/platform.h"

namespace {

struct STOP_SIGNAL {
  int iSignal;
  const char* szName;
};

// The signals that would end the process where they arrive. SIGKILL and
// SIGSTOP cannot be caught.
constexpr STOP_SIGNAL kStopSignals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
    {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"},
};
// A failed write call is reported by the call itself.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr const char* kUnknownSignalName = "a signal";

constexpr const char* kHeldNote = " received: the write is finished first, then the run ends\n";

volatile sig_atomic_t iArrived = 0;  // the first stop signal, or 0
volatile sig_atomic_t fHeld = 0;
volatile sig_atomic_t fNoted = 0;    // the held note was written
const char* szNoteProgram = "";

// Async-signal-safe: write(2) only.
void WriteText(const char* szText) {
  size_t nLeft = std::strlen(szText);
  while (nLeft > 0) {
    const ssize_t n = write(STDERR_FILENO, szText, nLeft);
    if (n <= 0) return;
    szText += n;
    nLeft -= static_cast<size_t>(n);
  }
}

void OnStopSignal(int iSignal) {
  if (iArrived == 0) iArrived = iSignal;
  if (!fHeld || fNoted) return;
  fNoted = 1;
  WriteText("\n");
  WriteText(szNoteProgram);
  WriteText(": ");
  WriteText(StopSignalName(iSignal));
  WriteText(kHeldNote);
}

}  // namespace

// Deliberate, docs/deliberate.md: "Stop signals".
void InstallStopSignals(const char* szProgram) {
  szNoteProgram = szProgram;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const STOP_SIGNAL& stop : kStopSignals) sigaddset(&action.sa_mask, stop.iSignal);
  // Restarted calls: a signal must not fail a file read or a console write.
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStopSignal;
  for (const STOP_SIGNAL& stop : kStopSignals) sigaction(stop.iSignal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (int iSignal : kIgnoredSignals) sigaction(iSignal, &action, nullptr);
}

void HoldStopSignals() { fHeld = 1; }

void ReleaseStopSignals() { fHeld = 0; }

int StopSignalToActOn() { return fHeld ? 0 : iArrived; }

const char* StopSignalName(int iSignal) {
  for (const STOP_SIGNAL& stop : kStopSignals) {
    if (stop.iSignal == iSignal) return stop.szName;
  }
  return kUnknownSignalName;
}
