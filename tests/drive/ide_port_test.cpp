// The IDE port against the virtual drive: the register sequences of opening
// the flash port in its forms, the failures it reports and the ones it
// rides over, and leaving flash mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "sim/flash_side.h"
#include "sim/rehearsal.h"
#include "support/trace_reader.h"

namespace {

constexpr uint64_t kNsPerMs = 1000000;

// The trace with each run of reads of one port shown once: how often a
// wait polls depends on the drive's timing, the order of steps does not.
std::vector<std::string> Steps(const std::vector<sim::TraceRecord>& trace) {
  std::vector<std::string> steps;
  for (const sim::TraceRecord& r : trace) {
    std::string step = kvtest::PortStep(r);
    if (r.access == sim::Access::kRead && !steps.empty() && steps.back() == step) continue;
    steps.push_back(step);
  }
  return steps;
}

// The accesses that send one packet on the primary channel and await it.
std::vector<std::string> PacketSteps(const std::string& firstWord, const std::string& lastWord) {
  std::vector<std::string> steps = {"R 03F6",      "W 01F1 00", "W 01F4 0C",
                                    "W 01F5 00",   "W 01F7 A0", "R 01F7",
                                    "W16 01F0 " + firstWord};
  for (int i = 0; i < 4; ++i) steps.push_back("W16 01F0 0000");
  steps.push_back("W16 01F0 " + lastWord);
  steps.push_back("R 03F6");
  steps.push_back("R 01F7");
  return steps;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

size_t Count(const std::vector<std::string>& steps, const std::string& step) {
  size_t n = 0;
  for (const std::string& s : steps) n += s == step;
  return n;
}

// A virtual PC with the drive, the trace on, and the run state of a port.
class IdePortTest : public ::testing::Test {
 protected:
  void Build(const sim::ModelOptions& options, uint16_t wBase = 0x1F0, uint8_t bSel = 0xA0) {
    rehearsal_.reset();  // one virtual PC installed at a time
    rehearsal_ = std::make_unique<sim::Rehearsal>(options);
    rehearsal_->machine().SetTrace(true);
    wIdeBase = wBase;
    wIdeControl = static_cast<uint16_t>(wBase + 0x206);
    bDriveSel = bSel;
    wMethod = kMethodPageWrite;
  }
  void TearDown() override {
    fCheck = 0;
    fCheckOnly = 1;
    wMethod = kMethodPageWrite;
    rehearsal_.reset();
  }
  void SetCheckOnly() {
    fCheck = 1;
    fCheckOnly = 1;
  }
  void SetFullOpen() {
    fCheck = 0;
    fCheckOnly = 1;
  }
  sim::Machine& machine() { return rehearsal_->machine(); }
  std::vector<std::string> steps() { return Steps(machine().Trace()); }

  std::unique_ptr<sim::Rehearsal> rehearsal_;
};

std::vector<std::string> StartFlashBusSteps() { return {"W 01F3 2A", "W 01F7 80", "R 03F6"}; }

std::string Signature() {
  char sz[8];
  std::snprintf(sz, sizeof sz, "%04X", kFlashModeSignature);
  return sz;
}

TEST_F(IdePortTest, CheckOnlyFormSendsNoPacket) {
  Build(sim::ModelOptions());
  SetCheckOnly();
  EXPECT_EQ(OpenFlashPort(), 1);
  std::vector<std::string> expected = {"W 01F6 A0", "R 01F7", "W 01F7 08", "R 03F6"};
  Append(expected, StartFlashBusSteps());
  EXPECT_EQ(steps(), expected);
  EXPECT_TRUE(machine().Violations().empty());
}

// Each packet is awaited, the enter-flash-mode packet too: only a packet
// that ended without ERR hands the flash over.
TEST_F(IdePortTest, FullFormSendsThreePacketsThenWaitsOneSecond) {
  Build(sim::ModelOptions());
  SetFullOpen();
  EXPECT_EQ(OpenFlashPort(), 1);
  // The reset's busy wait and the first packet's idle wait read the same
  // register one after the other: they show as one step.
  std::vector<std::string> expected = {"W 01F6 A0", "R 01F7", "W 01F7 08"};
  Append(expected, PacketSteps("0000", "0000"));
  Append(expected, PacketSteps("001B", "0000"));
  Append(expected, PacketSteps("00F4", Signature()));
  Append(expected, StartFlashBusSteps());
  EXPECT_EQ(steps(), expected);
  EXPECT_TRUE(machine().Violations().empty());

  // The start command comes a full second after the enter-flash-mode packet.
  const std::vector<sim::TraceRecord>& trace = machine().Trace();
  size_t iStart = 0;
  while (!(trace[iStart].access == sim::Access::kWrite && trace[iStart].port == 0x1F3)) ++iStart;
  EXPECT_GE(trace[iStart].ns - trace[iStart - 1].ns, 1000 * kNsPerMs);
}

TEST_F(IdePortTest, StuckInFlashModeGivesUpBeforeTheReset) {
  sim::ModelOptions options;
  options.faults.stuckFlashMode = true;
  Build(options);
  SetFullOpen();
  EXPECT_EQ(OpenFlashPort(), -1);
  const std::vector<std::string> expected = {"W 01F6 A0", "R 01F7",    "W 01F2 08",
                                             "W 01F1 00", "W 01F7 81", "R 01F7"};
  EXPECT_EQ(steps(), expected);
  EXPECT_EQ(machine().Trace().size(), 7u);  // the leave's read and the second look
}

TEST_F(IdePortTest, LeftInFlashModeIsTakenOutFirst) {
  sim::ModelOptions options;
  options.faults.leftInFlashMode = true;
  Build(options);
  SetCheckOnly();
  EXPECT_EQ(OpenFlashPort(), 1);
  std::vector<std::string> expected = {"W 01F6 A0", "R 01F7",    "W 01F2 08", "W 01F1 00",
                                       "W 01F7 81", "R 01F7",    "W 01F7 08", "R 03F6"};
  Append(expected, StartFlashBusSteps());
  EXPECT_EQ(steps(), expected);
}

// A drive with a serial chip shows its flash-mode status with the error bit.
// Its command engine would take the 0x08 of the parallel leave sequence as a
// sector erase, so no leave before identification sends it: neither the one
// that takes a drive left in flash mode out first, nor a later one while
// wMethod is still 0 (an error exit before identification, or SW).
TEST_F(IdePortTest, SerialChipLeftInFlashModeKeepsItsContent) {
  struct { bool fStuck; int16_t wResult; } const cases[] = {{false, 1}, {true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fStuck ? "stuck" : "left");
    sim::ModelOptions options;
    options.chip = "ST (M25P40V6)(Serial)";  // not protected at power-up
    options.faults.leftInFlashMode = !c.fStuck;
    options.faults.stuckFlashMode = c.fStuck;
    Build(options);
    SetCheckOnly();
    std::vector<uint8_t>& flash = rehearsal_->flash().Array();
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<uint8_t> before = flash;
    EXPECT_EQ(OpenFlashPort(), c.wResult);
    EXPECT_EQ(LeaveFlashMode(), 1);
    std::vector<std::string> expected = {"W 01F6 A0", "R 01F7", "W 01F7 81", "R 01F7"};
    if (!c.fStuck) {
      Append(expected, {"W 01F7 08", "R 03F6"});
      Append(expected, StartFlashBusSteps());
    }
    Append(expected, {"W 01F7 81", "R 01F7"});
    EXPECT_EQ(steps(), expected);
    EXPECT_TRUE(flash == before);
    EXPECT_TRUE(machine().Violations().empty());
  }
}

// A stop that ends with ERR is sent once more. A medium that still turns
// after both makes the drive refuse the enter-flash-mode packet: the port
// is not opened and the flash bus is not started.
TEST_F(IdePortTest, StopUnitEndingWithErrorIsSentOnceMore) {
  struct { int errors; size_t sends; int16_t result; } const cases[] = {{0, 1, 1}, {1, 2, 1}, {2, 2, -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("stop errors " + std::to_string(c.errors));
    sim::ModelOptions options;
    options.faults.stopErrors = c.errors;
    Build(options);
    SetFullOpen();
    EXPECT_EQ(OpenFlashPort(), c.result);
    const std::vector<std::string> s = steps();
    EXPECT_EQ(Count(s, "W16 01F0 001B"), c.sends);
    EXPECT_EQ(Count(s, "W16 01F0 00F4"), 1u);
    EXPECT_EQ(Count(s, "W 01F7 80"), c.result == 1 ? 1u : 0u);
  }
}

// A drive whose firmware does not know the signature ends the packet with
// ERR: the port is not opened, with the status that told, and the flash
// bus is not started.
TEST_F(IdePortTest, WrongSignatureLeavesTheFlashBusDown) {
  sim::ModelOptions options;
  options.signature = static_cast<uint16_t>(kFlashModeSignature ^ 0xFFFF);
  Build(options);
  SetFullOpen();
  EXPECT_EQ(OpenFlashPort(), -5);
  EXPECT_EQ(FailedPortStatus() & 0x01, 0x01);
  const std::vector<std::string> s = steps();
  std::vector<std::string> tail(s.end() - 2, s.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"R 03F6", "R 01F7"}));
  EXPECT_EQ(Count(s, "W 01F7 80"), 0u);
  EXPECT_TRUE(machine().Violations().empty());
}

// A drive that never raises DRQ: each packet step gives up after 100
// pauses, and the enter-flash-mode packet that was never sent leaves the
// port unopened, with no flash-bus start.
TEST_F(IdePortTest, NoDataRequestEachPacketGivesUpAfterOneHundredPauses) {
  sim::ModelOptions options;
  options.faults.noDrq = true;
  Build(options);
  SetFullOpen();
  const auto hostStart = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenFlashPort(), -4);
  const auto hostElapsed = std::chrono::steady_clock::now() - hostStart;

  const std::vector<sim::TraceRecord>& trace = machine().Trace();
  std::vector<size_t> drqPolls;  // reads of the status right after each PACKET command
  for (size_t i = 0; i < trace.size(); ++i) {
    if (kvtest::PortStep(trace[i]) != "W 01F7 A0") continue;
    size_t n = 0;
    while (i + 1 + n < trace.size() && trace[i + 1 + n].access == sim::Access::kRead &&
           trace[i + 1 + n].port == 0x1F7) {
      ++n;
    }
    drqPolls.push_back(n);
  }
  // TEST UNIT READY, START STOP UNIT (not repeated: it never got its packet), 0xF4.
  EXPECT_EQ(drqPolls, (std::vector<size_t>{101, 101, 101}));
  const std::vector<std::string> s = steps();
  for (const std::string& step : s) EXPECT_NE(step.rfind("W16", 0), 0u) << step;
  EXPECT_EQ(s.back(), "R 01F7");
  EXPECT_EQ(Count(s, "W 01F7 80"), 0u);
  // Three give-ups of 500 ms and the reset: a few seconds of virtual time,
  // next to nothing of the host's.
  EXPECT_LT(machine().NowNs(), 4000 * kNsPerMs);
  EXPECT_LT(hostElapsed, std::chrono::seconds(2));
}

TEST_F(IdePortTest, SecondaryMasterUsesItsOwnRegisters) {
  sim::ModelOptions options;
  options.drive = 3;
  Build(options, 0x170, 0xA0);
  SetFullOpen();
  EXPECT_EQ(OpenFlashPort(), 1);
  const std::vector<sim::TraceRecord>& trace = machine().Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(kvtest::PortStep(trace.front()), "W 0176 A0");
  for (const sim::TraceRecord& r : trace) {
    EXPECT_TRUE((r.port >= 0x170 && r.port <= 0x177) || r.port == 0x376) << kvtest::PortStep(r);
  }
  EXPECT_TRUE(machine().Violations().empty());
}

TEST_F(IdePortTest, AbsentDeviceSelectedHasNoFlashBus) {
  Build(sim::ModelOptions(), 0x1F0, 0xB0);  // the drive is the primary master
  SetCheckOnly();
  EXPECT_EQ(OpenFlashPort(), -2);
  const std::vector<sim::TraceRecord>& trace = machine().Trace();
  size_t nFinalPolls = 0;
  for (auto it = trace.rbegin(); it != trace.rend() && kvtest::PortStep(*it) == "R 03F6"; ++it) {
    ++nFinalPolls;
  }
  EXPECT_EQ(nFinalPolls, 101u);
}

TEST_F(IdePortTest, LeaveFlashModeAfterSerialChipWritesOnlyTheCommand) {
  struct { uint16_t method; std::vector<std::string> steps; } const cases[] = {
      {kMethodSerial, {"W 01F7 81", "R 01F7"}},
      {kMethodByteProgram, {"W 01F2 08", "W 01F1 00", "W 01F7 81", "R 01F7"}},
  };
  for (const auto& c : cases) {
    Build(sim::ModelOptions());
    wMethod = c.method;
    EXPECT_EQ(LeaveFlashMode(), 1);
    EXPECT_EQ(steps(), c.steps) << "method " << c.method;
    EXPECT_EQ(machine().Trace().size(), c.steps.size());
  }
}

TEST_F(IdePortTest, OneSecondPauseCostsNoHostTime) {
  Build(sim::ModelOptions());
  const uint64_t startNs = machine().NowNs();
  const auto hostStart = std::chrono::steady_clock::now();
  DelayMs(1000);
  EXPECT_LT(std::chrono::steady_clock::now() - hostStart, std::chrono::milliseconds(100));
  EXPECT_GE(machine().NowNs() - startNs, 1000 * kNsPerMs);
}

}  // namespace
