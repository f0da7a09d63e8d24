// Console output: formatted text to standard output, flushed as it is
// written so that progress shows live on a terminal; the date-and-time text
// of its time lines; the run's log, which keeps the console's lines and the
// notes as plain text.
#pragma once

#include <cstdint>

// The name the program gives itself in its lines: the restore line, the
// way back of the next run, the log's command line, the held-signal notes.
constexpr const char* kProgramName = "kavordex";

// A byte that a terminal shows as it stands: printable ASCII, the blank
// included.
constexpr bool IsPrintableAscii(unsigned char c) { return c >= ' ' && c <= '~'; }

// Called first of all: each of the standard descriptors 0, 1 and 2 that the
// program was started without is opened on /dev/null, so that no file the
// run opens later takes its number and receives console text or notes.
void OpenStandardDescriptors();

__attribute__((format(printf, 1, 2))) void ConsolePrint(const char* szFormat, ...);
// Standard output is no terminal (a pipe, a file): from now on each console
// line is written once, as it stands when complete, with no backspace and
// no carriage return (the progress figures played out as a terminal shows
// them, without the blanks that only clear the screen); every line that
// nothing rewrote is written byte for byte. A progress text that runs
// long, by fnMsCounter, is also written as it stands at a tenth of its way,
// at most once a tenth. A note ends the line being made, as on a terminal.
// A last line without a line end is written at the run's end (EndRun).
void PipeConsole(uint32_t (*fnMsCounter)());
// Ends the console's line when it stands in the middle of one (after a
// progress figure), so that the next line of its own starts on a line.
void ConsoleLineStart();

// A note to the user on standard error, apart from the console's fixed
// text: "kavordex: " + the formatted text + a line end. Standard output
// keeps its bytes; the notes say what the console's fixed lines do not
// (which argument was wrong, which file and why, what a port holds). A note
// while the console stands in the middle of a line starts on a line of its
// own (a line end on standard error), so that on a screen it does not run
// on from a progress figure.
__attribute__((format(printf, 1, 2))) void NotePrint(const char* szFormat, ...);
// The note for a file that could not be opened, read or written: its name
// and the system's reason for the last failed call (errno), as
// "kavordex: NEW.BIN: No such file or directory".
void NoteFileError(const char* szName);

// Rewrites the progress figure in place: "\b\b\b%02d%%" with
// dwDone x 100 / dwTotal, in unsigned 32-bit arithmetic, shown as a 16-bit
// number.
void ShowPercent(uint32_t dwDone, uint32_t dwTotal);

constexpr int kDateTimeTextLen = 25;  // with its line feed
// "%s %s %02d %02d:%02d:%02d %4d\n" of t in local time; szOut holds 26 bytes.
void FormatDateTime(uint32_t t, char* szOut);
constexpr int kIsoDateTimeLen = 25;
// "YYYY-MM-DDTHH:MM:SS+HH:MM", ISO 8601: t in local time with its offset
// from UTC; szOut holds 26 bytes.
void FormatIsoDateTime(uint32_t t, char* szOut);

// The run's log (--log FILE), appended to: lines of its own, then every
// console line once as it stands when complete (the backspaces and carriage
// returns of the progress display played out as a terminal shows them; a
// line that a carriage return starts over is kept as it stood), and every
// note. Nothing written to the log can stop or fail the run: once a write
// to it fails, the log is given up with one note on standard error.
// Takes the descriptor iFd, open for appending; false, with errno, when it
// cannot be. The log's text is held in memory until ReleaseRunLog (or the
// run's end), so that nothing reaches the file before it is known to be
// none of the run's other files.
bool OpenRunLog(int iFd);
// Writes the text held so far and from now on each line as it comes.
void ReleaseRunLog();
// Closes the log without writing anything into its file: it is one of the
// run's other files.
void DropRunLog();
// A line of the log's own (the run's date, its command line).
__attribute__((format(printf, 1, 2))) void LogLine(const char* szFormat, ...);
// How the run ends: its exit status and what it means; written as the
// log's last line at the run's end (EndRun).
void SetRunLogEnd(int iStatus, const char* szMeaning);
