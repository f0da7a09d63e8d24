#include "image/hex_format.h"

#include <cstdio>
#include <string>

#include "base/chip_table.h"
#include "base/run_state.h"

namespace {

constexpr uint32_t kBankOffsetMask = kBankSize - 1;

// Characters each part of a data record must report as written.
constexpr int kHexHeadChars = 9;  // ':', count, address, type
constexpr int kHexByteChars = 2;
constexpr int kHexTailChars =
    2 + static_cast<int>(std::char_traits<char>::length(kHexLineEnd));  // checksum, line end

// Writes one data record byte by byte, keeping its sum in bHexSum.
uint8_t WriteHexDataRecord(uint16_t wAddr, const uint8_t* lpData, uint8_t bCount) {
  if (fprintf(fpOut, ":%02X%04X%02X", unsigned{bCount}, unsigned{wAddr}, unsigned{kHexData}) !=
      kHexHeadChars) {
    return 0;
  }
  bHexSum = static_cast<uint8_t>(bCount + (wAddr >> 8) + static_cast<uint8_t>(wAddr));
  for (uint8_t bIdx = 0; bIdx < bCount; ++bIdx) {
    bHexSum = static_cast<uint8_t>(bHexSum + lpData[bIdx]);
    if (fprintf(fpOut, "%02X", unsigned{lpData[bIdx]}) != kHexByteChars) return 0;
  }
  const unsigned uChecksum = static_cast<uint8_t>(0 - bHexSum);
  return fprintf(fpOut, "%02X%s", uChecksum, kHexLineEnd) == kHexTailChars ? 1 : 0;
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
