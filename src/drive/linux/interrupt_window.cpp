// The interrupt window on Linux: real-time priority, locked memory, a CPU of
// its own and no deep idle, taken by the outermost entry and given back by
// its leave, with a note of each that the system refuses.

#include "drive/linux/interrupt_window.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/console.h"

namespace {

// The latency that /dev/cpu_dma_latency is held at: no deep idle state.
constexpr int32_t kNoIdleLatencyUs = 0;
// sched_rt_runtime_us when the throttling is off.
constexpr long kRtUnthrottled = -1;
constexpr long kUsPerMs = 1000;

struct WINDOW_STATE {
  int iDepth;          // open windows: the session and a write's inside it
  bool fPriority;      // the real-time priority was granted
  bool fLocked;        // the memory lock was granted
  bool fPinned;        // the process was moved to one CPU
  int iLatencyFd;      // /dev/cpu_dma_latency held open, or -1
  int iSavedPolicy;
  sched_param savedParam;
  cpu_set_t savedCpus;
};

WINDOW_STATE window{};

// Each kind of refusal is noted once per run.
struct NOTED {
  bool fPriority, fLock, fPin, fLatency, fThrottling;
};
NOTED noted{};

// Says once per run what the kernel refused, and that it is not fatal.
void NoteRefusal(bool* pfNoted, const char* szWhat, int iErrno) {
  if (*pfNoted) return;
  *pfNoted = true;
  NotePrint("note: %s refused (%s); the run goes on without it and may be paused by other work on "
            "this PC",
            szWhat, std::strerror(iErrno));
}

std::string FileText(const char* szPath) {
  std::ifstream in(szPath);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ParseCpuNumber(const std::string& szText, int* piCpu) {
  if (szText.empty() || szText.find_first_not_of("0123456789") != std::string::npos) return false;
  *piCpu = std::atoi(szText.c_str());
  return true;
}

void TakePriority() {
  window.iSavedPolicy = sched_getscheduler(0);
  if (window.iSavedPolicy >= 0 && sched_getparam(0, &window.savedParam) == 0) {
    sched_param highest{};
    highest.sched_priority = sched_get_priority_max(SCHED_FIFO);
    window.fPriority = sched_setscheduler(0, SCHED_FIFO, &highest) == 0;
  }
  if (!window.fPriority) NoteRefusal(&noted.fPriority, "real-time priority (SCHED_FIFO)", errno);
}

void NoteThrottling() {
  if (!window.fPriority || noted.fThrottling) return;
  const std::string szNote = RtThrottlingNote(FileText(kRtRuntimeFile), FileText(kRtPeriodFile));
  if (szNote.empty()) return;
  noted.fThrottling = true;
  NotePrint("note: %s", szNote.c_str());
}

bool PinTo(int iCpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(iCpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

void TakeCpu() {
  if (sched_getaffinity(0, sizeof window.savedCpus, &window.savedCpus) != 0) {
    NoteRefusal(&noted.fPin, "running on one CPU (sched_getaffinity)", errno);
    return;
  }
  const std::vector<int> online = ParseCpuList(FileText(kOnlineCpusFile));
  int iCpu = ChooseSessionCpu(ParseCpuList(FileText(kIsolatedCpusFile)), online, window.savedCpus);
  window.fPinned = iCpu >= 0 && PinTo(iCpu);
  // An isolated CPU outside the inherited affinity that the kernel would
  // not give: the last online CPU of that affinity, as without isolation.
  if (!window.fPinned && iCpu >= 0) {
    iCpu = ChooseSessionCpu({}, online, window.savedCpus);
    window.fPinned = iCpu >= 0 && PinTo(iCpu);
  }
  if (!window.fPinned && iCpu >= 0) NoteRefusal(&noted.fPin, "running on one CPU (sched_setaffinity)", errno);
}

// Held while the file stays open; a system without the file has no such
// request to make.
void HoldNoIdleLatency() {
  window.iLatencyFd = open(kDmaLatencyFile, O_WRONLY | O_CLOEXEC);
  if (window.iLatencyFd < 0) {
    if (errno != ENOENT) NoteRefusal(&noted.fLatency, "holding /dev/cpu_dma_latency at 0", errno);
    return;
  }
  const int32_t iLatency = kNoIdleLatencyUs;
  if (write(window.iLatencyFd, &iLatency, sizeof iLatency) == static_cast<ssize_t>(sizeof iLatency)) return;
  NoteRefusal(&noted.fLatency, "holding /dev/cpu_dma_latency at 0", errno);
  close(window.iLatencyFd);
  window.iLatencyFd = -1;
}

}  // namespace

std::vector<int> ParseCpuList(const std::string& szList) {
  std::string szText = szList;
  while (!szText.empty() && (szText.back() == '\n' || szText.back() == ' ')) szText.pop_back();
  std::vector<int> cpus;
  size_t uStart = 0;
  while (uStart < szText.size()) {
    size_t uEnd = szText.find(',', uStart);
    if (uEnd == std::string::npos) uEnd = szText.size();
    const std::string szRange = szText.substr(uStart, uEnd - uStart);
    const size_t uDash = szRange.find('-');
    int iFirst = 0;
    int iLast = 0;
    if (!ParseCpuNumber(szRange.substr(0, uDash), &iFirst)) return {};
    iLast = iFirst;
    if (uDash != std::string::npos && (!ParseCpuNumber(szRange.substr(uDash + 1), &iLast) || iLast < iFirst)) {
      return {};
    }
    for (int iCpu = iFirst; iCpu <= iLast; ++iCpu) cpus.push_back(iCpu);
    uStart = uEnd + 1;
  }
  return cpus;
}

int ChooseSessionCpu(const std::vector<int>& isolated, const std::vector<int>& online,
                     const cpu_set_t& allowed) {
  const auto inSet = [](int iCpu) { return iCpu >= 0 && iCpu < CPU_SETSIZE; };
  for (int iCpu : isolated) {
    if (inSet(iCpu) && std::find(online.begin(), online.end(), iCpu) != online.end()) return iCpu;
  }
  for (auto it = online.rbegin(); it != online.rend(); ++it) {
    if (inSet(*it) && CPU_ISSET(*it, &allowed)) return *it;
  }
  return -1;
}

std::string RtThrottlingNote(const std::string& szRuntime, const std::string& szPeriod) {
  char* pEnd = nullptr;
  const long lRuntime = std::strtol(szRuntime.c_str(), &pEnd, 10);
  if (pEnd == szRuntime.c_str() || lRuntime == kRtUnthrottled) return "";
  const long lPeriod = std::strtol(szPeriod.c_str(), &pEnd, 10);
  if (pEnd == szPeriod.c_str() || lPeriod <= lRuntime) return "";
  char szNote[320];
  std::snprintf(szNote, sizeof szNote,
                "the kernel's real-time throttling (kernel.sched_rt_runtime_us %ld of each %ld us) "
                "can stop the program for %ld ms of every %ld ms; as root, "
                "\"sysctl kernel.sched_rt_runtime_us=-1\" lifts it until the next boot",
                lRuntime, lPeriod, (lPeriod - lRuntime) / kUsPerMs, lPeriod / kUsPerMs);
  return szNote;
}

// Deliberate, docs/deliberate.md: "Interrupts on after an error".
void EnterInterruptWindow() {
  if (window.iDepth++ > 0) return;
  window.iLatencyFd = -1;
  // On its CPU before the priority is raised, and back to the CPUs it had
  // only once it is given back: the process never holds another CPU at the
  // highest real-time priority.
  TakeCpu();
  TakePriority();
  NoteThrottling();
  window.fLocked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
  if (!window.fLocked) NoteRefusal(&noted.fLock, "locking the memory (mlockall)", errno);
  HoldNoIdleLatency();
}

void LeaveInterruptWindow() {
  if (window.iDepth == 0 || --window.iDepth > 0) return;
  if (window.iLatencyFd >= 0) close(window.iLatencyFd);
  if (window.fLocked) munlockall();
  if (window.fPriority) sched_setscheduler(0, window.iSavedPolicy, &window.savedParam);
  if (window.fPinned) sched_setaffinity(0, sizeof window.savedCpus, &window.savedCpus);
  window = WINDOW_STATE{};
}
