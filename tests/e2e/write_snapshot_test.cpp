// W and SW work from one snapshot of the input files and one of the chip:
// files that change after they were read, a pipe, the backup that a failed
// write leaves and the command that puts it back, a chip smaller than its
// record, the serial part told from what the chip did, and the erase and
// programming of only what changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

class WriteSnapshot : public e2e::FlashFixture {
 protected:
  WriteSnapshot() : FlashFixture(11) {}

  SimRun Write(const std::string& chip, const std::vector<std::string>& program,
               const std::vector<std::string>& model = {}) const {
    return RunIn({"--chip", chip, "--flash", FlashFile(), "--cycles", CyclesFile()}, model, program);
  }
  // The commands the chip took with code bCode.
  size_t Commands(uint8_t bCode) const {
    size_t count = 0;
    for (const sim::BusCycle& cycle : kvtest::ReadCycles(CyclesFile())) {
      if (cycle.kind == sim::BusCycleKind::kCommand && cycle.data == bCode) ++count;
    }
    return count;
  }
};

// Runs kavordex-sim in dir with its standard output on a terminal, reads
// it until marker has shown, calls act (the run cannot get far: the
// terminal holds little that is not read, and the progress figures of the
// old content's read soon fill it), then reads the rest; the exit status
// and the whole console.
template <typename Act>
std::pair<int, std::string> RunPausedAt(const kvtest::TempDir& dir, const std::vector<std::string>& args,
                                        const std::string& marker, Act act) {
  int out[2];
  if (!kvtest::OpenConsole(kvtest::Console::kTerminal, out[0], out[1])) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (freopen("/dev/null", "w", stderr) == nullptr || chdir(dir.path().c_str()) != 0) _exit(126);
    kvtest::ExecSim(args);
  }
  close(out[1]);
  std::string console;
  char chunk[256];
  ssize_t n = 0;
  bool acted = false;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
    console.append(chunk, static_cast<size_t>(n));
    if (!acted && console.find(marker) != std::string::npos) {
      act();
      acted = true;
    }
  }
  close(out[0]);
  int wait = 0;
  waitpid(pid, &wait, 0);
  return {WIFEXITED(wait) ? WEXITSTATUS(wait) : -1, acted ? console : "<marker never shown>" + console};
}

// A file that grows after the read-through (a download still running) and a
// later file that appears only then change nothing: the write holds the
// bytes it read.
TEST_F(WriteSnapshot, FilesThatChangeAfterTheReadThroughAreNotReadAgain) {
  Fill(k512K);
  const std::vector<uint8_t> image = BinaryFile("A.BIN", kBank, 21);
  const std::vector<std::string> args{"--chip", kSst040, "--flash", FlashFile(), "1", "W", "/A6", "A.BIN", "B.BIN"};
  const auto run = RunPausedAt(dir_, args, "\nSaving", [&] {
    std::vector<uint8_t> grown = image;
    const std::vector<uint8_t> more = kvtest::PseudoRandom(2 * kBank, 22);
    grown.insert(grown.end(), more.begin(), more.end());
    kvtest::WriteBytes(dir_.File("A.BIN"), grown);
    kvtest::WriteBytes(dir_.File("B.BIN"), kvtest::PseudoRandom(kBank, 23));
  });
  EXPECT_EQ(run.first, 0) << kvtest::Tail(run.second, 300);
  EXPECT_TRUE(kvtest::EndsWith(run.second, e2e::Finished(e2e::Sum16(image)) + e2e::kReboot));
  EXPECT_TRUE(FlashNow() == With(flash_, 6 * kBank, image));
}

// A named pipe is refused at once, without waiting for a writer (the open
// does not wait, and its type is taken from the open file), before the
// drive is touched.
TEST_F(WriteSnapshot, NamedPipeIsRefusedWithoutWaiting) {
  Fill(k512K);
  ASSERT_EQ(mkfifo(dir_.File("NEW.BIN").c_str(), 0600), 0);
  const std::string command = "cd " + dir_.path() + " && timeout 60 " KAVORDEX_SIM " --chip '" +
                              std::string(kSst040) + "' --flash flash.bin -- 1 W NEW.BIN 2>/dev/null";
  const kvtest::RunResult piped = kvtest::RunShell(command);
  const std::string& out = piped.out;
  EXPECT_EQ(piped.status, 250) << out;
  EXPECT_TRUE(kvtest::EndsWith(out, "\nNot a regular file : NEW.BIN\n" + e2e::ErrorText("fail to read input file!") +
                                        e2e::kUnchanged))
      << out;
  EXPECT_EQ(out.find("Flash Type"), std::string::npos) << out;
  EXPECT_TRUE(FlashNow() == flash_);
}

// A bus that stops answering after the erase, on a part whose first block
// (128 KB) holds bank 0, which no file covers: the write ends with its
// error, the backup holds the chip as it was and the console names the
// command that puts it back; that command does.
TEST_F(WriteSnapshot, FailedWriteLeavesTheBackupAndTheCommandThatRestores) {
  const char* chip = "PMC(PM29F002T)";
  Fill(0x40000);
  BinaryFile("FW.BIN", kBank, 24);
  // On the secondary master, port 3: the command names the port given.
  SimRun run = Write(chip, {"3", "W", "/A1", "FW.BIN"}, {"--drive", "3", "--fault", "bus-hang-after=462144"});
  EXPECT_EQ(run.status, 247) << kvtest::Tail(run.console, 300);
  const std::string tail = e2e::ErrorText("fail to write flash!") +
                           "Flash changed: to put the old content back, run: kavordex 3 W " +
                           dir_.File("KVBAK000.BIN") + "\n";
  EXPECT_TRUE(kvtest::EndsWith(run.console, tail)) << kvtest::Tail(run.console, 300);
  EXPECT_NE(run.console.find(e2e::Backup(dir_)), std::string::npos);
  ASSERT_TRUE(kvtest::ReadBytes(dir_.File("KVBAK000.BIN")) == flash_);
  ASSERT_FALSE(FlashNow() == flash_);

  SimRun back = Write(chip, {"3", "W", "KVBAK000.BIN"}, {"--drive", "3"});
  EXPECT_EQ(back.status, 0) << kvtest::Tail(back.console, 300);
  EXPECT_TRUE(FlashNow() == flash_);
}

// The folder the write runs in: the fixture's, one removed under it, one on
// a 1 MB file system.
enum class RunFolder { kFixture, kGone, kSmallDisk };

struct BackupRoomCase {
  const char* what;
  rlim_t fileSizeLimit;  // 0: none
  bool namesTaken;
  RunFolder folder;
  const char* note;
};

// The status of a child that could not mount a file system of its own.
constexpr int kNoOwnMount = 125;

// In a forked child: a mount namespace of its own (in a user namespace,
// so that no privilege is needed), and a 1 MB file system on szFolder.
bool MountSmallDisk(const char* szFolder) {
  const std::string uidMap = "0 " + std::to_string(getuid()) + " 1";
  const std::string gidMap = "0 " + std::to_string(getgid()) + " 1";
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  auto put = [](const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return written;
  };
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uidMap) &&
         put("/proc/self/gid_map", gidMap) && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", szFolder, "tmpfs", 0, "size=1m") == 0;
}

class BackupRoom : public WriteSnapshot, public ::testing::WithParamInterface<BackupRoomCase> {};

// The backup's room is made before the drive is touched: with a file size
// limit below the largest backup, with every backup name taken, in a folder
// that takes no new file (the run's folder, removed under it) or on a disk
// without room for it (a 1 MB file system of its own), the write is refused
// with no port access, the flash as it was and no file left behind; the
// note blames neither the input (here an intact KVBAK000.BIN, as a
// restore's input is) nor a backup name.
TEST_P(BackupRoom, IsMadeBeforeTheDrive) {
  const BackupRoomCase& c = GetParam();
  Fill(k512K);
  const std::string input = dir_.File("KVBAK000.BIN");
  BinaryFile("KVBAK000.BIN", kBank, 29);
  for (unsigned n = 1; c.namesTaken && n < 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "KVBAK%03u.BIN", n);
    kvtest::WriteText(dir_.File(name), "");
  }
  const std::vector<std::string> before = kvtest::FileNames(dir_.path());
  kvtest::TempDir other;
  const std::string folder = c.folder == RunFolder::kFixture ? dir_.path() : other.path();
  // The content file, written back at the end, would hit the size limit.
  std::vector<std::string> args{"--stats", "--chip", kSst040};
  if (c.fileSizeLimit == 0) args.insert(args.end(), {"--flash", FlashFile()});
  args.insert(args.end(), {"1", "W", input});
  const kvtest::RunResult run = kvtest::RunSimAfter(args, [&] {
    if (c.folder == RunFolder::kSmallDisk && !MountSmallDisk(other.path().c_str())) _exit(kNoOwnMount);
    const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
    return chdir(folder.c_str()) == 0 && (c.folder != RunFolder::kGone || rmdir(other.path().c_str()) == 0) &&
           (c.fileSizeLimit == 0 || setrlimit(RLIMIT_FSIZE, &limit) == 0);
  });
  if (run.status == kNoOwnMount) GTEST_SKIP() << "no file system of its own can be mounted here";
  EXPECT_EQ(run.status, 251);
  EXPECT_TRUE(kvtest::EndsWith(run.out, e2e::ErrorText("fail to write output file!") + e2e::kUnchanged)) << run.out;
  EXPECT_EQ(run.out.find("Flash Type"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(std::string("kavordex: the backup of the old content cannot be made in this folder (") +
                         c.note + ")\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("kavordex-sim: ports=0 "), std::string::npos) << run.err;
  EXPECT_TRUE(FlashNow() == flash_);
  EXPECT_EQ(kvtest::FileNames(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BackupRoom,
    ::testing::Values(
        BackupRoomCase{"FileSizeLimit", 100 * 1024, false, RunFolder::kFixture,
                       "no room for 2203856 bytes: File too large"},
        BackupRoomCase{"EveryNameTaken", 0, true, RunFolder::kFixture, "KVBAK000.BIN to KVBAK999.BIN are all taken"},
        BackupRoomCase{"FolderGone", 0, false, RunFolder::kGone,
                       "no room for 2203856 bytes: No such file or directory"},
        BackupRoomCase{"DiskFull", 0, false, RunFolder::kSmallDisk,
                       "no room for 2203856 bytes: No space left on device"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// The IDs 0x7F/0xAF are the 512 KB IM29F004T's (1 KB sectors) and the 256
// KB V29C51002T's (512-byte sectors). The smaller part repeats itself in
// the upper 256 KB: the write is refused before anything is erased, with a
// note; the 512 KB part with halves that differ is written by its layout,
// and one whose halves repeat is refused as well.
struct SharedIdCase {
  const char* what;
  const char* chip;
  bool halvesRepeat;  // of the 512 KB part's content
  int status;
};

class SharedIds : public WriteSnapshot, public ::testing::WithParamInterface<SharedIdCase> {};

TEST_P(SharedIds, TheLayoutOfTheWrongRecordNeverReachesTheChip) {
  const SharedIdCase& c = GetParam();
  const bool small = std::string(c.chip).find("V29C51002T") != std::string::npos;
  Fill(small ? 0x40000 : k512K);
  if (!small && c.halvesRepeat) {
    std::copy(flash_.begin(), flash_.begin() + 0x40000, flash_.begin() + 0x40000);
    kvtest::WriteBytes(FlashFile(), flash_);
  }
  std::vector<uint8_t> image = BinaryFile("FW.BIN", kBank, 25);
  SimRun run = Write(c.chip, {"1", "W", "/A1", "FW.BIN"});
  EXPECT_EQ(run.status, c.status) << kvtest::Tail(run.console, 300);
  EXPECT_TRUE(run.violations.empty()) << run.err;
  if (c.status == 0) {
    EXPECT_TRUE(FlashNow() == With(flash_, kBank, image));
    return;
  }
  EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::ErrorText("fail to identify the flash type!") + e2e::kUnchanged));
  EXPECT_EQ(run.notes,
            "kavordex: the IDs 7F:AF are those of IMT(IM29F004T)(+5.0V) (512 KB) and of "
            "MOSEL(V29C51002T)/SYNCMOS(F29C51002T) (256 KB); this chip's upper part repeats its lower part, so "
            "which one this chip is cannot be told without erasing it\n");
  EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK000.BIN")));
  EXPECT_TRUE(FlashNow() == flash_);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SharedIds,
    ::testing::Values(SharedIdCase{"Smaller", "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@7F:AF", true, 243},
                      SharedIdCase{"LargerWithDifferentHalves", "IMT(IM29F004T)(+5.0V)", false, 0},
                      SharedIdCase{"LargerWithRepeatingHalves", "IMT(IM29F004T)(+5.0V)", true, 243}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// The ST serial part without /ST, an image whose 4 KB blocks each begin with
// 2 KB of 0xFF: the erase of the second block wipes the first, which the
// write sees, and it starts over with the ST part's record.
TEST_F(WriteSnapshot, SparseImageOnTheStSerialPartWithoutItsOption) {
  Fill(k512K);
  std::vector<uint8_t> image = kvtest::PseudoRandom(kBank, 26);
  for (uint32_t block = 0; block < kBank; block += 0x1000) std::fill_n(image.begin() + block, 0x800, 0xFF);
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  SimRun run = Write("ST (M25P40V6)(Serial)", {"1", "W", "/A1", "FW.BIN"});
  EXPECT_EQ(run.status, 0) << kvtest::Tail(run.console, 300);
  EXPECT_NE(run.console.find(e2e::FlashType("ST (M25P40V6)(Serial)")), std::string::npos);
  EXPECT_TRUE(FlashNow() == With(flash_, kBank, image));
  EXPECT_TRUE(run.violations.empty()) << run.err;
}

// The image that is already on the chip: nothing erased, nothing
// programmed, no backup; the read of the old content is the read-back.
TEST_F(WriteSnapshot, ImageAlreadyOnTheChipChangesNothing) {
  Fill(k512K);
  kvtest::WriteBytes(dir_.File("FW.BIN"), e2e::Slice(flash_, 2 * kBank, kBank));
  SimRun run = Write(kSst040, {"1", "W", "/A2", "FW.BIN"});
  EXPECT_EQ(run.status, 0) << kvtest::Tail(run.console, 300);
  EXPECT_EQ(run.console, e2e::FlashType(kSst040) + e2e::Saving(k512K) + "\nErasing.....00%\rErasing.....100%" +
                             std::string(37, ' ') + e2e::Programming(0) +
                             e2e::Finished(e2e::Sum16(e2e::Slice(flash_, 2 * kBank, kBank))) + e2e::kReboot);
  EXPECT_EQ(Commands(0x80), 0u);  // no erase
  EXPECT_EQ(Commands(0xA0), 0u);  // no byte programmed
  // The room made for a backup is gone with the run.
  EXPECT_EQ(kvtest::FileNames(dir_.path()), (std::vector<std::string>{"FW.BIN", "cycles.txt", "flash.bin"}));
  EXPECT_TRUE(FlashNow() == flash_);
}

// One byte changed in one 4 KB sector: that sector alone is erased and
// programmed, and the whole chip is read back.
TEST_F(WriteSnapshot, OneChangedSectorIsTheOnlyOneErased) {
  Fill(k512K);
  std::vector<uint8_t> image = e2e::Slice(flash_, 2 * kBank, kBank);
  image[0x3456] = static_cast<uint8_t>(~image[0x3456]);
  kvtest::WriteBytes(dir_.File("FW.BIN"), image);
  SimRun run = Write(kSst040, {"1", "W", "/A2", "FW.BIN"});
  EXPECT_EQ(run.status, 0) << kvtest::Tail(run.console, 300);
  EXPECT_EQ(run.console, e2e::FlashType(kSst040) + e2e::Saving(k512K) + e2e::Backup(dir_) + "\nErasing.....00%" +
                             e2e::Percent(0, 0x1000) + "\rErasing.....100%" + std::string(37, ' ') +
                             e2e::Programming(0x1000) + e2e::Checking(k512K) + e2e::Finished(e2e::Sum16(image)) +
                             e2e::kReboot);
  EXPECT_EQ(Commands(0x30), 1u);  // one sector erase
  size_t programmed = 0;
  for (uint32_t a = 0x3000; a < 0x4000; ++a) programmed += image[a] != 0xFF ? 1 : 0;
  EXPECT_EQ(Commands(0xA0), programmed);
  EXPECT_TRUE(FlashNow() == With(flash_, 2 * kBank, image));
}

// Notes on standard error: a file shorter than its bank (after the run's
// last line), a file larger than the chip (its size and the chip's).
TEST_F(WriteSnapshot, NotesOnShortAndOversizedFiles) {
  Fill(k512K);
  BinaryFile("SHORT.BIN", 1000, 27);
  SimRun run = Write(kSst040, {"1", "W", "/A7", "SHORT.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("kavordex: SHORT.BIN gave 1000 bytes; the rest of its last bank was written as 0xFF\n"
                         "kavordex-sim: ports="),
            std::string::npos)
      << run.err;
  BinaryFile("BIG.BIN", 2 * kBank, 28);
  SimRun big = Write(kSst040, {"1", "W", "/A7", "BIG.BIN"});
  EXPECT_EQ(big.status, 242);
  EXPECT_NE(big.err.find("kavordex: BIG.BIN: 131072 bytes from 0x70000 do not fit in the chip's 524288 bytes\n"),
            std::string::npos)
      << big.err;
}

}  // namespace
