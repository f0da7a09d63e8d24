// Files that hold flash content, on the disk before the caller goes on: the
// one writer of a file through a temporary name (the write's backup of the
// chip and its list, R's dumps), each written whole into a temporary file
// beside its name, flushed to the disk, and only then given its name, the
// folder flushed after it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class DurableResult : uint8_t {
  kWritten,    // every byte is in the file, and the file and its folder are flushed to the disk
  kNameTaken,  // a file of that name exists: the name was not given
  kFailed      // the file could not be written whole (errno tells why); no file is left
};

// Creates a new temporary file in szFolder holding dwRoom bytes of room on
// the disk (allocated, so that neither a full disk nor a file size limit can
// stop dwRoom bytes written into it later); its open descriptor in iFile,
// its name in sTemp. False (errno tells why) when it cannot be made, and
// then no file is left.
bool ReserveTemporaryFile(const char* szFolder, uint32_t dwRoom, std::string& sTemp, int& iFile);
// Writes dwLen bytes from pbBytes into the reserved file iFile from its
// start, cuts it to them, flushes it to the disk and closes it. False
// (errno tells why) when it could not be written whole, and then the file
// sTemp is removed.
bool FillReservedFile(int iFile, const std::string& sTemp, const uint8_t* pbBytes, uint32_t dwLen);
// Writes dwLen bytes from pbBytes into a new temporary file in szFolder and
// flushes it to the disk; its name in sTemp. False (errno tells why) when it
// could not be written whole, and then no file is left.
bool WriteTemporaryFile(const char* szFolder, const uint8_t* pbBytes, uint32_t dwLen, std::string& sTemp);
// Creates the temporary file of a dump that is to take the place of
// sTarget: new (an existing file is never overwritten), in sTarget's
// folder, and its name as long as the target's: the target's name with its
// first character made '~', then also its last one a digit from 1 on, until
// a name is free, so that a name the file system takes for the target fits
// the temporary file too. It takes the permissions of the file it replaces,
// if any. Open for writing in binary mode; its name in sTemp. nullptr
// (errno tells why) when none can be made, and then no file is left.
FILE* CreateTemporaryStream(const std::string& sTarget, std::string& sTemp);
// Flushes the stream fp of the temporary file sTemp and the file to the
// disk and closes it. False (errno tells why) when it could not be written
// whole, and then sTemp is removed.
bool CloseTemporaryStream(FILE* fp, const std::string& sTemp);
// Gives the temporary file sTemp the name szName, never over an existing
// file, and flushes the folder; the temporary name is gone afterwards
// unless the name was taken.
DurableResult NameTemporaryFile(const std::string& sTemp, const char* szName);
// Puts the temporary file sTemp in the place of szName (over a file of that
// name) and flushes the folder; the temporary file is removed on failure.
bool ReplaceWithTemporaryFile(const std::string& sTemp, const char* szName);

// The folder that holds szName: the part before its last '/', or ".".
std::string FolderOf(const char* szName);
// Where the name of a path begins: after its last '/'.
size_t NameAt(const std::string& sPath);

// What a name holds, as the open file tells it.
enum class FileKind : uint8_t { kRegular, kFolder, kFifo, kDevice, kOther };

// Opens szName with iFlags (O_RDONLY or O_WRONLY, O_CREAT | O_EXCL, ...) and
// O_NONBLOCK, so that a FIFO without a partner or a device never holds the
// open; kind is taken from the open file (fstat), not from the name, so a
// name swapped between a check and the open cannot slip through. The
// descriptor is left blocking again. -1 with errno when it cannot be opened.
int OpenWithoutWaiting(const char* szName, int iFlags, FileKind& kind);

// A file's identity: the device and the file number that hold it, whatever
// name it is reached by; fExists false for a name that holds no file.
struct FILE_ID {
  uint64_t qwDevice;
  uint64_t qwNumber;
  bool fExists;
};
// The file szName names, symbolic links followed.
FILE_ID FileIdOf(const char* szName);
// The file open on iFd.
FILE_ID OpenFileId(int iFd);
// True when both are files and the same one.
bool SameFile(const FILE_ID& a, const FILE_ID& b);
// The run's log (--log) once it is open, kept apart from every other file
// of the run; no file before.
extern FILE_ID RunLogId;

// True when no file (nor a link, a folder or anything else) holds szName.
bool NameIsFree(const char* szName);
