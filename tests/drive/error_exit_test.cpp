// The error exit and the stop-signal check, in-process against a virtual PC.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "drive/drive_session.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "drive/posix/stop_signals.h"
#include "sim/rehearsal.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

// What the exit must leave behind, checked from an exit handler: no open
// handle, no image buffer, the closed descriptor gone, interrupts enabled.
int iInputFd = -1;
void ReportReleased() {
  const bool fReleased = fpIn == nullptr && fpOut == nullptr && lpImage[0] == nullptr &&
                         lpImage[1] == nullptr && lpImage[2] == nullptr &&
                         lpImage[3] == nullptr && fcntl(iInputFd, F_GETFD) == -1 &&
                         sim::CurrentMachine().InterruptsEnabled() && fInterruptsOff == 0;
  std::fputs(fReleased ? "[released]" : "[left over]", stderr);
}

// In the child of a death test: a virtual PC tracing to tracePath, the primary
// master selected, standard output joined to standard error for the matcher.
sim::Rehearsal* StartChild(const std::string& tracePath) {
  dup2(2, 1);
  sim::ModelOptions options;
  options.traceFile = tracePath;
  wIdeBase = 0x1F0;
  wIdeControl = 0x3F6;
  bDriveSel = 0xA0;
  // Held to the end of the child, which exits through the code under test
  // (volatile: the store stays, so the leak checker sees it held).
  static sim::Rehearsal* volatile lpRehearsal = nullptr;
  lpRehearsal = new sim::Rehearsal(options);
  return lpRehearsal;
}

// The trace file as "W 01F2 08" and "R 01F7" lines: no times, no read values.
std::vector<std::string> TraceSteps(const std::string& path) {
  return kvtest::PortSteps(kvtest::ReadTrace(path));
}

TEST(ErrorExitDeathTest, MessageStatusAndLeaveFlashModeForEveryCode) {
  for (int16_t wCode = 0; wCode < kErrorCount; ++wCode) {
    SCOPED_TRACE("code " + std::to_string(wCode));
    kvtest::TempDir dir;
    const std::string trace = dir.File("trace");
    const std::string expected = std::string("^\nERR:") + lpErrMsg[wCode] + "\n$";
    EXPECT_EXIT(
        {
          StartChild(trace);
          ErrorExit(wCode);
        },
        ::testing::ExitedWithCode(255 - wCode), expected);
    // The port was never opened: nothing is sent to it.
    EXPECT_EQ(TraceSteps(trace), std::vector<std::string>{});
  }
}

TEST(ErrorExitDeathTest, ClosesFilesReleasesBuffersAndEnablesInterrupts) {
  kvtest::TempDir dir;
  const std::string input = dir.File("in.bin");
  kvtest::WriteBytes(input, {1, 2, 3});
  EXPECT_EXIT(
      {
        StartChild(dir.File("trace"));
        InitFileState();
        BeginDriveSession();
        fpIn = std::fopen(input.c_str(), "rb");
        iInputFd = fileno(fpIn);
        fpOut = std::fopen(dir.File("out.bin").c_str(), "wb");
        lpImage[0] = static_cast<uint8_t*>(std::malloc(0x8000));
        lpImage[2] = static_cast<uint8_t*>(std::malloc(0x8000));
        DisableInterrupts();
        fInterruptsOff = 1;
        std::atexit(ReportReleased);
        ErrorExit(kErrReadInput);
      },
      ::testing::ExitedWithCode(250), "fail to read input file!\n\\[released\\]$");
}

// A stop signal outside a write ends the run at the next check with its own
// message and status, after the same cleanup as an error; one that arrives
// before the write's window keeps the write from starting; one that arrives
// in the window waits for its end.
TEST(StopSignalDeathTest, EndsTheRunAtTheNextCheckOutsideTheWindowOnly) {
  kvtest::TempDir dir;
  const std::string trace = dir.File("trace");
  EXPECT_EXIT(
      {
        StartChild(trace);
        InstallStopSignals("test");
        raise(SIGTERM);
        HoldStopSignalsForWrite();
        std::fputs("[window opened]", stderr);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^\nERR:stopped by SIGTERM!\n$");
  // The port was never opened: nothing is sent to it.
  EXPECT_EQ(TraceSteps(trace), std::vector<std::string>{});
  EXPECT_EXIT(
      {
        StartChild(trace);
        InstallStopSignals("test");
        HoldStopSignalsForWrite();
        raise(SIGHUP);
        raise(SIGINT);
        EndOnStopSignal();
        std::fputs("[held]", stderr);
        ReleaseStopSignals();
        EndOnStopSignal();
      },
      ::testing::ExitedWithCode(128 + SIGHUP),
      "^\ntest: SIGHUP received: the write is finished first, then the run ends\n"
      "\\[held\\]\nStopped by SIGHUP after the write finished.\n$");
}

// The write's window raises a soft CPU-time limit to the hard one, so that
// the limit cannot end a write half done with SIGXCPU (the hard limit ends
// the process with SIGKILL, which nothing can hold).
void HoldWithALowCpuTimeLimit() {
  rlimit limit{};
  limit.rlim_cur = 1000;
  limit.rlim_max = 2000;
  if (setrlimit(RLIMIT_CPU, &limit) != 0) std::_Exit(2);
  InstallStopSignals("test");
  HoldStopSignals();
  getrlimit(RLIMIT_CPU, &limit);
  std::_Exit(limit.rlim_cur == 2000 && limit.rlim_max == 2000 ? 0 : 1);
}

TEST(StopSignalDeathTest, TheWindowRaisesTheSoftCpuTimeLimitToTheHardOne) {
  EXPECT_EXIT(HoldWithALowCpuTimeLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
