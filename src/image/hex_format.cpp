// Intel HEX records: a data record formatted and written, a block dumped,
// a content turned into HEX text, a hex pair read, and the test for a file
// that begins with a record.

#include "image/hex_format.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "base/chip_table.h"
#include "base/run_state.h"

namespace {

constexpr uint32_t kBankOffsetMask = kBankSize - 1;

constexpr int kHexDigitBase = 16;
constexpr int kHexDigitsPerByte = 2;
constexpr size_t kHexHeadBytes = 4;  // count, address (2), type
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

// Formats one data record with its line end into szOut (kHexLineMax + 1
// bytes), keeping its sum in bHexSum; the record's length.
size_t FormatHexDataRecord(char* szOut, uint16_t wAddr, const uint8_t* lpData, uint8_t bCount) {
  int iLen = std::snprintf(szOut, kHexLineMax + 1, ":%02X%04X%02X", unsigned{bCount}, unsigned{wAddr},
                           unsigned{kHexData});
  bHexSum = static_cast<uint8_t>(bCount + (wAddr >> 8) + static_cast<uint8_t>(wAddr));
  for (uint8_t bIdx = 0; bIdx < bCount; ++bIdx) {
    bHexSum = static_cast<uint8_t>(bHexSum + lpData[bIdx]);
    iLen += std::snprintf(szOut + iLen, kHexLineMax + 1 - iLen, "%02X", unsigned{lpData[bIdx]});
  }
  const unsigned uChecksum = static_cast<uint8_t>(0 - bHexSum);
  iLen += std::snprintf(szOut + iLen, kHexLineMax + 1 - iLen, "%02X%s", uChecksum, kHexLineEnd);
  return static_cast<size_t>(iLen);
}

// Writes one data record to fpOut.
uint8_t WriteHexDataRecord(uint16_t wAddr, const uint8_t* lpData, uint8_t bCount) {
  char szRecord[kHexLineMax + 1];
  const size_t nLen = FormatHexDataRecord(szRecord, wAddr, lpData, bCount);
  return std::fwrite(szRecord, 1, nLen, fpOut) == nLen ? 1 : 0;
}

// The byte that the two hex digits at pbText spell; false when they are none.
bool ReadHexPair(const uint8_t* pbText, uint8_t& bByte) {
  int iValue = 0;
  for (int i = 0; i < kHexDigitsPerByte; ++i) {
    const int c = std::toupper(pbText[i]);
    if (!std::isxdigit(c)) return false;
    iValue = iValue * kHexDigitBase + (std::isdigit(c) ? c - '0' : c - 'A' + 10);
  }
  bByte = static_cast<uint8_t>(iValue);
  return true;
}

}  // namespace

uint8_t WriteDumpBlock(uint32_t dwAddr) {
  const uint32_t dwLen = ReadBlockLen();
  if (!fHexFile) return fwrite(BlockBuf, 1, dwLen, fpOut) == dwLen ? 1 : 0;
  auto wAddr = static_cast<uint16_t>((dwAddr & kBankOffsetMask) - (dwStartAddr & kBankOffsetMask));
  for (uint32_t dwPos = 0; dwPos < dwLen; dwPos += kHexRecordLen) {
    const auto bCount = static_cast<uint8_t>(dwLen - dwPos < kHexRecordLen ? dwLen - dwPos : kHexRecordLen);
    if (!WriteHexDataRecord(wAddr, BlockBuf + dwPos, bCount)) return 0;
    wAddr = static_cast<uint16_t>(wAddr + bCount);
  }
  return 1;
}

uint8_t WriteHexRecord(const char* szRecord) { return fputs(szRecord, fpOut) != EOF ? 1 : 0; }

bool BeginsWithHexRecord(const uint8_t* pbBytes, size_t nLen) {
  if (nLen == 0 || pbBytes[0] != static_cast<uint8_t>(kHexMark)) return false;
  size_t nPos = 1;
  uint8_t bSum = 0;
  uint8_t bCount = 0;
  for (size_t nByte = 0; nByte < kHexHeadBytes + bCount + 1; ++nByte) {
    uint8_t bByte = 0;
    if (nPos + kHexDigitsPerByte > nLen || !ReadHexPair(pbBytes + nPos, bByte)) return false;
    if (nByte == 0) bCount = bByte;
    bSum = static_cast<uint8_t>(bSum + bByte);
    nPos += kHexDigitsPerByte;
  }
  if (bSum != 0 || nPos >= nLen) return false;
  if (pbBytes[nPos] == kCarriageReturn) ++nPos;
  return nPos < nLen && pbBytes[nPos] == kLineFeed;
}

std::string HexImageText(const uint8_t* pbBytes, uint32_t dwLen) {
  std::string sText;
  char szRecord[kHexLineMax + 1];
  for (uint32_t dwBank = 0; dwBank < dwLen; dwBank += kBankSize) {
    if (dwBank > 0) sText += kHexBankRecord;
    for (uint32_t dwPos = 0; dwPos < kBankSize; dwPos += kHexRecordLen) {
      const auto wAddr = static_cast<uint16_t>(dwPos);
      const auto bCount = static_cast<uint8_t>(kHexRecordLen);
      sText.append(szRecord, FormatHexDataRecord(szRecord, wAddr, pbBytes + dwBank + dwPos, bCount));
    }
  }
  return sText + kHexEndRecord;
}
