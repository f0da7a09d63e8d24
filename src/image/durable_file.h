// A whole file written once, under a name that no file holds yet, and on the
// disk (file and folder flushed) before the caller goes on: the write's
// backup of the chip.
#pragma once

#include <cstdint>

enum class DurableResult : uint8_t {
  kWritten,    // every byte is in the file, and the file and its folder are flushed to the disk
  kNameTaken,  // a file of that name exists: nothing was written
  kFailed      // the file could not be written whole (errno tells why); no file is left
};

// Creates szName (never over an existing file), writes dwLen bytes from
// pbBytes into it and flushes it and its folder to the disk.
DurableResult WriteNewFileDurably(const char* szName, const uint8_t* pbBytes, uint32_t dwLen);
