#include "ops/input_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/console.h"
#include "drive/error_exit.h"
#include "image/image_window.h"

namespace {

constexpr const char* kHexReadMode = "r";
constexpr const char* kBinaryReadMode = "rb";
constexpr const char* kSkippedFileLine = "\nSkipped File : %s\n";
constexpr const char* kNotRegularFileLine = "\nNot a regular file : %s\n";

// The binary files shorter than the banks they fill, told once the run has
// ended (after its last line).
struct SHORT_FILE {
  const char* szName;
  uint32_t dwBytes;
};
SHORT_FILE ShortFiles[kMaxFileNames];
uint8_t bShortFiles = 0;

void ShowShortFileNotes() {
  for (uint8_t i = 0; i < bShortFiles; ++i) {
    NotePrint("%s gave %u bytes; the rest of its last bank was written as 0xFF", ShortFiles[i].szName,
              ShortFiles[i].dwBytes);
  }
}

void NoteShortFile(uint8_t bFile) {
  static bool fNotesRegistered = false;
  if (fHexFile || dwInFileSize % kBankSize == 0) return;
  if (!fNotesRegistered) std::atexit(ShowShortFileNotes);
  fNotesRegistered = true;
  ShortFiles[bShortFiles++] = {lpFileName[bFile], dwInFileSize};
}

// Only a regular file is read: the status of a pipe or a device is taken
// without opening it (an open of a pipe waits for a writer). A name that
// does not exist is left to the open.
// Deliberate, docs/deliberate.md: "Input read once".
void CheckRegularFile(uint8_t bFile) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(lpFileName[bFile], error);
  if (error || status.type() == std::filesystem::file_type::regular) return;
  ConsolePrint(kNotRegularFileLine, lpFileName[bFile]);
  ErrorExit(kErrReadInput);
}

// Opens lpFileName[bFile] into fpIn and starts its chunks from the
// beginning. The first file must open (error 3); for a later one the result
// is 0 and the caller skips it. Either way a note gives the system's reason.
uint8_t OpenInputFile(uint8_t bFile) {
  fpIn = std::fopen(lpFileName[bFile], fHexFile ? kHexReadMode : kBinaryReadMode);
  lpInFileName = lpFileName[bFile];
  if (fpIn == nullptr) {
    NoteFileError(lpFileName[bFile]);
    if (bFile == 0) ErrorExit(kErrOpenInput);
    return 0;
  }
  dwInFileSize = 0;
  dwInFileOffset = 0;
  return 1;
}

// Loads the next window of fpIn: kChunkLast or kChunkMore; a bad file ends
// the program with error 5 (unreadable or empty) or 6 (format).
int16_t LoadWindowOrExit(uint8_t bFile) {
  errno = 0;
  const int16_t wResult = LoadImageChunk();
  if (wResult == kChunkReadError) {
    if (errno != 0) {
      NoteFileError(lpFileName[bFile]);
    } else {
      NotePrint("%s: the file is empty or too large to load", lpFileName[bFile]);
    }
    ErrorExit(kErrReadInput);
  }
  if (wResult == kChunkFormatError) ErrorExit(kErrInputFormat);
  return wResult;
}

void CloseInputFile() {
  if (fpIn == nullptr) return;
  std::fclose(fpIn);
  fpIn = nullptr;
}

// Error 13 unless the bank of file bFile at qwBank, the dwBanks-th of the
// file, lies inside the chip, with a note on what the file holds and what
// the chip has.
// Deliberate, docs/deliberate.md: "Range inside the chip".
void CheckBankInChip(uint8_t bFile, uint64_t qwBank, uint32_t dwBanks, uint64_t qwFirst, uint32_t dwChipSize) {
  if (qwBank + kBankSize <= dwChipSize) return;
  const unsigned long long qwFrom = qwFirst;
  if (fHexFile) {
    NotePrint("%s: %u banks or more from 0x%llX do not fit in the chip's %u bytes", lpFileName[bFile],
              dwBanks + 1, qwFrom, dwChipSize);
  } else {
    NotePrint("%s: %u bytes from 0x%llX do not fit in the chip's %u bytes", lpFileName[bFile], dwInFileSize,
              qwFrom, dwChipSize);
  }
  ErrorExit(kErrFlashTooSmall);
}

// Loads every window of the open file bFile from qwFirst on into pbFlash;
// the banks it filled. The snapshot holds at most the chip: a file that
// grows while it is read stops at the chip's end like any larger file.
uint32_t LoadFile(uint8_t bFile, uint64_t qwFirst, uint8_t* pbFlash, uint32_t dwChipSize) {
  uint32_t dwBanks = 0;
  for (int16_t wResult = kChunkMore; wResult == kChunkMore; ++dwBanks) {
    wResult = LoadWindowOrExit(bFile);
    const uint64_t qwBank = qwFirst + dwBanks * static_cast<uint64_t>(kBankSize);
    CheckBankInChip(bFile, qwBank, dwBanks, qwFirst, dwChipSize);
    for (uint8_t bSlot = 0; bSlot < kWindowSlots; ++bSlot) {
      std::memcpy(pbFlash + qwBank + bSlot * kImageBufLen, lpImage[bSlot], kImageBufLen);
    }
    ReleaseImageWindow();
  }
  NoteShortFile(bFile);
  return dwBanks;
}

}  // namespace

// Deliberate, docs/deliberate.md: "Input read once".
void LoadInputFiles(INPUT_PLAN& plan, uint8_t* pbFlash, uint32_t dwChipSize) {
  bShortFiles = 0;
  uint64_t qwSlot = 0;  // banks from dwStartAddr to the current file's first
  for (uint8_t i = 0; i < bFileCount; ++i) {
    const uint64_t qwBank = dwStartAddr + qwSlot * kBankSize;
    plan.dwBanks[i] = 0;
    plan.dwFirstBank[i] = static_cast<uint32_t>(qwBank);
    ++qwSlot;
    CheckRegularFile(i);
    if (!OpenInputFile(i)) {
      ConsolePrint(kSkippedFileLine, lpFileName[i]);
      continue;
    }
    plan.dwBanks[i] = LoadFile(i, qwBank, pbFlash, dwChipSize);
    qwSlot += plan.dwBanks[i] - 1;
    CloseInputFile();
  }
}

bool BankFilled(const INPUT_PLAN& plan, uint32_t dwBank) {
  for (uint8_t i = 0; i < bFileCount; ++i) {
    if (dwBank >= plan.dwFirstBank[i] && dwBank - plan.dwFirstBank[i] < plan.dwBanks[i] * kBankSize) return true;
  }
  return false;
}
