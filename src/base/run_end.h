// The run's end: what a run has to undo, each job registered by the code
// that took it on, and done in one fixed order by every way out (the
// operation's end, the error exit, a stop signal, a platform that cannot be
// set up), before the process ends.
#pragma once

#include <cstdint>

// The steps of the run's end, in the order they are taken.
enum EndStep : uint8_t {
  // Interrupts on, flash mode left, the flash session given back: first, so
  // that nothing after it keeps the PC without its keyboard and timer or the
  // drive off its firmware.
  kEndDrive,
  // The open input and output files closed, the image buffers released.
  kEndRunFiles,
  // The temporary files of the dumps that were not made whole, removed: the
  // files they were to replace keep their content.
  kEndUnfinishedDumps,
  // The backup's room, removed when no backup took it.
  kEndBackupRoom,
  // The notes told after the run's last console line (the short files of a
  // write or a compare that finished).
  kEndNotes,
  // The console's last line, when no line end followed it (on a piped
  // console and in the log).
  kEndConsoleLine,
  // The log's last line (the exit status) and its close: last, so that the
  // log holds everything the steps before it said.
  kEndRunLog,
  kEndStepCount
};

// Sets the job of step (nullptr: none); a step holds one job, the last one
// set. Each job is done at most once: it is taken off before it runs.
void SetEndStep(EndStep step, void (*fnJob)());

// Does the jobs of every step in their order, then ends the process with
// iStatus.
[[noreturn]] void EndRun(int iStatus);

// The last step, which ends the process: std::exit by default (the C
// library's own ends, such as the flush of the standard streams, follow the
// run's end). fnEnd must not return; a fuzz target that runs the program's
// code many times in one process sets one that returns to its next input.
void SetProcessEnd(void (*fnEnd)(int iStatus));
