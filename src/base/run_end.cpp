// The run's end: each step's job, taken off and done in the steps' order,
// then the process ended.

#include "base/run_end.h"

#include <cstdlib>

namespace {

void (*fnEndJobs[kEndStepCount])() = {};

[[noreturn]] void ExitProcess(int iStatus) { std::exit(iStatus); }

void (*fnProcessEnd)(int) = ExitProcess;

}  // namespace

void SetEndStep(EndStep step, void (*fnJob)()) { fnEndJobs[step] = fnJob; }

void EndRun(int iStatus) {
  // A job that ends the run again (an error inside it) finds itself taken
  // off, and the steps after it are done once.
  for (void (*&fnJob)() : fnEndJobs) {
    void (*const fnNow)() = fnJob;
    fnJob = nullptr;
    if (fnNow != nullptr) fnNow();
  }
  fnProcessEnd(iStatus);
  // An end function that returned: the process ends all the same.
  std::abort();
}

void SetProcessEnd(void (*fnEnd)(int iStatus)) { fnProcessEnd = fnEnd; }
