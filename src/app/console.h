// Console output: formatted text to standard output, flushed as it is
// written so that progress shows live on a terminal.
#pragma once

__attribute__((format(printf, 1, 2))) void ConsolePrint(const char* szFormat, ...);
