// The list of backups as part of the way back: a write whose list cannot
// be written (a folder or a FIFO of its name, a full disk) is refused before
// its first erase, with the flash unchanged and no backup left that the list
// does not know; a FIFO of its name holds no run; no file name can add a
// line to it; kavordex --history shows it for people without touching a
// port.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "image/backup_list.h"
#include "image/hex_format.h"
#include "ops/write_plan.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;
using e2e::kSst040;
using e2e::SimRun;
using e2e::k512K;
constexpr const char* kNoListNote =
    "kavordex: the list of backups KVBAK.LST cannot be written (%s): a backup it does not record would be no "
    "way back\n";
// tools/fatmount.sh's status when no FAT mount can be had here.
constexpr int kFatUnavailable = 77;
// Generous for a loaded test machine; a run held by a FIFO never ends.
constexpr int kBoundSeconds = 60 * kvtest::kHostTimeFactor;

std::string NoListNote(const std::string& reason) {
  std::string note = kNoListNote;
  note.replace(note.find("%s"), 2, reason);
  return note;
}

class BackupList : public e2e::FlashFixture {
 protected:
  BackupList() : FlashFixture(71) {}

  SimRun Run(const std::string& chip, const std::vector<std::string>& program, const std::string& cwd = "") const {
    return RunIn({"--chip", chip, "--flash", FlashFile()}, {}, program, cwd);
  }
  // kavordex-sim in the fixture's folder through the shell, ended by a
  // kill after kBoundSeconds: its exit status (137 when it was killed).
  int RunBounded(const std::string& args) const {
    const std::string command = "cd '" + dir_.path() + "' && timeout -s KILL " + std::to_string(kBoundSeconds) +
                                " '" + KAVORDEX_SIM + "' --flash flash.bin " + args + " >/dev/null 2>err.txt";
    return kvtest::RunShell(command).status;
  }
  // A refused write: error 4 before the first erase, the flash as it was,
  // no backup.
  void ExpectRefused(const SimRun& run, const std::string& folder) const {
    EXPECT_EQ(run.status, 251) << run.console;
    EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::ErrorText("fail to write output file!") + e2e::kUnchanged))
        << kvtest::Tail(run.console, 200);
    EXPECT_EQ(run.console.find("Erasing"), std::string::npos);
    EXPECT_TRUE(FlashNow() == flash_);
    EXPECT_FALSE(kvtest::FileExists(folder + "/KVBAK000.BIN"));
  }
};

// A folder of the list's name: refused before the drive is touched.
TEST_F(BackupList, AFolderOfTheListsNameRefusesTheWriteBeforeTheDrive) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 72);
  ASSERT_EQ(mkdir(dir_.File("KVBAK.LST").c_str(), 0700), 0);
  const SimRun run = Run(kSst040, {"1", "W", "FW.BIN"});
  ExpectRefused(run, dir_.path());
  EXPECT_EQ(run.ports, 0u);
  EXPECT_EQ(run.notes, NoListNote("not a regular file"));
}

// A disk that takes the backup but not the list: refused before the first
// erase, and the backup the list could not record is gone. The disk holds
// the room that the write makes for the largest backup before the drive is
// touched, and a list as large again: the backup fits, the list's rewrite
// beside the old one does not.
TEST_F(BackupList, AFullDiskThatTakesNoListRefusesTheWriteBeforeTheFirstErase) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 73);
  const std::string disk = dir_.File("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  constexpr uint32_t kSlack = 64 * 1024;
  const uint32_t room = HexImageTextLen(kMaxChipSize);
  const std::string size = "size=" + std::to_string((2 * room + 2 * kSlack) / 1024) + "k";
  if (mount("kvtest", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  }
  const std::string line = "OTHER.BIN\t1\t00000000\tchip\t2\tdate\tfinished\tkavordex 2 W OTHER.BIN\n";
  std::string list;
  while (list.size() < room + kSlack) list += line;
  kvtest::WriteText(disk + "/KVBAK.LST", list);
  const SimRun run = Run(kSst040, {"1", "W", dir_.File("FW.BIN")}, disk);
  const std::vector<std::string> left = kvtest::FileNames(disk);
  const std::string listAfter = kvtest::ReadText(disk + "/KVBAK.LST");
  umount(disk.c_str());
  ExpectRefused(run, disk);
  EXPECT_NE(run.console.find("Saving"), std::string::npos) << "refused before the drive: the list did not fail";
  EXPECT_EQ(left, std::vector<std::string>{"KVBAK.LST"});
  EXPECT_TRUE(listAfter == list);
  EXPECT_EQ(run.notes, NoListNote("No space left on device"));
}

// A FIFO of the list's name holds no run: a write is refused before the
// drive, any other run says in one note that the list cannot be read and
// goes on.
TEST_F(BackupList, AFifoOfTheListsNameHoldsNoRun) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 74);
  ASSERT_EQ(mkfifo(dir_.File("KVBAK.LST").c_str(), 0600), 0);
  EXPECT_EQ(RunBounded("1 W FW.BIN"), 251) << kvtest::ReadText(dir_.File("err.txt"));
  EXPECT_NE(kvtest::ReadText(dir_.File("err.txt")).find(NoListNote("not a regular file")), std::string::npos);
  EXPECT_EQ(RunBounded("1 C"), 0);
  EXPECT_NE(kvtest::ReadText(dir_.File("err.txt"))
                .find("kavordex: the list of backups KVBAK.LST cannot be read (not a regular file): nothing is said "
                      "of this drive's last write\n"),
            std::string::npos)
      << kvtest::ReadText(dir_.File("err.txt"));
  EXPECT_TRUE(FlashNow() == flash_);
}

// A list that cannot be read whole is named in one note and changes
// nothing: no word on the last write, and a W writes as it would, adding its
// own line and keeping the line it could not read as it was.
TEST_F(BackupList, AListThatCannotBeReadIsNamedOnceAndChangesNothing) {
  Fill(k512K);
  const std::vector<uint8_t> image = BinaryFile("FW.BIN", kBank, 80);
  kvtest::WriteBytes(dir_.File("KVBAK000.BIN"), flash_);
  const std::string garbage = std::string("\x01\x02 binary \xFF\t\t\t", 13);
  kvtest::WriteText(dir_.File("KVBAK.LST"),
                    "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand\n"
                    "KVBAK000.BIN\t524288\t00000000\tSST(SST39SF040)(+5.0V)\t1\tdate\tunfinished\tkavordex 1 W X\n" +
                        garbage + "\n");
  const SimRun check = Run(kSst040, {"1", "C"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.lastWrite, "");
  EXPECT_EQ(check.notes,
            "kavordex: the list of backups KVBAK.LST cannot be read (line 3 is no entry of the list): nothing is said "
            "of this drive's last write\n");
  const SimRun write = Run(kSst040, {"1", "W", "FW.BIN"});
  EXPECT_EQ(write.status, 0) << write.console;
  EXPECT_TRUE(FlashNow() == With(flash_, 0, image));
  const std::string list = kvtest::ReadText(dir_.File("KVBAK.LST"));
  EXPECT_NE(list.find("\n" + garbage + "\n"), std::string::npos);
  EXPECT_NE(list.find("\nKVBAK001.BIN\t524288\t"), std::string::npos) << list;
}

// A file name with a line end and tabs that spell an entry of the list adds
// no line: the genuine backup is accepted afterwards and restores the chip.
TEST_F(BackupList, NoFileNameAddsALine) {
  Fill(k512K);
  const std::string forged = "a\nKVBAK000.BIN\t1\t00000000\tchip\t1\tdate\tfinished\tx";
  BinaryFile(forged, kBank, 75);
  const SimRun write = Run(kSst040, {"1", "W", forged});
  ASSERT_EQ(write.status, 0) << write.console << write.err;
  const std::string list = kvtest::ReadText(dir_.File("KVBAK.LST"));
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
  const SimRun restore = Run(kSst040, {"1", "W", "KVBAK000.BIN"});
  EXPECT_EQ(restore.status, 0) << restore.notes;
  EXPECT_TRUE(FlashNow() == flash_);
}

// On FAT, which folds the case of names, a backup given in another case is
// the listed one: checked by its size and CRC-32 (changed, it is refused
// before the drive) and restored when whole. The FAT is a FUSE mount, as
// this kernel may have no vfat.
TEST_F(BackupList, ABackupNamedInAnotherCaseOnFatIsTheListedOne) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 79);
  ASSERT_EQ(Run(kSst040, {"1", "W", "FW.BIN"}).status, 0);
  const std::string fat = dir_.File("fat");
  ASSERT_EQ(mkdir(fat.c_str(), 0700), 0);
  const kvtest::RunResult mounted = kvtest::RunShell(std::string("bash '") + KAVORDEX_SOURCE + "/tools/fatmount.sh' '" +
                                                     dir_.File("fat.img") + "' '" + fat + "'");
  if (mounted.status == kFatUnavailable) GTEST_SKIP() << mounted.out;
  ASSERT_EQ(mounted.status, 0) << mounted.out;
  struct Unmount {
    std::string dir;
    ~Unmount() { kvtest::RunShell("umount '" + dir + "'"); }
  } unmount{fat};
  // Each file written once (fusefat rewrites no file): the backup changed
  // in one folder, whole in another, each beside the list.
  std::vector<uint8_t> backup = kvtest::ReadBytes(dir_.File("KVBAK000.BIN"));
  for (const char* folder : {"/CHANGED", "/WHOLE"}) {
    ASSERT_EQ(mkdir((fat + folder).c_str(), 0700), 0);
    kvtest::WriteText(fat + folder + "/KVBAK.LST", kvtest::ReadText(dir_.File("KVBAK.LST")));
    backup[0x100] ^= 0x01;
    kvtest::WriteBytes(fat + folder + "/KVBAK000.BIN", backup);
  }
  const std::vector<uint8_t> written = FlashNow();
  const SimRun changed = Run(kSst040, {"1", "W", "fat/changed/kvbak000.bin"});
  const SimRun whole = Run(kSst040, {"1", "W", "fat/whole/kvbak000.bin"});
  EXPECT_EQ(changed.status, 249);
  EXPECT_EQ(changed.notes, "kavordex: fat/changed/kvbak000.bin is not the backup that was saved (size or CRC-32 differ)\n");
  EXPECT_EQ(changed.ports, 0u);
  EXPECT_EQ(whole.status, 0) << whole.console << whole.notes;
  EXPECT_TRUE(FlashNow() == flash_);
  EXPECT_FALSE(written == flash_);
}

// --history: newest first, every state, a backup changed since and one
// missing, the half-written chip's backup with its whole one; no port.
TEST_F(BackupList, HistoryShowsEveryWriteForPeople) {
  const std::vector<uint8_t> whole = kvtest::PseudoRandom(100, 76);
  kvtest::WriteBytes(dir_.File("KVBAK000.BIN"), whole);
  kvtest::WriteBytes(dir_.File("KVBAK001.BIN"), kvtest::PseudoRandom(100, 77));
  kvtest::WriteBytes(dir_.File("KVBAK003.BIN"), kvtest::PseudoRandom(100, 78));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(whole.data(), whole.size()));
  kvtest::WriteText(
      dir_.File("KVBAK.LST"),
      "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand\n"
      "KVBAK000.BIN\t100\t" + std::string(crc) + "\tSST(SST39SF040)(+5.0V)\t1\tFri Dec 25 21:40:00 2026\tfailed\tkavordex 1 W A.BIN\n"
      "KVBAK001.BIN\t100\t00000000\tSST(SST39SF040)(+5.0V)\t1\t2027-01-01T01:00:00+00:00\tunfinished\tkavordex 1 W "
      "KVBAK000.BIN\tKV1198 VIRTUAL DVD-ROM\t1.00\tKV01\tW\tKVBAK000.BIN\t\t\n"
      "KVBAK002.BIN\t100\t00000000\tSST(SST39SF040)(+5.0V)\t2\t2027-01-01T02:00:00+00:00\trestored\tkavordex 2 W "
      "'B C.BIN'\t\t\t\tW\t\t\t\n"
      "KVBAK003.BIN\t100\t00000000\tST (M29F010B)\t3\t2027-01-01T03:00:00+01:00\tfinished\tkavordex 3 W /U D.BIN\t"
      "KV1198 VIRTUAL DVD-ROM\t1.00\t\tW /U\t\t2.00\t2.00\n");
  const SimRun run = e2e::Sim({"--", "--history"}, dir_.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.ports, 0u);
  EXPECT_EQ(run.console,
            "Writes recorded in KVBAK.LST, newest first:\n"
            "\n2027-01-01T03:00:00+01:00  port 3  ST (M29F010B)\n"
            "  drive: KV1198 VIRTUAL DVD-ROM, firmware revision 1.00\n"
            "  command: kavordex 3 W /U D.BIN\n"
            "  state: finished\n"
            "  backup: KVBAK003.BIN (100 bytes, CRC-32 00000000): not the one that was saved (size or CRC-32 differ)\n"
            "  firmware revision named after the write: 2.00\n"
            "\n2027-01-01T02:00:00+00:00  port 2  SST(SST39SF040)(+5.0V)\n"
            "  drive: (no identity given)\n"
            "  command: kavordex 2 W 'B C.BIN'\n"
            "  state: restored\n"
            "  backup: KVBAK002.BIN (100 bytes, CRC-32 00000000): missing\n"
            "\n2027-01-01T01:00:00+00:00  port 1  SST(SST39SF040)(+5.0V)\n"
            "  drive: KV1198 VIRTUAL DVD-ROM, firmware revision 1.00, serial number KV01\n"
            "  command: kavordex 1 W KVBAK000.BIN\n"
            "  state: unfinished\n"
            "  backup: KVBAK001.BIN (100 bytes, CRC-32 00000000): not the one that was saved (size or CRC-32 differ)\n"
            "  holds a half-written chip; the whole backup from before: KVBAK000.BIN\n"
            "\nFri Dec 25 21:40:00 2026  port 1  SST(SST39SF040)(+5.0V)\n"
            "  drive: (no identity given)\n"
            "  command: kavordex 1 W A.BIN\n"
            "  state: failed\n"
            "  backup: KVBAK000.BIN (100 bytes, CRC-32 " + std::string(crc) + "): whole\n");
  std::remove(dir_.File("KVBAK.LST").c_str());
  EXPECT_EQ(e2e::Sim({"--", "--history"}, dir_.path()).console,
            "No list of backups (KVBAK.LST) in this folder: no write is recorded.\n");
  kvtest::WriteText(dir_.File("KVBAK.LST"), "");
  EXPECT_EQ(e2e::Sim({"--", "--history"}, dir_.path()).console, "The list of backups KVBAK.LST records no write.\n");
}

}  // namespace
