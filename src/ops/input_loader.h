// The loader of a write's input files (and V's), each read once: every
// listed file is opened, loaded window by window into the snapshot of what
// the chip must hold, and closed before anything is erased. No later step
// opens an input file again.
#pragma once

#include <cstdint>
#include <string>

#include "base/run_state.h"

// What the read-through found: the 64 KB banks that each listed file fills
// (0 for a later file that cannot be opened: it fills no bank), the flash
// address of each file's first bank, and the bytes a binary file gave (0 for
// a HEX file). A file covers each whole bank it loads into: the bytes the
// file gives, and 0xFF where it gives none.
struct INPUT_PLAN {
  uint32_t dwBanks[kMaxFileNames];
  uint32_t dwFirstBank[kMaxFileNames];
  uint32_t dwBytes[kMaxFileNames];
  // The one file is a listed backup that a write saved and did not finish:
  // the content from before that write (nullptr: none), its name as given.
  const char* szUnfinishedBackup;
  // The one file is a listed backup: the chip the list names for it, the
  // one the backup was read from (empty: none).
  std::string sListedChip;
};

// Loads every listed file once into pbFlash (dwLimit bytes of flash from
// address 0: the chip when fChipKnown, else the largest chip, since the drive
// is not touched yet), each bank at its
// flash address, with the errors of the write itself: the first file must
// open (error 3), a file must be a regular file (error 5: opened without
// waiting, its type taken from the open file, so a pipe or a device is
// refused and nothing blocks) and load whole (errors 5, 6: a read that ends
// before the size of the open file, or a file whose size or time of change
// differ after its read from what they were at its opening, is error 5),
// and every bank it fills
// must lie inside dwLimit (error 13). A later file that cannot be opened is
// named on a line of its own and fills no bank. A file that the list of
// backups in its folder names must have the size and CRC-32 saved there,
// taken from the open file before it is loaded, else the run ends with a
// note and error 6. Fills plan.
void LoadInputFiles(INPUT_PLAN& plan, uint8_t* pbFlash, uint32_t dwLimit, bool fChipKnown);
// Once the chip is known: error 13 unless every bank of every file lies
// inside its dwChipSize bytes, with a note on the sizes (past the end the
// address would wrap onto bank 0).
void CheckFilesInChip(const INPUT_PLAN& plan, uint32_t dwChipSize);

// V compares the chip with every file it names: a file that was skipped
// (it could not be opened, so it fills no bank) ends the run with
// kErrFileNotCompared and a note naming it, before the drive is touched.
void CheckEveryFileRead(const INPUT_PLAN& plan);
// Once a write (or V's comparison) has finished: each binary file shorter
// than the banks it filled is named after the run's last line, with the
// bytes it gave.
void TellShortFilesAtExit();

// The file whose banks hold flash address dwAddr, or kNoFile where no file
// fills the bank.
constexpr int kNoFile = -1;
int FileAt(const INPUT_PLAN& plan, uint32_t dwAddr);
// True when the bank at dwBank is one that a file fills.
bool BankFilled(const INPUT_PLAN& plan, uint32_t dwBank);
