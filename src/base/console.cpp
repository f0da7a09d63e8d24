#include "base/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void ConsolePrint(const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  std::vprintf(szFormat, args);
  va_end(args);
  std::fflush(stdout);
}

void NotePrint(const char* szFormat, ...) {
  std::fflush(stdout);
  std::fputs("kavordex: ", stderr);
  va_list args;
  va_start(args, szFormat);
  std::vfprintf(stderr, szFormat, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void NoteFileError(const char* szName) { NotePrint("%s: %s", szName, std::strerror(errno)); }

void ShowPercent(uint32_t dwDone, uint32_t dwTotal) {
  constexpr uint32_t kPercent = 100;
  const uint16_t wPercent = static_cast<uint16_t>(dwDone * kPercent / dwTotal);
  ConsolePrint("\b\b\b%02d%%", wPercent);
}
