// The files that hold a write's backup: the content reaches its name only
// whole (a kill while it is written leaves the name free, or the whole
// file), the name is never one that a file holds, and the list of backups
// records each with its size, CRC-32 and state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_EQ(kvtest::ReadText(dir.File(kBackupListName)),
            "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand\n"
            "KVBAK000.BIN\t1000\t" + Hex8(entry.dwCrc) +
                "\tST (M29F010B)\t3\tFri Dec 25 21:40:00 2026\tfailed\tkavordex 3 W /U 'A B.BIN'\n"
                "KVBAK001.BIN\t1000\t" + Hex8(entry.dwCrc) +
                "\tST (M29F010B)\t3\tFri Dec 25 21:40:00 2026\tunfinished\tkavordex 3 W /U 'A B.BIN'\n");
  BACKUP_ENTRY found{};
  ASSERT_TRUE(FindBackupEntry(dir.File("KVBAK000.BIN").c_str(), found));
  EXPECT_EQ(found.dwSize, 1000u);
  EXPECT_EQ(found.dwCrc, entry.dwCrc);
  EXPECT_EQ(found.state, BackupState::kFailed);
  EXPECT_EQ(found.sChip, "ST (M29F010B)");
  EXPECT_FALSE(FindBackupEntry(dir.File("KVBAK002.BIN").c_str(), found));
}

// The CRC-32 of zip and PNG.
TEST(BackupList, Crc32IsTheCommonOne) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

}  // namespace
