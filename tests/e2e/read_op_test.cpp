// The read operation end to end: R, SR and C against the virtual drive, with
// the dump files, the console bytes, the exit status and the flash checked
// afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using e2e::kBank;
using e2e::SimRun;

constexpr const char* kReadingStart = "\nReading.....00%";
constexpr const char* kReadingRestart = "\rReading.....00% \b";
constexpr uint32_t kParallelBlock = 256;
constexpr uint32_t kSerialBlock = 2048;

class ReadOp : public e2e::FlashFixture {
 protected:
  ReadOp() : FlashFixture(7) {}

  // kavordex-sim with the part, the content file and the trace, then the
  // program's command line.
  SimRun Read(const std::string& chip, const std::vector<std::string>& program,
              const std::vector<std::string>& model = {}) const {
    return RunIn({"--chip", chip, "--flash", FlashFile(), "--trace", TraceFile()}, model, program);
  }

  // What an ordinary dump run prints: the banks read one after the other
  // across files files.
  static std::string DumpConsole(const std::string& name, uint32_t files, uint32_t blockLen,
                                 uint16_t sum) {
    return e2e::FlashType(name) + kReadingStart +
           e2e::Percents(0, files * kBank / blockLen, blockLen, files * kBank) + e2e::Finished(sum) +
           e2e::kReboot;
  }

  // The drive was taken out of flash mode at the end of the run.
  void ExpectLeftFlashMode() {
    EXPECT_EQ(kvtest::LastWrite(kvtest::ReadTrace(TraceFile()), 0x1F7), 0x81);
  }
};

struct ReadPart {
  const char* chip;
  const char* name;    // as the program prints it
  uint32_t size;
  const char* op;      // R or SR
  const char* serial;  // /SST or /ST for the serial parts, else empty
  uint32_t blockLen;
  const char* bank;    // /A of the binary two-file dump
};

// Every read path: byte program, page write, both serial parts, a part found
// only with the alternate unlock addresses, an AMIC part with its bus-ready
// wait, and the ICE28LF010 read as an unknown part of 128 KB.
const ReadPart kReadParts[] = {
    {"SST(SST39SF040)(+5.0V)", "SST(SST39SF040)(+5.0V)", 0x80000, "R", "", kParallelBlock, "/A2"},
    {"WINBOND(W29C040)(+5.0V)", "WINBOND(W29C040)(+5.0V)", 0x80000, "R", "", kParallelBlock, "/A6"},
    {"SST(SST25VF040)(Serial)", "SST(SST25VF040)(Serial)", 0x80000, "R", "/SST", kSerialBlock, "/A2"},
    {"ST (M25P40V6)(Serial)", "ST (M25P40V6)(Serial)", 0x80000, "R", "/ST", kSerialBlock, "/A5"},
    {"MXIC(MX29LV400T)(+3.3V)", "MXIC(MX29LV400T)(+3.3V)", 0x80000, "R", "", kParallelBlock, "/A3"},
    {"AMIC(A29L004T)(+3.3V)", "AMIC(A29L004T)(+3.3V)", 0x80000, "R", "", kParallelBlock, "/A1"},
    {"ICE28LF010", "Unknown Flash Memory", 0x20000, "SR", "", kParallelBlock, "/A0"},
};

class ReadParts : public ReadOp, public ::testing::WithParamInterface<ReadPart> {};

TEST_P(ReadParts, DumpsTwoBanksBinaryAndOneBankHexByteIdentical) {
  const ReadPart& p = GetParam();
  Fill(p.size);
  uint32_t first = static_cast<uint32_t>(std::stoul(p.bank + 2)) * kBank;
  std::vector<std::string> options;
  if (*p.serial) options.push_back(p.serial);

  std::vector<std::string> binary{"1", p.op};
  binary.insert(binary.end(), options.begin(), options.end());
  binary.insert(binary.end(), {p.bank, "A.BIN", "B.BIN"});
  SimRun run = Read(p.chip, binary);
  std::vector<uint8_t> expected = e2e::Slice(flash_, first, 2 * kBank);
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, DumpConsole(p.name, 2, p.blockLen, e2e::Sum16(expected)));
  EXPECT_EQ(kvtest::ReadBytes(dir_.File("A.BIN")), e2e::Slice(flash_, first, kBank));
  EXPECT_EQ(kvtest::ReadBytes(dir_.File("B.BIN")), e2e::Slice(flash_, first + kBank, kBank));
  EXPECT_TRUE(run.violations.empty()) << run.err;
  ExpectLeftFlashMode();

  std::vector<std::string> hex{"1", p.op};
  hex.insert(hex.end(), options.begin(), options.end());
  hex.insert(hex.end(), {"/H", "/A1", "A.HEX"});
  run = Read(p.chip, hex);
  e2e::HexDump dump = e2e::ParseHexDump(kvtest::ReadText(dir_.File("A.HEX")));
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(dump.error, "");
  EXPECT_EQ(dump.bankRecords, 0);
  EXPECT_EQ(dump.bytes, e2e::Slice(flash_, kBank, kBank));
  EXPECT_EQ(run.console, DumpConsole(p.name, 1, p.blockLen, e2e::Sum16(dump.bytes)));
  EXPECT_TRUE(run.violations.empty()) << run.err;
  EXPECT_EQ(kvtest::ReadBytes(FlashFile()), flash_);
}

INSTANTIATE_TEST_SUITE_P(EveryReadPath, ReadParts, ::testing::ValuesIn(kReadParts));

// /M from bank 0: every bank into the one HEX file, a bank record between
// banks, one end record; the display starts again at 00 for each bank.
TEST_F(ReadOp, MultiBankHexHoldsEveryBankBehindBankRecords) {
  Fill(0x80000);
  SimRun run = Read("SST(SST39SF040)(+5.0V)", {"1", "R", "/M", "/H", "ALL.HEX"});
  std::string expected = e2e::FlashType("SST(SST39SF040)(+5.0V)") + kReadingStart;
  for (int bank = 0; bank < 8; ++bank) {
    if (bank > 0) expected += kReadingRestart;
    expected += e2e::Percents(0, kBank / kParallelBlock, kParallelBlock, kBank);
  }
  expected += e2e::Finished(e2e::Sum16(flash_)) + e2e::kReboot;
  e2e::HexDump dump = e2e::ParseHexDump(kvtest::ReadText(dir_.File("ALL.HEX")));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, expected);
  EXPECT_EQ(dump.error, "");
  EXPECT_EQ(dump.bankRecords, 7);
  EXPECT_EQ(dump.endRecords, 1);
  EXPECT_EQ(dump.bytes, flash_);
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// /M with two names from bank 6: banks 6 and 7 into the first file, the
// display running to 50 per bank, no second file.
TEST_F(ReadOp, MultiBankBinaryFillsOnlyTheFirstFile) {
  Fill(0x80000);
  SimRun run = Read("SST(SST39SF040)(+5.0V)", {"1", "R", "/M", "/A6", "A.BIN", "B.BIN"});
  std::string perBank = e2e::Percents(0, kBank / kParallelBlock, kParallelBlock, 2 * kBank);
  std::vector<uint8_t> expected = e2e::Slice(flash_, 6 * kBank, 2 * kBank);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, e2e::FlashType("SST(SST39SF040)(+5.0V)") + kReadingStart + perBank +
                             kReadingRestart + perBank + e2e::Finished(e2e::Sum16(expected)) +
                             e2e::kReboot);
  EXPECT_EQ(kvtest::ReadBytes(dir_.File("A.BIN")), expected);
  EXPECT_FALSE(kvtest::FileExists(dir_.File("B.BIN")));
}

// /M on a 64 KB part: one bank, no bank record.
TEST_F(ReadOp, MultiBankOnA64KPartWritesNoBankRecord) {
  Fill(0x10000);
  SimRun run = Read("SST(SST39SF512)", {"1", "R", "/M", "/H", "ONE.HEX"});
  e2e::HexDump dump = e2e::ParseHexDump(kvtest::ReadText(dir_.File("ONE.HEX")));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, DumpConsole("SST(SST39SF512)", 1, kParallelBlock, e2e::Sum16(flash_)));
  EXPECT_EQ(dump.error, "");
  EXPECT_EQ(dump.bankRecords, 0);
  EXPECT_EQ(dump.bytes, flash_);
}

// SR with nothing after it reads nothing and creates no file.
TEST_F(ReadOp, EmptyFileListPrintsSumZeroAndCreatesNoFile) {
  Fill(0x20000);
  SimRun run = Read("ICE28LF010", {"1", "SR"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, e2e::FlashType("Unknown Flash Memory") + kReadingStart +
                             e2e::Finished(0) + e2e::kReboot);
  EXPECT_FALSE(kvtest::FileExists(dir_.File("A.BIN")));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// An erased bank sums to 0000: 65,536 x 0xFF wraps.
TEST_F(ReadOp, ErasedBankSumsToZero) {
  flash_ = e2e::Filled(0x80000, 0xFF);
  kvtest::WriteBytes(FlashFile(), flash_);
  SimRun run = Read("SST(SST39SF040)(+5.0V)", {"1", "R", "E.BIN"});
  EXPECT_EQ(run.console, DumpConsole("SST(SST39SF040)(+5.0V)", 1, kParallelBlock, 0));
  EXPECT_EQ(kvtest::ReadBytes(dir_.File("E.BIN")), e2e::Filled(kBank, 0xFF));
}

// The C check stops after the chip type: no file, no Reading line.
TEST_F(ReadOp, CheckRunStopsAfterTheChipType) {
  Fill(0x80000);
  SimRun serial = Read("SST(SST25VF040)(Serial)", {"1", "C"});
  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(serial.console, e2e::FlashType("SST(SST25VF040)(Serial)") + e2e::kReboot);
  ExpectLeftFlashMode();

  SimRun parallel = Read("SST(SST39SF040)(+5.0V)", {"1", "C"});
  EXPECT_EQ(parallel.status, 0);
  // In ID mode the part reads 0x00 at address 3.
  EXPECT_EQ(parallel.console, std::string("\nManuId : bf    ManuId1 : 0    bDevId : b7    \n") +
                                  e2e::FlashType("SST(SST39SF040)(+5.0V)") + e2e::kReboot);
  EXPECT_TRUE(parallel.violations.empty()) << parallel.err;
  EXPECT_EQ(kvtest::ReadBytes(FlashFile()), flash_);
}

struct ReadFailure {
  const char* what;
  std::vector<std::string> model;
  std::vector<std::string> program;
  const char* message;
  int status;
  bool reachesReading;  // the Flash Type and Reading lines come first
};

const ReadFailure kReadFailures[] = {
    {"stuck in flash mode", {"--fault", "stuck-flash-mode"}, {"1", "R", "A.BIN"},
     "fail to initial IDE port, please reboot PC!", 255, false},
    {"no drive on the port", {"--drive", "1"}, {"2", "R", "A.BIN"},
     "fail to initial IDE port, check the IDE port!", 254, false},
    {"dump to a full disk", {}, {"1", "R", "/dev/full"}, "fail to write output file!", 251, true},
    {"bank past the chip", {}, {"1", "R", "/A7", "A.BIN", "B.BIN"},
     "flash size is smaller then the selected address!", 242, false},
    {"bank number that would wrap", {}, {"1", "R", "/A65535", "A.BIN"},
     "flash size is smaller then the selected address!", 242, false},
};

class ReadFailures : public ReadOp, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFailures, EndWithTheirErrorOutOfFlashMode) {
  const ReadFailure& f = GetParam();
  Fill(0x80000);
  SimRun run = Read("SST(SST39SF040)(+5.0V)", f.program, f.model);
  std::string error = e2e::ErrorText(f.message);
  EXPECT_EQ(run.status, f.status) << run.console;
  if (f.reachesReading) {
    std::string head = e2e::FlashType("SST(SST39SF040)(+5.0V)") + kReadingStart;
    EXPECT_EQ(run.console.substr(0, head.size()), head);
    EXPECT_EQ(kvtest::Tail(run.console, error.size()), error);
  } else {
    EXPECT_EQ(run.console, error);
  }
  EXPECT_FALSE(kvtest::FileExists(dir_.File("A.BIN")));
  EXPECT_FALSE(kvtest::FileExists(dir_.File("B.BIN")));
  ExpectLeftFlashMode();
  EXPECT_EQ(kvtest::ReadBytes(FlashFile()), flash_);
}

INSTANTIATE_TEST_SUITE_P(Errors, ReadFailures, ::testing::ValuesIn(kReadFailures),
                         [](const auto& testCase) {
                           std::string name;
                           for (char c : std::string(testCase.param.what)) {
                             if (isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// An output that cannot be created (a missing folder, a folder, a pipe)
// ends the run with error 2 before the drive is touched: no port access, and
// the dumps before it are neither made nor left half made; an old file of
// the first name keeps its content.
TEST_F(ReadOp, OutputThatCannotBeCreatedIsRefusedBeforeTheDrive) {
  struct Case {
    const char* name;
    const char* note;
  };
  const Case cases[] = {
      {"missing/B.BIN", "kavordex: missing/B.BIN: No such file or directory\n"},
      {"adir", "kavordex: adir: Is a directory\n"},
      {"fifo", "kavordex: fifo: a named pipe (FIFO): a dump is written into a file or a device, never into a pipe\n"},
  };
  Fill(0x80000);
  ASSERT_EQ(mkdir(dir_.File("adir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  const std::vector<uint8_t> old = kvtest::PseudoRandom(100, 9);
  kvtest::WriteBytes(dir_.File("A.BIN"), old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRun run = Read("SST(SST39SF040)(+5.0V)", {"1", "R", "A.BIN", c.name});
    EXPECT_EQ(run.status, 253);
    EXPECT_EQ(run.console, e2e::ErrorText("fail to open output file!"));
    EXPECT_EQ(run.notes, c.note);
    EXPECT_EQ(run.ports, 0u);
    EXPECT_EQ(kvtest::ReadText(TraceFile()), "");
    EXPECT_EQ(kvtest::ReadBytes(dir_.File("A.BIN")), old);
    EXPECT_EQ(kvtest::FileNames(dir_.path()),
              (std::vector<std::string>{"A.BIN", "adir", "fifo", "flash.bin", "trace.txt"}));
  }
}

// Any name the file system takes works: the temporary file's name is no
// longer than the dump's own (here 254 characters, one short of the limit).
TEST_F(ReadOp, LongestNameTakesItsDump) {
  Fill(0x80000);
  const std::string name(254, 'D');
  SimRun run = Read("SST(SST39SF040)(+5.0V)", {"1", "R", name});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(kvtest::ReadBytes(dir_.File(name)), e2e::Slice(flash_, 0, kBank));
}

// C on a part that answers no known ID says that the ICE28LF010 is such a
// part, and which operations serve it.
TEST_F(ReadOp, CheckOfAnUnknownPartNamesTheIce28) {
  Fill(0x20000);
  SimRun run = Read("ICE28LF010", {"1", "C"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::FlashType("Unknown Flash Memory") + e2e::kReboot)) << run.console;
  EXPECT_EQ(run.notes, "kavordex: no known flash ID: the ICE28LF010 answers none; SR and SW read and write it\n");
}

// R /M reads the whole chip into its first file name: the others are named
// as left out, on standard error.
TEST_F(ReadOp, MultiBankReadNamesTheIgnoredFiles) {
  Fill(0x80000);
  SimRun run = Read("SST(SST39SF040)(+5.0V)", {"1", "R", "/M", "A.BIN", "B.BIN", "C.BIN"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.notes, "kavordex: /M reads the whole chip into A.BIN alone; ignored: B.BIN C.BIN\n");
  EXPECT_EQ(kvtest::ReadBytes(dir_.File("A.BIN")), flash_);
  EXPECT_FALSE(kvtest::FileExists(dir_.File("B.BIN")));
}

// A dump whose last buffered bytes cannot be written shows it only when the
// file is closed: the run ends with error 4 instead of reporting success.
// The file size limit (inherited by the program) is one byte short of the
// bank; the content file and the trace are left out, since they would hit it.
TEST_F(ReadOp, DumpThatFailsAtItsCloseEndsWithError4) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = kBank - 1;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  SimRun run = e2e::Sim({"1", "R", "A.BIN"}, dir_.path());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(run.status, 251);
  EXPECT_EQ(run.console, e2e::FlashType("SST(SST39SF040)(+5.0V)") + kReadingStart +
                             e2e::Percents(0, kBank / kParallelBlock, kParallelBlock, kBank) +
                             e2e::ErrorText("fail to write output file!"));
  EXPECT_EQ(run.notes, "kavordex: A.BIN: File too large\n");
  EXPECT_EQ(kvtest::FileNames(dir_.path()), std::vector<std::string>{});
}

// A block that never reads (the serial engine never finishes) is tried 11
// times, then error 7; no dump file is left.
TEST_F(ReadOp, BlockThatNeverReadsEndsWithError7) {
  Fill(0x80000);
  SimRun run = Read("SST(SST25VF040)(Serial)", {"1", "R", "A.BIN"},
                 {"--fault", "serial-hang", "--port-ns", "1000000"});
  EXPECT_EQ(run.status, 248);
  EXPECT_EQ(run.console, e2e::FlashType("SST(SST25VF040)(Serial)") + kReadingStart +
                             e2e::ErrorText("fail to read flash!"));
  EXPECT_FALSE(kvtest::FileExists(dir_.File("A.BIN")));
  ExpectLeftFlashMode();
  // The serial read command (0x01 to +2) went out 11 times.
  int reads = 0;
  for (const sim::TraceRecord& line : kvtest::ReadTrace(TraceFile())) {
    if (line.access == sim::Access::kWrite && line.port == 0x1F2 && line.value == 0x01) ++reads;
  }
  EXPECT_EQ(reads, 11);
}

// A read that fails half way through a bus that stops answering, in either
// format, leaves the backup it was to replace byte for byte, and no part of
// the new dump beside it; a whole dump then replaces it, keeping its mode.
TEST_F(ReadOp, FailedReadLeavesTheOldBackupAsItWas) {
  Fill(0x80000);
  const std::vector<uint8_t> backup = kvtest::PseudoRandom(0x80000, 9);
  for (const char* format : {"/M", "/H"}) {
    SCOPED_TRACE(format);
    kvtest::WriteBytes(dir_.File("BACK.BIN"), backup);
    std::vector<std::string> program{"1", "R", "/M", "BACK.BIN"};
    if (std::string(format) == "/H") program.insert(program.begin() + 2, "/H");
    SimRun run = Read("SST(SST39SF040)(+5.0V)", program, {"--fault", "bus-hang-after=400000"});
    EXPECT_EQ(run.status, 248) << run.console;
    EXPECT_EQ(kvtest::Tail(run.console, e2e::ErrorText("fail to read flash!").size()),
              e2e::ErrorText("fail to read flash!"));
    EXPECT_EQ(kvtest::ReadBytes(dir_.File("BACK.BIN")), backup);
    EXPECT_EQ(kvtest::FileNames(dir_.path()),
              (std::vector<std::string>{"BACK.BIN", "flash.bin", "trace.txt"}));
  }
  ASSERT_EQ(chmod(dir_.File("BACK.BIN").c_str(), 0640), 0);
  SimRun run = Read("SST(SST39SF040)(+5.0V)", {"1", "R", "/M", "BACK.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(kvtest::ReadBytes(dir_.File("BACK.BIN")), flash_);
  struct stat info {};
  ASSERT_EQ(stat(dir_.File("BACK.BIN").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(kvtest::FileNames(dir_.path()),
            (std::vector<std::string>{"BACK.BIN", "flash.bin", "trace.txt"}));
}

// An R without /M that leaves banks of the chip unread says so on standard
// error after its last line; a whole read, a check or a read of no file
// says nothing.
TEST_F(ReadOp, ReadOfPartOfTheChipEndsWithANote) {
  struct Case {
    const char* chip;
    uint32_t size;
    std::vector<std::string> program;
    const char* notes;
  };
  const Case cases[] = {
      {"SST(SST39SF040)(+5.0V)", 0x80000, {"1", "R", "B0.BIN"},
       "kavordex: read 64 KB of the 512 KB chip (bank 0 only); /M reads the whole chip into one file\n"},
      {"SST(SST39SF040)(+5.0V)", 0x80000, {"1", "R", "/A2", "A.BIN", "B.BIN"},
       "kavordex: read 128 KB of the 512 KB chip (banks 2 to 3 only); /M reads the whole chip into one "
       "file\n"},
      {"ICE28LF010", 0x20000, {"1", "SR", "A.BIN"},
       "kavordex: read 64 KB of the 128 KB chip (bank 0 only); /M reads the whole chip into one file\n"},
      {"SST(SST39SF040)(+5.0V)", 0x80000, {"1", "R", "/M", "ALL.BIN"}, ""},
      {"ATMEL(AT49F512)", 0x10000, {"1", "R", "A.BIN"}, ""},
      {"SST(SST39SF040)(+5.0V)", 0x80000, {"1", "C"}, ""},
      {"ICE28LF010", 0x20000, {"1", "SR"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.back());
    Fill(c.size);
    SimRun run = Read(c.chip, c.program);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::kReboot));
    EXPECT_EQ(run.notes, c.notes);
  }
}

// The 256 KB V29C51002T answers the IDs 7F:AF of the 512 KB IM29F004T,
// whose name C and R print: a note says that the IDs cannot tell which one
// the chip is. R /M reads it as the larger part, its 256 KB twice.
TEST_F(ReadOp, AChipWhoseIdsAreSharedIsNamedWithANote) {
  const char* chip = "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@7F:AF";
  const std::string note =
      "kavordex: the IDs 7F:AF are those of IMT(IM29F004T)(+5.0V) (512 KB) and of "
      "MOSEL(V29C51002T)/SYNCMOS(F29C51002T) (256 KB); the chip is taken as the first, though its IDs cannot "
      "tell which one it is\n";
  Fill(0x40000);
  const SimRun check = Read(chip, {"1", "C"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.console, "\nManuId : 7f    ManuId1 : 0    bDevId : af    Unprotected\n" +
                               e2e::FlashType("IMT(IM29F004T)(+5.0V)") + e2e::kReboot);
  EXPECT_EQ(check.notes, note);

  const SimRun read = Read(chip, {"1", "R", "/M", "ALL.BIN"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.notes, note);
  std::vector<uint8_t> twice = flash_;
  twice.insert(twice.end(), flash_.begin(), flash_.end());
  EXPECT_TRUE(kvtest::ReadBytes(dir_.File("ALL.BIN")) == twice);
}

}  // namespace
