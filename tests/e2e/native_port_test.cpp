// Ports 5 and up on the virtual PC's native-mode PCI IDE function, the port
// listing, and the note on standard error that says why a port did not open.
#include <gtest/gtest.h>

#include <set>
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
constexpr const char* kErrReboot = "fail to initial IDE port, please reboot PC!";
constexpr const char* kErrCheck = "fail to initial IDE port, check the IDE port!";

// The program's own notes on standard error (not the simulator's lines).
std::vector<std::string> Notes(const std::string& err) {
  std::vector<std::string> notes;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("kavordex: ", 0) == 0) notes.push_back(line);
  }
  return notes;
}

// The ports a trace touched.
std::set<uint16_t> PortsTouched(const std::string& tracePath) {
  std::set<uint16_t> ports;
  for (const sim::TraceRecord& r : kvtest::ReadTrace(tracePath)) ports.insert(r.port);
  return ports;
}

class NativePort : public ::testing::Test {
 protected:
  SimRun Run(std::vector<std::string> model, const std::vector<std::string>& program) {
    model.insert(model.end(), {"--chip", kSst040, "--flash", dir_.File("flash.bin"), "--trace",
                               dir_.File("trace"), "--"});
    model.insert(model.end(), program.begin(), program.end());
    return e2e::Sim(model, dir_.path());
  }
  std::string Trace() const { return dir_.File("trace"); }

  kvtest::TempDir dir_;
};

// A read on each native position reaches the drive through the function's
// BARs only: the command block at its BAR, the alternate status at the
// control BAR + 2, nothing at the legacy channels.
TEST_F(NativePort, ReadsTheFlashThroughTheBarsOfEachNativePosition) {
  const std::vector<uint8_t> flash = kvtest::PseudoRandom(0x80000, 3);
  struct CASE {
    const char* szPort;
    uint16_t wCommand, wControl;
  };
  const CASE cases[] = {{"5", 0xD000, 0xD012}, {"6", 0xD000, 0xD012},
                        {"7", 0xC800, 0xC80E}, {"8", 0xC800, 0xC80E}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string("port ") + c.szPort);
    kvtest::WriteBytes(dir_.File("flash.bin"), flash);
    const SimRun run = Run({"--native", "0xd000,0xd010,0xc800,0xc80c", "--drive", c.szPort},
                           {c.szPort, "R", "A.BIN"});
    EXPECT_EQ(run.status, 0) << run.console << run.err;
    EXPECT_TRUE(run.violations.empty()) << run.err;
    EXPECT_EQ(kvtest::ReadBytes(dir_.File("A.BIN")), e2e::Slice(flash, 0, kBank));
    std::set<uint16_t> expected;
    for (uint16_t r = 0; r < 8; ++r) expected.insert(static_cast<uint16_t>(c.wCommand + r));
    expected.insert(c.wControl);
    for (uint16_t port : PortsTouched(Trace())) {
      EXPECT_TRUE(expected.count(port)) << std::hex << "port " << port << " touched";
    }
    const bool fSlave = (c.szPort[0] - '5') % 2 == 1;
    EXPECT_EQ(kvtest::ReadTrace(Trace()).front().value, fSlave ? 0xB0 : 0xA0)
        << "the first access selects the device";
  }
}

// The listing names every port with its addresses and what answers there,
// then the native channel that cannot be reached; it starts no flash mode.
TEST_F(NativePort, ListsThePortsAndWhatAnswersThere) {
  const SimRun run = Run({"--native", "0xd000,0xd010", "--drive", "6"}, {"--ports"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.console,
      "Port Function     IDs       Channel          Cmd  Ctl  Mode   Driver       Device\n"
      "   1 -            -         primary master   1f0  3f6  legacy -            no device\n"
      "   2 -            -         primary slave    1f0  3f6  legacy -            no device\n"
      "   3 -            -         secondary master 170  376  legacy -            no device\n"
      "   4 -            -         secondary slave  170  376  legacy -            no device\n"
      "   5 0000:03:00.0 197b:2368 primary master   d000 d012 native -            no device\n"
      "   6 0000:03:00.0 197b:2368 primary slave    d000 d012 native -            ATAPI \"KV1198 VIRTUAL DVD-ROM\" firmware 1.00\n"
      "   - 0000:03:00.0 197b:2368 IDE function     -    -    -      -            cannot be used: "
      "its secondary channel runs native without I/O decoding or I/O BARs: ports 7 and 8 open nothing\n");
  EXPECT_TRUE(run.violations.empty()) << run.err;
  EXPECT_TRUE(Notes(run.err).empty()) << run.err;
  // Only selection, the echo test and IDENTIFY PACKET DEVICE were sent.
  for (const sim::TraceRecord& r : kvtest::ReadTrace(Trace())) {
    if (r.access == sim::Access::kWrite && (r.port & 7) == 7 && r.port != 0x3F7) {
      EXPECT_EQ(r.value, 0xA1) << std::hex << "command " << r.value << " at " << r.port;
    }
  }
}

// Every operation that cannot open its port says why on standard error;
// the console keeps its error line and status.
TEST_F(NativePort, APortThatDoesNotOpenSaysWhyOnStandardError) {
  struct CASE {
    const char* what;
    std::vector<std::string> model;
    std::vector<std::string> program;
    const char* message;
    int status;
    const char* note;
  };
  const CASE cases[] = {
      {"the empty slave beside the drive", {"--drive", "1"}, {"2", "C"}, kErrCheck, 254,
       "kavordex: no device answers at port 2 (command block at 0x1f0, control at 0x3f6)"},
      {"nothing on the channel", {"--fault", "no-drive"}, {"3", "R", "A.BIN"}, kErrReboot, 255,
       "kavordex: no device answers at port 3 (command block at 0x170, control at 0x376)"},
      {"an empty native position", {"--native", "0xd000,0xd010", "--drive", "6"}, {"5", "W", "A.BIN"},
       kErrCheck, 254,
       "kavordex: no device answers at port 5 (command block at 0xd000, control at 0xd012)"},
      {"a drive whose flash bus never comes up", {"--fault", "bus-hang"}, {"1", "SR", "A.BIN"},
       kErrCheck, 254,
       "kavordex: the drive at port 1 (KV1198 VIRTUAL DVD-ROM) refused flash mode (status 0x50 "
       "after the flash-bus start command)"},
      {"a drive whose medium will not stop", {"--fault", "stop-error=2"}, {"1", "W", "A.BIN"}, kErrCheck, 254,
       "kavordex: the drive at port 1 (KV1198 VIRTUAL DVD-ROM) refused flash mode (status 0x51 at the end "
       "of the enter-flash-mode packet)"},
      {"a drive that knows another signature", {"--signature", "0x1234"}, {"1", "R", "A.BIN"}, kErrCheck, 254,
       "kavordex: the drive at port 1 (KV1198 VIRTUAL DVD-ROM) refused flash mode (status 0x51 at the end "
       "of the enter-flash-mode packet)"},
      {"a drive that never asks for a packet", {"--fault", "no-drq"}, {"1", "SW", "A.BIN"}, kErrCheck, 254,
       "kavordex: the drive at port 1 (KV1198 VIRTUAL DVD-ROM) refused flash mode (status 0x00: it never "
       "asked for the enter-flash-mode packet)"},
      {"a drive stuck in flash mode", {"--fault", "stuck-flash-mode"}, {"1", "C"}, kErrReboot, 255,
       "kavordex: the drive at port 1 stays in flash mode (status 0x70 even after the command "
       "that leaves it)"},
      {"a native port without its channel", {"--native", "0xd000,0xd010"}, {"7", "SW", "A.BIN"},
       kErrReboot, 255, "kavordex: port 7 is not a channel of this PC (kavordex --ports lists them)"},
      {"a port past every function", {}, {"9", "R", "A.BIN"}, kErrReboot, 255,
       "kavordex: port 9 is not a channel of this PC (kavordex --ports lists them)"},
  };
  kvtest::WriteBytes(dir_.File("A.BIN"), kvtest::PseudoRandom(kBank, 1));
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const SimRun run = Run(c.model, c.program);
    EXPECT_EQ(run.status, c.status);
    // A write also says that it left the flash as it was.
    const bool fWrite = c.program[1] == "W" || c.program[1] == "SW";
    EXPECT_EQ(run.console, e2e::ErrorText(c.message) + (fWrite ? e2e::kUnchanged : ""));
    EXPECT_EQ(Notes(e2e::WithoutIdentity(run.err)), std::vector<std::string>{c.note}) << run.err;
  }
}

// A port number that no channel has sends nothing at all, not even the
// error exit's leave command.
TEST_F(NativePort, APortWithoutAChannelTouchesNoPort) {
  for (const char* szPort : {"7", "12", "65535"}) {
    SCOPED_TRACE(szPort);
    const SimRun run = Run({"--native", "0xd000,0xd010"}, {szPort, "C"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.ports, 0u) << run.err;
    EXPECT_EQ(kvtest::ReadText(Trace()), "");
  }
}

}  // namespace
