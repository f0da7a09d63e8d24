#include "image/image_window.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/error_exit.h"
#include "image/hex_format.h"

namespace {

constexpr int kCharMask = 0x7F;          // the reader takes characters by their low seven bits
constexpr int kEndOfFileByte = 0xFF;     // read like the end of the file
// The largest binary file whose chunk offsets still fit the 32-bit offset;
// a larger size would be cut short and load only part of the file.
constexpr long long kMaxBinaryFileSize = 0x100000000LL - kWindowLen;

// The next character of fpIn by its low seven bits; the end of the file ends
// the program with a format error.
uint8_t HexReadChar() {
  const int c = fgetc(fpIn);
  if (c == EOF || c == kEndOfFileByte) ErrorExit(kErrInputFormat);
  return static_cast<uint8_t>(c & kCharMask);
}

// Reads the checksum of an end or bank record, which carries no data.
int16_t HexClosingRecord(uint8_t bCount, int16_t wResult) {
  HexReadByte();
  return (bCount != 0 || bHexSum != 0) ? kChunkFormatError : wResult;
}

// Stores the data bytes of one record from wAddr on; the address wraps inside
// the window.
void HexStoreData(uint8_t bCount, uint16_t wAddr) {
  for (uint8_t bLeft = bCount; bLeft > 0; --bLeft) {
    WindowByte(wAddr) = HexReadByte();
    wAddr = static_cast<uint16_t>(wAddr + 1);
  }
}

// One bank's records, up to its bank or end record.
int16_t LoadHexChunk() {
  AllocImageWindow();
  for (;;) {
    bHexSum = 0;
    HexSkipTo(kHexMark);
    const uint8_t bCount = HexReadByte();
    const uint8_t bAddrHigh = HexReadByte();
    const uint8_t bAddrLow = HexReadByte();
    const uint8_t bType = HexReadByte();
    switch (bType) {
      case kHexData:
        HexStoreData(bCount, static_cast<uint16_t>(bAddrHigh << 8 | bAddrLow));
        HexReadByte();
        if (bHexSum != 0) return kChunkFormatError;
        break;
      case kHexEnd:
        return HexClosingRecord(bCount, kChunkLast);
      case kHexBank:
        return HexClosingRecord(bCount, kChunkMore);
      default:
        return kChunkFormatError;
    }
  }
}

// Finds the size of a freshly opened binary file; 0 when it is empty, too
// large or cannot be measured. A file that starts like a HEX record is
// refused.
// Deliberate, docs/deliberate.md: "Buffers and numbers in range".
uint32_t MeasureBinaryFile() {
  if (fgetc(fpIn) == kHexMark) ErrorExit(kErrInputFormat);
  if (fseek(fpIn, 0, SEEK_END) != 0) return 0;
  const long lSize = ftell(fpIn);
  return (lSize > 0 && lSize <= kMaxBinaryFileSize) ? static_cast<uint32_t>(lSize) : 0;
}

// The next 64 KB of the binary file, from dwInFileOffset on.
int16_t LoadBinaryChunk() {
  if (dwInFileSize <= kWindowLen) {
    dwInFileSize = MeasureBinaryFile();
    if (dwInFileSize == 0) return kChunkReadError;
  }
  dwImageLen = kWindowLen;
  if (fseek(fpIn, static_cast<long>(dwInFileOffset), SEEK_SET) != 0) return kChunkReadError;
  for (uint8_t bSlot = 0; bSlot < kWindowSlots; ++bSlot) {
    AllocImageBuffer(bSlot);
    const size_t nRead = fread(lpImage[bSlot], 1, kImageBufLen, fpIn);
    if (nRead < kImageBufLen && !feof(fpIn)) {
      ReleaseImageWindow();
      return kChunkReadError;
    }
  }
  dwInFileOffset += dwImageLen;
  return dwInFileOffset >= dwInFileSize ? kChunkLast : kChunkMore;
}

}  // namespace

// Deliberate, docs/deliberate.md: "Buffers and numbers in range".
void AllocImageBuffer(uint8_t bSlot) {
  // A buffer still in the slot would be lost by the new one.
  free(lpImage[bSlot]);
  lpImage[bSlot] = nullptr;
  auto* lpBuf = static_cast<uint8_t*>(malloc(kImageBufLen));
  if (lpBuf == nullptr) ErrorExit(kErrAllocate);
  memset(lpBuf, kErasedByte, kImageBufLen);
  lpImage[bSlot] = lpBuf;
}

void AllocImageWindow() {
  for (uint8_t bSlot = 0; bSlot < kWindowSlots; ++bSlot) AllocImageBuffer(bSlot);
  dwImageLen = kWindowLen;
}

void ReleaseImageWindow() {
  for (uint8_t*& lpSlot : lpImage) {
    if (lpSlot == nullptr) continue;
    free(lpSlot);
    lpSlot = nullptr;
  }
}

int16_t LoadImageChunk() { return fHexFile ? LoadHexChunk() : LoadBinaryChunk(); }

void HexSkipTo(char c) {
  while (HexReadChar() != static_cast<uint8_t>(c)) {
  }
}

uint8_t HexReadNibble() {
  const int c = toupper(HexReadChar());
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  ErrorExit(kErrInputFormat);
}

uint8_t HexReadByte() {
  const uint8_t bHigh = HexReadNibble();
  const uint8_t bByte = static_cast<uint8_t>(bHigh << 4 | HexReadNibble());
  bHexSum = static_cast<uint8_t>(bHexSum + bByte);
  return bByte;
}
