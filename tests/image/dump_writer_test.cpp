// The dump writer: blocks as raw bytes or Intel HEX records, and what the
// loader makes of them again.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flash/read_verify.h"
#include "image/image_fixture.h"

namespace kvimage {
namespace {

using kvtest::PseudoRandom;
using kvtest::ReadText;

// Passes blocks in BlockBuf through WriteDumpBlock to a real file, a full device or a counting
// stream, and checks the text, the bytes or the result. Control runs through shared globals:
// wMethod picks the block length, fHexFile the format, dwStartAddr the start of the current bank
// and fpOut the stream. A test therefore sets wMethod before it opens and sizes anything, and
// closes the output before reading it back, because stdio may still hold the tail. The round trip
// hands the closed file to the loader and takes it back one bank at a time.
class DumpTest : public ImageTest {
 protected:
  void OpenOutput(bool hex) {
    fHexFile = hex ? 1 : 0;
    path = dir.File(hex ? "dump.hex" : "dump.bin");
    fpOut = fopen(path.c_str(), hex ? "w" : "wb");
    ASSERT_NE(fpOut, nullptr);
  }

  void CloseOutput() {
    ASSERT_EQ(fclose(fpOut), 0);
    fpOut = nullptr;
  }

  // Reads wMethod at each call, so a buffer sized before wMethod is set could have the wrong
  // length. Every method but the serial one uses the parallel length.
  static uint32_t BlockLen() { return wMethod == kMethodSerial ? kSerialReadLen : kParallelReadLen; }

  // Writes the banks block by block from dwStartAddr on, with the bank
  // records between them and the end record after them, as a read does.
  static void DumpBanks(const std::vector<std::vector<uint8_t>>& banks) {
    for (size_t i = 0; i < banks.size(); ++i) {
      if (i > 0) {
        if (fHexFile) WriteHexRecord(kHexBankRecord);
        // Moves the shared start on before the next bank's blocks, so each block address lies in
        // the bank that dwStartAddr names. It is left at the last bank's start.
        dwStartAddr += kBankSize;
      }
      for (uint32_t dwOff = 0; dwOff < kBankSize; dwOff += BlockLen()) {
        memcpy(BlockBuf, banks[i].data() + dwOff, BlockLen());
        ASSERT_EQ(WriteDumpBlock(dwStartAddr + dwOff), 1);
      }
    }
    if (fHexFile) WriteHexRecord(kHexEndRecord);
  }

  std::string path;
};

TEST_F(DumpTest, HexBlockInsideItsBank) {
  OpenOutput(true);
  dwStartAddr = 0x10000;
  memset(BlockBuf, 0xFF, kBlockBufLen);
  EXPECT_EQ(WriteDumpBlock(0x1FF00), 1);
  CloseOutput();
  const std::string f128(256, 'F');
  // The checksum is the negated low byte of the record's sum. First record: 80 + FF + 00 + 00 +
  // 128 * FF = 80FF, so 01; the second adds 80 for its address, giving 817F, so 81.
  EXPECT_EQ(ReadText(path), ":80FF0000" + f128 + "01\r\n:80FF8000" + f128 + "81\r\n");
}

TEST_F(DumpTest, HexRecordsAreUppercaseWithCrLf) {
  OpenOutput(true);
  const auto bytes = PseudoRandom(kParallelReadLen, 7);
  std::copy(bytes.begin(), bytes.end(), BlockBuf);
  EXPECT_EQ(WriteDumpBlock(0), 1);
  CloseOutput();
  const std::string text = ReadText(path);
  char head[16];
  std::string expected;
  for (int r = 0; r < 2; ++r) {
    snprintf(head, sizeof head, ":80%04X00", r * 0x80);
    expected += head;
    // Starts with the length 0x80 plus the low address byte; the high address byte and the type
    // are 0. For the second record 0x80 + 0x80 wraps to 0.
    uint8_t bSum = static_cast<uint8_t>(0x80 + r * 0x80);
    for (int i = 0; i < 0x80; ++i) {
      const uint8_t b = bytes[static_cast<size_t>(r * 0x80 + i)];
      snprintf(head, sizeof head, "%02X", unsigned{b});
      expected += head;
      bSum = static_cast<uint8_t>(bSum + b);
    }
    snprintf(head, sizeof head, "%02X\r\n", unsigned{static_cast<uint8_t>(0 - bSum)});
    expected += head;
  }
  EXPECT_EQ(text, expected);
}

// The room a backup is given before the drive is touched holds the HEX
// text of the largest chip exactly.
TEST(HexImageTextLen, IsTheLengthOfTheText) {
  for (uint32_t dwLen : {kBankSize, 16 * kBankSize}) {
    const std::vector<uint8_t> bytes = kvtest::PseudoRandom(dwLen, 7);
    EXPECT_EQ(HexImageText(bytes.data(), dwLen).size(), HexImageTextLen(dwLen)) << dwLen;
  }
}

TEST_F(DumpTest, SerialBlockGivesSixteenRecords) {
  wMethod = kMethodSerial;
  OpenOutput(true);
  dwStartAddr = 0x30000;
  // BlockBuf is not filled here, so only the framing of the records is checked, not their data or
  // checksums.
  EXPECT_EQ(WriteDumpBlock(0x30000), 1);
  CloseOutput();
  const std::string text = ReadText(path);
  size_t pos = 0;
  for (unsigned r = 0; r < 16; ++r) {
    char head[16];
    snprintf(head, sizeof head, ":80%04X00", r * 0x80);
    ASSERT_EQ(text.compare(pos, 9, head), 0) << "record " << r;
    // 9 characters of head, 256 data digits, then 2 checksum digits and CR LF: 269 a record, 4304
    // for the block.
    pos += 9 + 2 * 0x80 + 4;
    EXPECT_EQ(text.substr(pos - 2, 2), "\r\n");
  }
  EXPECT_EQ(pos, text.size());
}

class BinaryDumpTest : public DumpTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(BinaryDumpTest, FileGrowsByTheBlockLength) {
  wMethod = GetParam();
  OpenOutput(false);
  // Two blocks of different bytes, so a block written twice or over the first one would show.
  const auto bytes = PseudoRandom(2 * BlockLen(), 8);
  for (int i = 0; i < 2; ++i) {
    memcpy(BlockBuf, bytes.data() + i * BlockLen(), BlockLen());
    EXPECT_EQ(WriteDumpBlock(static_cast<uint32_t>(i) * BlockLen()), 1);
  }
  CloseOutput();
  EXPECT_EQ(kvtest::ReadBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Methods, BinaryDumpTest,
                         ::testing::Values(kMethodPageWrite, kMethodByteProgram, kMethodSerial));

struct RoundTrip {
  const char* name;
  bool hex;
  uint16_t method;
  int banks;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace;
// without it a failure prints the raw bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public DumpTest, public ::testing::WithParamInterface<RoundTrip> {};

// A dump loads back bank by bank, byte for byte.
TEST_P(RoundTripTest, DumpLoadsBackIdentical) {
  const RoundTrip& c = GetParam();
  wMethod = c.method;
  std::vector<std::vector<uint8_t>> banks;
  // A seed of its own for each bank makes swapped or repeated banks visible.
  for (int i = 0; i < c.banks; ++i) banks.push_back(PseudoRandom(kBankSize, 20 + static_cast<uint32_t>(i)));
  banks[0][0x1234] = 0xFF;
  OpenOutput(c.hex);
  DumpBanks(banks);
  CloseOutput();

  OpenInputFile(path, c.hex);
  for (int i = 0; i < c.banks; ++i) {
    // Only the last bank may report kChunkLast; with three banks the results are more, more, last.
    ASSERT_EQ(LoadImageChunk(), i + 1 == c.banks ? kChunkLast : kChunkMore) << "bank " << i;
    EXPECT_EQ(Window(), banks[static_cast<size_t>(i)]) << "bank " << i;
    ReleaseImageWindow();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, RoundTripTest,
    ::testing::Values(RoundTrip{"HexOneBank", true, kMethodByteProgram, 1},
                      RoundTrip{"HexThreeBanks", true, kMethodPageWrite, 3},
                      RoundTrip{"HexSerialTwoBanks", true, kMethodSerial, 2},
                      RoundTrip{"BinaryThreeBanks", false, kMethodByteProgram, 3}),
    [](const ::testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

struct ShortWrite {
  const char* name;
  bool hex;
  uint16_t method;
  size_t bufLen;  // 0: unbuffered
};
void PrintTo(const ShortWrite& c, std::ostream* os) { *os << c.name; }

class ShortWriteTest : public DumpTest, public ::testing::WithParamInterface<ShortWrite> {};

// On a full disk the write that fails ends the block with result 0.
TEST_P(ShortWriteTest, FullDeviceGivesZero) {
  const ShortWrite& c = GetParam();
  wMethod = c.method;
  fHexFile = c.hex ? 1 : 0;
  fpOut = fopen("/dev/full", "w");
  if (fpOut == nullptr) GTEST_SKIP() << "no /dev/full";
  // Static because the stream is still open when this body ends, and setvbuf needs the buffer to
  // live as long as the stream. At 64 bytes it is shorter than one HEX record, so the device is
  // reached within the block; a large buffer could hide the error until the close.
  static char buf[64];
  ASSERT_EQ(setvbuf(fpOut, c.bufLen ? buf : nullptr, c.bufLen ? _IOFBF : _IONBF, c.bufLen), 0);
  EXPECT_EQ(WriteDumpBlock(0), 0);
  // Without a buffer the record's own write meets the device; with one, stdio could accept the
  // record and fail only later.
  if (c.bufLen == 0) {
    EXPECT_EQ(WriteHexRecord(kHexEndRecord), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ShortWriteTest,
    ::testing::Values(ShortWrite{"BinaryUnbuffered", false, kMethodByteProgram, 0},
                      ShortWrite{"BinarySerialUnbuffered", false, kMethodSerial, 0},
                      ShortWrite{"HexUnbuffered", true, kMethodByteProgram, 0},
                      ShortWrite{"HexSmallBuffer", true, kMethodByteProgram, 64}),
    [](const ::testing::TestParamInfo<ShortWrite>& p) { return std::string(p.param.name); });

#ifdef __GLIBC__
// An unbuffered output stream that takes every write but the one numbered
// failAt, which writes nothing.
struct FlakySink {
  // Calls are counted from 1, so 0 means that no write fails.
  int failAt = 0;
  int calls = 0;
  std::string written;
};

ssize_t FlakyWrite(void* cookie, const char* buf, size_t size) {
  auto* s = static_cast<FlakySink*>(cookie);
  if (++s->calls == s->failAt) {
    errno = ENOSPC;
    return 0;  // nothing written: an error
  }
  s->written.append(buf, size);
  return static_cast<ssize_t>(size);
}

FILE* OpenSink(FlakySink& sink) {
  // The stream keeps a pointer to the sink, so the sink must outlive it. Unbuffered, so that stdio
  // does not merge records and the count of calls matches the writes.
  FILE* fp = fopencookie(&sink, "w", cookie_io_functions_t{nullptr, FlakyWrite, nullptr, nullptr});
  if (fp != nullptr) setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

class FailingPartTest : public DumpTest, public ::testing::WithParamInterface<int> {};

// Whichever record of the block fails (each is written in one call), the
// block ends there with 0 and what came before stays written.
TEST_P(FailingPartTest, BlockEndsAtTheFailedWrite) {
  fHexFile = 1;
  const auto bytes = PseudoRandom(kParallelReadLen, 9);
  std::copy(bytes.begin(), bytes.end(), BlockBuf);
  // A run without failure gives the reference text; BlockBuf must stay unchanged between the two
  // runs.
  FlakySink whole;
  fpOut = OpenSink(whole);
  ASSERT_NE(fpOut, nullptr);
  ASSERT_EQ(WriteDumpBlock(0x100), 1);
  fclose(fpOut);

  FlakySink sink;
  sink.failAt = GetParam();
  fpOut = OpenSink(sink);
  ASSERT_NE(fpOut, nullptr);
  EXPECT_EQ(WriteDumpBlock(0x100), 0);
  // No write may follow the failed one: with failAt 1 the count stays at 1.
  EXPECT_EQ(sink.calls, GetParam());
  // Compares only as much as was taken: nothing for failAt 1, the first record for failAt 2.
  EXPECT_EQ(sink.written, whole.written.substr(0, sink.written.size()));
  fclose(fpOut);
  fpOut = nullptr;
}

// Writes per block: one per record, two records of 128 bytes.
INSTANTIATE_TEST_SUITE_P(Writes, FailingPartTest, ::testing::Values(1, 2), ::testing::PrintToStringParamName());
#endif

}  // namespace
}  // namespace kvimage
