// Helpers of the end-to-end tests: runs on the virtual drive with their
// statistics, the expected console texts, and the Intel HEX dialect read
// and written the way a user's tools would. The port trace and the bus
// cycles are read with support/trace_reader.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace e2e {

constexpr uint32_t kBank = 0x10000;
// The size of the 4 Mbit parts, the default one among them.
constexpr uint32_t k512K = 0x80000;
// The virtual drive's default part, the one most jobs run on.
constexpr const char* kSst040 = "SST(SST39SF040)(+5.0V)";
// A page-write part and a serial part of the same size.
constexpr const char* kWinbond = "WINBOND(W29C040)(+5.0V)";
constexpr const char* kSerialSst = "SST(SST25VF040)(Serial)";
constexpr const char* kTitlePrefix = "KAVORDEX ";
constexpr const char* kTitleSuffix = "(Ver 1.80.1)\n";
constexpr const char* kReboot = "\n>>> Please REBOOT your PC !\n";

// One finished run: what kavordex-sim printed, with the title line taken off
// (it is checked for its form) and the --stats line read.
struct SimRun {
  int status = -1;
  std::string console;  // standard output after the title line
  std::string err;
  // the program's own lines of standard error ("kavordex: ...\n"), but for
  // the kinds kept apart below
  std::string notes;
  std::string identity;  // the line that names the drive ("kavordex: port N: ...\n")
  std::string plan;      // the lines in which a write says what it will do, before its first erase,
                         // its checks of the image against the drive among them
  std::string lastWrite; // the lines that tell the last write on the drive from the list of backups
  std::string checksums;  // the lines that give a file's size, sum and CRC-32 (R's dumps, W's backup)
  uint64_t ports = 0;
  uint64_t virtualMs = 0;
  uint64_t pauses = 0;  // the pauses the virtual PC made
  std::vector<std::string> violations;
};

// The line that names the virtual drive on its default identity, before
// flash mode.
constexpr const char* kDefaultIdentity =
    "kavordex: port 1: KV1198 VIRTUAL DVD-ROM, firmware revision 1.00, serial number KV0000000001\n";
// err without the line that names the drive ("kavordex: port N: ...").
std::string WithoutIdentity(const std::string& err);

// Runs kavordex-sim with --stats added in front of the model options.
SimRun Sim(const std::vector<std::string>& args, const std::string& cwd = "");

// The fixture of the operation tests: a folder with the virtual chip's
// content file, its records, and kavordex-sim run there.
class FlashFixture : public ::testing::Test {
 protected:
  explicit FlashFixture(uint32_t fillSeed) : fillSeed_(fillSeed) {}

  // The virtual flash: size bytes of known pseudo-random content.
  void Fill(uint32_t size);
  // A binary input file of bytes pseudo-random bytes.
  std::vector<uint8_t> BinaryFile(const std::string& name, uint32_t bytes, uint32_t seed) const;
  std::string FlashFile() const { return dir_.File("flash.bin"); }
  std::string TraceFile() const { return dir_.File("trace.txt"); }
  std::string CyclesFile() const { return dir_.File("cycles.txt"); }
  std::vector<uint8_t> FlashNow() const { return kvtest::ReadBytes(FlashFile()); }
  // The flash as it was, with bytes placed at addr.
  static std::vector<uint8_t> With(std::vector<uint8_t> flash, uint32_t addr, const std::vector<uint8_t>& bytes);
  // kavordex-sim in the folder: head (the part, the content file, the
  // records), then the model options, then the program's command line.
  // A cwd other than "" runs it there instead.
  SimRun RunIn(std::vector<std::string> head, const std::vector<std::string>& model,
               const std::vector<std::string>& program, const std::string& cwd = "") const;

  kvtest::TempDir dir_;
  std::vector<uint8_t> flash_;

 private:
  uint32_t fillSeed_;
};

// "\b\b\b%02d%%" for each of count blocks of len bytes, counted from done
// bytes on, as a share of total.
std::string Percents(uint32_t done, uint32_t count, uint32_t len, uint32_t total);
// One "\b\b\b%02d%%" with done x 100 / total.
std::string Percent(uint32_t done, uint32_t total);
std::string FlashType(const std::string& name);
// The final read-back of bytes of flash, in blocks of readLen bytes.
std::string Checking(uint32_t bytes, uint32_t readLen = 256);
// The read of a write's old content, bytes of flash in blocks of readLen.
std::string Saving(uint32_t bytes, uint32_t readLen = 256);
// The line that names a write's backup file in dir, by its absolute path.
std::string Backup(const kvtest::TempDir& dir, const std::string& name = "KVBAK000.BIN");
// The programming of bytes of changed flash, in blocks of blockLen bytes.
std::string Programming(uint32_t bytes, uint32_t blockLen = 128);
// The line after an ERR line of a write that changed nothing.
constexpr const char* kUnchanged = "Flash unchanged.\n";
// The line after an ERR line of a write that changed the flash, the backup
// in dir named by its absolute path.
std::string Changed(const kvtest::TempDir& dir, const std::string& op = "W",
                    const std::string& backup = "KVBAK000.BIN");
// The line naming a file of a write that does not exist and is left out.
std::string Skipped(const std::string& name);
std::string Finished(uint16_t sum);
std::string ErrorText(const std::string& message);
uint16_t Sum16(const std::vector<uint8_t>& bytes);

// The bytes from begin, count long.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t begin, size_t count);
std::vector<uint8_t> Filled(size_t count, uint8_t value);

// A dump in the program's HEX dialect, read strictly: CR LF line ends,
// 128-byte data records at rising addresses, valid checksums.
struct HexDump {
  std::vector<uint8_t> bytes;  // the banks one after the other
  int bankRecords = 0;
  int endRecords = 0;
  std::string error;           // empty when the file is well formed
};
HexDump ParseHexDump(const std::string& text);
// An image as HEX: data records of 32 bytes, a bank record between banks,
// an end record.
std::string ToHex(const std::vector<uint8_t>& bytes);

}  // namespace e2e
