// The Intel HEX dialect of image files (data, end of file, end of bank) and
// the dump writer.
#pragma once

#include <cstdint>

constexpr char kHexMark = ':';
constexpr uint8_t kHexData = 0x00;
constexpr uint8_t kHexEnd = 0x01;
constexpr uint8_t kHexBank = 0x55;
constexpr uint32_t kHexRecordLen = 0x80;  // data bytes per written record
// Line end of every written record: CR LF, as the format defines it.
constexpr const char* kHexLineEnd = "\r\n";
constexpr const char* kHexEndRecord = ":00000001FF\r\n";
constexpr const char* kHexBankRecord = ":00000155AA\r\n";

// Appends the block just read (BlockBuf) to fpOut; 1 when all was written.
uint8_t WriteDumpBlock(uint32_t dwAddr);
// Writes one whole fixed record (bank or end) to fpOut; 1 when all was written.
uint8_t WriteHexRecord(const char* szRecord);
