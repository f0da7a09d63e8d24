// The files written through a temporary name, a write's backup and a dump:
// the content reaches its name only whole (a kill while it is written leaves
// the name free, or the whole file), the name is never one that a file
// holds, and the list of backups records each backup with its size, CRC-32
// and state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/backup_list.h"
#include "image/durable_file.h"
#include "support/test_support.h"

namespace {

constexpr const char* kHeader =
    "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand\tmodel\trevision\tserial\trestore\twhole backup\t"
    "image revision\trevision after\n";

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Killed at any moment of its write, the backup's name holds nothing or the
// whole content; no file of any other name is the content cut short under a
// backup's name.
TEST(BackupFile, AKillWhileItIsWrittenLeavesNoPartOfItUnderItsName) {
  const std::vector<uint8_t> content = kvtest::PseudoRandom(16 * 1024 * 1024, 7);
  for (int delayMs : {0, 2, 5, 10, 20, 40}) {
    SCOPED_TRACE(delayMs);
    kvtest::TempDir dir;
    const std::string name = dir.File("KVBAK000.BIN");
    const pid_t pid = fork();
    if (pid == 0) {
      std::string temp;
      if (!WriteTemporaryFile(dir.path().c_str(), content.data(), static_cast<uint32_t>(content.size()), temp)) {
        _exit(1);
      }
      _exit(NameTemporaryFile(temp, name.c_str()) == DurableResult::kWritten ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (kvtest::FileExists(name)) {
      EXPECT_TRUE(kvtest::ReadBytes(name) == content);
    }
  }
}

// A name that a file holds is never given: the old file stays, and the
// temporary file waits for the next name.
TEST(BackupFile, ANameThatIsTakenIsNotGiven) {
  kvtest::TempDir dir;
  const std::vector<uint8_t> old = kvtest::PseudoRandom(100, 1);
  const std::vector<uint8_t> content = kvtest::PseudoRandom(100, 2);
  kvtest::WriteBytes(dir.File("KVBAK000.BIN"), old);
  std::string temp;
  ASSERT_TRUE(WriteTemporaryFile(dir.path().c_str(), content.data(), 100, temp));
  EXPECT_EQ(NameTemporaryFile(temp, dir.File("KVBAK000.BIN").c_str()), DurableResult::kNameTaken);
  EXPECT_EQ(NameTemporaryFile(temp, dir.File("KVBAK001.BIN").c_str()), DurableResult::kWritten);
  EXPECT_TRUE(kvtest::ReadBytes(dir.File("KVBAK000.BIN")) == old);
  EXPECT_TRUE(kvtest::ReadBytes(dir.File("KVBAK001.BIN")) == content);
  EXPECT_FALSE(kvtest::FileExists(temp));
}

// A dump's temporary file: beside its target, its name as long as the
// target's and never one that a file holds, with the permissions of the
// file it replaces; it takes the target's place only whole, and one that
// cannot be written whole is removed, with the reason.
TEST(TemporaryStream, TakesItsTargetsPlaceOnlyWhole) {
  kvtest::TempDir dir;
  const std::string target = dir.File("A.BIN");
  kvtest::WriteBytes(target, kvtest::PseudoRandom(100, 1));
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  kvtest::WriteBytes(dir.File("~.BIN"), {1});
  const std::vector<uint8_t> content = kvtest::PseudoRandom(100, 2);
  std::string temp;
  FILE* fp = CreateTemporaryStream(target, temp);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(temp, dir.File("~.BI1"));
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), fp), content.size());
  EXPECT_TRUE(kvtest::ReadBytes(target) != content);
  ASSERT_TRUE(CloseTemporaryStream(fp, temp));
  ASSERT_TRUE(ReplaceWithTemporaryFile(temp, target.c_str()));
  EXPECT_TRUE(kvtest::ReadBytes(target) == content);
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(kvtest::FileNames(dir.path()), (std::vector<std::string>{"A.BIN", "~.BIN"}));

  // A file size limit below the content: the flush at the close fails.
  fp = CreateTemporaryStream(target, temp);
  ASSERT_NE(fp, nullptr);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 50;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::fwrite(content.data(), 1, content.size(), fp);
  const bool fClosed = CloseTemporaryStream(fp, temp);
  const int iError = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(fClosed);
  EXPECT_EQ(iError, EFBIG);
  EXPECT_EQ(kvtest::FileNames(dir.path()), (std::vector<std::string>{"A.BIN", "~.BIN"}));
  EXPECT_TRUE(kvtest::ReadBytes(target) == content);
}

// The list: each backup once, with what was saved; a later state replaces
// the entry's; a name in another folder, or not listed, is not found.
TEST(BackupList, RecordsEachBackupAndItsState) {
  kvtest::TempDir dir;
  const std::vector<uint8_t> content = kvtest::PseudoRandom(1000, 3);
  BACKUP_ENTRY entry{"KVBAK000.BIN", 1000, Crc32(content.data(), content.size()), "ST (M29F010B)", 3,
                     "Fri Dec 25 21:40:00 2026", BackupState::kUnfinished, "kavordex 3 W /U 'A B.BIN'"};
  ASSERT_TRUE(RecordBackupEntry(dir.path().c_str(), entry));
  BACKUP_ENTRY second = entry;
  second.sName = "KVBAK001.BIN";
  ASSERT_TRUE(RecordBackupEntry(dir.path().c_str(), second));
  entry.state = BackupState::kFailed;
  ASSERT_TRUE(RecordBackupEntry(dir.path().c_str(), entry));
  const std::string sRest = "\tST (M29F010B)\t3\tFri Dec 25 21:40:00 2026\t";
  EXPECT_EQ(kvtest::ReadText(dir.File(kBackupListName)),
            std::string(kHeader) + "KVBAK000.BIN\t1000\t" + Hex8(entry.dwCrc) + sRest +
                "failed\tkavordex 3 W /U 'A B.BIN'\t\t\t\t\t\t\t\n" + "KVBAK001.BIN\t1000\t" +
                Hex8(entry.dwCrc) + sRest + "unfinished\tkavordex 3 W /U 'A B.BIN'\t\t\t\t\t\t\t\n");
  BACKUP_ENTRY found{};
  ASSERT_TRUE(FindBackupEntry(dir.File("KVBAK000.BIN").c_str(), found));
  EXPECT_EQ(found.dwSize, 1000u);
  EXPECT_EQ(found.dwCrc, entry.dwCrc);
  EXPECT_EQ(found.state, BackupState::kFailed);
  EXPECT_EQ(found.sChip, "ST (M29F010B)");
  EXPECT_FALSE(FindBackupEntry(dir.File("KVBAK002.BIN").c_str(), found));
}

// No name, command or drive name can add a line or a field: each field is
// written escaped and read back as it was.
TEST(BackupList, FieldsAreEscapedSoThatNoNameAddsALine) {
  kvtest::TempDir dir;
  const std::string forged = "x\tKVBAK000.BIN\t1\t00000000\tchip\t1\tdate\tfinished\tcmd\nKVBAK000.BIN\\n";
  BACKUP_ENTRY entry{forged, 7, 0x1234ABCD, "chip\x01", 1, "2027-01-01T00:00:00+00:00", BackupState::kFailed,
                     "kavordex 1 W '" + forged + "'"};
  entry.sModel = "model\r\x7F";
  entry.sWholeBackup = "a\\tb";
  ASSERT_TRUE(RecordBackupEntry(dir.path().c_str(), entry));
  const std::string text = kvtest::ReadText(dir.File(kBackupListName));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  BACKUP_LIST list{};
  ReadBackupList(dir.path().c_str(), list);
  EXPECT_EQ(list.sProblem, "");
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].sName, forged);
  EXPECT_EQ(list.entries[0].sChip, entry.sChip);
  EXPECT_EQ(list.entries[0].sCommand, entry.sCommand);
  EXPECT_EQ(list.entries[0].sModel, entry.sModel);
  EXPECT_EQ(list.entries[0].sWholeBackup, entry.sWholeBackup);
  BACKUP_ENTRY found{};
  kvtest::WriteText(dir.File("KVBAK000.BIN"), "1");
  EXPECT_FALSE(FindBackupEntry(dir.File("KVBAK000.BIN").c_str(), found));
}

// A list of the last release is read; lines that are no entry (by hand,
// tabs, binary bytes, a line too long, a cut one) are named once and kept
// as they were when an entry is added, and the new entry is read back.
TEST(BackupList, OldListsAreReadAndLinesThatAreNoEntryAreKept) {
  kvtest::TempDir dir;
  const std::string oldLine = "KVBAK000.BIN\t1000\t0000ABCD\tchip\t2\tFri Dec 25 21:40:00 2026\tfailed\tkavordex 2 W A.BIN";
  const std::vector<std::string> bad = {"written by hand", "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t",
                                        std::string("KVBAK009.BIN\t1\t00000000\tc\x01\t1\td\tfailed\tc", 35),
                                        "KVBAK005.BIN\tten\t0000ABCD\tchip\t2\tdate\tfailed\tcmd",
                                        "KVBAK006.BIN\t1\t0000ABCD\tchip\t2\tdate\tfailed\tcmd\tm\tr\ts\tW; rm x\t\t\t",
                                        std::string(20000, 'x')};
  std::string text = "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand\n" + oldLine + "\n";
  for (const std::string& line : bad) text += line + "\n";
  text += "KVBAK001.BIN\t10";  // cut short
  kvtest::WriteText(dir.File(kBackupListName), text);
  BACKUP_LIST list{};
  ReadBackupList(dir.path().c_str(), list);
  EXPECT_EQ(list.sProblem, "line 3 is no entry of the list");
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].uPort, 2u);
  EXPECT_EQ(list.entries[0].dwCrc, 0xABCDu);
  EXPECT_EQ(list.entries[0].state, BackupState::kFailed);
  EXPECT_EQ(list.entries[0].sCommand, "kavordex 2 W A.BIN");
  BACKUP_ENTRY entry{"KVBAK002.BIN", 5, 1, "chip", 1, "date", BackupState::kUnfinished, "cmd"};
  ASSERT_TRUE(RecordBackupEntry(dir.path().c_str(), entry));
  const std::string after = kvtest::ReadText(dir.File(kBackupListName));
  for (const std::string& line : bad) EXPECT_NE(after.find("\n" + line + "\n"), std::string::npos) << line.substr(0, 40);
  EXPECT_NE(after.find("\nKVBAK001.BIN\t10\n"), std::string::npos);
  ReadBackupList(dir.path().c_str(), list);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].sName, "KVBAK002.BIN");
}

// A list that is no regular file (a FIFO, a folder) is not waited for and
// cannot be written.
TEST(BackupList, AListThatIsNoRegularFileIsNeitherReadNorWritten) {
  for (bool fifo : {true, false}) {
    kvtest::TempDir dir;
    const std::string path = dir.File(kBackupListName);
    ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
    BACKUP_LIST list{};
    ReadBackupList(dir.path().c_str(), list);
    EXPECT_TRUE(list.fPresent);
    EXPECT_EQ(list.sProblem, "not a regular file");
    std::string problem;
    EXPECT_FALSE(BackupListWritable(dir.path().c_str(), problem));
    BACKUP_ENTRY entry{"KVBAK000.BIN", 5, 1, "chip", 1, "date", BackupState::kUnfinished, "cmd"};
    EXPECT_FALSE(RecordBackupEntry(dir.path().c_str(), entry));
  }
}

// A backup is known by its device and inode: through a link of another
// name, and not as another file of its name's letters in another case on a
// file system that keeps case apart.
TEST(BackupList, ABackupIsKnownByItsDeviceAndInode) {
  kvtest::TempDir dir;
  kvtest::WriteText(dir.File("KVBAK000.BIN"), "12345");
  BACKUP_ENTRY entry{"KVBAK000.BIN", 5, 1, "chip", 1, "date", BackupState::kFailed, "cmd"};
  ASSERT_TRUE(RecordBackupEntry(dir.path().c_str(), entry));
  ASSERT_EQ(link(dir.File("KVBAK000.BIN").c_str(), dir.File("other.bin").c_str()), 0);
  kvtest::WriteText(dir.File("kvbak000.bin"), "12345");
  BACKUP_ENTRY found{};
  EXPECT_TRUE(FindBackupEntry(dir.File("other.bin").c_str(), found));
  EXPECT_FALSE(FindBackupEntry(dir.File("kvbak000.bin").c_str(), found));
  EXPECT_TRUE(FindBackupEntry(dir.File("KVBAK000.BIN").c_str(), found));
}

// The CRC-32 of zip and PNG.
TEST(BackupList, Crc32IsTheCommonOne) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

}  // namespace
