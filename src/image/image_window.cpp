// The image window's two slots, and an input file's binary or Intel HEX
// content loaded into them a chunk at a time, with the notes of a bad record.

#include "image/image_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "drive/error_exit.h"
#include "image/hex_format.h"

namespace {

constexpr int kCharMask = 0x7F;          // the reader takes characters by their low seven bits
constexpr int kEndOfFileByte = 0xFF;     // read like the end of the file
constexpr int kLineEnd = '\n';
constexpr int kCarriageReturn = '\r';
constexpr const char* kUnnamedInput = "the input file";

// The notes of a HEX file the loader refuses: the file, the line of the
// record (or of the file's end) and what is wrong there.
constexpr const char* kNoteNoEndRecord = "%s: the file ends at line %lu without an end record (:00000001FF)";
constexpr const char* kNoteEndInRecord = "%s: line %lu: the file ends inside a record";
constexpr const char* kNoteByteFF = "%s: line %lu: a byte FF, which reads as the end of the file";
constexpr const char* kNoteNotHexDigit = "%s: line %lu: '%c' in a record is not a hexadecimal digit";
constexpr const char* kNoteNotHexByte = "%s: line %lu: the byte %02X in a record is not a hexadecimal digit";
constexpr const char* kNoteChecksum = "%s: line %lu: wrong checksum (the record's bytes add up to %02X, not 00)";
constexpr const char* kNoteClosingCount = "%s: line %lu: an end or bank record (type %02X) with a count of %02X";
constexpr const char* kNoteRecordType =
    "%s: line %lu: record type %02X is not read (only 00 data, 01 end, 55 end of bank; no extended addresses)";
constexpr const char* kNoteOutsideRecord =
    "%s: line %lu: '%c' outside a record (a record begins with ':'; only line ends stand between records)";
constexpr const char* kNoteByteOutsideRecord =
    "%s: line %lu: the byte %02X outside a record (a record begins with ':'; only line ends stand between records)";
constexpr const char* kNoteEndedEarly =
    "%s: the read ended at byte %lu of the file's %lu bytes: the file was cut short while it was read";
constexpr const char* kNoteHexAsBinary = "%s: begins with an Intel HEX record; HEX files are written with /H";

// Where the HEX reader is in fpIn: the line it reads (from 1) and the line
// of the record it reads, whose mark began it.
unsigned long ulHexLine = 1;
unsigned long ulRecordLine = 1;

const char* InputName() { return lpInFileName != nullptr ? lpInFileName : kUnnamedInput; }

// The next byte of fpIn as it is, counting the lines (by the low seven
// bits, as the reader takes every character).
int HexReadRaw() {
  const int c = fgetc(fpIn);
  if (c != EOF && (c & kCharMask) == kLineEnd) ++ulHexLine;
  return c;
}

// The format error of the record being read: its note, then error 6.
[[noreturn]] void RecordFormatError(const char* szNote) {
  NotePrint(szNote, InputName(), ulRecordLine);
  ErrorExit(kErrInputFormat);
}
// The format error of a character that does not belong where it stands:
// its note names it as a character when it is printable, else as a byte.
[[noreturn]] void CharFormatError(const char* szCharNote, const char* szByteNote, uint8_t bChar) {
  if (isprint(bChar)) {
    NotePrint(szCharNote, InputName(), ulRecordLine, static_cast<char>(bChar));
  } else {
    NotePrint(szByteNote, InputName(), ulRecordLine, unsigned{bChar});
  }
  ErrorExit(kErrInputFormat);
}

// The largest binary file whose chunk offsets still fit the 32-bit offset;
// a larger size would be cut short and load only part of the file.
constexpr long long kMaxBinaryFileSize = 0x100000000LL - kWindowLen;

// The next character of fpIn by its low seven bits; the end of the file ends
// the program with a format error.
uint8_t HexReadChar() {
  const int c = HexReadRaw();
  if (c == EOF) RecordFormatError(kNoteEndInRecord);
  if (c == kEndOfFileByte) RecordFormatError(kNoteByteFF);
  return static_cast<uint8_t>(c & kCharMask);
}

// Tells whether the record just read, checksum included, adds up to 0;
// false with the note when it does not.
bool HexChecksumRight() {
  if (bHexSum == 0) return true;
  NotePrint(kNoteChecksum, InputName(), ulRecordLine, unsigned{bHexSum});
  return false;
}

// Reads the checksum of an end or bank record, which carries no data.
int16_t HexClosingRecord(uint8_t bCount, uint8_t bType, int16_t wResult) {
  HexReadByte();
  if (bCount != 0) {
    NotePrint(kNoteClosingCount, InputName(), ulRecordLine, unsigned{bType}, unsigned{bCount});
    return kChunkFormatError;
  }
  return HexChecksumRight() ? wResult : kChunkFormatError;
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
  if (ftell(fpIn) == 0) ulHexLine = 1;  // a file's first chunk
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
        if (!HexChecksumRight()) return kChunkFormatError;
        break;
      case kHexEnd:
        return HexClosingRecord(bCount, bType, kChunkLast);
      case kHexBank:
        return HexClosingRecord(bCount, bType, kChunkMore);
      default:
        NotePrint(kNoteRecordType, InputName(), ulRecordLine, unsigned{bType});
        return kChunkFormatError;
    }
  }
}

// Refuses a binary file whose first line is a whole Intel HEX record: a
// HEX file given without /H. Any other first byte, ':' included, is data.
void RefuseHexRecordAsBinary() {
  uint8_t bHead[kHexLineMax];
  const size_t nRead = fread(bHead, 1, sizeof bHead, fpIn);
  if (!BeginsWithHexRecord(bHead, nRead)) return;
  NotePrint(kNoteHexAsBinary, InputName());
  ErrorExit(kErrInputFormat);
}

// Finds the size of a freshly opened binary file; 0 when it is empty, too
// large or cannot be measured. A file that starts with a HEX record is
// refused.
// Deliberate, docs/deliberate.md: "Buffers and numbers in range".
uint32_t MeasureBinaryFile() {
  RefuseHexRecordAsBinary();
  if (fseek(fpIn, 0, SEEK_END) != 0) return 0;
  const long lSize = ftell(fpIn);
  return (lSize > 0 && lSize <= kMaxBinaryFileSize) ? static_cast<uint32_t>(lSize) : 0;
}

// The next 64 KB of the binary file, from dwInFileOffset on: the bytes up
// to the size measured, each read whole. A read that ends before them (the
// file was cut short while it was read) ends the program with error 5; it
// is never taken as the file's end.
// Deliberate, docs/deliberate.md: "Input read once".
int16_t LoadBinaryChunk() {
  if (dwInFileSize <= kWindowLen) {
    dwInFileSize = MeasureBinaryFile();
    if (dwInFileSize == 0) return kChunkReadError;
  }
  dwImageLen = kWindowLen;
  if (fseek(fpIn, static_cast<long>(dwInFileOffset), SEEK_SET) != 0) return kChunkReadError;
  for (uint8_t bSlot = 0; bSlot < kWindowSlots; ++bSlot) {
    AllocImageBuffer(bSlot);
    const uint32_t dwFrom = dwInFileOffset + bSlot * kImageBufLen;
    const size_t nWanted = dwFrom >= dwInFileSize ? 0 : std::min<size_t>(kImageBufLen, dwInFileSize - dwFrom);
    const size_t nRead = fread(lpImage[bSlot], 1, nWanted, fpIn);
    if (nRead == nWanted) continue;
    ReleaseImageWindow();
    if (ferror(fpIn)) return kChunkReadError;
    NotePrint(kNoteEndedEarly, InputName(), static_cast<unsigned long>(dwFrom + nRead),
              static_cast<unsigned long>(dwInFileSize));
    ErrorExit(kErrReadInput);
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

// Deliberate, docs/deliberate.md: "Records and nothing else".
void HexSkipTo(char c) {
  for (;;) {
    const int iRaw = HexReadRaw();
    ulRecordLine = ulHexLine;
    if (iRaw == EOF) {
      NotePrint(kNoteNoEndRecord, InputName(), ulHexLine);
      ErrorExit(kErrInputFormat);
    }
    if (iRaw == kEndOfFileByte) RecordFormatError(kNoteByteFF);
    const auto bChar = static_cast<uint8_t>(iRaw & kCharMask);
    if (bChar == static_cast<uint8_t>(c)) return;
    if (bChar != kLineEnd && bChar != kCarriageReturn) {
      CharFormatError(kNoteOutsideRecord, kNoteByteOutsideRecord, bChar);
    }
  }
}

uint8_t HexReadNibble() {
  const uint8_t bChar = HexReadChar();
  const int c = toupper(bChar);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  CharFormatError(kNoteNotHexDigit, kNoteNotHexByte, bChar);
}

uint8_t HexReadByte() {
  const uint8_t bHigh = HexReadNibble();
  const uint8_t bByte = static_cast<uint8_t>(bHigh << 4 | HexReadNibble());
  bHexSum = static_cast<uint8_t>(bHexSum + bByte);
  return bByte;
}
