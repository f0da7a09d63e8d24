// The rehearsal front end: model options, the virtual PC built from them,
// the platform operations on it, the content file and the exit report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive/platform.h"
#include "sim/catalogue.h"
#include "sim/flash_side.h"
#include "sim/ide_drive.h"
#include "sim/uhci_controller.h"
#include "sim/rehearsal.h"
#include "sim/sample_firmware.h"
#include "support/test_support.h"

namespace {

// The size in bytes, 524288, of the flash array behind the default chip. A content file for that
// chip must match it exactly, which the tests below check with files one byte shorter and one byte
// longer.
constexpr uint32_t kDefaultPartSize = 512 * 1024;

// A program without options of its own: every argument that is no model
// option is the program's.
int NoProgramOptions(const char*) { return 0; }

// One command line that must parse. The predicate looks just at the options its case is about, so
// a case says nothing about the rest.
struct OptionsCase {
  std::vector<std::string> args;
  // Index into args of the first argument left for the program. A "--" separator counts as
  // consumed, so the case ending in "--", "--odd" expects 6, and the index equals args.size() when
  // nothing is left over.
  size_t programStart;
  std::function<bool(const sim::ModelOptions&)> holds;
};

TEST(ModelOptions, DefaultsAreTheDefaultPartOnPortOne) {
  sim::ModelOptions o;
  EXPECT_EQ(o.chip, "SST(SST39SF040)(+5.0V)");
  EXPECT_EQ(o.drive, 1);
  EXPECT_EQ(o.portNs, 1000u);
  EXPECT_EQ(o.signature, 0x4B56);
  // The default start is the host's current time, taken when the options are constructed. The
  // clock is read again here, hence the tolerance of five seconds.
  EXPECT_NEAR(static_cast<double>(o.start), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_TRUE(o.uhci.empty());
  EXPECT_FALSE(o.stats);
}

TEST(ModelOptions, ParsedAtTheFrontUpToTheProgramsArguments) {
  setenv("TZ", "UTC", 1);
  tzset();
  const OptionsCase cases[] = {
      {{}, 0, [](const sim::ModelOptions& o) { return o.drive == 1; }},
      {{"1", "--chip", "ICE28LF010"}, 0,
       [](const sim::ModelOptions& o) { return o.chip == "SST(SST39SF040)(+5.0V)"; }},
      {{"--chip", "ICE28LF010", "1", "R", "X.BIN"}, 2,
       [](const sim::ModelOptions& o) { return o.chip == "ICE28LF010"; }},
      {{"--drive", "3", "--uhci", "24C2,24c7", "--stats", "--", "--odd"}, 6,
       [](const sim::ModelOptions& o) {
         return o.drive == 3 && o.stats && o.uhci == std::vector<uint16_t>{0x24C2, 0x24C7};
       }},
      {{"--fault", "tur-error=2", "--fault", "no-drq", "4"}, 4,
       [](const sim::ModelOptions& o) { return o.faults.turErrors == 2 && o.faults.noDrq; }},
      {{"--signature", "1234", "--port-ns", "0x10"}, 4,
       [](const sim::ModelOptions& o) { return o.signature == 0x1234 && o.portNs == 16; }},
      {{"--start", "2024-02-29T13:05:09"}, 2,
       [](const sim::ModelOptions& o) { return o.start == 1709211909; }},
      {{"--flash", "f.bin", "--trace", "t.txt", "2", "W"}, 4,
       [](const sim::ModelOptions& o) { return o.flashFile == "f.bin" && o.traceFile == "t.txt"; }},
      {{"--native", "0xd000,53264", "--drive", "6", "--", "--ports"}, 5,
       [](const sim::ModelOptions& o) {
         return o.drive == 6 && o.native == std::vector<uint16_t>{0xD000, 0xD010};
       }},
      {{"--native", "0xd000,0xd010,0xc800,0xc80c"}, 2,
       [](const sim::ModelOptions& o) {
         return o.native == std::vector<uint16_t>{0xD000, 0xD010, 0xC800, 0xC80C};
       }},
  };
  for (const OptionsCase& c : cases) {
    sim::ModelOptions options;
    std::vector<std::string> programArgs{"left over"};
    std::string error;
    ASSERT_TRUE(sim::ParseModelOptions(c.args, NoProgramOptions, options, programArgs, error)) << error;
    EXPECT_EQ(programArgs, std::vector<std::string>(c.args.begin() + static_cast<std::ptrdiff_t>(c.programStart),
                                                    c.args.end()))
        << (c.args.empty() ? "" : c.args[0]);
    EXPECT_TRUE(c.holds(options)) << (c.args.empty() ? "" : c.args[0]);
  }
}

// A program with --log FILE and --ports: its options among the model
// options go to it in order, each with its value (a missing one is the
// program's to refuse), before its port and the rest.
int LogAndPorts(const char* arg) {
  const std::string name = arg;
  return name == "--log" ? 2 : name == "--ports" ? 1 : 0;
}

TEST(ModelOptions, TheProgramsOptionsAmongThemGoToTheProgramInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> program;
  };
  const Case cases[] = {
      {{"--log", "a.log", "--stats", "--chip", "x", "1", "C"}, {"--log", "a.log", "1", "C"}},
      {{"--stats", "--ports", "--log", "--chip"}, {"--ports", "--log", "--chip"}},
      {{"--stats", "--log"}, {"--log"}},
      {{"--stats", "--", "--stats", "--log", "b"}, {"--stats", "--log", "b"}},
      {{"1", "C", "--log", "c"}, {"1", "C", "--log", "c"}},
  };
  for (const Case& c : cases) {
    sim::ModelOptions options;
    std::vector<std::string> programArgs;
    std::string error;
    ASSERT_TRUE(sim::ParseModelOptions(c.args, LogAndPorts, options, programArgs, error)) << error;
    EXPECT_EQ(programArgs, c.program) << c.args[0] << " " << c.args.size();
  }
}

// The names that the check against the program's options goes through are
// the options the parser takes.
TEST(ModelOptions, EveryListedNameIsAnOptionTheParserTakes) {
  for (const std::string& name : sim::ModelOptionNames()) {
    sim::ModelOptions options;
    std::vector<std::string> programArgs;
    std::string error;
    sim::ParseModelOptions({name, "x"}, NoProgramOptions, options, programArgs, error);
    EXPECT_EQ(error.find("unknown option"), std::string::npos) << name << ": " << error;
  }
  std::vector<std::string> programArgs;
  sim::ModelOptions options;
  std::string error;
  EXPECT_FALSE(sim::ParseModelOptions({"--nope", "x"}, NoProgramOptions, options, programArgs, error));
  EXPECT_EQ(error, "unknown option --nope");
  // Last on the line, an unknown option is still unknown, not one without its value.
  EXPECT_FALSE(sim::ParseModelOptions({"--nope"}, NoProgramOptions, options, programArgs, error));
  EXPECT_EQ(error, "unknown option --nope");
}

TEST(ModelOptions, BadOptionsAreErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {"--chip"},           {"--drive", "9"},         {"--drive", "0"},
      {"--native", "0xd000"}, {"--native", "0xd000,0xd010,0x1"}, {"--native", "0xd004,0xd010"},
      {"--native", "0,0xd010"}, {"--native", "0xd000,0xd012"}, {"--native", "0xfff8,0xfffe"},
      {"--drive", "x"},     {"--uhci", "24C3"},       {"--uhci", "24C2,24C2"},
      {"--uhci", ""},       {"--uhci", "24C2,"},      {"--fault", "bogus"},
      {"--signature", "10000"}, {"--port-ns", "-1"},  {"--start", "2024-02-30T00:00:00"},
      {"--start", "2024-02-28 00:00:00"}, {"--start", "2024-02-28T24:00:00"}, {"--nope", "1"},
  };
  for (const auto& args : bad) {
    sim::ModelOptions options;
    std::vector<std::string> programArgs;
    std::string error;
    EXPECT_FALSE(sim::ParseModelOptions(args, NoProgramOptions, options, programArgs, error))
        << args[0] << " " << args.size();
    EXPECT_FALSE(error.empty());
  }
}

TEST(Rehearsal, InstallsItsMachineBehindThePlatformWhileItLives) {
  {
    // The inner scope matters: the machine is current from this construction until the closing
    // brace, and the read after it must find the empty PC again.
    sim::Rehearsal r{sim::ModelOptions{}};
    EXPECT_EQ(&sim::CurrentMachine(), &r.machine());
    EXPECT_EQ(PortIn8(0x1F7), 0x50);
    PortOut8(0x1F6, 0xB0);
    EXPECT_EQ(PortIn8(0x1F7), 0x00);  // nothing on the primary slave
    // The two reads and the one write each count as an access.
    EXPECT_EQ(r.machine().PortAccesses(), 3u);
  }
  EXPECT_EQ(PortIn8(0x1F7), 0xFF);  // the empty PC
}

TEST(Rehearsal, DrivePortUhciAndNoDriveFollowTheOptions) {
  sim::ModelOptions options;
  options.drive = 4;
  options.uhci = {0x24C4};
  sim::Rehearsal r(options);
  // Drive 4 is the slave on the secondary channel, so it has to be selected there before its
  // status can be read. The primary channel stays empty and reads 0xFF.
  PortOut8(0x176, 0xB0);
  EXPECT_EQ(PortIn8(0x177), 0x50);
  EXPECT_EQ(PortIn8(0x1F7), 0xFF);
  uint16_t bdf = 0, base = 0;
  ASSERT_EQ(PciFindDevice(0x8086, 0x24C4, 0, &bdf), 0);
  ASSERT_EQ(PciReadConfigWord(bdf, 0x20, &base), 0);
  EXPECT_EQ(base & 1, 1);
  EXPECT_NE(PciFindDevice(0x8086, 0x24C2, 0, &bdf), 0);
  // Bit 0 of the base register marks I/O space and is not part of the address, so it is masked
  // off. Offset 4 is the UHCI interrupt enable register, and the model records what is written to
  // it.
  PortOut16(static_cast<uint16_t>((base & 0xFFFE) + 4), 0x0000);
  ASSERT_NE(r.uhci(0x24C4), nullptr);
  EXPECT_EQ(r.uhci(0x24C4)->InterruptEnableWrites(), std::vector<uint16_t>{0x0000});
  EXPECT_EQ(r.uhci(0x24C2), nullptr);
  ASSERT_NE(r.drive(), nullptr);
  EXPECT_EQ(r.drive()->Timing().spinDownNs, 2000u * 1000000u);

  sim::ModelOptions none;
  none.faults.noDrive = true;
  sim::Rehearsal empty(none);
  EXPECT_EQ(empty.drive(), nullptr);
  EXPECT_EQ(PortIn8(0x1F7), 0xFF);
  EXPECT_EQ(PortIn8(0x3F6), 0xFF);
}

TEST(Rehearsal, ClockDelaysKeyboardAndInterruptsGoToTheMachine) {
  sim::ModelOptions options;
  options.start = 1000000;
  sim::Rehearsal r(options);
  auto hostStart = std::chrono::steady_clock::now();
  uint32_t before = MillisecondCounter();
  const uint32_t beforeUs = MicrosecondCounter();
  DelayMs(1000);
  EXPECT_LT(std::chrono::steady_clock::now() - hostStart, std::chrono::milliseconds(50));
  EXPECT_EQ(MillisecondCounter() - before, 1000u);
  EXPECT_EQ(MicrosecondCounter() - beforeUs, 1000000u);
  PortIn8(0x80);  // one access costs the default microsecond
  EXPECT_EQ(MicrosecondCounter() - beforeUs, 1000001u);
  EXPECT_EQ(CalendarTime(), 1000001u);
  r.machine().QueueKey('x');
  r.machine().QueueKey('y');
  DrainKeyboard();
  EXPECT_EQ(r.machine().PendingKeys(), 1u);
  DisableInterrupts();
  EXPECT_FALSE(r.machine().InterruptsEnabled());
  uint16_t bdf = 0;
  PciFindDevice(0x8086, 0x24C2, 0, &bdf);
  EnableInterrupts();
  ASSERT_EQ(r.machine().Violations().size(), 1u);
  EXPECT_EQ(r.machine().Violations()[0].kind, sim::ViolationKind::kPciBiosWithInterruptsOff);
}

TEST(Rehearsal, ContentFileIsReadAtStartAndWrittenBackAtFinish) {
  kvtest::TempDir dir;
  sim::ModelOptions options;
  options.flashFile = dir.File("flash.bin");
  {
    sim::Rehearsal r(options);
    ASSERT_EQ(r.flash().Array().size(), kDefaultPartSize);
    // No file yet: the drive's sample firmware.
    EXPECT_EQ(r.flash().Array(), sim::SampleFirmware(kDefaultPartSize, sim::kDriveModel, sim::kDriveFirmware));
    r.flash().Array()[0x1234] = 0x5A;
    r.Finish();
  }
  std::vector<uint8_t> saved = kvtest::ReadBytes(options.flashFile);
  ASSERT_EQ(saved.size(), kDefaultPartSize);
  EXPECT_EQ(saved[0x1234], 0x5A);
  std::vector<uint8_t> content = kvtest::PseudoRandom(kDefaultPartSize, 7);
  kvtest::WriteBytes(options.flashFile, content);
  sim::Rehearsal again(options);
  EXPECT_EQ(again.flash().Array(), content);
}

// A content file that is a link: the save goes to the file it points to,
// and the link stays a link.
TEST(Rehearsal, ContentFileThroughALinkIsSavedToItsTarget) {
  kvtest::TempDir dir;
  const std::vector<uint8_t> content = kvtest::PseudoRandom(kDefaultPartSize, 3);
  kvtest::WriteBytes(dir.File("target.bin"), content);
  // The target is relative and so resolves against the link's own directory. It must read back
  // unchanged after the save.
  std::filesystem::create_symlink("target.bin", dir.File("flash.bin"));
  sim::ModelOptions options;
  options.flashFile = dir.File("flash.bin");
  {
    sim::Rehearsal r(options);
    ASSERT_EQ(r.flash().Array(), content);
    // The complement differs from the old byte whatever that was, so the save has a visible change
    // to carry.
    r.flash().Array()[0x1234] = static_cast<uint8_t>(~content[0x1234]);
    ASSERT_TRUE(r.Finish());
  }
  // A save that renamed a new file over the path would leave a regular file here and the target
  // untouched.
  ASSERT_TRUE(std::filesystem::is_symlink(options.flashFile));
  EXPECT_EQ(std::filesystem::read_symlink(options.flashFile), "target.bin");
  std::vector<uint8_t> saved = content;
  saved[0x1234] = static_cast<uint8_t>(~content[0x1234]);
  EXPECT_EQ(kvtest::ReadBytes(dir.File("target.bin")), saved);
}

TEST(Rehearsal, OptionsItCannotHonourThrow) {
  kvtest::TempDir dir;
  sim::ModelOptions wrongSize;
  wrongSize.flashFile = dir.File("short.bin");
  kvtest::WriteBytes(wrongSize.flashFile, std::vector<uint8_t>(kDefaultPartSize - 1, 0xFF));
  // The braces are needed: with parentheses the statement would declare a new variable named
  // wrongSize instead of passing the options.
  EXPECT_THROW(sim::Rehearsal{wrongSize}, std::invalid_argument);
  kvtest::WriteBytes(wrongSize.flashFile, std::vector<uint8_t>(kDefaultPartSize + 1, 0xFF));
  EXPECT_THROW(sim::Rehearsal{wrongSize}, std::invalid_argument);
  sim::ModelOptions unknown;
  unknown.chip = "NO SUCH PART";
  EXPECT_THROW(sim::Rehearsal{unknown}, std::invalid_argument);
}

TEST(Rehearsal, StatsReportCostAndEachViolation) {
  sim::ModelOptions options;
  options.stats = true;
  sim::Rehearsal r(options);
  PortIn8(0x1F7);
  PortOut16(0x1F0, 0);  // no packet expected
  DelayMs(25);
  testing::internal::CaptureStderr();
  r.Finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kavordex-sim: ports=2 virtual_ms=25 violations=1 pauses=0\n"
            "kavordex-sim: violation: data-without-transfer: 16-bit data write with no packet expected\n");
}

TEST(RehearsalTool, ADriveOnANativeChannelThatIsNotThereIsRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--drive", "5", "--", "5", "C"},
        {"--native", "0xd000,0xd010", "--drive", "7", "--", "7", "C"}}) {
    const kvtest::RunResult run = kvtest::RunSim(args);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    // In both argument lists the second to last item is the program's port, the same number as
    // given to --drive. Searching backwards from position 0 makes this a test for the start of the
    // text.
    EXPECT_EQ(run.err.rfind("kavordex-sim: --drive " + args[args.size() - 2] +
                                " is on a channel that --native does not give\n", 0),
              0u)
        << run.err;
  }
}

TEST(RehearsalTool, BadModelOptionEndsWithStatusThreeAndAHint) {
  kvtest::RunResult run = kvtest::RunSim({"--drive", "9", "1", "C"});
  // Status 3 with nothing on standard output shows that the run ended at the model options.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("kavordex-sim: --drive takes 1 to 8 (5 to 8 with --native), not \"9\"\n"
                          "usage: kavordex-sim ", 0),
            0u)
      << run.err;
}

TEST(RehearsalTool, ContentFileAndTraceAreWrittenOnAnErrorExitToo) {
  kvtest::TempDir dir;
  kvtest::RunResult run = kvtest::RunSim({"--flash", dir.File("flash.bin"), "--trace",
                                          dir.File("trace.txt"), "--fault", "no-drive", "--stats",
                                          "1", "R", dir.File("out.bin")});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, 3);
  EXPECT_EQ(kvtest::ReadBytes(dir.File("flash.bin")),
            sim::SampleFirmware(kDefaultPartSize, sim::kDriveModel, sim::kDriveFirmware));
  std::string trace = kvtest::ReadText(dir.File("trace.txt"));
  EXPECT_EQ(trace.rfind("1000 W 01F6 A0\n", 0), 0u) << trace.substr(0, 80);
  EXPECT_NE(run.err.find("kavordex-sim: ports="), std::string::npos);
}

}  // namespace
