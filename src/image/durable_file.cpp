// The one writer of files through a temporary name: the temporary file made
// beside its name, filled, flushed, then given the name, its folder flushed.

#include "image/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The temporary file's name in its folder: short (no longer than any 8.3
// name), hidden, made unique by mkstemp.
constexpr const char* kTemporaryPattern = ".KVXXXXXX";
// The mode bits of a file that the program creates (before the umask), as
// fopen gives them.
constexpr mode_t kNewFileMode = 0666;
// The permission bits of a file's mode, which a dump's temporary file takes
// over from the file it replaces.
constexpr mode_t kPermissionBits = 07777;

// A dump's temporary name: its target's with the first character of its
// name made kDumpTempMark, and then also its last one a digit from 1 on,
// for at most kDumpTempNames names in all.
constexpr char kDumpTempMark = '~';
constexpr unsigned kDumpTempNames = 10;
// Dumps are written in binary mode in both formats: the HEX writer ends its
// records with CR LF itself.
constexpr const char* kDumpStreamMode = "wb";

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool WriteAll(int iFile, const uint8_t* pbBytes, uint32_t dwLen) {
  while (dwLen > 0) {
    const ssize_t n = write(iFile, pbBytes, dwLen);
    if (n <= 0) return false;
    pbBytes += n;
    dwLen -= static_cast<uint32_t>(n);
  }
  return true;
}

// Removes szName, keeping the errno of the failure that led here.
void RemoveKeepingError(const char* szName) {
  const int iError = errno;
  unlink(szName);
  errno = iError;
}

// Gives sTemp the name szName unless a file holds it: a hard link where the
// file system has them, else a rename that replaces nothing.
int LinkWithoutReplacing(const std::string& sTemp, const char* szName) {
  if (link(sTemp.c_str(), szName) == 0) {
    unlink(sTemp.c_str());
    return 0;
  }
  if (errno == EEXIST) return -1;
  return renameat2(AT_FDCWD, sTemp.c_str(), AT_FDCWD, szName, RENAME_NOREPLACE);
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

}  // namespace

size_t NameAt(const std::string& sPath) {
  const size_t nSeparator = sPath.rfind('/');
  return nSeparator == std::string::npos ? 0 : nSeparator + 1;
}

std::string FolderOf(const char* szName) {
  const char* pSlash = std::strrchr(szName, '/');
  if (pSlash == nullptr) return ".";
  if (pSlash == szName) return "/";
  return std::string(szName, pSlash);
}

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

FILE_ID RunLogId{};

namespace {

FILE_ID IdOf(int iResult, const struct stat& st) {
  if (iResult != 0) return FILE_ID{};
  return FILE_ID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace

FILE_ID FileIdOf(const char* szName) {
  struct stat st {};
  return IdOf(stat(szName, &st), st);
}

FILE_ID OpenFileId(int iFd) {
  struct stat st {};
  return IdOf(fstat(iFd, &st), st);
}

bool SameFile(const FILE_ID& a, const FILE_ID& b) {
  return a.fExists && b.fExists && a.qwDevice == b.qwDevice && a.qwNumber == b.qwNumber;
}

bool NameIsFree(const char* szName) {
  struct stat st {};
  return lstat(szName, &st) != 0 && errno == ENOENT;
}

namespace {

// Flushes to the disk the folder that holds szName (its entries: a new or
// renamed file).
bool FlushFolderOf(const char* szName) {
  const int iFolder = open(FolderOf(szName).c_str(), O_RDONLY | O_DIRECTORY);
  if (iFolder < 0) return false;
  const bool fFlushed = fsync(iFolder) == 0;
  close(iFolder);
  return fFlushed;
}

// Flushes the file of a name just given, then its folder. The file again
// too: on FAT a renamed file's new directory entry gets its size and first
// cluster only when the file itself is written back, so after a power cut
// the name would hold nothing.
bool FlushNameToDisk(const char* szName) {
  const int iFile = open(szName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (iFile < 0) return false;
  const bool fFlushed = fsync(iFile) == 0;
  close(iFile);
  return fFlushed && FlushFolderOf(szName);
}

// The end of a temporary file's writing: kept when it was written whole and
// on the disk (fWritten; iWriteError the errno of its failure) and then
// closed (fClosed), else removed, errno telling the first failure.
bool KeepWhenWhole(bool fWritten, int iWriteError, bool fClosed, const std::string& sTemp) {
  if (fWritten && fClosed) return true;
  if (!fWritten) errno = iWriteError;
  RemoveKeepingError(sTemp.c_str());
  return false;
}

// A temporary file that could not be made ready: closed and removed, errno
// still telling why.
void DropNewFile(int iFd, const std::string& sTemp) {
  const int iError = errno;
  close(iFd);
  errno = iError;
  RemoveKeepingError(sTemp.c_str());
}

// The k-th temporary name for a dump that replaces sTarget, as long as it.
std::string DumpTempName(const std::string& sTarget, unsigned k) {
  std::string sTemp = sTarget;
  sTemp[NameAt(sTarget)] = kDumpTempMark;
  if (k > 0) sTemp[sTemp.size() - 1] = static_cast<char>('0' + k);
  return sTemp;
}

}  // namespace

// Deliberate, docs/deliberate.md: "Old content on disk first".
bool ReserveTemporaryFile(const char* szFolder, uint32_t dwRoom, std::string& sTemp, int& iFile) {
  std::string sPattern = std::string(szFolder) + "/" + kTemporaryPattern;
  iFile = mkstemp(&sPattern[0]);
  if (iFile < 0) return false;
  sTemp = sPattern;
  bool fMade = fchmod(iFile, kNewFileMode & ~CurrentUmask()) == 0;
  if (fMade && dwRoom > 0) {
    const int iError = posix_fallocate(iFile, 0, static_cast<off_t>(dwRoom));
    if (iError != 0) errno = iError;
    fMade = iError == 0;
  }
  if (fMade) return true;
  DropNewFile(iFile, sTemp);
  return false;
}

bool FillReservedFile(int iFile, const std::string& sTemp, const uint8_t* pbBytes, uint32_t dwLen) {
  const bool fWritten = lseek(iFile, 0, SEEK_SET) == 0 && WriteAll(iFile, pbBytes, dwLen) &&
                        ftruncate(iFile, static_cast<off_t>(dwLen)) == 0 && fsync(iFile) == 0;
  const int iError = errno;
  return KeepWhenWhole(fWritten, iError, close(iFile) == 0, sTemp);
}

// Deliberate, docs/deliberate.md: "A dump replaces no file until it is whole".
FILE* CreateTemporaryStream(const std::string& sTarget, std::string& sTemp) {
  struct stat old {};
  const bool fOldExists = stat(sTarget.c_str(), &old) == 0;
  for (unsigned k = 0; k < kDumpTempNames; ++k) {
    sTemp = DumpTempName(sTarget, k);
    if (sTemp == sTarget) continue;
    FileKind kind = FileKind::kOther;
    const int iFd = OpenWithoutWaiting(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL, kind);
    if (iFd < 0 && errno == EEXIST) continue;
    if (iFd < 0) break;
    if (fOldExists) fchmod(iFd, old.st_mode & kPermissionBits);
    FILE* fp = fdopen(iFd, kDumpStreamMode);
    if (fp != nullptr) return fp;
    DropNewFile(iFd, sTemp);
    break;
  }
  sTemp.clear();
  return nullptr;
}

bool CloseTemporaryStream(FILE* fp, const std::string& sTemp) {
  const bool fFlushed = std::fflush(fp) == 0 && fsync(fileno(fp)) == 0;
  const int iError = errno;
  return KeepWhenWhole(fFlushed, iError, std::fclose(fp) == 0, sTemp);
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
bool WriteTemporaryFile(const char* szFolder, const uint8_t* pbBytes, uint32_t dwLen, std::string& sTemp) {
  int iFile = -1;
  return ReserveTemporaryFile(szFolder, 0, sTemp, iFile) && FillReservedFile(iFile, sTemp, pbBytes, dwLen);
}

DurableResult NameTemporaryFile(const std::string& sTemp, const char* szName) {
  if (LinkWithoutReplacing(sTemp, szName) != 0) {
    if (errno == EEXIST) return DurableResult::kNameTaken;
    RemoveKeepingError(sTemp.c_str());
    return DurableResult::kFailed;
  }
  if (FlushNameToDisk(szName)) return DurableResult::kWritten;
  RemoveKeepingError(szName);
  return DurableResult::kFailed;
}

bool ReplaceWithTemporaryFile(const std::string& sTemp, const char* szName) {
  if (std::rename(sTemp.c_str(), szName) != 0) {
    RemoveKeepingError(sTemp.c_str());
    return false;
  }
  return FlushNameToDisk(szName);
}
