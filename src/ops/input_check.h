// The input files of a write: opening, loading one window at a time, closing,
// and the read-through that proves every file good before anything is erased.
#pragma once

#include <cstdint>

#include "app/run_state.h"

// What the read-through found: the 64 KB banks that each listed file fills
// (0 for a later file that cannot be opened), and the flash address of each
// file's first bank. A file covers each whole bank it loads into: the bytes
// the file gives, and 0xFF where it gives none.
struct INPUT_PLAN {
  uint32_t dwBanks[kMaxFileNames];
  uint32_t dwFirstBank[kMaxFileNames];
};

// Opens lpFileName[bFile] into fpIn (text mode for HEX, binary otherwise) and
// starts its chunks from the beginning. The first file must open (error 3);
// for a later one the result is 0 and the caller skips it.
uint8_t OpenInputFile(uint8_t bFile);
// Loads the next window of fpIn: kChunkLast or kChunkMore; a bad file ends
// the program with error 5 (unreadable or empty) or 6 (format).
int16_t LoadWindowOrExit();
// Closes fpIn, if open, and empties it.
void CloseInputFile();

// Opens and loads every listed file once, window by window, releasing each
// window, with the errors of the write itself; fills plan. A file that is
// not a regular file (a pipe, a device) is refused with error 5: it cannot
// be read again for the write and its check. A later file that cannot be
// opened is named on a line of its own and left out of the write.
void CheckInputFiles(INPUT_PLAN& plan);

// End (exclusive) of the flash that the files fill from dwStartAddr: each
// file's banks, the banks of a multi-bank file pushing the later files up.
uint64_t FilledFlashEnd(const INPUT_PLAN& plan);
// End (exclusive) of the flash that a bank-by-bank erase covers: one bank per
// listed file from dwStartAddr, moved up by every extra bank of a multi-bank
// file.
uint64_t ErasedFlashEnd(const INPUT_PLAN& plan);
