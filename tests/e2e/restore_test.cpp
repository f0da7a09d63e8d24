// The way back after a write that failed once it had changed the chip: the
// line after the ERR line prints a command that carries what its restore
// needs and names the backup by its absolute path, so that it works from any
// folder; a backup that changed since it was saved is refused before the
// drive is touched; a restore that fails again names the original backup;
// an erase that fails ends within minutes, with nothing sent to a busy chip;
// whatever the old content, its backup is accepted by the printed command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using e2e::kBank;
using e2e::SimRun;
using e2e::kSst040;
using e2e::k512K;
using e2e::kWinbond;
constexpr const char* kMx040 = "MXIC(MX29F040)(+5.0V)";
constexpr const char* kRestorePrefix = "Flash changed: to put the old content back, run: kavordex ";

class Restore : public e2e::FlashFixture {
 protected:
  Restore() : FlashFixture(41) {}

  // kavordex-sim on the fixture's chip content with its trace and bus
  // cycles, run in cwd (the fixture's folder by default).
  SimRun Run(const std::string& chip, const std::vector<std::string>& program,
             const std::vector<std::string>& model = {}, const std::string& cwd = "") const {
    return RunIn({"--chip", chip, "--flash", FlashFile(), "--trace", TraceFile(), "--cycles", CyclesFile()}, model,
                 program, cwd);
  }
  // The command of the restore line, its arguments after "kavordex".
  static std::vector<std::string> RestoreCommand(const std::string& console) {
    const size_t from = console.rfind(kRestorePrefix);
    if (from == std::string::npos) return {};
    std::istringstream words(console.substr(from + std::string(kRestorePrefix).size()));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    return args;
  }
  // The restore line naming the backup, after the ERR line of message.
  std::string FailedWith(const std::string& message, const std::string& options,
                         const std::string& backup = "KVBAK000.BIN") const {
    return e2e::ErrorText(message) + kRestorePrefix + "1 W" + options + " " + dir_.File(backup) + "\n";
  }
  // A W /U on the page-write part that fails at a byte that never takes.
  SimRun FailedAutoWrite() {
    Fill(k512K);
    BinaryFile("FW.BIN", kBank, 42);
    return Run(kWinbond, {"1", "W", "/U", "FW.BIN"}, {"--fault", "dead-byte=0x100"});
  }
  // The codes of the commands the part took, in order.
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> codes;
    for (const sim::BusCycle& cycle : kvtest::ReadCycles(CyclesFile())) {
      if (cycle.kind == sim::BusCycleKind::kCommand) codes.push_back(static_cast<uint8_t>(cycle.data));
    }
    return codes;
  }
};

// A byte that never programs: each new attempt of the write is noted with
// its number and the address where the last one failed, while the console
// keeps its own lines; on the virtual drive the way back is also given as
// it runs there (the part, the content file; not the fault nor the
// records), and that command, run from another folder, puts the old
// content back.
TEST_F(Restore, EachAttemptIsNotedAndTheWayBackIsGivenForTheVirtualDrive) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 43);
  const SimRun failed = Run(kMx040, {"1", "W", "FW.BIN"}, {"--fault", "dead-byte=0x1234"});
  ASSERT_EQ(failed.status, 247) << kvtest::Tail(failed.console, 300);
  EXPECT_TRUE(kvtest::EndsWith(failed.console, FailedWith("fail to write flash!", "")))
      << kvtest::Tail(failed.console, 300);
  std::string attempts;
  for (int k = 2; k <= 11; ++k) {
    attempts += "kavordex: attempt " + std::to_string(k) + " of 11: attempt " + std::to_string(k - 1) +
                " failed at 0x01234 (fail to write flash!)\n";
  }
  const std::string runAgain = "kavordex: on the virtual drive, run: kavordex-sim --chip '" + std::string(kMx040) +
                               "' --flash " + FlashFile() + " 1 W " + dir_.File("KVBAK000.BIN") + "\n";
  EXPECT_EQ(failed.notes, attempts + runAgain);
  size_t updating = 0;
  for (size_t at = 0; (at = failed.console.find("\rUpdating.....00%", at)) != std::string::npos; ++at) ++updating;
  EXPECT_EQ(updating, 11u);

  kvtest::TempDir elsewhere;
  const std::string sims = std::filesystem::path(KAVORDEX_SIM).parent_path().string();
  const size_t command = runAgain.find("kavordex-sim");
  const kvtest::RunResult back = kvtest::RunShell("cd " + elsewhere.path() + " && PATH=" + sims + ":$PATH " +
                                                  runAgain.substr(command, runAgain.size() - command - 1) + " 2>&1");
  EXPECT_EQ(back.status, 0) << back.out;
  EXPECT_TRUE(FlashNow() == flash_);
}

// A W /U that failed: its restore line carries /U and the backup's absolute
// path; that backup cut short is refused before the drive is touched, with
// the chip as it was; whole again, the command run from another folder puts
// the old content back.
TEST_F(Restore, TheLineCarriesUAndAnAbsolutePathAndAChangedBackupIsRefused) {
  const SimRun failed = FailedAutoWrite();
  ASSERT_EQ(failed.status, 247) << kvtest::Tail(failed.console, 300);
  EXPECT_TRUE(kvtest::EndsWith(failed.console, FailedWith("fail to write flash!", " /U")))
      << kvtest::Tail(failed.console, 300);
  const std::vector<uint8_t> halfWritten = FlashNow();
  ASSERT_FALSE(halfWritten == flash_);
  const std::vector<std::string> command = RestoreCommand(failed.console);

  const std::string backup = dir_.File("KVBAK000.BIN");
  std::filesystem::resize_file(backup, kBank);
  kvtest::TempDir elsewhere;
  const SimRun refused = Run(kWinbond, command, {}, elsewhere.path());
  EXPECT_EQ(refused.status, 249);
  EXPECT_EQ(refused.notes, "kavordex: " + backup + " is not the backup that was saved (size or CRC-32 differ)\n");
  EXPECT_TRUE(kvtest::EndsWith(refused.console, e2e::ErrorText("input file format mismatched!") + e2e::kUnchanged));
  EXPECT_EQ(refused.ports, 0u);
  EXPECT_TRUE(FlashNow() == halfWritten);

  kvtest::WriteBytes(backup, flash_);
  const SimRun restored = Run(kWinbond, command, {}, elsewhere.path());
  EXPECT_EQ(restored.status, 0) << kvtest::Tail(restored.console, 300);
  EXPECT_TRUE(FlashNow() == flash_);
  EXPECT_TRUE(restored.violations.empty()) << restored.err;
}

// The ST serial part, named with /ST: the restore line carries /ST, and
// the printed command puts the old content back.
TEST_F(Restore, TheLineOfAWriteOnTheStSerialPartCarriesSt) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 45);
  const char* chip = "ST (M25P40V6)(Serial)";
  const SimRun failed = Run(chip, {"1", "W", "/ST", "FW.BIN"}, {"--fault", "dead-byte=0x100"});
  ASSERT_EQ(failed.status, 247) << kvtest::Tail(failed.console, 300);
  EXPECT_TRUE(kvtest::EndsWith(failed.console, FailedWith("fail to write flash!", " /ST")))
      << kvtest::Tail(failed.console, 300);
  const SimRun restored = Run(chip, RestoreCommand(failed.console));
  EXPECT_EQ(restored.status, 0) << kvtest::Tail(restored.console, 300);
  EXPECT_TRUE(FlashNow() == flash_);
}

// The printed restore fails as well: it saves the half-written chip as the
// next backup, and its line names the first one, the content from before
// the first failed write; the list says both writes failed; the command
// then puts the old content back.
TEST_F(Restore, ARestoreThatFailsAgainNamesTheOriginalBackup) {
  ASSERT_EQ(FailedAutoWrite().status, 247);
  const SimRun again = Run(kWinbond, {"1", "W", "/U", dir_.File("KVBAK000.BIN")}, {"--fault", "dead-byte=0x100"});
  ASSERT_EQ(again.status, 247) << kvtest::Tail(again.console, 300);
  EXPECT_NE(again.console.find(e2e::Backup(dir_, "KVBAK001.BIN")), std::string::npos);
  EXPECT_TRUE(kvtest::EndsWith(again.console, FailedWith("fail to write flash!", " /U")))
      << kvtest::Tail(again.console, 300);
  const std::string list = kvtest::ReadText(dir_.File("KVBAK.LST"));
  EXPECT_NE(list.find("KVBAK000.BIN\t524288\t"), std::string::npos) << list;
  EXPECT_NE(list.find("\tfailed\tkavordex 1 W /U FW.BIN\t"), std::string::npos) << list;
  EXPECT_NE(list.find("\tfailed\tkavordex 1 W /U " + dir_.File("KVBAK000.BIN") + "\t"), std::string::npos) << list;

  const SimRun restored = Run(kWinbond, RestoreCommand(again.console));
  EXPECT_EQ(restored.status, 0) << kvtest::Tail(restored.console, 300);
  EXPECT_TRUE(FlashNow() == flash_);
  EXPECT_NE(kvtest::ReadText(dir_.File("KVBAK.LST")).find("\tfinished\t"), std::string::npos);
}

// A restore of the backup of a write that failed, itself ending before its
// erase (the drive refuses flash mode): the flash is unchanged, and so still
// half-written, which the next line says, naming that backup, the content
// from before the failed write.
TEST_F(Restore, ARestoreThatFailsBeforeItsEraseSaysTheChipIsStillHalfWritten) {
  ASSERT_EQ(FailedAutoWrite().status, 247);
  const std::vector<uint8_t> halfWritten = FlashNow();
  const SimRun again = Run(kWinbond, {"1", "W", "/U", dir_.File("KVBAK000.BIN")}, {"--fault", "stop-error=2"});
  EXPECT_EQ(again.status, 254);
  EXPECT_EQ(again.console, e2e::ErrorText("fail to initial IDE port, check the IDE port!") + e2e::kUnchanged +
                               "The chip still holds the half-written content of a failed write: to put the old "
                               "content back, run: kavordex 1 W /U " +
                               dir_.File("KVBAK000.BIN") + "\n");
  EXPECT_TRUE(FlashNow() == halfWritten);
  EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK001.BIN")));
}

// The IDs 7F:AF are shared by the 512 KB IM29F004T and the 256 KB
// V29C51002T, which a blank chip, or one whose halves repeat, cannot tell
// apart. The list names the chip each backup was read from, and its
// restore works the chip as that record, with a note: neither a write that
// failed after erasing the whole chip nor one that finished with an image
// whose halves repeat leaves a chip that its own way back refuses.
struct SharedIdWrite {
  const char* what;
  bool halvesRepeat;           // of the image
  std::vector<std::string> model;
  int status;
};

class SharedIdWayBack : public Restore, public ::testing::WithParamInterface<SharedIdWrite> {};

TEST_P(SharedIdWayBack, TheBackupOfTheWritePutsTheChipBack) {
  const SharedIdWrite& c = GetParam();
  const char* chip = "IMT(IM29F004T)(+5.0V)";
  Fill(k512K);
  std::vector<uint8_t> image = kvtest::PseudoRandom(k512K, 46);
  if (c.halvesRepeat) std::copy(image.begin(), image.begin() + k512K / 2, image.begin() + k512K / 2);
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  const SimRun write = Run(chip, {"1", "W", "FW.BIN"}, c.model);
  ASSERT_EQ(write.status, c.status) << kvtest::Tail(write.console, 300);
  ASSERT_TRUE(FlashNow() == (c.halvesRepeat ? image : e2e::Filled(k512K, 0xFF)));

  const SimRun restored = Run(chip, {"1", "W", dir_.File("KVBAK000.BIN")});
  EXPECT_EQ(restored.status, 0) << kvtest::Tail(restored.console, 300) << restored.notes;
  EXPECT_EQ(restored.notes,
            "kavordex: the IDs 7F:AF are those of IMT(IM29F004T)(+5.0V) (512 KB) and of "
            "MOSEL(V29C51002T)/SYNCMOS(F29C51002T) (256 KB); the chip is taken as the first, the chip that "
            "KVBAK.LST names for " + dir_.File("KVBAK000.BIN") + "\n");
  EXPECT_TRUE(FlashNow() == flash_);
  EXPECT_TRUE(restored.violations.empty()) << restored.err;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SharedIdWayBack,
    ::testing::Values(SharedIdWrite{"FailedAfterTheErase", false, {"--fault", "dead-byte=0x0"}, 247},
                      SharedIdWrite{"FinishedWithRepeatingHalves", true, {}, 0}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// A block that will not erase, and an erase that never ends, on a part with
// DQ5: the write ends with the ERR line and the restore line within minutes
// of modelled time; the failing block got eleven erase commands, each after
// a reset, the endless one only its first, and no cycle reached the part
// while it was busy. The printed command puts the old content back.
struct EraseFault {
  const char* what;
  const char* fault;
  size_t commands;  // sector erases sent
};

class EraseFailure : public Restore, public ::testing::WithParamInterface<EraseFault> {};

TEST_P(EraseFailure, EndsWithinMinutesWithNoCommandToTheBusyPart) {
  const EraseFault& f = GetParam();
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 43);
  const SimRun failed = Run(kMx040, {"1", "W", "/A1", "FW.BIN"}, {"--fault", f.fault});
  EXPECT_EQ(failed.status, 246) << kvtest::Tail(failed.console, 300);
  EXPECT_TRUE(kvtest::EndsWith(failed.console, FailedWith("fail to erase flash!", "")))
      << kvtest::Tail(failed.console, 300);
  EXPECT_LT(failed.virtualMs, 3u * 60 * 1000);
  EXPECT_TRUE(failed.violations.empty()) << failed.err;
  const std::vector<uint8_t> codes = Commands();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x30), static_cast<long>(f.commands));
  EXPECT_EQ(codes.back(), f.commands == 1 ? 0x30 : 0xF0);  // nothing after the endless erase
  for (size_t i = 1; i < codes.size(); ++i) {
    // The erase prefix of each retry comes right after a reset.
    if (codes[i] == 0x80 && codes[i - 1] == 0x30) ADD_FAILURE() << "a retry without a reset at " << i;
  }

  const SimRun restored = Run(kMx040, RestoreCommand(failed.console));
  EXPECT_EQ(restored.status, 0) << kvtest::Tail(restored.console, 300);
  EXPECT_TRUE(FlashNow() == flash_);
}

INSTANTIATE_TEST_SUITE_P(Faults, EraseFailure,
                         ::testing::Values(EraseFault{"BlockThatWillNotErase", "erase-fail=0x10000:1000", 11},
                                           EraseFault{"EraseThatNeverEnds", "toggle-forever", 1}),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// Old content that begins with ':' is data; old content that begins with a
// whole Intel HEX record is saved as a HEX file, and the restore line
// carries /H. Failed after its erase, the write is put back byte for byte
// by the printed command.
struct OldContent {
  const char* what;
  const char* head;  // the chip's first bytes
  const char* options;
  const char* backup;
};

class ColonContent : public Restore, public ::testing::WithParamInterface<OldContent> {};

TEST_P(ColonContent, IsPutBackByThePrintedCommand) {
  const OldContent& c = GetParam();
  Fill(k512K);
  const std::string head = c.head;
  std::copy(head.begin(), head.end(), flash_.begin());
  kvtest::WriteBytes(FlashFile(), flash_);
  BinaryFile("FW.BIN", kBank, 44);
  const SimRun failed = Run(kSst040, {"1", "W", "FW.BIN"}, {"--fault", "dead-byte=0x100"});
  ASSERT_EQ(failed.status, 247) << kvtest::Tail(failed.console, 300);
  EXPECT_TRUE(kvtest::EndsWith(failed.console, FailedWith("fail to write flash!", c.options, c.backup)))
      << kvtest::Tail(failed.console, 300);
  const SimRun restored = Run(kSst040, RestoreCommand(failed.console));
  EXPECT_EQ(restored.status, 0) << kvtest::Tail(restored.console, 300) << restored.notes;
  EXPECT_TRUE(FlashNow() == flash_);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ColonContent,
    ::testing::Values(OldContent{"Colon", ":\x12\x34 not a record", "", "KVBAK000.BIN"},
                      OldContent{"ColonAndHexDigits", ":0100000041BF\r\n", "", "KVBAK000.BIN"},
                      OldContent{"WholeRecord", ":0100000041BE\r\n", " /H", "KVBAK000.HEX"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

}  // namespace
