#include "image/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The mode bits of a file that the program creates (before the umask).
constexpr mode_t kNewFileMode = 0666;

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

}  // namespace

// Deliberate, docs/deliberate.md: "Files opened without waiting".
int OpenWithoutWaiting(const char* szName, int iFlags, FileKind& kind) {
  const int iFd = open(szName, iFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode);
  if (iFd < 0) return -1;
  struct stat st {};
  const int iFlagsNow = fcntl(iFd, F_GETFL);
  if (fstat(iFd, &st) != 0 || iFlagsNow < 0 || fcntl(iFd, F_SETFL, iFlagsNow & ~O_NONBLOCK) != 0) {
    const int iError = errno;
    close(iFd);
    errno = iError;
    return -1;
  }
  kind = KindOf(st.st_mode);
  return iFd;
}

DurableResult ProbeNewFile(const char* szName) {
  FileKind kind = FileKind::kOther;
  const int iFd = OpenWithoutWaiting(szName, O_WRONLY | O_CREAT | O_EXCL, kind);
  if (iFd < 0) return errno == EEXIST ? DurableResult::kNameTaken : DurableResult::kFailed;
  close(iFd);
  std::remove(szName);
  return DurableResult::kWritten;
}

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
