// The run's end: its steps are taken in their fixed order, whatever order
// the code registered them in, each job once, and the process end comes
// last with the run's status; a run that ends through the error exit takes
// the same way out.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>

#include "base/run_end.h"
#include "drive/error_exit.h"

namespace {

std::string taken;
std::jmp_buf processEnd;
int endStatus = -1;

[[noreturn]] void ReturnToTest(int iStatus) {
  endStatus = iStatus;
  taken += "[end]";
  std::longjmp(processEnd, 1);
}

void Drive() { taken += "drive "; }
void RunFiles() { taken += "files "; }
void Dumps() { taken += "dumps "; }
void BackupRoom() { taken += "room "; }
void Notes() { taken += "notes "; }
void ConsoleLine() { taken += "line "; }
void RunLog() { taken += "log "; }
// A job that fails in its turn and ends the run again.
void FailingNotes() {
  taken += "failing ";
  EndRun(9);
}

class RunEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing that an earlier test of this program registered.
    for (int step = 0; step < kEndStepCount; ++step) SetEndStep(static_cast<EndStep>(step), nullptr);
    taken.clear();
    endStatus = -1;
    SetProcessEnd(ReturnToTest);
  }
  // The death tests of this program end their children as the program does.
  void TearDown() override {
    SetProcessEnd([](int iStatus) { std::exit(iStatus); });
  }
};

TEST_F(RunEnd, TakesTheStepsInTheirOrderEachOnceThenEndsTheProcess) {
  // Registered the other way round, one of them twice, one replaced, one
  // set and taken off again.
  SetEndStep(kEndRunLog, RunLog);
  SetEndStep(kEndConsoleLine, ConsoleLine);
  SetEndStep(kEndNotes, Notes);
  SetEndStep(kEndBackupRoom, Drive);
  SetEndStep(kEndBackupRoom, BackupRoom);
  SetEndStep(kEndUnfinishedDumps, Dumps);
  SetEndStep(kEndRunFiles, RunFiles);
  SetEndStep(kEndRunFiles, RunFiles);
  SetEndStep(kEndDrive, Drive);
  SetEndStep(kEndNotes, Notes);
  SetEndStep(kEndUnfinishedDumps, nullptr);
  if (setjmp(processEnd) == 0) EndRun(3);
  EXPECT_EQ(taken, "drive files room notes line log [end]");
  EXPECT_EQ(endStatus, 3);

  // Every job was taken off as it ran: a second end has nothing to do.
  taken.clear();
  if (setjmp(processEnd) == 0) EndRun(0);
  EXPECT_EQ(taken, "[end]");
  EXPECT_EQ(endStatus, 0);
}

// A job that ends the run again does not run twice, nor do those before it;
// those after it are still taken, once.
TEST_F(RunEnd, AJobThatEndsTheRunAgainLeavesTheRestToThatEnd) {
  SetEndStep(kEndDrive, Drive);
  SetEndStep(kEndNotes, FailingNotes);
  SetEndStep(kEndRunLog, RunLog);
  if (setjmp(processEnd) == 0) EndRun(5);
  EXPECT_EQ(taken, "drive failing log [end]");
  EXPECT_EQ(endStatus, 9);
}

TEST_F(RunEnd, TheErrorExitEndsThroughIt) {
  testing::internal::CaptureStdout();
  SetEndStep(kEndRunLog, RunLog);
  SetEndStep(kEndDrive, Drive);
  if (setjmp(processEnd) == 0) ErrorExit(kErrReadFlash);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERR:fail to read flash!\n");
  EXPECT_EQ(taken, "drive log [end]");
  EXPECT_EQ(endStatus, 255 - kErrReadFlash);
}

}  // namespace
