// The write operation end to end: W against the virtual drive, with the
// flash content, the console bytes, the exit status and the port trace
// checked afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using e2e::kBank;
using e2e::SimRun;
using e2e::kSst040;
constexpr uint32_t kSst040Sector = 0x1000;
constexpr uint32_t kByteBlock = 128;
// The plan's line on a chip whose content is no firmware that carries the
// drive's names (the fixture's pseudo-random content).
const std::string kUnchecked =
    "kavordex: the chip does not carry the drive's model \"KV1198 VIRTUAL DVD-ROM\": the image could not be "
    "checked against the drive\n";

std::string EraseEnd() { return "\rErasing.....100%" + std::string(37, ' '); }
// The sector erase of files banks with the given stride.
std::string EraseSectors(uint32_t stride, uint32_t files) {
  std::string text = "\nErasing.....00%";
  for (uint32_t s = 0; s < files * kBank; s += stride) {
    text += e2e::Percent(s, files * kBank);
  }
  return text + EraseEnd();
}
std::string EraseChip() { return "\nErasing.....00%\b\b\bChip Erased    " + EraseEnd(); }
std::string EraseNothing() { return "\nErasing.....00%" + EraseEnd(); }
// What a write that changes the flash shows before its erase: the chip's
// type, the read of its old content, the backup's name.
std::string Before(const kvtest::TempDir& dir, const std::string& chip, uint32_t size) {
  return e2e::FlashType(chip) + e2e::Saving(size) + e2e::Backup(dir);
}
// The erase lines of a run: one per attempt.
size_t EraseLines(const std::string& console) {
  size_t lines = 0;
  for (size_t at = console.find("\nErasing"); at != std::string::npos; at = console.find("\nErasing", at + 1)) ++lines;
  return lines;
}

class WriteOp : public e2e::FlashFixture {
 protected:
  WriteOp() : FlashFixture(11) {}

  // An image file of banks 64 KB banks (HEX when hex is set).
  std::vector<uint8_t> Image(const std::string& name, uint32_t banks, uint32_t seed = 5,
                             bool hex = false) const {
    if (!hex) return BinaryFile(name, banks * kBank, seed);
    std::vector<uint8_t> image = kvtest::PseudoRandom(banks * kBank, seed);
    kvtest::WriteText(dir_.File(name), e2e::ToHex(image));
    return image;
  }

  SimRun Write(const std::string& chip, const std::vector<std::string>& program,
               const std::vector<std::string>& model = {}) const {
    return RunIn({"--chip", chip, "--flash", FlashFile(), "--trace", TraceFile()}, model, program);
  }

  void ExpectLeftFlashMode() {
    EXPECT_EQ(kvtest::LastWrite(kvtest::ReadTrace(TraceFile()), 0x1F7), 0x81);
  }
};

// A drive that did not take the enter-flash-mode packet (its medium still
// turns after two failed stops, it knows another signature, it never asks
// for the packet) still runs from its flash: the write ends with error 1
// and "Flash unchanged." before the flash bus is started, with no backup,
// no bus cycle and the flash as it was.
TEST_F(WriteOp, ADriveThatDidNotTakeTheFlashModePacketGetsNothing) {
  const std::vector<std::vector<std::string>> models = {
      {"--fault", "stop-error=2"}, {"--signature", "0x1234"}, {"--fault", "no-drq"}};
  Fill(0x80000);
  Image("FW.BIN", 1);
  for (const std::vector<std::string>& model : models) {
    SCOPED_TRACE(model[1]);
    const SimRun run = Write(kSst040, {"1", "W", "FW.BIN"}, model);
    EXPECT_EQ(run.status, 254);
    EXPECT_EQ(run.console, e2e::ErrorText("fail to initial IDE port, check the IDE port!") + e2e::kUnchanged);
    EXPECT_TRUE(run.violations.empty()) << run.err;
    EXPECT_TRUE(FlashNow() == flash_);
    EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK000.BIN")));
    for (const sim::TraceRecord& r : kvtest::ReadTrace(TraceFile())) {
      EXPECT_FALSE(r.access == sim::Access::kWrite && r.port == 0x1F7 && r.value == 0x80) << "flash-bus start";
    }
    ExpectLeftFlashMode();
  }
}

// "Chip Erased" shows as the whole-chip erase begins; an erase that then
// never ends is followed by a line that says the chip was not erased,
// before the error and the way back.
TEST_F(WriteOp, AChipEraseThatFailsSaysTheChipWasNotErased) {
  const char* chip = "ATMEL(AT49F040)(+5.0V)";
  Fill(0x80000);
  Image("FW.BIN", 1);
  const SimRun run = Write(chip, {"1", "W", "FW.BIN"}, {"--fault", "toggle-forever"});
  EXPECT_EQ(run.status, 246);
  EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::Backup(dir_) + "\nErasing.....00%\b\b\bChip Erased    " +
                                                "\nThe chip was not erased: its erase failed." +
                                                e2e::ErrorText("fail to erase flash!") + e2e::Changed(dir_)))
      << kvtest::Tail(run.console, 300);
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// The one byte that is to change reads erased again after the next byte is
// programmed, as it was before: every final check finds the chip holding
// its old content byte for byte, so after the restarts run out the line
// after the ERR line says that the flash is unchanged.
TEST_F(WriteOp, AFailedFinalCheckOnAnUnchangedChipSaysFlashUnchanged) {
  Fill(0x80000);
  flash_[0x1000] = 0xFF;
  kvtest::WriteBytes(FlashFile(), flash_);
  std::vector<uint8_t> image(flash_.begin(), flash_.begin() + kBank);
  image[0x1000] = 0x00;
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  const SimRun run = Write(kSst040, {"1", "W", "FW.BIN"}, {"--fault", "disturb=0x1000:1:always"});
  EXPECT_EQ(run.status, 245);
  EXPECT_EQ(EraseLines(run.console), 11u);
  EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::ErrorText("verify flash failed!") + e2e::kUnchanged))
      << kvtest::Tail(run.console, 300);
  EXPECT_TRUE(FlashNow() == flash_);
}

// A sector-erased byte-program part, a two-bank binary file from bank 0:
// the whole chip read and backed up, the changed sectors (all of both
// banks) erased once, programmed on one line, the whole chip read back.
TEST_F(WriteOp, TwoBankFileOnASectorErasedPart) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 2);
  SimRun run = Write(kSst040, {"1", "W", "FW.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_, kSst040, 0x80000) + EraseSectors(kSst040Sector, 2) +
                             e2e::Programming(2 * kBank) + e2e::Checking(0x80000) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(kvtest::ReadBytes(dir_.File("KVBAK000.BIN")), flash_);
  EXPECT_EQ(FlashNow(), With(flash_, 0, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
  ExpectLeftFlashMode();
}

struct WritePart {
  const char* chip;
  uint32_t size;
  std::vector<std::string> options;
  uint32_t bank;        // first bank written
  uint32_t banks;       // banks of the image
};

// Every programming path, each keeping the rest of the chip: byte program
// (a part erased only whole, its other banks saved first and programmed
// back; 0x50 sector code; AMD; AMIC; byte mode found on the second pass),
// page write of 128 and 256 bytes, the automatic page write, both serial
// parts.
const WritePart kWriteParts[] = {
    {"ATMEL(AT49F040)(+5.0V)", 0x80000, {}, 2, 1},
    {"WINBOND(W39F010)", 0x20000, {}, 1, 1},
    {"AMD(AM29F010)/NEX(NX29F010)", 0x20000, {}, 1, 1},
    {"AMIC(A29L004T)(+3.3V)", 0x80000, {}, 3, 2},
    {"FUJI(MBM29LV800BA)(+3.3V)", 0x100000, {"/M"}, 9, 1},
    {"ATMEL(AT29C010A)", 0x20000, {}, 1, 1},
    {"WINBOND(W29C040)(+5.0V)", 0x80000, {}, 5, 2},
    {"SST(SST29EE010)", 0x20000, {"/U"}, 0, 2},
    {"SST(SST25VF040)(Serial)", 0x80000, {"/SST"}, 3, 1},
    {"ST (M25P40V6)(Serial)", 0x80000, {"/ST"}, 6, 2},
};

class WriteParts : public WriteOp, public ::testing::WithParamInterface<WritePart> {};

TEST_P(WriteParts, WriteTheImageByteIdentical) {
  const WritePart& p = GetParam();
  Fill(p.size);
  std::vector<uint8_t> image = Image("FW.BIN", p.banks);
  std::vector<std::string> program{"1", "W"};
  program.insert(program.end(), p.options.begin(), p.options.end());
  program.insert(program.end(), {"/A" + std::to_string(p.bank), "FW.BIN"});
  SimRun run = Write(p.chip, program);
  std::string end = e2e::Finished(e2e::Sum16(image)) + e2e::kReboot;
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console.substr(0, e2e::FlashType(p.chip).size()), e2e::FlashType(p.chip));
  EXPECT_EQ(kvtest::Tail(run.console, end.size()), end);
  EXPECT_EQ(run.console.find("www fail"), std::string::npos);
  EXPECT_TRUE(FlashNow() == With(flash_, p.bank * kBank, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

INSTANTIATE_TEST_SUITE_P(EveryProgramPath, WriteParts, ::testing::ValuesIn(kWriteParts));

// The chip erase of a part found with the alternate addresses shows the
// spinner behind "Chip Erased".
TEST_F(WriteOp, ChipEraseOnTheAlternateAddressesShowsTheSpinner) {
  Fill(0x100000);
  Image("FW.BIN", 16);
  SimRun run = Write("FUJI(MBM29LV800BA)(+3.3V)", {"1", "W", "/M", "FW.BIN"});
  size_t erased = run.console.find("\b\b\bChip Erased    ");
  ASSERT_NE(erased, std::string::npos) << run.console;
  EXPECT_EQ(run.console.find("\b\b\b(-)", erased), erased + 18);
}

// The shapes of a write, each with its whole console.
TEST_F(WriteOp, MultiBankHexFromBank1) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.HEX", 2, 5, true);
  SimRun run = Write(kSst040, {"1", "W", "/H", "/A1", "FW.HEX"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_, kSst040, 0x80000) + EraseSectors(kSst040Sector, 2) +
                             e2e::Programming(2 * kBank) + e2e::Checking(0x80000) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), With(flash_, kBank, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// /M: the banks of the file are erased once, by the part's blocks, the rest
// of the chip kept.
TEST_F(WriteOp, MultiBankModeErasesTheBanksOnce) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 2);
  SimRun run = Write(kSst040, {"1", "W", "/M", "FW.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_, kSst040, 0x80000) + EraseSectors(kSst040Sector, 2) +
                             e2e::Programming(2 * kBank) + e2e::Checking(0x80000) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), With(flash_, 0, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// /M with an image that changes every sector of the chip: one whole-chip
// erase.
TEST_F(WriteOp, MultiBankModeOverTheWholeChipErasesTheChip) {
  Fill(0x20000);
  std::vector<uint8_t> image = Image("FW.BIN", 2);
  SimRun run = Write("SST(SST39SF010)", {"1", "W", "/M", "FW.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_, "SST(SST39SF010)", 0x20000) + EraseChip() + e2e::Programming(2 * kBank) +
                             e2e::Checking(0x20000) + e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), image);
}

// /M2: two numbered files, one display.
TEST_F(WriteOp, NumberedFilesShareOneDisplay) {
  Fill(0x80000);
  std::vector<uint8_t> first = Image("FW0.BIN", 1, 21);
  std::vector<uint8_t> second = Image("FW1.BIN", 1, 22);
  SimRun run = Write(kSst040, {"1", "W", "/M2", "/A2", "FW.BIN"});
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_, kSst040, 0x80000) + EraseSectors(kSst040Sector, 2) +
                             e2e::Programming(2 * kBank) + e2e::Checking(0x80000) +
                             e2e::Finished(e2e::Sum16(both)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), With(flash_, 2 * kBank, both));
}

// A second file that does not exist is named (the system's reason in a
// note) and left out: it fills no bank, its bank keeps its content and the
// run finishes.
TEST_F(WriteOp, MissingSecondFileIsNamedAndItsBankKept) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("A.BIN", 1);
  SimRun run = Write(kSst040, {"1", "W", "/A1", "A.BIN", "B.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, e2e::Skipped("B.BIN") + Before(dir_, kSst040, 0x80000) + EraseSectors(kSst040Sector, 1) +
                             e2e::Programming(kBank) + e2e::Checking(0x80000) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_NE(run.err.find("kavordex: B.BIN: No such file or directory\n"), std::string::npos) << run.err;
  EXPECT_EQ(FlashNow(), With(flash_, kBank, image));
}

// A two-bank file that changes every sector of a 128 KB part, with a later
// name missing: one whole-chip erase, both banks programmed.
TEST_F(WriteOp, BankAfterAWholeChipEraseKeepsTheBankBefore) {
  Fill(0x20000);
  std::vector<uint8_t> image = Image("A.BIN", 2);
  SimRun run = Write("SST(SST39SF010)", {"1", "W", "A.BIN", "B.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, e2e::Skipped("B.BIN") + Before(dir_, "SST(SST39SF010)", 0x20000) + EraseChip() +
                             e2e::Programming(2 * kBank) + e2e::Checking(0x20000) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), image);
}

// A page-write part is not erased here, whatever the files cover: the erase
// step only shows its line.
TEST_F(WriteOp, PageWritePartShowsTheEraseLineOnly) {
  Fill(0x20000);
  std::vector<uint8_t> image = Image("A.BIN", 2);
  SimRun run = Write("SST(SST29EE010)", {"1", "W", "A.BIN", "B.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, e2e::Skipped("B.BIN") + Before(dir_, "SST(SST29EE010)", 0x20000) + EraseNothing() +
                             e2e::Programming(2 * kBank) + e2e::Checking(0x20000) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), image);
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// The area of /O keeps the flash's bytes where it lies in a written bank.
struct OpcCase {
  const char* what;
  std::vector<std::string> options;
  uint32_t bank;
  uint32_t banks;
  uint32_t keptFrom;  // flash bytes kept inside the written banks
  uint32_t keptLen;
  const char* note;   // the line that says which area the write keeps
};

const OpcCase kOpcCases[] = {
    {"AreaInTheWrittenBank", {"/O", "1F000", "1000"}, 1, 1, 0x1F000, 0x1000, "1F000-1FFFF (4 KB)"},
    {"AreaOutsideTheWrittenBank", {"/O", "1F000", "1000"}, 0, 1, 0, 0, "1F000-1FFFF (4 KB)"},
    {"PrefixedHex", {"/O", "0x1F000", "0x1000"}, 1, 1, 0x1F000, 0x1000, "1F000-1FFFF (4 KB)"},
    {"SuffixedHex", {"/O", "1F000h", "800H"}, 1, 1, 0x1F000, 0x800, "1F000-1F7FF (2 KB)"},
    {"LowerCaseHex", {"/O", "1f000", "1a0"}, 1, 1, 0x1F000, 0x1A0, "1F000-1F19F (416 bytes)"},
    {"AreaAcrossTwoBanks", {"/O", "1FF00", "200"}, 1, 2, 0x1FF00, 0x200, "1FF00-200FF (512 bytes)"},
    {"AreaAcrossTheEndOfTheWrite", {"/O", "1FF00", "200"}, 1, 1, 0x1FF00, 0x100, "1FF00-200FF (512 bytes)"},
};

class OpcArea : public WriteOp, public ::testing::WithParamInterface<OpcCase> {};

TEST_P(OpcArea, KeepsTheFlashBytesOfTheArea) {
  const OpcCase& c = GetParam();
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", c.banks);
  std::vector<std::string> program{"1", "W"};
  program.insert(program.end(), c.options.begin(), c.options.end());
  program.insert(program.end(), {"/A" + std::to_string(c.bank), "FW.BIN"});
  SimRun run = Write(kSst040, program);
  std::vector<uint8_t> expected = With(flash_, c.bank * kBank, image);
  if (c.keptLen > 0) expected = With(expected, c.keptFrom, e2e::Slice(flash_, c.keptFrom, c.keptLen));
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_TRUE(FlashNow() == expected);
  EXPECT_NE(run.plan.find("kavordex: kept the OPC area " + std::string(c.note) + " as it was\n"), std::string::npos)
      << run.plan;
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Opc, OpcArea, ::testing::ValuesIn(kOpcCases),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// A byte that fails a few times costs retries and the write succeeds.
TEST_F(WriteOp, WeakByteCostsRetries) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  image[0x10] = 0x12;
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  SimRun run = Write(kSst040, {"1", "W", "/T", "FW.BIN"}, {"--fault", "weak-byte=0x10:3"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_NE(run.console.find("\nRetry Count :\t\t\t\t3 "), std::string::npos) << run.console;
  EXPECT_EQ(FlashNow(), With(flash_, 0, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// Failures that ten restarts do not cure end the run with their error; a
// block that will not erase ends it at its eleventh failure in one attempt
// (here the second: the first attempt's erase check reads DQ7 of the
// sector's first byte, which the old content has set, and only the final
// check finds the sector unerased).
struct WriteFailure {
  const char* what;
  std::vector<std::string> model;
  const char* message;
  int status;
  size_t erases;  // attempts: erase lines
};

const WriteFailure kWriteFailures[] = {
    {"DeadByte", {"--fault", "dead-byte=0x2000"}, "fail to write flash!", 247, 11},
    {"SectorThatNeverErases", {"--fault", "erase-fail=0x3000:200"}, "fail to erase flash!", 246, 2},
};

class WriteFailures : public WriteOp, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailures, EndAfterTenRestarts) {
  const WriteFailure& f = GetParam();
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  image[0x2000] = 0x00;
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  SimRun run = Write(kSst040, {"1", "W", "FW.BIN"}, f.model);
  std::string error = e2e::ErrorText(f.message) + e2e::Changed(dir_);
  const size_t erases = EraseLines(run.console);
  EXPECT_EQ(run.status, f.status) << run.console;
  EXPECT_EQ(erases, f.erases) << run.console;
  EXPECT_EQ(kvtest::Tail(run.console, error.size()), error);
  ExpectLeftFlashMode();
}

INSTANTIATE_TEST_SUITE_P(Restarts, WriteFailures, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// A page write slower than the poll window is waited for without a word
// (the longer polls cost port accesses that a normal run does not make),
// and not written again while the part is still writing.
TEST_F(WriteOp, SlowPageIsWaitedForSilently) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  SimRun normal = Write("WINBOND(W29C040)(+5.0V)", {"1", "W", "/A1", "FW.BIN"});
  kvtest::WriteBytes(FlashFile(), flash_);
  SimRun run = Write("WINBOND(W29C040)(+5.0V)", {"1", "W", "/A1", "FW.BIN"}, {"--fault", "slow-page=30"});
  EXPECT_GT(run.ports, normal.ports);
  EXPECT_EQ(run.status, 0) << run.console;
  // The first run's backup keeps its name: this one takes the next.
  EXPECT_EQ(run.console, e2e::FlashType("WINBOND(W29C040)(+5.0V)") + e2e::Saving(0x80000) +
                             e2e::Backup(dir_, "KVBAK001.BIN") + EraseNothing() +
                             e2e::Programming(kBank, 256) + e2e::Checking(0x80000) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), With(flash_, kBank, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// Bad input is found before the drive is touched: no port access, the
// flash as it was, the note naming the file (and for HEX the line).
struct BadInput {
  const char* what;
  std::vector<std::string> program;
  const char* message;
  int status;
  const char* note;
};

const BadInput kBadInputs[] = {
    {"MissingFirstFile", {"1", "W", "NONE.BIN"}, "fail to open input file!", 252,
     "kavordex: NONE.BIN: No such file or directory\n"},
    {"EmptyBinaryFile", {"1", "W", "EMPTY.BIN"}, "fail to read input file!", 250,
     "kavordex: EMPTY.BIN: the file is empty or too large to load\n"},
    {"HexChecksumWrong", {"1", "W", "/H", "BAD.HEX"}, "input file format mismatched!", 249,
     "kavordex: BAD.HEX: line 101: wrong checksum (the record's bytes add up to 30, not 00)\n"},
    {"BadSecondFile", {"1", "W", "/H", "GOOD.HEX", "BAD.HEX"}, "input file format mismatched!", 249,
     "kavordex: BAD.HEX: line 101: wrong checksum (the record's bytes add up to 30, not 00)\n"},
    {"BinaryFileThatIsHex", {"1", "W", "GOOD.HEX"}, "input file format mismatched!", 249,
     "kavordex: GOOD.HEX: begins with an Intel HEX record; HEX files are written with /H\n"},
};

class BadInputs : public WriteOp, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, LeaveTheFlashUntouched) {
  const BadInput& b = GetParam();
  Fill(0x80000);
  kvtest::WriteBytes(dir_.File("EMPTY.BIN"), {});
  Image("GOOD.HEX", 1, 5, true);
  std::string bad = e2e::ToHex(kvtest::PseudoRandom(kBank, 6));
  // One data digit of the 100th record changed: its checksum no longer fits.
  char& digit = bad[100 * 77 + 9];
  digit = digit == '0' ? '1' : '0';
  kvtest::WriteText(dir_.File("BAD.HEX"), bad);
  SimRun run = Write(kSst040, b.program);
  EXPECT_EQ(run.status, b.status) << run.console;
  EXPECT_EQ(run.console, e2e::ErrorText(b.message) + e2e::kUnchanged);
  EXPECT_EQ(run.notes, b.note);
  EXPECT_EQ(FlashNow(), flash_);
  EXPECT_EQ(run.ports, 0u);
  EXPECT_EQ(kvtest::ReadText(TraceFile()), "");
}

INSTANTIATE_TEST_SUITE_P(PreFlight, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// Banks that would lie past the chip's end (where the address wraps onto
// bank 0) are refused before anything is erased.
struct RangeCase {
  const char* what;
  const char* chip;
  uint32_t size;
  std::vector<std::string> program;
  std::string before = "";  // what the console shows before the error
};

const RangeCase kRangeCases[] = {
    {"FirstBankPastTheEnd", "SST(SST39SF010)", 0x20000, {"1", "W", "/A2", "ONE.BIN"}},
    {"OpcAreaPastTheEnd", "SST(SST39SF010)", 0x20000, {"1", "W", "/O", "20000", "10", "ONE.BIN"}},
    {"OpcAreaAcrossTheEnd", "SST(SST39SF010)", 0x20000, {"1", "W", "/O", "1F000", "2000", "ONE.BIN"}},
    {"SecondBankOfAFile", "SST(SST39SF010)", 0x20000, {"1", "W", "/A1", "TWO.BIN"}},
    {"SecondFile", "SST(SST39SF010)", 0x20000, {"1", "W", "/A1", "ONE.BIN", "ONE.BIN"}},
    {"BankNumberThatWouldWrap", kSst040, 0x80000, {"1", "W", "/A65535", "ONE.BIN"}},
};

class RangeCases : public WriteOp, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeCases, EndWithError13) {
  const RangeCase& c = GetParam();
  Fill(c.size);
  Image("ONE.BIN", 1);
  Image("TWO.BIN", 2);
  SimRun run = Write(c.chip, c.program);
  EXPECT_EQ(run.status, 242) << run.console;
  EXPECT_EQ(run.console,
            c.before + e2e::ErrorText("flash size is smaller then the selected address!") + e2e::kUnchanged);
  EXPECT_EQ(FlashNow(), flash_);
}

INSTANTIATE_TEST_SUITE_P(ChipEnd, RangeCases, ::testing::ValuesIn(kRangeCases),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// The last bank of the chip is still writable.
TEST_F(WriteOp, LastBankOfTheChipIsWritable) {
  Fill(0x20000);
  std::vector<uint8_t> image = Image("ONE.BIN", 1);
  SimRun run = Write("SST(SST39SF010)", {"1", "W", "/A1", "ONE.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(FlashNow(), With(flash_, kBank, image));
}

// The USB controllers are quieted after the write: one 16-bit write of 0 to
// the interrupt-enable register, after the last flash write and before the
// drive leaves flash mode; none without
// controllers; no PCI BIOS call while interrupts are off.
TEST_F(WriteOp, UsbControllerQuietedAfterTheWrite) {
  Fill(0x80000);
  Image("FW.BIN", 1);
  SimRun run = Write(kSst040, {"1", "W", "FW.BIN"}, {"--uhci", "24C4"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.violations.empty()) << run.err;
  std::vector<sim::TraceRecord> trace = kvtest::ReadTrace(TraceFile());
  size_t lastFlashWrite = 0, quiet = 0, usbWrites = 0, leave = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].access == sim::Access::kWrite && trace[i].port == 0x1F2 &&
        (trace[i].value & 0x7F) == 0x42) {
      lastFlashWrite = i;
    }
    if (trace[i].access == sim::Access::kWrite && trace[i].port == 0x1F7 &&
        trace[i].value == 0x81) {
      leave = i;
    }
    if (trace[i].port >= 0xE000 && trace[i].port < 0xE060 &&
        trace[i].access != sim::Access::kRead) {
      ++usbWrites;
      quiet = i;
      EXPECT_EQ(trace[i].access, sim::Access::kWrite16);
      EXPECT_EQ(trace[i].port, 0xE024);
      EXPECT_EQ(trace[i].value, 0);
    }
  }
  EXPECT_EQ(usbWrites, 1u);
  EXPECT_GT(quiet, lastFlashWrite);
  EXPECT_LT(quiet, leave);

  SimRun without = Write(kSst040, {"1", "W", "FW.BIN"});
  EXPECT_EQ(without.status, 0);
  for (const sim::TraceRecord& line : kvtest::ReadTrace(TraceFile())) {
    EXPECT_FALSE(line.access == sim::Access::kWrite16 && line.port >= 0xE000 && line.port < 0xE060);
  }
}

// The line that begins with head and carries a date-and-time text of the
// clock started at Fri Mar 01 12:00:00 2024; empty when there is none.
std::string TimeLine(const std::string& console, const std::string& head) {
  constexpr size_t kDateTimeLen = 25;
  size_t at = console.find(head);
  if (at == std::string::npos) return "";
  std::string line = console.substr(at, head.size() + kDateTimeLen);
  std::string text = line.substr(head.size());
  bool ok = text.size() == kDateTimeLen && text.compare(0, 14, "Fri Mar 01 12:") == 0 &&
            text[16] == ':' && text.compare(19, 6, " 2024\n") == 0;
  return ok ? line : "";
}
// Minutes and seconds of such a line, in seconds.
int MinuteSeconds(const std::string& line) {
  size_t time = line.size() - 25 + 14;
  return std::stoi(line.substr(time, 2)) * 60 + std::stoi(line.substr(time + 3, 2));
}

// /T: the start line before the erase, then after the Finished line the end
// line, the download time in modelled seconds and the retry count.
TEST_F(WriteOp, TimingReport) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  SimRun run = Write(kSst040, {"1", "W", "/T", "FW.BIN"}, {"--start", "2024-03-01T12:00:00"});
  EXPECT_EQ(run.status, 0);
  std::string startLine = TimeLine(run.console, "START Date and Time:\t\t\t");
  std::string endLine = TimeLine(run.console, "ENDDING Date and Time:\t\t\t");
  ASSERT_FALSE(startLine.empty()) << run.console;
  ASSERT_FALSE(endLine.empty()) << run.console;
  int seconds = MinuteSeconds(endLine) - MinuteSeconds(startLine);
  EXPECT_EQ(run.console, Before(dir_, kSst040, 0x80000) + startLine + EraseSectors(kSst040Sector, 1) +
                             e2e::Programming(kBank) + e2e::Checking(0x80000) +
                             e2e::Finished(e2e::Sum16(image)) + endLine + "DOWNLOAD TIME :\t\t\t\t" +
                             std::to_string(seconds) + " sec\nRetry Count :\t\t\t\t0 " + e2e::kReboot);
  EXPECT_LE(static_cast<uint64_t>(seconds), run.virtualMs / 1000);
  EXPECT_GE(seconds, 0);
}

// ---- Runs that lost data before the write had a plan --------------------

struct PlanCase {
  const char* what;
  const char* chip;
  uint32_t size;
  std::vector<std::string> program;  // after the port; FW64 one bank, FW128 two, FW256 four
  std::vector<std::pair<uint32_t, const char*>> written;  // bank address and file
  bool hex = false;
};

const PlanCase kPlanCases[] = {
    // The erase at the second file's bank continuation reached back over
    // the bank just written.
    {"SecondFileOfTwoBanks", kSst040, 0x80000, {"W", "FW64", "FW128"}, {{0, "FW64"}, {kBank, "FW128"}}},
    {"SecondFileOfTwoBanksHex", kSst040, 0x80000, {"W", "/H", "FW64", "FW128"},
     {{0, "FW64"}, {kBank, "FW128"}}, true},
    {"ThirdFileOfTwoBanks", kSst040, 0x80000, {"W", "FW64", "FW64", "FW128"},
     {{0, "FW64"}, {kBank, "FW64"}, {2 * kBank, "FW128"}}},
    // The whole chip was erased and the OPC area, in a bank not written, lost.
    {"OpcOnAPartErasedWhole", "ATMEL(AT49F040)(+5.0V)", 0x80000, {"W", "/O", "1F000", "1000", "FW64"},
     {{0, "FW64"}}},
    {"OpcOnAPartErasedWholeNumbered", "ATMEL(AT49F040)(+5.0V)", 0x80000, {"W", "/M1", "/O", "1F000", "1000", "FW.BIN"},
     {{0, "FW0.BIN"}}},
    {"OpcOnAPartErasedWholeMissingFile", "ATMEL(AT49F040)(+5.0V)", 0x80000,
     {"W", "/O", "1F000", "1000", "FW64", "MISSING.BIN"}, {{0, "FW64"}}},
    // Two names on a 128 KB part chose the whole-chip erase: bank 0 was lost.
    {"MissingLaterFileFromBank1", "SST(SST39SF010)", 0x20000, {"W", "/A1", "FW64", "MISSING.BIN"},
     {{kBank, "FW64"}}},
    // Blocks that cross a bank, and 0x30 sectors smaller than the stride.
    {"FullImageAt49F002", "ATMEL(AT49F002(N))", 0x40000, {"W", "FW256"}, {{0, "FW256"}}},
    {"FullImageAt49F002T", "ATMEL(AT49F002(N)T)", 0x40000, {"W", "FW256"}, {{0, "FW256"}}},
    {"FullImagePm29F002T", "PMC(PM29F002T)", 0x40000, {"W", "FW256"}, {{0, "FW256"}}},
    {"Bank3Pm29F002T", "PMC(PM29F002T)", 0x40000, {"W", "/A3", "FW64"}, {{3 * kBank, "FW64"}}},
    {"FullImagePm39LV040", "PMC(PM39LV040)(+3.3V)", 0x80000, {"W", "FW256"}, {{0, "FW256"}}},
    // No sector erase at all: the whole chip, with the rest kept.
    {"Bank1At49Lv040T", "ATMEL(AT49BV/LV040T)(+3.3V)", 0x80000, {"W", "/A1", "FW64"}, {{kBank, "FW64"}}},
};

class PlanCases : public WriteOp, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanCases, ChangeExactlyTheBanksWritten) {
  const PlanCase& c = GetParam();
  Fill(c.size);
  const std::vector<uint8_t> fw64 = Image("FW64", 1, 31, c.hex);
  const std::vector<uint8_t> fw128 = Image("FW128", 2, 32, c.hex);
  const std::vector<uint8_t> fw256 = Image("FW256", 4, 33);
  kvtest::WriteBytes(dir_.File("FW0.BIN"), fw64);
  std::vector<std::string> program{"1"};
  program.insert(program.end(), c.program.begin(), c.program.end());
  SimRun run = Write(c.chip, program);
  std::vector<uint8_t> expected = flash_;
  std::vector<uint8_t> all;
  for (const auto& w : c.written) {
    const std::string file = w.second;
    const std::vector<uint8_t>& image = file == "FW128" ? fw128 : file == "FW256" ? fw256 : fw64;
    expected = With(expected, w.first, image);
    all.insert(all.end(), image.begin(), image.end());
  }
  const std::string end = e2e::Finished(e2e::Sum16(all)) + e2e::kReboot;
  EXPECT_EQ(run.status, 0) << kvtest::Tail(run.console, 300);
  EXPECT_EQ(kvtest::Tail(run.console, end.size()), end);
  EXPECT_TRUE(FlashNow() == expected);
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Plan, PlanCases, ::testing::ValuesIn(kPlanCases),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// Bank 1 of a part that is only erased whole: the whole chip is one unit,
// erased and programmed whole from the new content (the old content
// outside bank 1). The AT49F040 has no block erase; the others have one
// that the program does not use.
struct ErasedWholeCase {
  const char* chip;
  uint32_t size;
};

class ErasedWhole : public WriteOp, public ::testing::WithParamInterface<ErasedWholeCase> {};

TEST_P(ErasedWhole, BankOfThePartKeepsTheRestOfTheChip) {
  const ErasedWholeCase& c = GetParam();
  Fill(c.size);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  SimRun run = Write(c.chip, {"1", "W", "/A1", "FW.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_, c.chip, c.size) + EraseChip() + e2e::Programming(c.size) +
                             e2e::Checking(c.size) + e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_EQ(FlashNow(), With(flash_, kBank, image));
}

INSTANTIATE_TEST_SUITE_P(Parts, ErasedWhole,
                         ::testing::Values(ErasedWholeCase{"ATMEL(AT49F040)(+5.0V)", 0x80000},
                                           ErasedWholeCase{"WIBOND(W49F002U)", 0x40000},
                                           ErasedWholeCase{"ATMEL(AT49F001N)", 0x20000}));

// The ST serial part written as the default SST part: the first block's
// erase clears the whole 64 KB sector, the block before reads erased, and
// the write says so and starts over with the ST part's record.
TEST_F(WriteOp, StSerialPartWithoutItsOptionIsFoundAndWritten) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  SimRun run = Write("ST (M25P40V6)(Serial)", {"1", "W", "/A2", "FW.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console.find(e2e::FlashType("SST(SST25VF040)(Serial)")), 0u);
  EXPECT_NE(run.console.find(e2e::FlashType("ST (M25P40V6)(Serial)")), std::string::npos);
  EXPECT_EQ(FlashNow(), With(flash_, 2 * kBank, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// The SST part keeps its record: the probe finds the block before intact.
TEST_F(WriteOp, SstSerialPartKeepsItsRecord) {
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  SimRun run = Write("SST(SST25VF040)(Serial)", {"1", "W", "FW.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console.find("ST (M25P40V6)"), std::string::npos);
  EXPECT_EQ(FlashNow(), With(flash_, 0, image));
}

// A byte that a later program disturbs is found by the final check; the
// write starts over and the second attempt keeps it. When the disturbance
// comes back every time, the run ends with error 10 and no Finished line.
struct LossCase {
  const char* what;
  const char* fault;
  int status;
  size_t erases;
};

const LossCase kLossCases[] = {
    {"Repaired", "disturb=0x100:300", 0, 2},
    {"EveryTime", "disturb=0x100:300:always", 245, 11},
};

class LossAfterProgramming : public WriteOp, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LossAfterProgramming, IsRepairedOrEndsWithError10) {
  const LossCase& c = GetParam();
  Fill(0x80000);
  std::vector<uint8_t> image = Image("FW.BIN", 1);
  image[0x100] = 0x00;
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  SimRun run = Write(kSst040, {"1", "W", "FW.BIN"}, {"--fault", c.fault});
  const size_t erases = EraseLines(run.console);
  EXPECT_EQ(run.status, c.status) << kvtest::Tail(run.console, 300);
  EXPECT_EQ(erases, c.erases);
  if (c.status == 0) {
    EXPECT_EQ(FlashNow(), With(flash_, 0, image));
  } else {
    EXPECT_EQ(run.console.find("Finished!"), std::string::npos);
    const std::string error = e2e::ErrorText("verify flash failed!") + e2e::Changed(dir_);
    EXPECT_EQ(kvtest::Tail(run.console, error.size()), error);
  }
}

INSTANTIATE_TEST_SUITE_P(Check, LossAfterProgramming, ::testing::ValuesIn(kLossCases),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// Input that is not a regular file is refused before the drive is touched:
// a pipe (read through once, it would be empty for the write), a device, a
// folder.
TEST_F(WriteOp, PipeAndDeviceInputAreRefused) {
  Fill(0x80000);
  Image("FW.HEX", 1, 5, true);
  const std::string command = "cd " + dir_.path() + " && cat FW.HEX | " KAVORDEX_SIM " --chip '" +
                              std::string(kSst040) + "' --flash flash.bin -- 1 W /H /dev/stdin";
  const kvtest::RunResult piped = kvtest::RunShell(command);
  const std::string& out = piped.out;
  EXPECT_EQ(piped.status, 250) << out;
  EXPECT_NE(out.find("\nNot a regular file : /dev/stdin\n\nERR:fail to read input file!\n"), std::string::npos) << out;
  EXPECT_EQ(FlashNow(), flash_);

  ASSERT_EQ(mkdir(dir_.File("ADIR").c_str(), 0755), 0);
  for (const char* name : {"/dev/null", "ADIR"}) {
    SimRun run = Write(kSst040, {"1", "W", name});
    EXPECT_EQ(run.status, 250);
    EXPECT_EQ(run.console, "\nNot a regular file : " + std::string(name) + "\n" +
                               e2e::ErrorText("fail to read input file!") + e2e::kUnchanged);
    EXPECT_EQ(run.ports, 0u);
    EXPECT_EQ(FlashNow(), flash_);
  }
}

// A part that only an external programmer writes answers no ID mode in the
// drive: the write refuses it as unknown, before anything is erased, and
// says what answers no ID.
TEST_F(WriteOp, PartWrittenOnlyByAProgrammerIsRefused) {
  Fill(0x20000);
  Image("FW.BIN", 1);
  SimRun run = Write("SST(SST27SF010)", {"1", "W", "FW.BIN"});
  EXPECT_EQ(run.status, 243);
  EXPECT_EQ(run.console, e2e::ErrorText("fail to identify the flash type!") + e2e::kUnchanged);
  EXPECT_EQ(run.notes, "kavordex: no known flash ID: the ICE28LF010 answers none; SR and SW read and write it\n");
  EXPECT_EQ(FlashNow(), flash_);
}

// Before the first erase, standard error says what the write will do: the
// banks each file fills and the bytes it gave, the banks that keep their
// content, and how much changes.
TEST_F(WriteOp, PlanLinesSayWhatTheWriteWillDo) {
  struct Case {
    const char* what;
    std::vector<std::string> program;
    std::string plan;
    std::string notes;  // the other notes
  };
  const Case cases[] = {
      {"a short file",
       {"1", "W", "SMALL.BIN"},
       "kavordex: SMALL.BIN fills bank 0 with 1000 bytes; the rest of bank 0 is written as 0xFF\n"
       "kavordex: banks 1-7 keep their content\n"
       "kavordex: 1 of 8 banks change: 64 KB in 16 erase blocks\n" +
           kUnchecked,
       "kavordex: SMALL.BIN gave 1000 bytes; the rest of its last bank was written as 0xFF\n"},
      {"a file smaller than the chip",
       {"1", "W", "/A2", "HALF.BIN"},
       "kavordex: HALF.BIN fills banks 2-5 with 262144 bytes\n"
       "kavordex: banks 0-1, banks 6-7 keep their content\n"
       "kavordex: 4 of 8 banks change: 256 KB in 64 erase blocks\n" +
           kUnchecked,
       ""},
      {"/Mn with a missing file",
       {"1", "W", "/M3", "FW.BIN"},
       "kavordex: FW0.BIN fills bank 0 with 65536 bytes\n"
       "kavordex: FW1.BIN fills no bank: it cannot be opened\n"
       "kavordex: FW2.BIN fills bank 2 with 65536 bytes\n"
       "kavordex: bank 1, banks 3-7 keep their content\n"
       "kavordex: 2 of 8 banks change: 128 KB in 32 erase blocks\n" +
           kUnchecked,
       "kavordex: FW1.BIN: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(0x80000);
    BinaryFile("SMALL.BIN", 1000, 3);
    BinaryFile("HALF.BIN", 4 * kBank, 4);
    Image("FW0.BIN", 1, 5);
    Image("FW2.BIN", 1, 6);
    SimRun run = Write(kSst040, c.program);
    EXPECT_EQ(run.status, 0) << run.console;
    // The chip's content is no firmware that carries the drive's names.
    EXPECT_EQ(run.plan, c.plan);
    EXPECT_EQ(run.notes, c.notes);
    EXPECT_TRUE(run.violations.empty()) << run.err;
  }
}

// The same image again: the plan says nothing is written, no backup is
// made, and the start time stands on its own line after the read.
TEST_F(WriteOp, SameImageAgainWritesNothingAndSaysSo) {
  Fill(0x80000);
  kvtest::WriteBytes(dir_.File("SAME.BIN"), flash_);
  SimRun run = Write(kSst040, {"1", "W", "/T", "SAME.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.plan,
            "kavordex: SAME.BIN fills banks 0-7 with 524288 bytes\n"
            "kavordex: the chip already holds these files; nothing is written\n" + kUnchecked);
  EXPECT_EQ(run.notes, "");
  const std::string head = e2e::FlashType(kSst040) + e2e::Saving(0x80000) + "\nSTART Date and Time:\t\t\t";
  EXPECT_EQ(run.console.substr(0, head.size()), head);
  EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK000.BIN")));
  EXPECT_EQ(FlashNow(), flash_);
}

// A locked W29C040 boot block that the write leaves as it is does not stop
// it: the locked pages take nothing and read back the same. The image keeps
// the block's bytes, or an OPC area over the block keeps them.
TEST_F(WriteOp, LockedBootBlockThatTheWriteKeepsIsWritten) {
  struct Case {
    const char* what;
    bool imageKeepsBlock;
    std::vector<std::string> program;
  };
  const Case cases[] = {
      {"the image", true, {"1", "W", "/A7", "FW.BIN"}},
      {"the OPC area", false, {"1", "W", "/O", "7C000", "4000", "/A7", "FW.BIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(0x80000);
    std::vector<uint8_t> image =
        c.imageKeepsBlock ? e2e::Slice(flash_, 0x70000, kBank) : kvtest::PseudoRandom(kBank, 42);
    const std::vector<uint8_t> below = kvtest::PseudoRandom(0xC000, 41);
    std::copy(below.begin(), below.end(), image.begin());
    kvtest::WriteBytes(dir_.File("FW.BIN"), image);
    SimRun run = Write("WINBOND(W29C040)(+5.0V)", c.program, {"--fault", "boot-locked=top"});
    EXPECT_EQ(run.status, 0) << run.console;
    std::copy(flash_.begin() + 0x7C000, flash_.end(), image.begin() + 0xC000);
    EXPECT_EQ(FlashNow(), With(flash_, 0x70000, image));
    EXPECT_TRUE(run.violations.empty()) << run.err;
  }
}

}  // namespace
