// --log FILE: the run's record, appended to FILE in plain text (see
// base/console.h for what it holds).
#pragma once

// Takes "--log FILE" out of the argument vector, wherever it stands, and
// opens the log with the run's date and command line. False, with the
// note kept for ShowUsageError, when FILE cannot be opened or is missing:
// the command line is then refused before anything reaches the drive.
bool StartRunLog(int& argc, char** argv);
// Once the command line is parsed: false, with the note kept for
// ShowUsageError, when the log is one of the run's other files that the
// command line names (an input, a dump, the list of backups); the log is
// then closed with nothing written into it. Else the log's text held so far
// is written.
bool KeepRunLogApart();
// The end of a run that main ends: iStatus told to the log, then the run's
// end (EndRun) with it.
[[noreturn]] void RunEnds(int iStatus);
