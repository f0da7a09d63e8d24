// The stop signals: recorded as they come, held through a write, and named.

#include "drive/posix/stop_signals.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "drive/platform.h"

namespace {

struct STOP_SIGNAL {
  int iSignal;
  const char* szName;
};

// Every signal whose default action ends or stops the process and that can
// be caught: SIGKILL and SIGSTOP cannot. Left at their default: SIGSEGV,
// SIGBUS, SIGILL and SIGFPE, which a fault of the program raises at the
// instruction that caused it (returning from a handler would run it again).
constexpr STOP_SIGNAL kStopSignals[] = {
    {SIGINT, "SIGINT"},     {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},   {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGIO, "SIGIO"},     {SIGSYS, "SIGSYS"},
    {SIGTRAP, "SIGTRAP"},   {SIGABRT, "SIGABRT"},     {SIGTSTP, "SIGTSTP"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};
// A failed write call is reported by the call itself. A background run's
// console output goes on rather than stopping the process (SIGTTOU), and it
// reads no console (SIGTTIN).
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN};
constexpr const char* kUnknownSignalName = "a signal";

// The real-time signals, named as "SIGRTMIN+n", the names made once at
// start (the handler's note may only read them).
constexpr int kMaxRealTimeSignals = 64;
// Room for the name with any int after the "+", which the compiler can check.
constexpr size_t kRealTimeNameLen = sizeof "SIGRTMIN+-2147483648";
char szRealTimeNames[kMaxRealTimeSignals][kRealTimeNameLen];
int iRealTimeCount = 0;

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

void NameRealTimeSignals() {
  iRealTimeCount = SIGRTMAX - SIGRTMIN + 1;
  if (iRealTimeCount > kMaxRealTimeSignals) iRealTimeCount = kMaxRealTimeSignals;
  for (int i = 0; i < iRealTimeCount; ++i) {
    std::snprintf(szRealTimeNames[i], kRealTimeNameLen, i == 0 ? "SIGRTMIN" : "SIGRTMIN+%d", i);
  }
}

// The signal set that the handler blocks while it runs, and the handler
// installed, for every stop signal.
template <typename ForEach>
void ForEachStopSignal(ForEach fn) {
  for (const STOP_SIGNAL& stop : kStopSignals) fn(stop.iSignal);
  for (int i = 0; i < iRealTimeCount; ++i) fn(SIGRTMIN + i);
}

// The CPU time the write may take: the soft limit, whose end sends SIGXCPU,
// raised to the hard one, whose end no handler can hold.
void RaiseCpuTimeLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace

// Deliberate, docs/deliberate.md: "Stop signals".
void InstallStopSignals(const char* szProgram) {
  szNoteProgram = szProgram;
  NameRealTimeSignals();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  ForEachStopSignal([&action](int iSignal) { sigaddset(&action.sa_mask, iSignal); });
  // Restarted calls: a signal must not fail a file read or a console write.
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStopSignal;
  ForEachStopSignal([&action](int iSignal) { sigaction(iSignal, &action, nullptr); });
  action.sa_handler = SIG_IGN;
  for (int iSignal : kIgnoredSignals) sigaction(iSignal, &action, nullptr);
}

void HoldStopSignals() {
  fHeld = 1;
  RaiseCpuTimeLimit();
}

void ReleaseStopSignals() { fHeld = 0; }

int StopSignalToActOn() { return fHeld ? 0 : iArrived; }

const char* StopSignalName(int iSignal) {
  for (const STOP_SIGNAL& stop : kStopSignals) {
    if (stop.iSignal == iSignal) return stop.szName;
  }
  const int iRealTime = iSignal - SIGRTMIN;
  if (iRealTime >= 0 && iRealTime < iRealTimeCount) return szRealTimeNames[iRealTime];
  return kUnknownSignalName;
}
