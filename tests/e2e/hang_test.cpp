// Parts and drives that stop answering: every such run ends with its error,
// never with "Finished!", within seconds of host time, also when a port
// access costs no virtual time at all (--port-ns 0).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

using e2e::kSst040;
using e2e::kWinbond;
using e2e::kSerialSst;
constexpr const char* kIce = "ICE28LF010";
// Generous for a loaded test machine; a hung wait without pacing or a poll
// bound takes minutes or never ends.
constexpr auto kHostBound = std::chrono::seconds(30) * kvtest::kHostTimeFactor;

struct Hang {
  const char* name;
  const char* chip;
  const char* fault;
  std::vector<std::string> program;  // the program's arguments
  int status;
  const char* message;
  std::string followUp = "";        // the line after the ERR line of a write that changed nothing
  const char* changedBy = nullptr;  // the write whose ERR line the restore line follows
};

// The writes' images are no firmware of the virtual drive's (a zero image
// least of all): they are written with /F.
const Hang kHangs[] = {
    {"toggle forever during W", kSst040, "toggle-forever", {"1", "W", "/F", "fw.bin"}, 246, "fail to erase flash!",
     "", "W"},
    // The first command of a write is the read of the old content.
    {"serial engine hung during W", kSerialSst, "serial-hang", {"1", "W", "/F", "fw.bin"}, 248,
     "fail to read flash!", e2e::kUnchanged},
    {"serial engine hung during R", kSerialSst, "serial-hang", {"1", "R", "x.bin"}, 248,
     "fail to read flash!"},
    {"bus never ready", kSst040, "bus-hang", {"1", "R", "x.bin"}, 254,
     "fail to initial IDE port, check the IDE port!"},
    // The bus stops answering in the middle of the job: the data register
    // keeps the last byte, which an erased chip or a zero image can match.
    // A write reads the whole chip first (512 KB: as many bus cycles; SW
    // identifies the chip, then reads the 512 KB the ICE28LF010 repeats in).
    {"bus hung during R", kSst040, "bus-hang-after=2000", {"1", "R", "/M", "x.bin"}, 248,
     "fail to read flash!"},
    {"bus hung during a page write", kWinbond, "bus-hang-after=544292", {"1", "W", "/F", "zero.bin"}, 247,
     "fail to write flash!", "", "W"},
    {"bus hung during SR", kIce, "bus-hang-after=20000", {"1", "SR", "x.bin"}, 248, "fail to read flash!"},
    {"bus hung during SW", kIce, "bus-hang-after=544329", {"1", "SW", "zero.bin"}, 247,
     "fail to write flash!", "", "SW"},
};

TEST(HungParts, EndWithTheirErrorWithinSecondsAtAnyPortCost) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.File("fw.bin"), kvtest::PseudoRandom(e2e::kBank, 9));
  kvtest::WriteBytes(dir.File("zero.bin"), e2e::Filled(e2e::kBank, 0x00));
  for (const Hang& h : kHangs) {
    for (const char* portNs : {"1000", "0"}) {
      SCOPED_TRACE(std::string(h.name) + " at --port-ns " + portNs);
      std::vector<std::string> args = {"--chip", h.chip, "--fault", h.fault, "--port-ns", portNs};
      args.insert(args.end(), h.program.begin(), h.program.end());
      const auto start = std::chrono::steady_clock::now();
      const e2e::SimRun run = e2e::Sim(args, dir.path());
      EXPECT_LT(std::chrono::steady_clock::now() - start, kHostBound);
      EXPECT_EQ(run.status, h.status);
      EXPECT_EQ(run.console.find("Finished!"), std::string::npos) << run.console;
      const std::string tail =
          e2e::ErrorText(h.message) + h.followUp + (h.changedBy != nullptr ? e2e::Changed(dir, h.changedBy) : "");
      EXPECT_EQ(kvtest::Tail(run.console, tail.size()), tail);
      std::filesystem::remove(dir.File("KVBAK000.BIN"));
    }
  }
}

// A byte-program write of a zero image: each byte's own read-back sees the
// last byte the data register kept, which matches; only the final check's
// block reads see that the bus stopped answering.
TEST(HungParts, AByteProgramWriteOnAHungBusIsCaughtByTheFinalCheck) {
  kvtest::TempDir dir;
  kvtest::WriteBytes(dir.File("zero.bin"), e2e::Filled(e2e::kBank, 0x00));
  const e2e::SimRun run =
      e2e::Sim({"--chip", kSst040, "--fault", "bus-hang-after=724288", "1", "W", "/F", "zero.bin"}, dir.path());
  EXPECT_EQ(run.status, 248);
  EXPECT_NE(run.console.find("\nChecking....."), std::string::npos) << run.console;
  EXPECT_EQ(run.console.find("Finished!"), std::string::npos) << run.console;
  const std::string tail = e2e::ErrorText("fail to read flash!") + e2e::Changed(dir);
  EXPECT_EQ(kvtest::Tail(run.console, tail.size()), tail);
}

}  // namespace
