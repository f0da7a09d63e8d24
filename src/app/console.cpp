#include "app/console.h"

#include <cstdarg>
#include <cstdio>

void ConsolePrint(const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  std::vprintf(szFormat, args);
  va_end(args);
  std::fflush(stdout);
}
