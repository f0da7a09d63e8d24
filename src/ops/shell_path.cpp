// The paths of the console's commands: made absolute, and put in single
// quotes when they hold a character that a shell would not take as it is.

#include "ops/shell_path.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Characters that a shell takes as they are in a path; any other makes the
// printed path quoted.
constexpr const char* kPlainPathChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-";

}  // namespace

std::string ShellWord(const std::string& sPath) {
  if (sPath.find_first_not_of(kPlainPathChars) == std::string::npos) return sPath;
  std::string sQuoted = "'";
  for (char c : sPath) sQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return sQuoted + "'";
}

std::string AbsolutePath(const char* szName) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(szName, error);
  return error ? std::string(szName) : path.lexically_normal().string();
}
