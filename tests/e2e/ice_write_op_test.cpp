// The ICE28LF010 write end to end: SW against the virtual ICE28LF010, read
// back with SR, with the protection sequences seen in the port trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using e2e::kBank;
using e2e::SimRun;

constexpr const char* kIce = "ICE28LF010";
constexpr uint32_t kIceSize = 0x20000;
// What a chip of no known ID is read in: the ICE28LF010 repeats there.
constexpr uint32_t kAddressSpace = 0x80000;
constexpr uint32_t kIceSector = 0x80;
constexpr uint32_t kIceBlock = 128;
const std::vector<uint32_t> kUnprotect{0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A};
const std::vector<uint32_t> kProtect{0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x040A};

// The sector erase of one bank, and the chip erase.
std::string EraseBank() {
  std::string text = "\nErasing.....00%";
  for (uint32_t s = 0; s < kBank; s += kIceSector) text += e2e::Percent(s, kBank);
  return text + "\rErasing.....100%";
}
std::string EraseChip() { return "\nErasing.....00%\rErasing.....100%"; }
// The read of the chip's old content, the chip's type that it showed, the
// backup's name.
std::string Before(const kvtest::TempDir& dir) {
  return e2e::Saving(kAddressSpace) + e2e::FlashType(kIce) + e2e::Backup(dir);
}

// The addresses of the reads among the bus cycles from index from on, at
// most count of them.
std::vector<uint32_t> Reads(const std::vector<sim::BusCycle>& cycles, size_t from, size_t count) {
  std::vector<uint32_t> addresses;
  for (size_t i = from; i < cycles.size() && addresses.size() < count; ++i) {
    if (cycles[i].kind == sim::BusCycleKind::kRead) addresses.push_back(cycles[i].address);
  }
  return addresses;
}

class IceWrite : public e2e::FlashFixture {
 protected:
  IceWrite() : FlashFixture(3) {}
  void SetUp() override { Fill(kIceSize); }
  std::vector<uint8_t> Image(const std::string& name, uint32_t banks, uint32_t seed) const {
    return BinaryFile(name, banks * kBank, seed);
  }

  SimRun Sw(const std::vector<std::string>& program, const std::vector<std::string>& model = {}) const {
    return RunIn({"--chip", kIce, "--flash", FlashFile(), "--trace", TraceFile(), "--cycles", CyclesFile()},
                 model, program);
  }

  // SR of the whole chip reads back what the flash file holds.
  void ExpectReadsBack(const std::vector<uint8_t>& expected) {
    SimRun run = Sw({"1", "SR", "LO.BIN", "HI.BIN"});
    EXPECT_EQ(run.status, 0) << run.console;
    std::vector<uint8_t> both = kvtest::ReadBytes(dir_.File("LO.BIN"));
    std::vector<uint8_t> high = kvtest::ReadBytes(dir_.File("HI.BIN"));
    both.insert(both.end(), high.begin(), high.end());
    EXPECT_TRUE(both == expected);
  }

  // The reads after the old content (its last byte read): the unprotect
  // sequence.
  void ExpectUnprotectedAfterTheRead(const std::vector<sim::BusCycle>& cycles) {
    size_t last = 0;
    while (last < cycles.size() &&
           !(cycles[last].kind == sim::BusCycleKind::kRead && cycles[last].address == kAddressSpace - 1)) {
      ++last;
    }
    ASSERT_LT(last, cycles.size());
    EXPECT_EQ(Reads(cycles, last + 1, 7), kUnprotect);
  }
  // The run unprotected the chip after reading its old content and ended
  // with the protect sequence, with no write after it.
  void ExpectProtectedAtTheEnd() {
    std::vector<sim::BusCycle> cycles = kvtest::ReadCycles(CyclesFile());
    ASSERT_GE(cycles.size(), 14u);
    ExpectUnprotectedAfterTheRead(cycles);
    EXPECT_EQ(Reads(cycles, cycles.size() - 7, 7), kProtect);
  }
};

// One 64 KB image from bank 0: the whole console, the modelled time of the
// chip's fixed waits at little host time, the read-back, the protection.
// /T and /C have no effect on SW: no timing report, no check report.
TEST_F(IceWrite, OneBankFromBank0) {
  std::vector<uint8_t> image = Image("FW.BIN", 1, 8);
  auto begin = std::chrono::steady_clock::now();
  SimRun run = Sw({"1", "SW", "/T", "/C", "FW.BIN"});
  auto hostSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_) + EraseBank() + e2e::Programming(kBank) + e2e::Checking(kIceSize) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_TRUE(run.violations.empty()) << run.err;
  EXPECT_GE(run.virtualMs, 102400u + 65536u);
  EXPECT_LT(hostSeconds.count(), 30 * kvtest::kHostTimeFactor);
  ExpectProtectedAtTheEnd();
  std::vector<uint8_t> expected = flash_;
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_TRUE(FlashNow() == expected);
  ExpectReadsBack(expected);
}

// A 128 KB file that changes every sector: one chip erase, both banks on
// one display.
TEST_F(IceWrite, TwoBankFile) {
  std::vector<uint8_t> image = Image("FW.BIN", 2, 9);
  SimRun run = Sw({"1", "SW", "FW.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_) + EraseChip() + e2e::Programming(2 * kBank) + e2e::Checking(kIceSize) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_TRUE(run.violations.empty()) << run.err;
  ExpectProtectedAtTheEnd();
  EXPECT_TRUE(FlashNow() == image);
  ExpectReadsBack(image);
}

// Two numbered files: one chip erase, one display.
TEST_F(IceWrite, TwoFilesWithOneChipErase) {
  std::vector<uint8_t> image = Image("FW0.BIN", 1, 10);
  std::vector<uint8_t> second = Image("FW1.BIN", 1, 12);
  image.insert(image.end(), second.begin(), second.end());
  SimRun run = Sw({"1", "SW", "/M2", "FW.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Before(dir_) + EraseChip() + e2e::Programming(2 * kBank) + e2e::Checking(kIceSize) +
                             e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_TRUE(run.violations.empty()) << run.err;
  EXPECT_TRUE(FlashNow() == image);
  ExpectReadsBack(image);
}

// Two names, the first a 128 KB file, the second missing (it fills no
// bank): the first file fills the chip, which is erased once.
TEST_F(IceWrite, BankAfterTheChipEraseKeepsTheBankBefore) {
  std::vector<uint8_t> image = Image("A.BIN", 2, 13);
  SimRun run = Sw({"1", "SW", "A.BIN", "B.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, e2e::Skipped("B.BIN") + Before(dir_) + EraseChip() + e2e::Programming(2 * kBank) +
                             e2e::Checking(kIceSize) + e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_TRUE(run.violations.empty()) << run.err;
  ExpectProtectedAtTheEnd();
  EXPECT_TRUE(FlashNow() == image);
}

// Two names from bank 1, the second missing: only the sectors of bank 1
// change, so only they are erased, and bank 0 keeps its content.
TEST_F(IceWrite, MissingSecondFileLeavesBank0Alone) {
  std::vector<uint8_t> image = Image("A.BIN", 1, 14);
  SimRun run = Sw({"1", "SW", "/A1", "A.BIN", "MISSING.BIN"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, e2e::Skipped("MISSING.BIN") + Before(dir_) + EraseBank() + e2e::Programming(kBank) +
                             e2e::Checking(kIceSize) + e2e::Finished(e2e::Sum16(image)) + e2e::kReboot);
  EXPECT_TRUE(run.violations.empty()) << run.err;
  std::vector<uint8_t> expected = flash_;
  std::copy(image.begin(), image.end(), expected.begin() + kBank);
  EXPECT_TRUE(FlashNow() == expected);
}

// A byte that reads back wrong ends the run with error 10, the chip left
// unprotected, and the command that puts the old content back.
TEST_F(IceWrite, VerifyFailureLeavesTheChipUnprotected) {
  std::vector<uint8_t> image = Image("FW.BIN", 1, 8);
  image[0x1234] = 0x00;
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  SimRun run = Sw({"1", "SW", "FW.BIN"}, {"--fault", "dead-byte=0x1234"});
  EXPECT_EQ(run.status, 245) << run.console;
  EXPECT_EQ(run.console, Before(dir_) + EraseBank() + "\rUpdating.....00%" +
                             e2e::Percents(0, 0x1200 / kIceBlock, kIceBlock, kBank) +
                             e2e::ErrorText("verify flash failed!") + e2e::Changed(dir_, "SW"));
  EXPECT_TRUE(kvtest::ReadBytes(dir_.File("KVBAK000.BIN")) == flash_);
  std::vector<sim::BusCycle> cycles = kvtest::ReadCycles(CyclesFile());
  ExpectUnprotectedAfterTheRead(cycles);
  std::vector<uint32_t> last = Reads(cycles, cycles.size() - 7, 7);
  EXPECT_NE(last, kProtect);
  EXPECT_EQ(kvtest::LastWrite(kvtest::ReadTrace(TraceFile()), 0x1F7), 0x81);
}

// A block that does not take on a chip whose content therefore did not
// change (the changed sector held 0xFF and only the dead byte was to
// differ): the verify fails, and the line after the ERR line says that the
// flash is unchanged.
TEST_F(IceWrite, AFailedVerifyOnAnUnchangedChipSaysFlashUnchanged) {
  std::fill(flash_.begin(), flash_.begin() + kIceSector, 0xFF);
  kvtest::WriteBytes(FlashFile(), flash_);
  std::vector<uint8_t> image(flash_.begin(), flash_.begin() + kBank);
  image[0x10] = 0x00;
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  const SimRun run = Sw({"1", "SW", "FW.BIN"}, {"--fault", "dead-byte=0x10"});
  EXPECT_EQ(run.status, 245) << run.console;
  EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::ErrorText("verify flash failed!") + e2e::kUnchanged))
      << kvtest::Tail(run.console, 200);
  EXPECT_TRUE(FlashNow() == flash_);
}

// SW writes only the ICE28LF010, which answers no flash ID and repeats
// every 128 KB where it is read: a chip that answers a known ID, a serial
// part, and a larger part of no known ID are refused before anything is
// erased, naming the chip (and W for a known one), with no backup.
TEST_F(IceWrite, AnotherChipIsRefusedBeforeItsFirstErase) {
  struct CASE {
    const char* chip;
    std::vector<std::string> model;
    uint32_t size;
    const char* note;
  };
  const CASE cases[] = {
      {e2e::kSst040, {}, e2e::k512K,
       "kavordex: the chip is SST(SST39SF040)(+5.0V), not the ICE28LF010 (which answers no flash ID): W "
       "writes it, SW does not\n"},
      {e2e::kSerialSst, {}, e2e::k512K,
       "kavordex: the chip is SST(SST25VF040)(Serial), not the ICE28LF010 (which answers no flash ID): W "
       "writes it, SW does not\n"},
      {"EFST(F49B002UA)", {"--fault", "efst-lookalike"}, 0x40000,
       "kavordex: the 512 KB the chip is read in do not repeat every 128 KB as the ICE28LF010's do: it is a "
       "larger part, which SW does not write\n"},
  };
  Image("FW.BIN", 1, 8);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.chip);
    Fill(c.size);
    const SimRun run = RunIn({"--chip", c.chip, "--flash", FlashFile(), "--cycles", CyclesFile()}, c.model,
                             {"1", "SW", "FW.BIN"});
    EXPECT_EQ(run.status, 243) << run.console;
    EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::ErrorText("fail to identify the flash type!") + e2e::kUnchanged))
        << kvtest::Tail(run.console, 200);
    EXPECT_EQ(run.console.find("Flash Type"), std::string::npos) << run.console;
    EXPECT_EQ(run.notes, c.note);
    EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK000.BIN")));
    EXPECT_TRUE(FlashNow() == flash_);
    for (const sim::BusCycle& cycle : kvtest::CyclesOf(kvtest::ReadCycles(CyclesFile()), sim::BusCycleKind::kCommand)) {
      EXPECT_TRUE(cycle.data == 0x90 || cycle.data == 0xF0) << sim::CycleText(cycle);
    }
    EXPECT_TRUE(run.violations.empty()) << run.err;
  }
}

// Bad input or banks past the chip's end stop the run before the chip is
// unprotected or erased.
struct IceRefusal {
  const char* what;
  std::vector<std::string> program;
  const char* message;
  int status;
};

const IceRefusal kIceRefusals[] = {
    {"MissingFirstFile", {"1", "SW", "NONE.BIN"}, "fail to open input file!", 252},
    {"EmptyFile", {"1", "SW", "EMPTY.BIN"}, "fail to read input file!", 250},
    {"BankPastTheChip", {"1", "SW", "/A1", "TWO.BIN"}, "flash size is smaller then the selected address!",
     242},
};

class IceRefusals : public IceWrite, public ::testing::WithParamInterface<IceRefusal> {};

TEST_P(IceRefusals, LeaveTheChipUntouched) {
  const IceRefusal& r = GetParam();
  kvtest::WriteBytes(dir_.File("EMPTY.BIN"), {});
  Image("TWO.BIN", 2, 4);
  SimRun run = Sw(r.program);
  EXPECT_EQ(run.status, r.status) << run.console;
  EXPECT_EQ(run.console, e2e::ErrorText(r.message) + e2e::kUnchanged);
  EXPECT_TRUE(kvtest::ReadCycles(CyclesFile()).empty());
  EXPECT_TRUE(FlashNow() == flash_);
}

INSTANTIATE_TEST_SUITE_P(PreFlight, IceRefusals, ::testing::ValuesIn(kIceRefusals),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

}  // namespace
