// The image loader: Intel HEX and binary input into the 64 KB window.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <map>

#include "image/image_fixture.h"

namespace kvimage {
namespace {

using kvtest::PseudoRandom;

// One record as text, with its checksum.
std::string Record(uint8_t bType, uint16_t wAddr, const std::vector<uint8_t>& data,
                   int iChecksumDelta = 0) {
  std::string s;
  char buf[8];
  uint8_t bSum = 0;
  // Writes the byte as two hex digits and adds it to the running 8-bit sum, so the count, both
  // address bytes, the type and the data all enter the checksum. The colon is added outside this
  // helper because it is not part of the sum.
  auto put = [&](uint8_t b) {
    snprintf(buf, sizeof buf, "%02X", unsigned{b});
    s += buf;
    bSum = static_cast<uint8_t>(bSum + b);
  };
  s += ':';
  // The count field is one byte, so data must stay within 255 bytes; a longer vector would be
  // written with its size cut to the low 8 bits.
  put(static_cast<uint8_t>(data.size()));
  put(static_cast<uint8_t>(wAddr >> 8));
  put(static_cast<uint8_t>(wAddr));
  put(bType);
  for (uint8_t b : data) put(b);
  // The checksum makes the sum of the whole record zero modulo 256. For {0x41} at address 0 the
  // sum is 01+00+00+00+41 = 42, and 0 - 0x42 gives BE. A delta of 1 would write BF, a well-formed
  // record whose sum is 1 instead of 0.
  put(static_cast<uint8_t>(0 - bSum + iChecksumDelta));
  return s + "\r\n";
}

std::string Data(uint16_t wAddr, const std::vector<uint8_t>& data) { return Record(0x00, wAddr, data); }

// Count 00, address 0000, type 01, checksum FF: 01 + FF = 0x100, which is zero in 8 bits.
const std::string kEnd = ":00000001FF\r\n";
// Count 00, address 0001, type 55, checksum AA: 01 + 55 + AA = 0x100. This record ends one window
// and leaves the rest of the file for the next LoadImageChunk call.
const std::string kBank = ":00000155AA\r\n";

// Counts up from first and wraps past 0xFF. Neighbouring bytes differ, so data stored one address
// off shows up in a window comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Sets every character's high bit, which the reader ignores.
std::string HighBits(const std::string& s) {
  // The colon and the line ends change too: ':' is 0x3A and becomes 0xBA. The cast through
  // unsigned char keeps the OR free of sign extension.
  std::string t = s;
  for (char& c : t) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
  return t;
}

std::string Lower(const std::string& s) {
  std::string t = s;
  // tolower is defined for unsigned char values and EOF, so a plain char that may be negative has
  // to be cast first.
  for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return t;
}

// In these cases an end record gives 1, a bank record gives 2 and a refused record gives -1. The
// bytes map is not compared when the result is negative.
struct HexCase {
  const char* name;
  std::string text;
  int16_t result;
  std::map<uint32_t, uint8_t> bytes;  // window bytes other than 0xFF (results 1 and 2)
};
// GoogleTest finds this overload through the type's namespace and prints the case name in its
// messages instead of dumping the raw object.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexLoadTest : public ImageTest, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexLoadTest, ResultAndWindow) {
  const HexCase& c = GetParam();
  OpenInput(c.text, true);
  EXPECT_EQ(LoadImageChunk(), c.result);
  // The slots are expected for a negative result as well: a refused record leaves the window
  // allocated, and TearDown releases it.
  ExpectWindowSlots();
  EXPECT_EQ(dwImageLen, kWindowLen);
  // After a refusal the test makes no demand on the window's contents.
  if (c.result < 0) return;
  std::vector<uint8_t> expected(kWindowLen, 0xFF);
  for (const auto& [a, b] : c.bytes) expected[a] = b;
  EXPECT_EQ(Window(), expected);
}

// Places the data at consecutive addresses, wrapping at 64 KB. With 32 bytes from 0xFFF0, the
// first 16 go to 0xFFF0-0xFFFF and the other 16 to 0x0000-0x000F.
std::map<uint32_t, uint8_t> At(uint32_t a, const std::vector<uint8_t>& data) {
  std::map<uint32_t, uint8_t> m;
  for (uint8_t b : data) m[a++ & 0xFFFF] = b;
  return m;
}

// At 0x7FF0 these 32 bytes put 16 in the first 32 KB slot and 16 in the second.
const std::vector<uint8_t> k32 = Bytes(32, 0x10);
const std::vector<uint8_t> k255 = Bytes(255, 0x01);

// Records apply in file order, so a later one overwrites an earlier one: 1 2 3 4 at 0x8010, then 7
// 8 at 0x8011, leaves 1 7 8 4. In BankRecord the 0x77 after the bank mark belongs to the next call
// and must not appear. ExtendedAddressRecord and SegmentRecord carry correct checksums
// (02+04+01+F9 = 0x100), so their refusal comes from the type. The lambda turns the case name into
// the test name, which must therefore be unique and a valid identifier part.
INSTANTIATE_TEST_SUITE_P(
    Records, HexLoadTest,
    ::testing::Values(
        HexCase{"OneByte", ":0100000041BE\r\n:00000001FF\r\n", 1, {{0, 0x41}}},
        HexCase{"NoLineEnds", ":0100000041BE:00000001FF", 1, {{0, 0x41}}},
        HexCase{"BlankLinesBetweenRecords", "\r\n\n:0100000041BE\n\r\n\r\r\n:00000001FF", 1, {{0, 0x41}}},
        HexCase{"OutOfOrderAndOverlapping",
                Data(0x8010, {1, 2, 3, 4}) + Data(0x0000, {5, 6}) + Data(0x8011, {7, 8}) + kEnd,
                1,
                {{0x8010, 1}, {0x8011, 7}, {0x8012, 8}, {0x8013, 4}, {0, 5}, {1, 6}}},
        HexCase{"AcrossTheSlotBoundary", Data(0x7FF0, k32) + kEnd, 1, At(0x7FF0, k32)},
        HexCase{"WrapsInsideTheWindow", Data(0xFFF0, k32) + kEnd, 1, At(0xFFF0, k32)},
        HexCase{"CountFF", Data(0x1000, k255) + kEnd, 1, At(0x1000, k255)},
        HexCase{"CountZero", Data(0x1234, {}) + kEnd, 1, {}},
        HexCase{"LowerCaseDigits", Lower(Data(0x00FF, {0xFF, 0xAB, 0xCD})) + kEnd, 1,
                {{0xFF, 0xFF}, {0x100, 0xAB}, {0x101, 0xCD}}},
        HexCase{"LowSevenBitsOnly", HighBits(Data(0x0002, {0x5A}) + kEnd), 1, {{2, 0x5A}}},
        HexCase{"EndRecordAddressIgnored", Data(0, {0x11}) + ":00123401B9", 1, {{0, 0x11}}},
        HexCase{"BankRecord", Data(0x0010, {0x99}) + kBank + Data(0, {0x77}) + kEnd, 2, {{0x10, 0x99}}},
        HexCase{"DataChecksumWrong", Record(0x00, 0, {0x41}, 1) + kEnd, -1, {}},
        HexCase{"EndChecksumWrong", ":00000001FE", -1, {}},
        HexCase{"BankChecksumWrong", ":00000155AB", -1, {}},
        HexCase{"EndWithCount", ":01000001FE", -1, {}},
        HexCase{"BankWithCountWhateverFollows", ":01000155A9" + kEnd, -1, {}},
        HexCase{"ExtendedAddressRecord", ":020000040001F9" + kEnd, -1, {}},
        HexCase{"SegmentRecord", ":020000021000EC" + kEnd, -1, {}}),
    [](const ::testing::TestParamInfo<HexCase>& p) { return std::string(p.param.name); });

TEST_F(ImageTest, HexBanksLoadOneCallEachWithFreshWindows) {
  // Three windows in one stream: the calls stop at the first bank record, the second bank record
  // and the end record. The stream stays open, so each call goes on where the one before stopped.
  OpenInput(Data(0x0000, {1, 2}) + Data(0xFFFF, {3}) + kBank + Data(0x0001, {4}) + kBank + kEnd, true);
  EXPECT_EQ(LoadImageChunk(), kChunkMore);
  std::vector<uint8_t> expected(kWindowLen, 0xFF);
  expected[0] = 1;
  expected[1] = 2;
  expected[0xFFFF] = 3;
  EXPECT_EQ(Window(), expected);

  ReleaseImageWindow();
  EXPECT_EQ(LoadImageChunk(), kChunkMore);
  // Bytes 0 and 0xFFFF of the first bank must be back to 0xFF; a window that kept old data would
  // fail here.
  expected.assign(kWindowLen, 0xFF);
  expected[1] = 4;
  EXPECT_EQ(Window(), expected);

  ReleaseImageWindow();
  // The end record follows the second bank record directly, so the last window has no data, yet it
  // is still delivered, filled with 0xFF.
  EXPECT_EQ(LoadImageChunk(), kChunkLast);
  EXPECT_EQ(Window(), std::vector<uint8_t>(kWindowLen, 0xFF));
}

// The write operations may load again before releasing; the slots then hold
// the new window and nothing else.
TEST_F(ImageTest, LoadingOverAHeldWindowRefillsIt) {
  OpenInput(Data(0, {1}) + kBank + Data(1, {2}) + kEnd, true);
  EXPECT_EQ(LoadImageChunk(), kChunkMore);
  EXPECT_EQ(LoadImageChunk(), kChunkLast);
  ExpectWindowSlots();
  // The first load put 1 here. Reading 0xFF shows that the second load filled the held window
  // afresh before storing its own data.
  EXPECT_EQ(WindowByte(0), 0xFF);
  EXPECT_EQ(WindowByte(1), 2);
}

// The hex flag selects the mode the input is opened in. The code gives both the expected exit
// status, 255 - code, and the index of the message in lpErrMsg.
struct ExitCase {
  const char* name;
  std::string text;
  bool hex;
  int16_t code;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class LoadExitTest : public ImageTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LoadExitTest, EndsTheProgram) {
  OpenInput(GetParam().text, GetParam().hex);
  ExpectLoadEndsWith(GetParam().code);
}

// Text that cannot be read as a record ends the program, unlike a readable record with a wrong
// checksum, which returns -1. RecordWithoutItsMark drops the colon with substr(1). In
// ByteFFInsideRecord the literal is split after \xFF because a hex escape takes in every hex digit
// that follows, so "\xFF1BE" would be read as one oversized escape. The last two cases show that a
// file opened as binary is refused when it begins like a HEX record.
INSTANTIATE_TEST_SUITE_P(
    Errors, LoadExitTest,
    ::testing::Values(
        ExitCase{"NonHexDigitInCount", ":0G00000041BE" + kEnd, true, kErrInputFormat},
        ExitCase{"NonHexDigitInData", ":01000000G1BE" + kEnd, true, kErrInputFormat},
        ExitCase{"BlankInsideRecord", ":01 000000" + kEnd, true, kErrInputFormat},
        ExitCase{"EndOfFileInsideRecord", ":010000", true, kErrInputFormat},
        ExitCase{"EndOfFileBeforeMark", Data(0, {1, 2, 3}) + "\r\n", true, kErrInputFormat},
        ExitCase{"EmptyHexFile", "", true, kErrInputFormat},
        ExitCase{"TextBeforeTheFirstRecord", "header text\r\n" + Data(0, {1}) + kEnd, true, kErrInputFormat},
        ExitCase{"TextAfterARecord", ":0100000041BE junk\r\n" + kEnd, true, kErrInputFormat},
        ExitCase{"RecordWithoutItsMark", Data(0, {1}) + Data(1, {2}).substr(1) + kEnd, true, kErrInputFormat},
        ExitCase{"ByteFFBeforeMark", Data(0, {1}) + "\xFF" + kEnd, true, kErrInputFormat},
        ExitCase{"ByteFFInsideRecord", ":01000000\xFF" "1BE" + kEnd, true, kErrInputFormat},
        ExitCase{"BinaryBeginningWithRecord", ":0100000041BE\r\n" + kEnd, false, kErrInputFormat},
        ExitCase{"BinaryBeginningWithRecordAndLineFeed", ":0100000041be\n", false, kErrInputFormat}),
    [](const ::testing::TestParamInfo<ExitCase>& p) { return std::string(p.param.name); });

TEST_F(ImageTest, BinaryOf64KLoadsInOneCall) {
  const auto bytes = PseudoRandom(kWindowLen, 1);
  OpenInput(bytes);
  EXPECT_EQ(LoadImageChunk(), kChunkLast);
  ExpectWindowSlots();
  EXPECT_EQ(Window(), bytes);
  // OpenInput left the size at zero, so the value found here was measured by LoadImageChunk
  // itself.
  EXPECT_EQ(dwInFileSize, kWindowLen);
}

// The results need one entry for each 64 KB begun, in file order; the size and the list must be
// changed together.
struct BinaryCase {
  const char* name;
  uint32_t size;
  std::vector<int16_t> results;  // one per chunk
};
void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.name; }

class BinaryLoadTest : public ImageTest, public ::testing::WithParamInterface<BinaryCase> {};

// Each chunk is the file's next 64 KB, filled up with 0xFF past its end.
TEST_P(BinaryLoadTest, ChunksFollowTheFile) {
  const auto bytes = PseudoRandom(GetParam().size, 2);
  OpenInput(bytes);
  uint32_t dwOffset = 0;
  for (int16_t wExpected : GetParam().results) {
    // Stops at the first wrong result, since the contents expected of later chunks depend on the
    // earlier calls having moved through the file.
    ASSERT_EQ(LoadImageChunk(), wExpected) << "chunk at " << dwOffset;
    ExpectWindowSlots();
    std::vector<uint8_t> expected(kWindowLen, 0xFF);
    // For 100 KB the second chunk starts at 65536 and takes 102400 - 65536 = 36864 bytes; the
    // other 28672 stay 0xFF. The subtraction is unsigned, so dwOffset must not pass the file size,
    // which holds while the results list has the right length.
    const uint32_t dwTake = std::min<uint32_t>(kWindowLen, GetParam().size - dwOffset);
    std::copy_n(bytes.begin() + dwOffset, dwTake, expected.begin());
    EXPECT_EQ(Window(), expected) << "chunk at " << dwOffset;
    ReleaseImageWindow();
    dwOffset += kWindowLen;
  }
}

// The sizes sit on both sides of the slot and window limits. Exactly 128 KB ends with its second
// full chunk and no empty third one, while one byte more needs a third chunk with 1 data byte and
// 65535 bytes of fill.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BinaryLoadTest,
    ::testing::Values(BinaryCase{"OneByte", 1, {kChunkLast}},
                      BinaryCase{"HalfWindow", 0x8000, {kChunkLast}},
                      BinaryCase{"JustOverHalf", 0x8001, {kChunkLast}},
                      BinaryCase{"Size100K", 100 * 1024, {kChunkMore, kChunkLast}},
                      BinaryCase{"Size128K", 0x20000, {kChunkMore, kChunkLast}},
                      BinaryCase{"JustOver128K", 0x20001, {kChunkMore, kChunkMore, kChunkLast}}),
    [](const ::testing::TestParamInfo<BinaryCase>& p) { return std::string(p.param.name); });

// A file cut short after its size was measured: the read that ends before
// that size ends the program with error 5, never filling the window up
// with 0xFF as if the file had ended there.
TEST_F(ImageTest, BinaryFileCutShortWhileReadIsAReadError) {
  OpenInput(PseudoRandom(0x20000, 8));
  ASSERT_EQ(LoadImageChunk(), kChunkMore);
  ReleaseImageWindow();
  // The first chunk took 65536 of the 131072 bytes. Cutting the file to 100000 leaves 34464 for
  // the second chunk, enough for its first 32 KB buffer but not for the next.
  ASSERT_EQ(truncate(dir.File("in.bin").c_str(), 100000), 0);
  ExpectLoadEndsWith(kErrReadInput);
}

TEST_F(ImageTest, TwoBinaryFilesLoadEachFromItsFirstByte) {
  const auto first = PseudoRandom(kWindowLen, 3);
  const auto second = PseudoRandom(kWindowLen, 4);
  kvtest::WriteBytes(dir.File("a.bin"), first);
  kvtest::WriteBytes(dir.File("b.bin"), second);
  OpenInputFile(dir.File("a.bin"), false);
  EXPECT_EQ(LoadImageChunk(), kChunkLast);
  EXPECT_EQ(Window(), first);
  ReleaseImageWindow();
  // Opening the second file also sets the size and offset back to zero; the values left by the
  // first file must not carry over into this load.
  OpenInputFile(dir.File("b.bin"), false);
  EXPECT_EQ(LoadImageChunk(), kChunkLast);
  EXPECT_EQ(Window(), second);
}

TEST_F(ImageTest, EmptyBinaryFileIsAReadError) {
  OpenInput(std::vector<uint8_t>{});
  // An empty binary file is reported through the return value, whereas an empty HEX file ends the
  // program with kErrInputFormat.
  EXPECT_EQ(LoadImageChunk(), kChunkReadError);
  ExpectNoSlots();
}

// A size that the 32-bit file offset cannot step through is refused rather
// than cut short.
TEST_F(ImageTest, BinaryFileBeyondFourGigabytesIsAReadError) {
  const std::string path = dir.File("huge.bin");
  FILE* fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  // Writing one byte at the last position makes a sparse file of 4 GB + 100 bytes without filling
  // the disk. Cut to 32 bits, that size would read as 100, so a loader that ignored the upper part
  // would take it for a small valid file.
  const bool fSized = fseeko(fp, 0x100000000LL + 100 - 1, SEEK_SET) == 0 && fputc(0x55, fp) == 0x55;
  fclose(fp);
  if (!fSized) GTEST_SKIP() << "no sparse file of 4 GB here";
  OpenInputFile(path, false);
  EXPECT_EQ(LoadImageChunk(), kChunkReadError);
  ExpectNoSlots();
}

// A stream that cannot be read (opened for writing only) fails in the first
// buffer; nothing is left allocated.
TEST_F(ImageTest, BinaryReadFailureReleasesTheWindow) {
  kvtest::WriteBytes(dir.File("in.bin"), PseudoRandom(kWindowLen, 5));
  // Append mode keeps the 64 KB in place, so the size is valid and the failure comes from reading;
  // "wb" would empty the file and repeat the empty-file case. The stream is assigned directly
  // because OpenInputFile opens for reading.
  fpIn = fopen(dir.File("in.bin").c_str(), "ab");
  ASSERT_NE(fpIn, nullptr);
  EXPECT_EQ(LoadImageChunk(), kChunkReadError);
  ExpectNoSlots();
}

#ifdef __GLIBC__
// A stream whose reads fail after the first 32 KB: the second buffer's read
// fails, and the first buffer is released as well.
struct FailingStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

// Follows the read contract of fopencookie: the number of bytes delivered, or -1 for an error.
ssize_t FailingRead(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<FailingStream*>(cookie);
  if (s->pos >= kImageBufLen) {
    errno = EIO;
    return -1;
  }
  // Clips the request at the 32 KB limit, so the error comes with the call after it. With pos at
  // 28672 and a request of 8192, this delivers 4096.
  const size_t n = std::min(size, kImageBufLen - s->pos);
  memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<ssize_t>(n);
}

int FailingSeek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<FailingStream*>(cookie);
  // The end is the full 64 KB, although reads stop at 32 KB. A size measured by seeking to the end
  // therefore promises more than FailingRead delivers.
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(s->pos)
                                                                    : static_cast<off64_t>(s->bytes.size());
  s->pos = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(s->pos);
  return 0;
}

TEST_F(ImageTest, ReadFailureInTheSecondBufferReleasesBoth) {
  FailingStream stream{PseudoRandom(kWindowLen, 6)};
  cookie_io_functions_t io{FailingRead, nullptr, FailingSeek, nullptr};
  fpIn = fopencookie(&stream, "rb", io);
  ASSERT_NE(fpIn, nullptr);
  EXPECT_EQ(LoadImageChunk(), kChunkReadError);
  ExpectNoSlots();
}
#endif

TEST_F(ImageTest, ReleaseEmptiesEverySlot) {
  // Slots 0 and 3 leave a gap between them, so a release that stopped at the first empty slot
  // would miss slot 3.
  AllocImageBuffer(0);
  AllocImageBuffer(3);
  EXPECT_EQ(std::count(lpImage[3], lpImage[3] + kImageBufLen, 0xFF), kImageBufLen);
  ReleaseImageWindow();
  ExpectNoSlots();
  // Releasing with no slot held must be harmless; TearDown relies on it after tests that have
  // already released the window.
  ReleaseImageWindow();
  ExpectNoSlots();
}

// Uses up the address space, then asks for a buffer.
void AllocateWithNoMemoryLeft() {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = 0;  // below what is mapped: nothing new can be mapped
  // The lowered limit holds for the rest of the process, so this function belongs in the child of
  // a death test.
  setrlimit(RLIMIT_AS, &limit);
  // The blocks stay chained and reachable, so that none is optimised away.
  static void* volatile lpHeld = nullptr;
  // The limit stops new mappings, but malloc can still serve blocks from memory it already holds.
  // Taking blocks of the buffer's size until malloc returns null uses that up too.
  while (void* lpBlock = malloc(kImageBufLen)) {
    *static_cast<void**>(lpBlock) = lpHeld;
    lpHeld = lpBlock;
  }
  AllocImageBuffer(0);
}

TEST_F(ImageTest, AllocationFailureEndsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves the address space itself";
#endif
  const std::string out = dir.File("stdout.txt");
  // Standard output is redirected and made unbuffered while memory is still available, since stdio
  // might otherwise have to allocate a buffer when the error message is printed. The pattern is
  // empty because EXPECT_EXIT matches standard error, while the message goes to standard output
  // and is read back from the file.
  EXPECT_EXIT(
      {
        if (freopen(out.c_str(), "w", stdout) == nullptr) abort();
        setvbuf(stdout, nullptr, _IONBF, 0);
        AllocateWithNoMemoryLeft();
      },
      ::testing::ExitedWithCode(255 - kErrAllocate), "");
  EXPECT_EQ(kvtest::ReadText(out), std::string("\nERR:") + lpErrMsg[kErrAllocate] + "\n");
}

}  // namespace
}  // namespace kvimage
