// The paths of the commands that the console prints for a user to run (the
// restore line, the command of a write as the list of backups keeps it):
// absolute, and quoted the way a shell takes them.
#pragma once

#include <string>

// A path as a shell takes it: as it is, or in single quotes.
std::string ShellWord(const std::string& sPath);
// The absolute path of a name, as the console gives backups.
std::string AbsolutePath(const char* szName);
