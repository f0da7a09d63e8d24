// The Intel HEX dialect of image files (data, end of file, end of bank) and
// the dump writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/run_state.h"

constexpr char kHexMark = ':';
constexpr uint8_t kHexData = 0x00;
constexpr uint8_t kHexEnd = 0x01;
constexpr uint8_t kHexBank = 0x55;
constexpr uint32_t kHexRecordLen = 0x80;  // data bytes per written record
// Line end of every written record: CR LF, as the format defines it.
constexpr const char* kHexLineEnd = "\r\n";
constexpr const char* kHexEndRecord = ":00000001FF\r\n";
constexpr const char* kHexBankRecord = ":00000155AA\r\n";

// The longest record line: ':', count, address, type, 255 data bytes,
// checksum, CR LF.
constexpr size_t kHexLineMax = 1 + 2 * (1 + 2 + 1 + 255 + 1) + 2;

// True when the bytes begin with a well-formed Intel HEX record: ':', hex
// digits of a count, address, type, that many data bytes and a checksum
// that makes the record's bytes add up to 0, then a line end (LF or CR LF).
// A binary file is taken for a HEX file only then.
bool BeginsWithHexRecord(const uint8_t* pbBytes, size_t nLen);

// The whole of dwLen bytes (whole 64 KB banks) as a HEX file of this
// dialect: the data records of each bank from its address 0, a bank record
// between two banks, the end record last.
std::string HexImageText(const uint8_t* pbBytes, uint32_t dwLen);
// The length of that text for dwLen bytes (at least one bank).
constexpr uint32_t HexImageTextLen(uint32_t dwLen) {
  constexpr uint32_t kDataLineLen = 1 + 2 * (1 + 2 + 1 + kHexRecordLen + 1) + 2;
  const uint32_t dwBanks = dwLen / kBankSize;
  const auto dwBankRecordLen = static_cast<uint32_t>(std::char_traits<char>::length(kHexBankRecord));
  const auto dwEndRecordLen = static_cast<uint32_t>(std::char_traits<char>::length(kHexEndRecord));
  return dwLen / kHexRecordLen * kDataLineLen + (dwBanks - 1) * dwBankRecordLen + dwEndRecordLen;
}

// Appends the block just read (BlockBuf) to fpOut; 1 when all was written.
uint8_t WriteDumpBlock(uint32_t dwAddr);
// Writes one whole fixed record (bank or end) to fpOut; 1 when all was written.
uint8_t WriteHexRecord(const char* szRecord);
