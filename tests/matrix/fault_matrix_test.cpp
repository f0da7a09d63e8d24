// The fault matrix: every named fault of the virtual drive against each
// operation it can reach (C, R, SR, W by byte program, page write, automatic
// page write and serial program, SW), run end to end through kavordex-sim.
// Each row gives the command line, the model options, how the console ends,
// the exit status, the flash content afterwards and the violations the
// fault provokes. Every row also checks that the run ended within a bounded
// host time, that a dump file is complete whenever the run reported it
// finished (and a prefix of the flash otherwise), and that the last command
// the drive received was 0x81, out of flash mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "support/test_support.h"
#include "support/trace_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBank = 0x10000;
constexpr double kHostLimitSeconds = 20.0 * kvtest::kHostTimeFactor;
constexpr uint16_t kCommandPort = 0x1F7;
constexpr int kLeaveFlashMode = 0x81;
constexpr std::streamoff kTraceTail = 4096;

constexpr const char* kByte = "SST(SST39SF040)(+5.0V)";
constexpr const char* kPage = "WINBOND(W29C040)(+5.0V)";
constexpr const char* kSerial = "SST(SST25VF040)(Serial)";
constexpr const char* kIce = "ICE28LF010";
constexpr const char* kAmic = "AMIC(AM29040A)(+5.0V)";
constexpr const char* kEfst = "EFST(F49B002UA)";
constexpr const char* kImt = "IMT(IM29F004T)(+5.0V)";
constexpr const char* kUnknown = "Unknown Flash Memory";

// Port costs: bounded waits run on the virtual clock, so a slow port makes
// a bound that is reached cheap in host time. Page-write parts keep the
// default: their byte loads must follow each other within 150 us.
constexpr const char* kSlowPort = "100000";     // 100 us
constexpr const char* kSerialPort = "1000000";  // 1 ms
constexpr const char* kCrawlPort = "10000000";  // 10 ms: two-minute erase bounds, eleven times over

// Image and flash bytes the faults are aimed at.
constexpr uint32_t kFaultAddr = 0x100;   // in the third 128-byte block, the second 256-byte page
constexpr uint32_t kIceSectorAddr = 0x80;

const char* const kErrPortReboot = "fail to initial IDE port, please reboot PC!";
const char* const kErrPortCheck = "fail to initial IDE port, check the IDE port!";
const char* const kErrReadFlash = "fail to read flash!";
const char* const kErrWriteFlash = "fail to write flash!";
const char* const kErrEraseFlash = "fail to erase flash!";
const char* const kErrVerify = "verify flash failed!";
const char* const kErrIdentify = "fail to identify the flash type!";

// The notices that a run prints only on some faults: a page written again,
// a locked boot block, the retry count of /T.
const char* const kNotices[] = {"www fail", "Boot Block Locked", "Retry Count"};

// Violations the rows provoke on purpose, by their kind.
constexpr sim::ViolationKind kVLostStrobes = sim::ViolationKind::kStrobesOnHungBus;
constexpr sim::ViolationKind kVSerialBusy = sim::ViolationKind::kCommandWhileBusy;

// ---- What the flash holds afterwards -------------------------------------

// The expected content from the content before the run and the image.
using FlashAfter = Bytes (*)(const Bytes& before, const Bytes& image);

Bytes Unchanged(const Bytes& before, const Bytes&) { return before; }
Bytes Written(const Bytes& before, const Bytes& image) {
  Bytes after = before;
  std::copy(image.begin(), image.end(), after.begin());
  return after;
}
Bytes Fill(Bytes bytes, uint32_t from, uint32_t to, uint8_t value) {
  std::fill(bytes.begin() + from, bytes.begin() + to, value);
  return bytes;
}
Bytes Copy(Bytes bytes, const Bytes& image, uint32_t from, uint32_t to) {
  std::copy(image.begin() + from, image.begin() + to, bytes.begin() + from);
  return bytes;
}
// Byte program, last attempt: the bank erased, the bytes before the dead
// one programmed.
Bytes ByteProgramUpToFault(const Bytes& before, const Bytes& image) {
  return Copy(Fill(before, 0, kBank, 0xFF), image, 0, kFaultAddr);
}
// Page write, last attempt: the first page written, the second written
// with its dead byte left erased; the rest of the bank as it was.
Bytes PagesUpToFault(const Bytes& before, const Bytes& image) {
  Bytes after = Copy(before, image, 0, 2 * kFaultAddr);
  after[kFaultAddr] = 0xFF;
  return after;
}
// Serial program, last attempt: the 4 KB block erased, its first 2 KB
// chunk programmed with the dead byte left erased.
Bytes SerialChunkUpToFault(const Bytes& before, const Bytes& image) {
  Bytes after = Copy(Fill(before, 0, 0x1000, 0xFF), image, 0, 0x800);
  after[kFaultAddr] = 0xFF;
  return after;
}
// SW: the bank erased, the blocks up to the one holding the fault byte
// programmed, that byte left erased.
Bytes IceBlocksUpToFault(const Bytes& before, const Bytes& image) {
  Bytes after = Copy(Fill(before, 0, kBank, 0xFF), image, 0, kFaultAddr + 0x80);
  after[kFaultAddr] = 0xFF;
  return after;
}
// SW with the erase of the second sector failing: that sector keeps its old
// bits, which programming can only clear.
Bytes IceSecondSectorUnerased(const Bytes& before, const Bytes& image) {
  Bytes after = Copy(Fill(before, 0, kBank, 0xFF), image, 0, 2 * kIceSectorAddr);
  for (uint32_t a = kIceSectorAddr; a < 2 * kIceSectorAddr; ++a) after[a] = before[a] & image[a];
  return after;
}
// Marks a row whose bank is left part-programmed at a point the timing
// decides: a prefix of the image, then erased bytes (the byte at the seam
// may hold anything), the rest of the chip as it was.
Bytes PartlyWritten(const Bytes&, const Bytes&) { return {}; }
// Marks a row whose bank's erase is cut short at a point the timing
// decides: the bank's first bytes erased, the rest of the chip as it was.
Bytes PartlyErased(const Bytes&, const Bytes&) { return {}; }
// Page write, last attempt: every page written, the dead byte's page read
// back wrong by the final check and written again, the dead byte left
// erased.
Bytes WrittenButTheDeadByte(const Bytes& before, const Bytes& image) {
  Bytes after = Written(before, image);
  after[kFaultAddr] = 0xFF;
  return after;
}

// ---- The rows ----------------------------------------------------------

struct Row {
  const char* name;
  const char* chip;
  std::vector<std::string> model;    // faults and port cost
  std::vector<std::string> program;  // the program's command line after the port
  const char* error;                 // the ERR message; nullptr for a finished run
  int status;
  FlashAfter flash;
  std::vector<sim::ViolationKind> violations;  // each distinct kind provoked; empty for a clean run
  const char* shows = nullptr;          // further console text the run must show; nullptr: none
  int erases = 0;                       // "\nErasing" lines the run prints; 0: not counted
  const char* shownAs = nullptr;        // the Flash Type name when it is not the chip's
};

// A row is named by its name in test reports.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> Fault(const std::string& fault, const char* portNs = nullptr) {
  std::vector<std::string> model{"--fault", fault};
  if (portNs != nullptr) model.insert(model.end(), {"--port-ns", portNs});
  return model;
}

const std::vector<std::string> kC{"C"};
const std::vector<std::string> kR{"R", "A.BIN"};
const std::vector<std::string> kSr{"SR", "A.BIN"};
const std::vector<std::string> kW{"W", "FW.BIN"};
const std::vector<std::string> kWAuto{"W", "/U", "FW.BIN"};
const std::vector<std::string> kSw{"SW", "FW.BIN"};

const Row kRows[] = {
    // ---- C: identification and the check report ----
    {"C_NoDrive", kByte, Fault("no-drive"), kC, kErrPortReboot, 255, Unchanged, {}},
    {"C_StuckFlashMode", kByte, Fault("stuck-flash-mode"), kC, kErrPortReboot, 255, Unchanged, {}},
    {"C_LeftInFlashMode", kByte, Fault("left-in-flash-mode"), kC, nullptr, 0, Unchanged, {}},
    {"C_BusHang", kByte, Fault("bus-hang"), kC, kErrPortCheck, 254, Unchanged, {kVLostStrobes}},
    {"C_BusHangDuringIds", kAmic, Fault("bus-hang-after=10", kSlowPort), kC, kErrIdentify, 243,
     Unchanged, {kVLostStrobes}},
    {"C_EfstLookalike", kEfst, Fault("efst-lookalike"), kC, nullptr, 0, Unchanged, {},
     "\nManuId : 8c    ManuId1 : 0    bDevId : 0    \n", 0, kUnknown},
    {"C_BootBlockLocked", kImt, Fault("boot-locked=low"), kC, nullptr, 0, Unchanged, {}, "    Protected\n"},
    {"C_W29BootBlocksLocked", kPage, Fault("boot-locked=both"), kC, nullptr, 0, Unchanged, {},
     "0x00000 : ff   0x7C000 : ff\n\nBoot Block Locked : 0x00000\n\nBoot Block Locked : 0x7C000\n"},

    // ---- R: a parallel part, and the serial read ----
    {"R_NoDrive", kByte, Fault("no-drive"), kR, kErrPortReboot, 255, Unchanged, {}},
    {"R_StuckFlashMode", kByte, Fault("stuck-flash-mode"), kR, kErrPortReboot, 255, Unchanged, {}},
    {"R_LeftInFlashMode", kByte, Fault("left-in-flash-mode"), kR, nullptr, 0, Unchanged, {}},
    {"R_NoDrq", kByte, Fault("no-drq"), kR, kErrPortCheck, 254, Unchanged, {}},
    {"R_TestUnitReadyErrors", kByte, Fault("tur-error=3"), kR, nullptr, 0, Unchanged, {}},
    {"R_StopErrorOnce", kByte, Fault("stop-error=1"), kR, nullptr, 0, Unchanged, {}},
    {"R_StopErrorTwice", kByte, Fault("stop-error=2"), kR, kErrPortCheck, 254, Unchanged, {}},
    {"R_BusHang", kByte, Fault("bus-hang"), kR, kErrPortCheck, 254, Unchanged, {kVLostStrobes}},
    {"R_BusHangMidRead", kAmic, Fault("bus-hang-after=1000", kSlowPort), kR, kErrReadFlash, 248,
     Unchanged, {kVLostStrobes}},
    {"R_EfstLookalike", kEfst, Fault("efst-lookalike"), kR, nullptr, 0, Unchanged, {}, nullptr, 0, kUnknown},
    // Each new try's first command meets the hung one still running.
    {"R_SerialHang", kSerial, Fault("serial-hang", kSerialPort), kR, kErrReadFlash, 248, Unchanged,
     {kVSerialBusy}},
    {"R_SerialReadStalls10", kSerial, Fault("read-stall=10", kSerialPort), kR, nullptr, 0, Unchanged, {}},
    {"R_SerialReadStalls11", kSerial, Fault("read-stall=11", kSerialPort), kR, kErrReadFlash, 248,
     Unchanged, {}},

    // ---- SR: the ICE28LF010 read as an unknown part ----
    {"SR_NoDrive", kIce, Fault("no-drive"), kSr, kErrPortReboot, 255, Unchanged, {}},
    {"SR_StuckFlashMode", kIce, Fault("stuck-flash-mode"), kSr, kErrPortReboot, 255, Unchanged, {}},
    {"SR_LeftInFlashMode", kIce, Fault("left-in-flash-mode"), kSr, nullptr, 0, Unchanged, {}, nullptr, 0, kUnknown},
    {"SR_NoDrq", kIce, Fault("no-drq"), kSr, kErrPortCheck, 254, Unchanged, {}},
    {"SR_TestUnitReadyErrors", kIce, Fault("tur-error=3"), kSr, nullptr, 0, Unchanged, {}, nullptr, 0, kUnknown},
    {"SR_StopErrorTwice", kIce, Fault("stop-error=2"), kSr, kErrPortCheck, 254, Unchanged, {}},
    {"SR_BusHang", kIce, Fault("bus-hang"), kSr, kErrPortCheck, 254, Unchanged, {kVLostStrobes}},
    {"SR_BusHangMidRead", kIce, Fault("bus-hang-after=1000", kSlowPort), kSr, kErrReadFlash, 248,
     Unchanged, {kVLostStrobes}},

    // ---- W, byte program ----
    {"WByte_NoDrive", kByte, Fault("no-drive"), kW, kErrPortReboot, 255, Unchanged, {}},
    {"WByte_StuckFlashMode", kByte, Fault("stuck-flash-mode"), kW, kErrPortReboot, 255, Unchanged, {}},
    {"WByte_LeftInFlashMode", kByte, Fault("left-in-flash-mode"), kW, nullptr, 0, Written, {}, nullptr, 1},
    {"WByte_TestUnitReadyErrors", kByte, Fault("tur-error=3"), kW, nullptr, 0, Written, {}, nullptr, 1},
    {"WByte_StopErrorOnce", kByte, Fault("stop-error=1"), kW, nullptr, 0, Written, {}, nullptr, 1},
    // The medium still turns, so the drive refuses the flash-mode packet:
    // its firmware keeps the flash, and the run ends with nothing sent to it.
    {"WByte_StopErrorTwice", kByte, Fault("stop-error=2"), kW, kErrPortCheck, 254, Unchanged, {}},
    {"WByte_NoDrq", kByte, Fault("no-drq"), kW, kErrPortCheck, 254, Unchanged, {}},
    {"WByte_BusHang", kByte, Fault("bus-hang"), kW, kErrPortCheck, 254, Unchanged, {kVLostStrobes}},
    {"WByte_BusHangMidWrite", kAmic, Fault("bus-hang-after=624288", kSlowPort), kW, kErrEraseFlash, 246,
     PartlyWritten, {kVLostStrobes}, nullptr, 11},
    {"WByte_WeakByte3", kByte, Fault("weak-byte=0x100:3"), {"W", "/T", "FW.BIN"}, nullptr, 0, Written, {},
     "\nRetry Count :\t\t\t\t3 ", 1},
    {"WByte_WeakByte11", kByte, Fault("weak-byte=0x100:11"), kW, nullptr, 0, Written, {}, nullptr, 2},
    {"WByte_DeadByte", kByte, Fault("dead-byte=0x100"), kW, kErrWriteFlash, 247, ByteProgramUpToFault, {},
     nullptr, 11},
    {"WByte_EraseFails10", kByte, Fault("erase-fail=0x100:10"), kW, nullptr, 0, Written, {}, nullptr, 1},
    // A block's eleventh failed erase ends the write, restarts or not: a
    // block that will not erase costs minutes, not hours.
    {"WByte_EraseFails11", kByte, Fault("erase-fail=0x100:11"), kW, kErrEraseFlash, 246, Unchanged, {}, nullptr, 1},
    {"WByte_EraseNeverWorks", kByte, Fault("erase-fail=0x100:200"), kW, kErrEraseFlash, 246, Unchanged, {},
     nullptr, 1},
    // An erase that never ends: after the wait for it the write ends, with
    // no further cycle (no retry, no reset, no restart) to the busy part.
    {"WByte_ToggleForever", kByte, Fault("toggle-forever", kCrawlPort), kW, kErrEraseFlash, 246, Unchanged,
     {}, nullptr, 1},
    {"WByte_EfstLookalike", kEfst, Fault("efst-lookalike"), kW, kErrIdentify, 243, Unchanged, {}},

    // ---- W, page write ----
    {"WPage_NoDrive", kPage, Fault("no-drive"), kW, kErrPortReboot, 255, Unchanged, {}},
    {"WPage_StuckFlashMode", kPage, Fault("stuck-flash-mode"), kW, kErrPortReboot, 255, Unchanged, {}},
    {"WPage_LeftInFlashMode", kPage, Fault("left-in-flash-mode"), kW, nullptr, 0, Written, {}, nullptr, 1},
    {"WPage_TestUnitReadyErrors", kPage, Fault("tur-error=3"), kW, nullptr, 0, Written, {}, nullptr, 1},
    {"WPage_StopErrorOnce", kPage, Fault("stop-error=1"), kW, nullptr, 0, Written, {}, nullptr, 1},
    {"WPage_StopErrorTwice", kPage, Fault("stop-error=2"), kW, kErrPortCheck, 254, Unchanged, {}},
    {"WPage_NoDrq", kPage, Fault("no-drq"), kW, kErrPortCheck, 254, Unchanged, {}},
    {"WPage_WeakByte3", kPage, Fault("weak-byte=0x100:3"), kW, nullptr, 0, Written, {},
     "www fail 1 \nwww fail 2 \nwww fail 3 \n", 1},
    {"WPage_WeakByte11", kPage, Fault("weak-byte=0x100:11"), kW, nullptr, 0, Written, {}, "www fail 10 \n", 2},
    {"WPage_DeadByte", kPage, Fault("dead-byte=0x100"), kW, kErrWriteFlash, 247, WrittenButTheDeadByte, {},
     "www fail 10 \n", 11},
    // The page never ends: after the wait for it the write ends at once,
    // with no further cycle (no rewrite, no restart) into its busy cycle.
    {"WPage_ToggleForever", kPage, Fault("toggle-forever"), kW, kErrWriteFlash, 247, Unchanged, {}, nullptr, 1},
    // A page slower than the poll window is waited for, not written again.
    {"WPage_SlowPage", kPage, Fault("slow-page=30"), kW, nullptr, 0, Written, {}, nullptr, 1},
    // A write that would change a locked boot block is refused before any
    // page is written.
    {"WPage_BootBlockLocked", kPage, Fault("boot-locked=low"), kW, kErrWriteFlash, 247, Unchanged, {},
     "\nBoot Block Locked : 0x00000\n"},
    {"WPage_BootBlockLockedTopBank", kPage, Fault("boot-locked=top"), {"W", "/A7", "FW.BIN"}, kErrWriteFlash,
     247, Unchanged, {}, "\nBoot Block Locked : 0x7C000\n"},
    // The check report shows the lockout; nothing opens it, and the write
    // is refused as without the report.
    {"WPage_BootBlockLockedWithCheck", kPage, Fault("boot-locked=low"), {"W", "/C", "FW.BIN"}, kErrWriteFlash,
     247, Unchanged, {}, "0x00000 : ff   0x7C000 : fe\n\nBoot Block Locked : 0x00000\n\nFlash Type : "},

    // ---- W, automatic page write (/U) ----
    {"WAuto_NoDrive", kPage, Fault("no-drive"), kWAuto, kErrPortReboot, 255, Unchanged, {}},
    {"WAuto_StuckFlashMode", kPage, Fault("stuck-flash-mode"), kWAuto, kErrPortReboot, 255, Unchanged, {}},
    {"WAuto_LeftInFlashMode", kPage, Fault("left-in-flash-mode"), kWAuto, nullptr, 0, Written, {}, nullptr, 1},
    {"WAuto_TestUnitReadyErrors", kPage, Fault("tur-error=3"), kWAuto, nullptr, 0, Written, {}, nullptr, 1},
    {"WAuto_StopErrorTwice", kPage, Fault("stop-error=2"), kWAuto, kErrPortCheck, 254, Unchanged, {}},
    {"WAuto_NoDrq", kPage, Fault("no-drq"), kWAuto, kErrPortCheck, 254, Unchanged, {}},
    // A byte inside the page that did not take fails the page's compare:
    // the write starts over, silently, as after any failed block.
    {"WAuto_WeakByte3", kPage, Fault("weak-byte=0x100:3"), kWAuto, nullptr, 0, Written, {}, nullptr, 4},
    {"WAuto_DeadByte", kPage, Fault("dead-byte=0x100"), kWAuto, kErrWriteFlash, 247, PagesUpToFault, {}, nullptr,
     11},
    // A page that never ends, or ends later than the polls and the wait
    // for it: the write ends at once, with no cycle into the busy page.
    {"WAuto_ToggleForever", kPage, Fault("toggle-forever"), kWAuto, kErrWriteFlash, 247, Unchanged, {}, nullptr, 1},
    {"WAuto_SlowPage", kPage, Fault("slow-page=12"), kWAuto, nullptr, 0, Written, {}, nullptr, 1},
    {"WAuto_PageSlowerThanThePolls", kPage, Fault("slow-page=500"), kWAuto, kErrWriteFlash, 247,
     PartlyWritten, {}, nullptr, 1},
    // The drive never asks for the page's bytes once its bus has hung.
    {"WAuto_BusHangMidWrite", kPage, Fault("bus-hang-after=524388"), kWAuto, kErrWriteFlash, 247, PartlyWritten,
     {kVLostStrobes}, nullptr, 11},

    // ---- W, serial program ----
    {"WSerial_NoDrive", kSerial, Fault("no-drive", kSerialPort), kW, kErrPortReboot, 255, Unchanged, {}},
    // The status shows a serial chip, so leaving flash mode sends no 0x08 to
    // +2, which the serial engine would take as a sector erase.
    {"WSerial_StuckFlashMode", kSerial, Fault("stuck-flash-mode", kSerialPort), kW, kErrPortReboot, 255,
     Unchanged, {}},
    {"WSerial_LeftInFlashMode", kSerial, Fault("left-in-flash-mode", kSerialPort), kW, nullptr, 0, Written, {},
     nullptr, 1},
    {"WSerial_TestUnitReadyErrors", kSerial, Fault("tur-error=3", kSerialPort), kW, nullptr, 0, Written, {}, nullptr,
     1},
    {"WSerial_NoDrq", kSerial, Fault("no-drq", kSerialPort), kW, kErrPortCheck, 254, Unchanged, {}},
    {"WSerial_WeakByte3", kSerial, Fault("weak-byte=0x100:3", kSerialPort), {"W", "/T", "FW.BIN"}, nullptr, 0,
     Written, {}, "\nRetry Count :\t\t\t\t3 ", 1},
    {"WSerial_WeakByte11", kSerial, Fault("weak-byte=0x100:11", kSerialPort), kW, nullptr, 0, Written,
     {}, nullptr, 2},
    {"WSerial_DeadByte", kSerial, Fault("dead-byte=0x100", kSerialPort), kW, kErrWriteFlash, 247,
     SerialChunkUpToFault, {}, nullptr, 11},
    {"WSerial_EraseFails3", kSerial, Fault("erase-fail=0x100:3", kSerialPort), kW, nullptr, 0, Written, {}, nullptr,
     1},
    {"WSerial_EraseFails11", kSerial, Fault("erase-fail=0x100:11", kSerialPort), kW, nullptr, 0, Written,
     {}, nullptr, 2},
    // The first command, the read of the old content, never shows done: the
    // write ends before anything is erased.
    {"WSerial_SerialHang", kSerial, Fault("serial-hang", kSerialPort), kW, kErrReadFlash, 248, Unchanged,
     {kVSerialBusy}, "\nSaving.....00%\nERR:"},
    // The first read, of the old content, stalls: it is read again at once
    // and the write goes on in one attempt.
    {"WSerial_ReadStall", kSerial, Fault("read-stall=1", kSerialPort), kW, nullptr, 0, Written,
     {}, nullptr, 1},

    // ---- SW: the ICE28LF010 write ----
    {"SW_NoDrive", kIce, Fault("no-drive"), kSw, kErrPortReboot, 255, Unchanged, {}},
    {"SW_StuckFlashMode", kIce, Fault("stuck-flash-mode"), kSw, kErrPortReboot, 255, Unchanged, {}},
    {"SW_LeftInFlashMode", kIce, Fault("left-in-flash-mode", kSlowPort), kSw, nullptr, 0, Written, {}, nullptr, 1},
    {"SW_TestUnitReadyErrors", kIce, Fault("tur-error=3", kSlowPort), kSw, nullptr, 0, Written, {}, nullptr, 1},
    {"SW_StopErrorTwice", kIce, Fault("stop-error=2", kSlowPort), kSw, kErrPortCheck, 254, Unchanged, {}},
    {"SW_NoDrq", kIce, Fault("no-drq", kSlowPort), kSw, kErrPortCheck, 254, Unchanged, {}},
    {"SW_BusHang", kIce, Fault("bus-hang"), kSw, kErrPortCheck, 254, Unchanged, {kVLostStrobes}},
    // The bus hangs early in the bank's erase, and early in its programming.
    {"SW_BusHangDuringErase", kIce, Fault("bus-hang-after=524521", kSlowPort), kSw, kErrEraseFlash, 246,
     PartlyErased, {kVLostStrobes}, nullptr, 1},
    {"SW_BusHangDuringProgram", kIce, Fault("bus-hang-after=529681", kSlowPort), kSw, kErrWriteFlash, 247,
     PartlyWritten, {kVLostStrobes}, nullptr, 1},
    {"SW_WeakByte", kIce, Fault("weak-byte=0x100:1", kSlowPort), kSw, kErrVerify, 245, IceBlocksUpToFault, {},
     nullptr, 1},
    {"SW_DeadByte", kIce, Fault("dead-byte=0x100", kSlowPort), kSw, kErrVerify, 245, IceBlocksUpToFault, {},
     nullptr, 1},
    {"SW_EraseFails", kIce, Fault("erase-fail=0x80:1", kSlowPort), kSw, kErrVerify, 245,
     IceSecondSectorUnerased, {}, nullptr, 1},
    // The first erase never ends: the write ends there, with no command to
    // the busy chip.
    {"SW_ToggleForever", kIce, Fault("toggle-forever", kSlowPort), kSw, kErrEraseFlash, 246, Unchanged, {}, nullptr,
     1},
};

// ---- Checks ------------------------------------------------------------

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

uint16_t Sum16(const Bytes& bytes, size_t count) {
  unsigned sum = 0;
  for (size_t i = 0; i < count && i < bytes.size(); ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {
 protected:
  std::string File(const char* name) const { return dir_.File(name); }

  // Bank 0 part-programmed: a prefix of the image, the rest erased; the
  // byte at the seam may hold anything; outside bank 0 nothing moved.
  void ExpectPartlyWritten(const Bytes& before, const Bytes& image, const Bytes& after) {
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin() + kBank, after.end(), before.begin() + kBank));
    size_t n = 0;
    while (n < kBank && after[n] == image[n]) ++n;
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, kBank);
    for (size_t a = n + 1; a < kBank; ++a) {
      if (after[a] != 0xFF && after[a] != before[a]) {
        ADD_FAILURE() << "byte at 0x" << std::hex << a << " past the written part";
        return;
      }
    }
  }

  // The bank's erase cut short: its first bytes erased, the rest of the
  // chip as it was.
  void ExpectPartlyErased(const Bytes& before, const Bytes& after) {
    ASSERT_EQ(after.size(), before.size());
    size_t n = 0;
    while (n < kBank && after[n] == 0xFF) ++n;
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, kBank);
    EXPECT_TRUE(std::equal(after.begin() + n, after.end(), before.begin() + n));
  }

  kvtest::TempDir dir_;
};

TEST_P(FaultMatrix, Row) {
  const Row& row = GetParam();
  const bool ice = std::string(row.chip) == kIce;
  const bool small = ice || std::string(row.chip) == kEfst;
  const size_t size = ice ? 0x20000 : small ? 0x40000 : 0x80000;

  Bytes before = kvtest::PseudoRandom(size, 21);
  Bytes image = kvtest::PseudoRandom(kBank, 22);
  image[kFaultAddr] = 0x00;        // a byte that must be programmed
  image[kIceSectorAddr] = 0xFF;    // over a cleared bit that only an erase sets
  before[kIceSectorAddr] = 0x00;
  kvtest::WriteBytes(File("flash.bin"), before);
  kvtest::WriteBytes(File("FW.BIN"), image);

  std::vector<std::string> args{"--stats", "--chip", row.chip, "--flash", File("flash.bin"),
                                "--trace", File("trace.txt")};
  args.insert(args.end(), row.model.begin(), row.model.end());
  args.push_back("1");
  args.insert(args.end(), row.program.begin(), row.program.end());

  const auto start = std::chrono::steady_clock::now();
  kvtest::RunResult run = kvtest::RunSim(args, dir_.path());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string& out = run.out;
  SCOPED_TRACE(kvtest::Tail(out, 600));

  // Bounded host time.
  EXPECT_LT(seconds, kHostLimitSeconds);

  // Exit status and how the console ends.
  EXPECT_EQ(run.status, row.status);
  const bool reading = row.program[0] == "R" || row.program[0] == "SR";
  const bool checking = row.program[0] == "C";
  const std::string reboot = "\n>>> Please REBOOT your PC !\n";
  Bytes dump = kvtest::ReadBytes(File("A.BIN"));
  // A write that changes the flash first puts the old content into a backup
  // file; after an error it names the command that puts it back.
  const bool writing = !reading && !checking;
  const bool backedUp = kvtest::FileExists(File("KVBAK000.BIN"));
  std::string followUp;
  if (writing) {
    followUp = backedUp ? "Flash changed: to put the old content back, run: kavordex 1 " + row.program[0] +
                              (row.program[1] == "/U" ? " /U " : " ") + File("KVBAK000.BIN") + "\n"
                        : "Flash unchanged.\n";
  }
  if (backedUp) {
    EXPECT_TRUE(kvtest::ReadBytes(File("KVBAK000.BIN")) == before);
  }
  if (row.error != nullptr) {
    EXPECT_TRUE(kvtest::EndsWith(out, "\nERR:" + std::string(row.error) + "\n" + followUp));
    EXPECT_EQ(Count(out, "Finished!"), 0u);
  } else if (checking) {
    const std::string type = "\nFlash Type : " + std::string(row.shownAs ? row.shownAs : row.chip) + "\n";
    EXPECT_TRUE(kvtest::EndsWith(out, type + reboot));
  } else {
    const uint16_t sum = reading ? Sum16(dump, dump.size()) : Sum16(image, image.size());
    // The timing report of /T comes between the two.
    EXPECT_EQ(Count(out, "\b\b\b\bFinished!(" + Hex4(sum) + ")\n"), 1u);
    EXPECT_TRUE(kvtest::EndsWith(out, reboot));
    const std::string type = "\nFlash Type : " + std::string(row.shownAs ? row.shownAs : row.chip) + "\n";
    EXPECT_NE(out.find(type), std::string::npos);
  }
  // The text the row names, and of the notices that only some runs print
  // exactly those that it names.
  if (row.shows != nullptr) {
    EXPECT_STRNE(row.shows, "") << "a row that names no text gives nullptr";
    EXPECT_NE(out.find(row.shows), std::string::npos) << row.shows;
  }
  for (const char* notice : kNotices) {
    const bool named = row.shows != nullptr && std::string(row.shows).find(notice) != std::string::npos;
    EXPECT_EQ(out.find(notice) != std::string::npos, named) << notice;
  }
  if (row.erases > 0) {
    EXPECT_EQ(Count(out, "\nErasing"), static_cast<size_t>(row.erases));
  }

  // The flash afterwards.
  Bytes after = kvtest::ReadBytes(File("flash.bin"));
  if (writing && after != before) {
    EXPECT_TRUE(backedUp);
  }
  if (row.flash == PartlyWritten) {
    ExpectPartlyWritten(before, image, after);
  } else if (row.flash == PartlyErased) {
    ExpectPartlyErased(before, after);
  } else {
    EXPECT_TRUE(after == row.flash(before, image));
  }

  // Files: a dump exists whole only after its Finished line; after an error
  // it holds at most what was read before it, closed as far as written.
  // The input file is never written.
  if (reading) {
    const bool finished = row.error == nullptr;
    if (finished) {
      EXPECT_EQ(dump.size(), size_t{kBank});
    } else {
      EXPECT_LT(dump.size(), size_t{kBank});
    }
    EXPECT_TRUE(std::equal(dump.begin(), dump.end(), after.begin()));
  } else {
    EXPECT_FALSE(kvtest::FileExists(File("A.BIN")));
  }
  EXPECT_TRUE(kvtest::ReadBytes(File("FW.BIN")) == image);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++files;
  }
  const bool dumped = reading && kvtest::FileExists(File("A.BIN"));
  // A backup comes with the folder's list of backups.
  EXPECT_EQ(files, 3u + (dumped ? 1u : 0u) + (backedUp ? 2u : 0u));

  // Out of flash mode: the drive's last command was 0x81.
  EXPECT_EQ(kvtest::LastWrite(kvtest::ReadTrace(File("trace.txt"), kTraceTail), kCommandPort),
            kLeaveFlashMode);

  // Exactly the kinds of violation the row provokes.
  const std::vector<std::string> kinds = kvtest::ViolationKinds(run.err);
  std::set<std::string> seen(kinds.begin(), kinds.end());
  std::set<std::string> expected;
  for (sim::ViolationKind kind : row.violations) expected.insert(sim::ViolationKindName(kind));
  EXPECT_EQ(seen, expected) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
