// A write that is remembered: the PC loses power (the virtual drive's
// power-cut fault) or the program is killed in each phase of a write, on a
// byte-program, a page-write and a serial part; the next run, whatever its
// operation, names the way back from the list of backups (or says nothing
// where the chip was never touched), the named command puts the chip back
// byte for byte, and then nothing more is said. A finished write is judged
// by the firmware revision the drive names at the next run; --history shows
// the list for people.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;
using e2e::kSst040;
using e2e::SimRun;
using e2e::k512K;
using e2e::kWinbond;
using e2e::kSerialSst;
constexpr const char* kLastWriteHead = "kavordex: the last write on this drive, ";
constexpr const char* kWayBack = "to put the old content back, run: kavordex ";
constexpr const char* kCutCommand = "kavordex 1 W FW.BIN";

// The phase of a write, as its console shows it.
enum class Phase { kErase, kProgram, kCheck };
const char* PhaseMark(Phase phase) {
  switch (phase) {
    case Phase::kErase: return "\nErasing";
    case Phase::kProgram: return "Updating";
    default: return "\nChecking";
  }
}

// The phase the console of a run stopped in: the last mark shown.
Phase PhaseOf(const std::string& console) {
  Phase last = Phase::kErase;
  size_t at = 0;
  for (Phase phase : {Phase::kErase, Phase::kProgram, Phase::kCheck}) {
    const size_t found = console.rfind(PhaseMark(phase));
    if (found != std::string::npos && found >= at) {
      at = found;
      last = phase;
    }
  }
  return last;
}

// The command a note names as the way back, its arguments after "kavordex".
std::vector<std::string> WayBackCommand(const std::string& notes) {
  const size_t from = notes.find(kWayBack);
  if (from == std::string::npos) return {};
  std::istringstream words(notes.substr(from + std::string(kWayBack).size()));
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);
  return args;
}

struct Cut {
  const char* name;
  const char* chip;
  Phase phase;
  std::vector<std::string> next;  // the program's arguments of the run after the cut
};

const Cut kCuts[] = {
    {"byte program, erase", kSst040, Phase::kErase, {"1", "C"}},
    {"byte program, programming", kSst040, Phase::kProgram, {"1", "R", "/M", "DUMP.BIN"}},
    {"byte program, whole-chip check", kSst040, Phase::kCheck, {"1", "V", "FW.BIN"}},
    {"page write, programming", kWinbond, Phase::kProgram, {"1", "C"}},
    {"page write, whole-chip check", kWinbond, Phase::kCheck, {"1", "R", "/M", "DUMP.BIN"}},
    {"serial, programming", kSerialSst, Phase::kProgram, {"1", "V", "FW.BIN"}},
    {"serial, whole-chip check", kSerialSst, Phase::kCheck, {"1", "C"}},
};

class History : public e2e::FlashFixture {
 protected:
  History() : FlashFixture(61) {}

  SimRun Run(const std::string& chip, const std::vector<std::string>& program,
             const std::vector<std::string>& model = {}, const std::string& cwd = "") const {
    return RunIn({"--chip", chip, "--flash", FlashFile()}, model, program, cwd);
  }
  // The port accesses of a W of FW.BIN over the fixture's chip, run on a
  // copy in another folder, so that its list is not this one's.
  uint64_t PortsOfWrite(const std::string& chip, const std::string& image) const {
    kvtest::TempDir other;
    kvtest::WriteBytes(other.File("flash.bin"), flash_);
    kvtest::WriteBytes(other.File("FW.BIN"), kvtest::ReadBytes(dir_.File(image)));
    const SimRun run = RunIn({"--chip", chip, "--flash", other.File("flash.bin")}, {}, {"1", "W", "FW.BIN"},
                             other.path());
    EXPECT_EQ(run.status, 0) << run.console;
    return run.ports;
  }
  // The run after a write that did not end: it names the way back; that
  // command restores the chip byte for byte; then the list says nothing
  // more of it.
  void ExpectWayBackRestores(const std::string& chip, const SimRun& next,
                             const std::string& write = std::string(kCutCommand) + "), did not finish") const {
    EXPECT_EQ(next.status, 0) << next.console;
    const std::vector<std::string> command = WayBackCommand(next.lastWrite);
    ASSERT_FALSE(command.empty()) << next.lastWrite << next.notes;
    EXPECT_EQ(next.lastWrite.rfind(kLastWriteHead, 0), 0u);
    EXPECT_NE(next.lastWrite.find(" (" + write + ": "), std::string::npos)
        << next.lastWrite;
    EXPECT_EQ(command, (std::vector<std::string>{"1", "W", dir_.File("KVBAK000.BIN")}));
    const SimRun restore = Run(chip, command);
    ASSERT_EQ(restore.status, 0) << kvtest::Tail(restore.console, 300);
    EXPECT_TRUE(FlashNow() == flash_) << "the way back did not restore the chip";
    EXPECT_TRUE(restore.violations.empty()) << restore.err;
    const SimRun after = Run(chip, {"1", "C"});
    EXPECT_EQ(after.lastWrite.find(kWayBack), std::string::npos) << after.lastWrite;
    const SimRun later = Run(chip, {"1", "C"});
    EXPECT_EQ(later.lastWrite, "");
    EXPECT_EQ(later.notes, "");
  }
};

class PowerCut : public History, public testing::WithParamInterface<Cut> {};

TEST_P(PowerCut, TheNextRunNamesTheWayBackWhichRestoresTheChip) {
  const Cut& c = GetParam();
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 62);
  // Where the phases lie: a write of the chip's own first bank changes
  // nothing and ends after the read of the old content; the full write's
  // last phase reads the chip once more.
  kvtest::WriteBytes(dir_.File("SAME.BIN"), e2e::Slice(flash_, 0, kBank));
  const uint64_t saved = PortsOfWrite(c.chip, "SAME.BIN");
  const uint64_t total = PortsOfWrite(c.chip, "FW.BIN");
  ASSERT_GT(total, 2 * saved);
  const uint64_t at = c.phase == Phase::kErase   ? saved + 200
                      : c.phase == Phase::kCheck ? total - saved / 2
                                                 : total - saved - 2000;
  const SimRun cut = Run(c.chip, {"1", "W", "FW.BIN"}, {"--fault", "power-cut=" + std::to_string(at)});
  EXPECT_EQ(cut.status, -1) << "the power cut ends the run as a kill does";
  EXPECT_EQ(PhaseOf(cut.console), c.phase) << kvtest::Tail(cut.console, 200);
  EXPECT_EQ(cut.console.find("Finished!"), std::string::npos);
  EXPECT_FALSE(FlashNow() == flash_) << "the power cut left the chip as it was";
  ExpectWayBackRestores(c.chip, Run(c.chip, c.next));
}

INSTANTIATE_TEST_SUITE_P(Phases, PowerCut, testing::ValuesIn(kCuts), [](const testing::TestParamInfo<Cut>& param) {
  std::string name;
  for (const char* c = param.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

// Runs kavordex-sim in dir and kills it (SIGKILL) at the nth event of the
// kind mask on a hidden temporary file in dir, where the program writes its
// backup and its list before they get their names: the room for the backup
// is made (created, allocated) before the drive is touched, the backup is
// written into it after the old content is read (its second change), the
// list is rewritten into a file of its own (the second one created).
// Neither makes a port access.
int RunKilledAtTemporaryFile(const kvtest::TempDir& dir, const std::vector<std::string>& args, uint32_t mask,
                             int nth) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, dir.path().c_str(), mask) < 0) return -2;
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr ||
        chdir(dir.path().c_str()) != 0) {
      _exit(126);
    }
    kvtest::ExecSim(args);
  }
  int seen = 0;
  alignas(inotify_event) char events[4096];
  while (seen < nth) {
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n && seen < nth;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::strncmp(event->name, ".KV", 3) == 0 && ++seen == nth) kill(pid, SIGKILL);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// A kill while the backup is written, or while the list is rewritten: the
// chip was not touched; the next run says nothing, or, where the list took
// the entry before the kill, names a way back that gives the chip as it is.
TEST_F(History, AKillWhileTheBackupOrTheListIsWrittenLeavesNothingToSay) {
  struct Moment {
    const char* what;
    uint32_t mask;
    int nth;
  };
  for (const Moment& m : {Moment{"the backup", IN_MODIFY, 2}, Moment{"the list", IN_CREATE, 2}}) {
    SCOPED_TRACE(m.what);
    kvtest::TempDir dir;
    const std::vector<uint8_t> before = kvtest::PseudoRandom(k512K, 63);
    kvtest::WriteBytes(dir.File("flash.bin"), before);
    kvtest::WriteBytes(dir.File("FW.BIN"), kvtest::PseudoRandom(kBank, 64));
    const std::vector<std::string> model = {"--chip", kSst040, "--flash", dir.File("flash.bin")};
    std::vector<std::string> args = model;
    args.insert(args.end(), {"1", "W", "FW.BIN"});
    ASSERT_EQ(RunKilledAtTemporaryFile(dir, args, m.mask, m.nth), SIGKILL);
    EXPECT_TRUE(kvtest::ReadBytes(dir.File("flash.bin")) == before);
    std::vector<std::string> check = model;
    check.insert(check.end(), {"1", "C"});
    const SimRun next = e2e::Sim(check, dir.path());
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.notes, "");
    if (m.mask == IN_MODIFY) {
      EXPECT_EQ(next.lastWrite, "");
    }
    const std::vector<std::string> command = WayBackCommand(next.lastWrite);
    if (command.empty()) {
      EXPECT_EQ(next.lastWrite, "");
      continue;
    }
    std::vector<std::string> restore = model;
    restore.insert(restore.end(), command.begin(), command.end());
    EXPECT_EQ(e2e::Sim(restore, dir.path()).status, 0);
    EXPECT_TRUE(kvtest::ReadBytes(dir.File("flash.bin")) == before);
  }
}

// The way back is shown quoted as a shell needs it; a backup changed since,
// or missing, is named instead of offered.
TEST_F(History, TheWayBackIsQuotedAndABackupChangedOrMissingIsNotOffered) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 68);
  kvtest::WriteBytes(dir_.File("SAME.BIN"), e2e::Slice(flash_, 0, kBank));
  const uint64_t programming = PortsOfWrite(kSst040, "FW.BIN") - PortsOfWrite(kSst040, "SAME.BIN") - 2000;
  const std::string folder = dir_.File("my fw");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  kvtest::WriteBytes(folder + "/FW.BIN", kvtest::ReadBytes(dir_.File("FW.BIN")));
  ASSERT_EQ(Run(kSst040, {"1", "W", "FW.BIN"}, {"--fault", "power-cut=" + std::to_string(programming)}, folder).status,
            -1);
  const SimRun named = Run(kSst040, {"1", "C"}, {}, folder);
  EXPECT_TRUE(kvtest::EndsWith(named.lastWrite, " (kavordex 1 W FW.BIN), did not finish: " + std::string(kWayBack) +
                                                     "1 W '" + folder + "/KVBAK000.BIN'\n"))
      << named.lastWrite;
  std::vector<uint8_t> backup = kvtest::ReadBytes(folder + "/KVBAK000.BIN");
  backup[7] ^= 0x80;
  kvtest::WriteBytes(folder + "/KVBAK000.BIN", backup);
  const SimRun changed = Run(kSst040, {"1", "C"}, {}, folder);
  EXPECT_TRUE(kvtest::EndsWith(changed.lastWrite, " (kavordex 1 W FW.BIN), did not finish; its backup KVBAK000.BIN "
                                                  "is not the one that was saved (size or CRC-32 differ): the list "
                                                  "holds no way back\n"))
      << changed.lastWrite;
  std::remove((folder + "/KVBAK000.BIN").c_str());
  const SimRun missing = Run(kSst040, {"1", "C"}, {}, folder);
  EXPECT_TRUE(kvtest::EndsWith(missing.lastWrite, " (kavordex 1 W FW.BIN), did not finish; its backup KVBAK000.BIN "
                                                  "is missing: the list holds no way back\n"))
      << missing.lastWrite;
  EXPECT_EQ(missing.lastWrite.rfind(kLastWriteHead, 0), 0u);
}

// A W over a chip that the list says is half-written: its own backup is
// entered as one of a half-written chip, with the whole backup from before
// beside it; when it fails too, its restore line names that whole backup.
TEST_F(History, AWriteOverAHalfWrittenChipNamesTheWholeBackup) {
  Fill(k512K);
  BinaryFile("FW.BIN", kBank, 65);
  kvtest::WriteBytes(dir_.File("SAME.BIN"), e2e::Slice(flash_, 0, kBank));
  const uint64_t programming = PortsOfWrite(kSst040, "FW.BIN") - PortsOfWrite(kSst040, "SAME.BIN") - 2000;
  ASSERT_EQ(Run(kSst040, {"1", "W", "FW.BIN"}, {"--fault", "power-cut=" + std::to_string(programming)}).status, -1);
  BinaryFile("NEW.BIN", kBank, 66);
  const SimRun again = Run(kSst040, {"1", "W", "NEW.BIN"}, {"--fault", "dead-byte=0x100"});
  EXPECT_EQ(again.status, 247);
  EXPECT_TRUE(kvtest::EndsWith(again.console, "Flash changed: " + std::string(kWayBack) + "1 W " +
                                                   dir_.File("KVBAK000.BIN") + "\n"))
      << kvtest::Tail(again.console, 200);
  const std::string list = kvtest::ReadText(dir_.File("KVBAK.LST"));
  EXPECT_NE(list.find("\tfailed\tkavordex 1 W NEW.BIN\tKV1198 VIRTUAL DVD-ROM\t1.00\tKV0000000001\tW\tKVBAK000.BIN\t"),
            std::string::npos)
      << list;
  ExpectWayBackRestores(kSst040, Run(kSst040, {"1", "C"}), "kavordex 1 W NEW.BIN), failed");
}

// After a finished write, the first run on that drive says what the
// firmware revision it names now means, against the one before the write
// and the image's own where the image names one; the run after says
// nothing.
TEST_F(History, TheFirstRunAfterAFinishedWriteComparesTheRevision) {
  struct Case {
    const char* what;
    const char* revisionAfter;
    bool imageNames;  // the image carries the drive's model and revision 2.00
    std::string said;
  };
  const Case cases[] = {
      {"unchanged", "1.00", false,
       "finished, but the drive still names firmware revision 1.00: a drive runs new firmware only after a power "
       "cycle\n"},
      {"changed", "2.00", false,
       "finished: the drive now names firmware revision 2.00 (before the write: 1.00): the new firmware runs\n"},
      {"changed as the image says", "2.00", true,
       "finished: the drive now names firmware revision 2.00 (before the write: 1.00): the new firmware runs\n"},
      {"unchanged, the image names another", "1.00", true,
       "finished, but the drive still names firmware revision 1.00, not the image's 2.00: a drive runs new "
       "firmware only after a power cycle\n"},
      {"changed, not to the image's", "3.00", true,
       "finished: the drive now names firmware revision 3.00 (before the write: 1.00), not the image's 2.00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::TempDir dir;
    std::vector<uint8_t> image = kvtest::PseudoRandom(kBank, 67);
    if (c.imageNames) {
      const std::string names = std::string("KV1198 VIRTUAL DVD-ROM") + std::string(18, ' ') + "2.00    ";
      std::copy(names.begin(), names.end(), image.begin() + 0x200);
    }
    kvtest::WriteBytes(dir.File("FW.BIN"), image);
    // An erased chip, not the drive's sample firmware: the image, whether it
    // names the drive or not, is not held against names the chip lacks.
    kvtest::WriteBytes(dir.File("flash.bin"), e2e::Filled(k512K, 0xFF));
    const std::vector<std::string> head = {"--flash", dir.File("flash.bin"), "--identity",
                                           "KV1198 VIRTUAL DVD-ROM,1.00,SER1"};
    std::vector<std::string> write = head;
    write.insert(write.end(), {"1", "W", "FW.BIN"});
    ASSERT_EQ(e2e::Sim(write, dir.path()).status, 0);
    const std::vector<std::string> check = {"--flash", dir.File("flash.bin"), "--identity",
                                            std::string("KV1198 VIRTUAL DVD-ROM,") + c.revisionAfter + ",SER1",
                                            "1", "C"};
    const SimRun next = e2e::Sim(check, dir.path());
    EXPECT_EQ(next.status, 0);
    const std::string said = next.lastWrite;
    EXPECT_EQ(said.rfind(kLastWriteHead, 0), 0u) << said;
    EXPECT_TRUE(kvtest::EndsWith(said, " (kavordex 1 W FW.BIN), " + c.said)) << said;
    EXPECT_EQ(e2e::Sim(check, dir.path()).lastWrite, "");
  }
}

}  // namespace
