// The command line: KAVORDEX port operation [options] file-list.
#pragma once

#include <cstdint>

// 1 when the command line is valid and the run state filled, 0 when invalid.
// Every refusal prints one note on standard error naming the argument and
// what is wrong with it; standard output is left to the usage text.
uint8_t ParseCommandLine(int16_t argc, char** argv);
// 1 when the only argument is --help or -h: the usage text, and status 0.
uint8_t IsHelpRequest(int16_t argc, char** argv);
uint8_t HexDigitValue(char c);
void ShowUsage();
