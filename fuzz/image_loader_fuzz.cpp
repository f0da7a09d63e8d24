// Fuzz target for the image loader. The first input byte chooses the mode
// (bit 0: Intel HEX, else binary; bit 1: load again without releasing the
// window first, as a careless caller would); the rest is the input file.
// Every chunk is loaded as the write operations do, until the last one or an
// error. The loader's error exit is the program's own; the run's end (the
// open file closed, the window's buffers released) returns here instead of
// ending the process.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "image/image_window.h"

namespace {

std::jmp_buf gRunEnd;
int gEndStatus = 0;

// The exit status of a file whose format the loader refuses.
constexpr int kInputFormatStatus = 255 - kErrInputFormat;

constexpr uint8_t kModeHex = 0x01;
constexpr uint8_t kModeKeepWindow = 0x02;

void Check(bool fHolds) {
  if (!fHolds) __builtin_trap();
}

// A loaded window holds slots 0 and 1 and nothing else.
void CheckWindowSlots() {
  Check(lpImage[0] != nullptr && lpImage[1] != nullptr);
  Check(lpImage[2] == nullptr && lpImage[3] == nullptr);
  Check(dwImageLen == kWindowLen);
}

// A binary chunk is the file's next 64 KB, filled up with 0xFF.
void CheckBinaryWindow(const std::vector<uint8_t>& file, uint32_t dwOffset) {
  for (uint32_t a = 0; a < kWindowLen; ++a) {
    const uint32_t dwPos = dwOffset + a;
    Check(WindowByte(a) == (dwPos < file.size() ? file[dwPos] : 0xFF));
  }
}

void LoadAllChunks(const std::vector<uint8_t>& file, bool fKeepWindow) {
  // Each HEX chunk takes at least one record of 11 characters, each binary
  // chunk 64 KB of the file.
  const size_t nMaxChunks = file.size() / 11 + 1;
  uint32_t dwOffset = 0;
  for (size_t nChunk = 0; nChunk < nMaxChunks; ++nChunk) {
    const int16_t wResult = LoadImageChunk();
    if (wResult == kChunkReadError) {
      Check(!fHexFile);
      for (uint8_t* lpSlot : lpImage) Check(lpSlot == nullptr);
      return;
    }
    Check(wResult == kChunkLast || wResult == kChunkMore || (fHexFile && wResult == kChunkFormatError));
    CheckWindowSlots();
    if (!fHexFile) CheckBinaryWindow(file, dwOffset);
    if (wResult != kChunkMore) return;
    if (!fKeepWindow) ReleaseImageWindow();
    dwOffset += kWindowLen;
  }
  __builtin_trap();  // the loader kept returning "more" past the input
}

// The run's end returns to the input's start.
[[noreturn]] void ReturnToInput(int iStatus) {
  gEndStatus = iStatus;
  std::longjmp(gRunEnd, 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lpData, size_t nSize) {
  if (nSize == 0) return 0;
  const std::vector<uint8_t> file(lpData + 1, lpData + nSize);
  std::vector<uint8_t> backing(file);
  backing.push_back(0);  // fmemopen needs a buffer even for an empty file
  fHexFile = (lpData[0] & kModeHex) ? 1 : 0;
  dwInFileSize = 0;
  dwInFileOffset = 0;
  InitFileState();
  SetProcessEnd(ReturnToInput);
  fpIn = fmemopen(backing.data(), file.size(), "rb");
  if (fpIn == nullptr) return 0;
  if (setjmp(gRunEnd) == 0) {
    LoadAllChunks(file, (lpData[0] & kModeKeepWindow) != 0);
    ReleaseImageWindow();
    fclose(fpIn);
    fpIn = nullptr;
  } else {
    // The run's end closed the file and released every buffer.
    Check(gEndStatus == kInputFormatStatus && fpIn == nullptr);
  }
  for (uint8_t* lpSlot : lpImage) Check(lpSlot == nullptr);
  return 0;
}
