// The command line: KAVORDEX port operation [options] file-list.
#pragma once

#include <cstdint>

// 1 when the command line is valid and the run state filled, 0 when invalid.
uint8_t ParseCommandLine(int16_t argc, char** argv);
uint8_t HexDigitValue(char c);
void ShowUsage();
