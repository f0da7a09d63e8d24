// Image files exchanged with GNU binutils' objcopy, in both directions.
#include <cstdlib>
#include <cstring>

#include "flash/read_verify.h"
#include "image/image_fixture.h"

namespace kvimage {
namespace {

// Checks hex image files against an independent implementation. One test has objcopy turn a binary
// into Intel hex and loads that through the image reader; the other writes a hex dump block by
// block and has objcopy turn it back into a binary. Both compare the result with the pseudo-random
// source bytes, and both are skipped where the shell can't find objcopy.
bool HaveObjcopy() { return std::system("command -v objcopy >/dev/null 2>&1") == 0; }

void Objcopy(const std::string& from, const std::string& to, const std::string& in,
             const std::string& out) {
  const std::string cmd = "objcopy -I " + from + " -O " + to + " '" + in + "' '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// objcopy writes 16-byte data records and one end record for 64 KB from
// address 0, nothing else.
TEST_F(ImageTest, ObjcopyHexOf64KLoadsIdentical) {
  if (!HaveObjcopy()) GTEST_SKIP() << "objcopy not found";
  const auto bytes = kvtest::PseudoRandom(kWindowLen, 30);
  kvtest::WriteBytes(dir.File("image.bin"), bytes);
  Objcopy("binary", "ihex", dir.File("image.bin"), dir.File("image.hex"));
  const std::string text = kvtest::ReadText(dir.File("image.hex"));
  // After the colon come two digits of length and four of address, so the type's two digits start
  // at pos + 1 + 2 + 4.
  for (size_t pos = text.find(':'); pos != std::string::npos; pos = text.find(':', pos + 1)) {
    const std::string type = text.substr(pos + 7, 2);
    ASSERT_TRUE(type == "00" || type == "01") << "record type " << type;
  }

  OpenInputFile(dir.File("image.hex"), true);
  EXPECT_EQ(LoadImageChunk(), kChunkLast);
  EXPECT_EQ(Window(), bytes);
}

TEST_F(ImageTest, OneBankHexDumpConvertsBackWithObjcopy) {
  if (!HaveObjcopy()) GTEST_SKIP() << "objcopy not found";
  const auto bytes = kvtest::PseudoRandom(kBankSize, 31);
  fHexFile = 1;
  dwStartAddr = 0x20000;
  fpOut = fopen(dir.File("dump.hex").c_str(), "w");
  ASSERT_NE(fpOut, nullptr);
  for (uint32_t dwOff = 0; dwOff < kBankSize; dwOff += kParallelReadLen) {
    memcpy(BlockBuf, bytes.data() + dwOff, kParallelReadLen);
    ASSERT_EQ(WriteDumpBlock(dwStartAddr + dwOff), 1);
  }
  ASSERT_EQ(WriteHexRecord(kHexEndRecord), 1);
  // Closing flushes the buffered records, which objcopy, a separate process, could not see
  // otherwise.
  ASSERT_EQ(fclose(fpOut), 0);
  fpOut = nullptr;

  // objcopy's binary output begins at the lowest address that has data, so the start at 0x20000
  // puts no padding before the bytes.
  Objcopy("ihex", "binary", dir.File("dump.hex"), dir.File("dump.bin"));
  EXPECT_EQ(kvtest::ReadBytes(dir.File("dump.bin")), bytes);
}

}  // namespace
}  // namespace kvimage
