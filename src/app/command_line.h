// The command line: KAVORDEX port operation [options] file-list.
#pragma once

#include <cstdint>

// 1 when the command line is valid and the run state filled, 0 when invalid.
// Every refusal keeps one note naming the argument and what is wrong with
// it, for ShowUsageError. An accepted line whose names the run leaves out
// (after the one that /Mn numbers, or that R /M fills) says so on standard
// error.
uint8_t ParseCommandLine(int16_t argc, char** argv);
// The usage text, then the refusal's note on standard error as the last
// line, so that it is the line left on the screen.
void ShowUsageError();
// Keeps the note of a refused command line for ShowUsageError.
__attribute__((format(printf, 1, 2))) void UsageNote(const char* szFormat, ...);
// 1 when the only argument is --help or -h: the usage text, and status 0.
uint8_t IsHelpRequest(int16_t argc, char** argv);
// 1 when the only argument is --version: the title line, and status 0.
uint8_t IsVersionRequest(int16_t argc, char** argv);
// "--log FILE": the run's log (app/run_log.h).
constexpr const char* kLogOption = "--log";
// How many arguments the program's option szArg takes, itself included (1
// for --ports, 2 for --log FILE); 0 when szArg is no option of the
// program's that begins with '-'. The one list of those options: the
// virtual PC's front end takes each of them, wherever the program does,
// by asking here.
int ProgramOptionArgs(const char* szArg);
