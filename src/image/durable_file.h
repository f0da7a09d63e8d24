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

// Flushes an open file's buffered bytes and then the file itself to the disk.
bool FlushFileToDisk(FILE* fp);
// Flushes to the disk the folder that holds szName (its entries: a new or
// renamed file).
bool FlushFolderOf(const char* szName);
