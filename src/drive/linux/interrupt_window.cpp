#include "drive/linux/interrupt_window.h"

#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct WINDOW_STATE {
  bool fOpen;          // between EnterInterruptWindow and LeaveInterruptWindow
  bool fPriority;      // the real-time priority was granted
  bool fLocked;        // the memory lock was granted
  int iSavedPolicy;
  sched_param savedParam;
};

WINDOW_STATE window{};
bool fPriorityRefusalNoted = false;
bool fLockRefusalNoted = false;

// Says once per run what the kernel refused, and that it is not fatal.
void NoteRefusal(bool* pfNoted, const char* szWhat, int iErrno) {
  if (*pfNoted) return;
  *pfNoted = true;
  std::fprintf(stderr,
               "kavordex: note: %s refused (%s); the write goes on without "
               "it and may be slowed by other work on this PC\n",
               szWhat, std::strerror(iErrno));
}

}  // namespace

// Deliberate, docs/deliberate.md: "Interrupts on after an error".
void EnterInterruptWindow() {
  if (window.fOpen) return;
  window = WINDOW_STATE{};
  window.fOpen = true;
  window.iSavedPolicy = sched_getscheduler(0);
  if (window.iSavedPolicy >= 0 && sched_getparam(0, &window.savedParam) == 0) {
    sched_param highest{};
    highest.sched_priority = sched_get_priority_max(SCHED_FIFO);
    window.fPriority = sched_setscheduler(0, SCHED_FIFO, &highest) == 0;
  }
  if (!window.fPriority) NoteRefusal(&fPriorityRefusalNoted, "real-time priority (SCHED_FIFO)", errno);
  window.fLocked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
  if (!window.fLocked) NoteRefusal(&fLockRefusalNoted, "locking the memory (mlockall)", errno);
}

void LeaveInterruptWindow() {
  if (!window.fOpen) return;
  if (window.fLocked) munlockall();
  if (window.fPriority) {
    sched_setscheduler(0, window.iSavedPolicy, &window.savedParam);
  }
  window = WINDOW_STATE{};
}
