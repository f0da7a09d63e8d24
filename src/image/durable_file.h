// Files that hold flash content, on the disk before the caller goes on: the
// write's backup of the chip, written whole under a name that no file holds
// yet, and the flushes that a dump takes before it replaces its name.
#pragma once

#include <cstdint>
#include <cstdio>

enum class DurableResult : uint8_t {
  kWritten,    // every byte is in the file, and the file and its folder are flushed to the disk
  kNameTaken,  // a file of that name exists: nothing was written
  kFailed      // the file could not be written whole (errno tells why); no file is left
};

// Creates szName (never over an existing file), writes dwLen bytes from
// pbBytes into it and flushes it and its folder to the disk.
DurableResult WriteNewFileDurably(const char* szName, const uint8_t* pbBytes, uint32_t dwLen);

// What a name holds, as the open file tells it.
enum class FileKind : uint8_t { kRegular, kFolder, kFifo, kDevice, kOther };

// Opens szName with iFlags (O_RDONLY or O_WRONLY, O_CREAT | O_EXCL, ...) and
// O_NONBLOCK, so that a FIFO without a partner or a device never holds the
// open; kind is taken from the open file (fstat), not from the name, so a
// name swapped between a check and the open cannot slip through. The
// descriptor is left blocking again. -1 with errno when it cannot be opened.
int OpenWithoutWaiting(const char* szName, int iFlags, FileKind& kind);

// Creates szName (never over an existing file) and removes it again: the
// test that a folder takes a new file, before anything depends on it.
DurableResult ProbeNewFile(const char* szName);

// Flushes an open file's buffered bytes and then the file itself to the disk.
bool FlushFileToDisk(FILE* fp);
// Flushes to the disk the folder that holds szName (its entries: a new or
// renamed file).
bool FlushFolderOf(const char* szName);
