#include "image/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The folder that holds szName: the part before its last '/', or the
// current folder.
std::string FolderOf(const char* szName) {
  const char* pSlash = std::strrchr(szName, '/');
  if (pSlash == nullptr) return ".";
  if (pSlash == szName) return "/";
  return std::string(szName, pSlash);
}

}  // namespace

bool FlushFolderOf(const char* szName) {
  const int iFolder = open(FolderOf(szName).c_str(), O_RDONLY | O_DIRECTORY);
  if (iFolder < 0) return false;
  const bool fFlushed = fsync(iFolder) == 0;
  close(iFolder);
  return fFlushed;
}

bool FlushFileToDisk(FILE* fp) { return std::fflush(fp) == 0 && fsync(fileno(fp)) == 0; }

// Deliberate, docs/deliberate.md: "Old content on disk first".
DurableResult WriteNewFileDurably(const char* szName, const uint8_t* pbBytes, uint32_t dwLen) {
  // "x": the file is created here, or the open fails with EEXIST.
  FILE* fp = std::fopen(szName, "wbx");
  if (fp == nullptr) return errno == EEXIST ? DurableResult::kNameTaken : DurableResult::kFailed;
  bool fWritten = std::fwrite(pbBytes, 1, dwLen, fp) == dwLen && FlushFileToDisk(fp);
  int iError = errno;
  if (std::fclose(fp) != 0 && fWritten) {
    fWritten = false;
    iError = errno;
  }
  if (fWritten && FlushFolderOf(szName)) return DurableResult::kWritten;
  if (fWritten) iError = errno;
  std::remove(szName);
  errno = iError;
  return DurableResult::kFailed;
}
