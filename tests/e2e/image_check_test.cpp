// The image held against the drive before the first erase: the drive's own
// firmware with a new revision is written, another drive's firmware and a
// blank image are refused with the flash unchanged (no erase or program
// command reaches the chip), /F writes them, a listed backup is put back
// unchecked; P stops after the checks; R and the backup give each file's
// CRC-32; --inspect tells what W would take without a drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "sim/ide_drive.h"
#include "sim/sample_firmware.h"
#include "support/trace_reader.h"

namespace {

using e2e::kBank;
using e2e::kSst040;
using e2e::SimRun;
using e2e::k512K;

constexpr const char* kOtherModel = "ACME DVD-RW AD-7200";
constexpr const char* kRefused = "input file format mismatched!";
// The command codes that erase (the erase prefix) or program a byte.
constexpr uint8_t kErasePrefix = 0x80;
constexpr uint8_t kProgramCode = 0xA0;

std::vector<uint8_t> Firmware(const std::string& model, const std::string& revision) {
  return sim::SampleFirmware(k512K, model, revision);
}
std::vector<uint8_t> OwnFirmware(const std::string& revision) { return Firmware(sim::kDriveModel, revision); }

// bytes with the drive's names as its firmware carries them at addr: the
// model and the revision, each blank-padded in its field.
std::vector<uint8_t> WithNames(std::vector<uint8_t> bytes, uint32_t addr, const std::string& revision) {
  std::string names = std::string(sim::kDriveModel) + std::string(40, ' ');
  names = names.substr(0, 40) + (revision + "        ").substr(0, 8);
  std::copy(names.begin(), names.end(), bytes.begin() + addr);
  return bytes;
}

// The CRC-32 of zip and PNG, bit by bit.
uint32_t Crc32Of(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320 : 0);
  }
  return ~crc;
}

std::string Hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

class ImageCheck : public e2e::FlashFixture {
 protected:
  ImageCheck() : FlashFixture(23) {}

  void SetFlash(const std::vector<uint8_t>& bytes) {
    flash_ = bytes;
    kvtest::WriteBytes(FlashFile(), flash_);
  }
  SimRun Run(const std::vector<std::string>& program, const std::vector<std::string>& model = {}) const {
    return RunIn({"--chip", kSst040, "--flash", FlashFile(), "--cycles", CyclesFile()}, model, program);
  }
  // The erase and program commands the chip took.
  unsigned AlteringCommands() const {
    unsigned count = 0;
    for (const sim::BusCycle& cycle : kvtest::ReadCycles(CyclesFile())) {
      const bool altering = cycle.data == kErasePrefix || cycle.data == kProgramCode;
      if (cycle.kind == sim::BusCycleKind::kCommand && altering) ++count;
    }
    return count;
  }
};

// The checks' lines of the plan, after the lines of the banks and the
// changes.
std::string ChecksOf(const std::string& plan) {
  const size_t change = plan.find(" banks change: ");
  if (change == std::string::npos) return plan;
  return plan.substr(plan.find('\n', change) + 1);
}

TEST_F(ImageCheck, ImagesAreHeldAgainstTheDriveBeforeTheFirstErase) {
  const std::vector<uint8_t> own = OwnFirmware("1.00");
  const std::vector<uint8_t> noName = kvtest::PseudoRandom(k512K, 31);
  std::vector<uint8_t> ownTouched = own;
  ownTouched[0x30000] ^= 0x01;
  // The names across the edge of banks 0 and 1 (model at 0x0FFF0 to
  // 0x10005); the image fills bank 0 only, so bank 1 keeps its part.
  const std::vector<uint8_t> acrossEdge = WithNames(noName, 0xFFF0, "1.00");
  std::vector<uint8_t> bank0 = e2e::Slice(acrossEdge, 0, kBank);
  bank0[0x100] ^= 0x01;
  // The names only in the OPC area that /O keeps.
  const std::vector<uint8_t> inOpc = WithNames(noName, 0x1F200, "1.00");
  const std::vector<uint8_t> bank1 = kvtest::PseudoRandom(kBank, 32);
  const std::string ownNames = std::string(sim::kDriveModel) + ",1.00";
  const std::string modelMissing =
      "kavordex: FW.BIN does not carry the drive's model \"KV1198 VIRTUAL DVD-ROM\", which the chip carries at "
      "0x00200: the image may be for another drive\n";
  const std::string refusedLine = "kavordex: the write is refused before anything is erased (/F writes it anyway)\n";

  struct Case {
    const char* what;
    std::vector<uint8_t> old;
    std::vector<uint8_t> image;  // FW.BIN
    std::vector<std::string> model;
    std::vector<std::string> program;
    std::string checks;  // the plan's lines of the checks
    std::vector<uint8_t> after;  // empty: refused, the flash as it was
  };
  const Case cases[] = {
      {"the drive's firmware with a new revision", own, OwnFirmware("1.10"), {}, {"1", "W", "FW.BIN"},
       "kavordex: FW.BIN carries the drive's model \"KV1198 VIRTUAL DVD-ROM\" at 0x00200\n"
       "kavordex: the drive runs 1.00; FW.BIN holds 1.10\n",
       OwnFirmware("1.10")},
      {"the same revision, changed elsewhere", own, ownTouched, {}, {"1", "W", "FW.BIN"},
       "kavordex: FW.BIN carries the drive's model \"KV1198 VIRTUAL DVD-ROM\" at 0x00200\n"
       "kavordex: the drive runs 1.00; FW.BIN holds the same revision\n",
       ownTouched},
      {"another drive's firmware", own, Firmware(kOtherModel, "1.05"), {}, {"1", "W", "FW.BIN"},
       modelMissing + "kavordex: FW.BIN holds \"ACME DVD-RW AD-7200\" at 0x00200 instead\n"
                      "kavordex: the drive runs 1.00; FW.BIN holds 1.05\n" + refusedLine,
       {}},
      {"another drive's firmware with /F", own, Firmware(kOtherModel, "1.05"), {}, {"1", "W", "/F", "FW.BIN"},
       modelMissing + "kavordex: FW.BIN holds \"ACME DVD-RW AD-7200\" at 0x00200 instead\n"
                      "kavordex: the drive runs 1.00; FW.BIN holds 1.05\n"
                      "kavordex: /F: written although the checks refuse it\n",
       Firmware(kOtherModel, "1.05")},
      {"an image of 0xFF", own, e2e::Filled(k512K, 0xFF), {}, {"1", "W", "FW.BIN"},
       modelMissing + "kavordex: the drive runs 1.00; FW.BIN holds no revision at 0x00228\n"
                      "kavordex: the banks the files fill would hold nothing but 0xFF: a blank or failed dump is "
                      "no firmware\n" + refusedLine,
       {}},
      {"an image of 0x00", own, e2e::Filled(k512K, 0x00), {}, {"1", "W", "FW.BIN"},
       modelMissing + "kavordex: the drive runs 1.00; FW.BIN holds no revision at 0x00228\n"
                      "kavordex: the banks the files fill would hold nothing but 0x00: a blank or failed dump is "
                      "no firmware\n" + refusedLine,
       {}},
      {"an old content without the name", noName, OwnFirmware("1.10"), {}, {"1", "W", "FW.BIN"},
       "kavordex: the chip does not carry the drive's model \"KV1198 VIRTUAL DVD-ROM\": the image could not be "
       "checked against the drive\n",
       OwnFirmware("1.10")},
      {"a drive that gives no model", own, Firmware(kOtherModel, "1.05"), {"--identity", "none"},
       {"1", "W", "FW.BIN"},
       "kavordex: the drive gave no model: the image could not be checked against the drive\n",
       Firmware(kOtherModel, "1.05")},
      {"a model of blanks", own, Firmware(kOtherModel, "1.05"), {"--identity", "      ,1.00"},
       {"1", "W", "FW.BIN"},
       "kavordex: the drive gave no model: the image could not be checked against the drive\n",
       Firmware(kOtherModel, "1.05")},
      {"a model of three characters", own, Firmware(kOtherModel, "1.05"), {"--identity", "KV1,1.00"},
       {"1", "W", "FW.BIN"},
       "kavordex: the drive's model \"KV1\" is too short to be looked for: the image could not be checked "
       "against the drive\n",
       Firmware(kOtherModel, "1.05")},
      {"a model of one character repeated", own, Firmware(kOtherModel, "1.05"), {"--identity", "KKKKKK,1.00"},
       {"1", "W", "FW.BIN"},
       "kavordex: the drive's model \"KKKKKK\" is too short to be looked for: the image could not be checked "
       "against the drive\n",
       Firmware(kOtherModel, "1.05")},
      {"the name across a bank edge", acrossEdge, bank0, {"--identity", ownNames}, {"1", "W", "FW.BIN"},
       "kavordex: FW.BIN carries the drive's model \"KV1198 VIRTUAL DVD-ROM\" at 0x0FFF0\n"
       "kavordex: the drive runs 1.00; the chip holds the same revision\n",
       e2e::FlashFixture::With(acrossEdge, 0, bank0)},
      {"the name only in the OPC area kept", inOpc, bank1, {"--identity", ownNames},
       {"1", "W", "/A1", "/O", "1F000", "1000", "FW.BIN"},
       "kavordex: FW.BIN does not carry the drive's model \"KV1198 VIRTUAL DVD-ROM\", which the chip carries at "
       "0x1F200: the image may be for another drive\n"
       "kavordex: the drive runs 1.00; FW.BIN holds the same revision\n" + refusedLine,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFlash(c.old);
    kvtest::WriteBytes(dir_.File("FW.BIN"), c.image);
    const SimRun run = Run(c.program, c.model);
    EXPECT_EQ(ChecksOf(run.plan), c.checks);
    EXPECT_TRUE(run.violations.empty()) << run.err;
    if (c.after.empty()) {
      EXPECT_EQ(run.status, 249);
      EXPECT_TRUE(kvtest::EndsWith(run.console, e2e::ErrorText(kRefused) + e2e::kUnchanged))
          << kvtest::Tail(run.console, 200);
      EXPECT_EQ(FlashNow(), c.old);
      EXPECT_EQ(AlteringCommands(), 0u);
      EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK000.BIN")));
    } else {
      EXPECT_EQ(run.status, 0) << kvtest::Tail(run.console, 200);
      EXPECT_EQ(FlashNow(), c.after);
    }
    std::remove(dir_.File("KVBAK000.BIN").c_str());
    std::remove(dir_.File("KVBAK.LST").c_str());
  }
}

// The new revision written, the drive names it after the reboot (the next
// run), as a user sees that the new firmware took.
TEST_F(ImageCheck, TheNextRunNamesTheNewRevision) {
  SetFlash(OwnFirmware("1.00"));
  kvtest::WriteBytes(dir_.File("FW.BIN"), OwnFirmware("1.10"));
  ASSERT_EQ(Run({"1", "W", "FW.BIN"}).status, 0);
  const SimRun check = Run({"1", "C"});
  EXPECT_EQ(check.identity,
            "kavordex: port 1: KV1198 VIRTUAL DVD-ROM, firmware revision 1.10, serial number KV0000000001\n");
}

// A write from an erased chip saves an erased backup; put back, that backup
// would be refused as blank and as no firmware of this drive's, but a
// listed backup of this chip is its way back.
TEST_F(ImageCheck, AListedBackupOfThisChipIsPutBackUnchecked) {
  SetFlash(e2e::Filled(k512K, 0xFF));
  kvtest::WriteBytes(dir_.File("FW.BIN"), OwnFirmware("1.00"));
  ASSERT_EQ(Run({"1", "W", "FW.BIN"}).status, 0);
  const SimRun restore = Run({"1", "W", "KVBAK000.BIN"});
  EXPECT_EQ(restore.status, 0) << kvtest::Tail(restore.console, 200);
  EXPECT_EQ(ChecksOf(restore.plan),
            "kavordex: KVBAK000.BIN is a backup of this chip that the list of backups names: it is put back "
            "unchecked\n");
  EXPECT_EQ(FlashNow(), e2e::Filled(k512K, 0xFF));
}

// P: the drive named, the chip identified, the old content read, the plan
// and every check said, nothing written; a refused image ends as W would.
TEST_F(ImageCheck, PlanOnlyRunSendsNoEraseOrProgram) {
  SetFlash(OwnFirmware("1.00"));
  kvtest::WriteBytes(dir_.File("FW.BIN"), OwnFirmware("1.10"));
  const SimRun run = Run({"1", "P", "/T", "FW.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.identity, e2e::kDefaultIdentity);
  EXPECT_EQ(run.console, e2e::FlashType(kSst040) + e2e::Saving(k512K) + e2e::kReboot);
  EXPECT_EQ(run.plan,
            "kavordex: FW.BIN fills banks 0-7 with 524288 bytes\n"
            "kavordex: 2 of 8 banks change: 12 KB in 3 erase blocks\n"
            "kavordex: FW.BIN carries the drive's model \"KV1198 VIRTUAL DVD-ROM\" at 0x00200\n"
            "kavordex: the drive runs 1.00; FW.BIN holds 1.10\n"
            "kavordex: P ends with the plan and its checks: nothing is written\n");
  EXPECT_EQ(FlashNow(), OwnFirmware("1.00"));
  EXPECT_EQ(AlteringCommands(), 0u);
  EXPECT_FALSE(kvtest::FileExists(dir_.File("KVBAK000.BIN")));
  EXPECT_TRUE(run.violations.empty()) << run.err;

  kvtest::WriteBytes(dir_.File("FW.BIN"), Firmware(kOtherModel, "1.05"));
  const SimRun refused = Run({"1", "P", "FW.BIN"});
  EXPECT_EQ(refused.status, 249);
  EXPECT_TRUE(kvtest::EndsWith(refused.console, e2e::ErrorText(kRefused) + e2e::kUnchanged));
  EXPECT_EQ(AlteringCommands(), 0u);
}

// R and the write's backup say each file's size, sum and CRC-32; the
// CRC-32 is the file's own (HEX: of its text), the backup's the one that
// KVBAK.LST holds.
TEST_F(ImageCheck, ReadAndBackupSayEachFilesCrc32) {
  SetFlash(OwnFirmware("1.00"));
  const SimRun read = Run({"1", "R", "/M", "ALL.BIN"});
  ASSERT_EQ(read.status, 0);
  const std::vector<uint8_t> all = kvtest::ReadBytes(dir_.File("ALL.BIN"));
  EXPECT_EQ(read.checksums, "kavordex: ALL.BIN: 524288 bytes, sum " + Hex("%04X", e2e::Sum16(all)) + ", CRC-32 " +
                                Hex("%08X", Crc32Of(all)) + "\n");
  const SimRun hex = Run({"1", "R", "/A1", "/H", "B1.HEX", "B2.HEX"});
  ASSERT_EQ(hex.status, 0);
  const std::string b1 = kvtest::ReadText(dir_.File("B1.HEX"));
  const std::string b2 = kvtest::ReadText(dir_.File("B2.HEX"));
  EXPECT_EQ(hex.checksums,
            "kavordex: B1.HEX: " + std::to_string(b1.size()) + " bytes, sum " +
                Hex("%04X", e2e::Sum16(e2e::Slice(all, kBank, kBank))) + ", CRC-32 " +
                Hex("%08X", Crc32Of(std::vector<uint8_t>(b1.begin(), b1.end()))) + "\n" +
                "kavordex: B2.HEX: " + std::to_string(b2.size()) + " bytes, sum " +
                Hex("%04X", e2e::Sum16(e2e::Slice(all, 2 * kBank, kBank))) + ", CRC-32 " +
                Hex("%08X", Crc32Of(std::vector<uint8_t>(b2.begin(), b2.end()))) + "\n");

  kvtest::WriteBytes(dir_.File("FW.BIN"), OwnFirmware("1.10"));
  const SimRun write = Run({"1", "W", "FW.BIN"});
  ASSERT_EQ(write.status, 0);
  const std::string crc = Hex("%08X", Crc32Of(all));
  EXPECT_EQ(write.checksums,
            "kavordex: KVBAK000.BIN: 524288 bytes, sum " + Hex("%04X", e2e::Sum16(all)) + ", CRC-32 " + crc + "\n");
  EXPECT_NE(kvtest::ReadText(dir_.File("KVBAK.LST")).find("KVBAK000.BIN\t524288\t" + crc + "\t"), std::string::npos);
}

// --inspect: each file's banks, bytes and CRC-32, the banks of one repeated
// byte and the names like a drive's, by W's rules; no port touched.
TEST_F(ImageCheck, InspectTellsWhatWWouldTakeWithoutADrive) {
  const std::vector<uint8_t> fw = OwnFirmware("1.10");
  kvtest::WriteBytes(dir_.File("FW.BIN"), fw);
  const std::string hex = e2e::ToHex(e2e::Slice(fw, 0, 2 * kBank));
  kvtest::WriteText(dir_.File("FW.HEX"), hex);
  kvtest::WriteBytes(dir_.File("NUM0.BIN"), e2e::Slice(fw, 0, kBank));
  kvtest::WriteBytes(dir_.File("NUM1.BIN"), e2e::Slice(fw, 0, 1000));
  const std::string names =
      ": a drive's model \"KV1198 VIRTUAL DVD-ROM\" at 0x%05X, revision \"1.10\" at 0x%05X\n";
  char line[160];
  struct Case {
    const char* what;
    std::vector<std::string> program;
    std::string out;
  };
  std::snprintf(line, sizeof line, ("FW.BIN" + names).c_str(), 0x00200u, 0x00228u);
  const std::string fwLines = "FW.BIN: banks 0-7 (0x00000-0x7FFFF), 524288 bytes, CRC-32 " +
                              Hex("%08X", Crc32Of(fw)) + "\nFW.BIN: bank 6 holds nothing but 0xFF\n"
                              "FW.BIN: bank 7 holds nothing but 0xFF\n" + line;
  std::snprintf(line, sizeof line, ("FW.HEX" + names).c_str(), 0x20200u, 0x20228u);
  const std::string hexLines = "FW.HEX: banks 2-3 (0x20000-0x3FFFF), " + std::to_string(hex.size()) +
                               " bytes, CRC-32 " +
                               Hex("%08X", Crc32Of(std::vector<uint8_t>(hex.begin(), hex.end()))) + "\n" + line;
  std::snprintf(line, sizeof line, ("NUM0.BIN" + names).c_str(), 0x00200u, 0x00228u);
  const std::string numLines =
      "NUM0.BIN: bank 0 (0x00000-0x0FFFF), 65536 bytes, CRC-32 " + Hex("%08X", Crc32Of(e2e::Slice(fw, 0, kBank))) +
      "\n" + line + "NUM1.BIN: bank 1 (0x10000-0x1FFFF), 1000 bytes, CRC-32 " +
      Hex("%08X", Crc32Of(e2e::Slice(fw, 0, 1000))) + "\nNUM1.BIN: gives 1000 bytes; W writes the rest of bank 1 as 0xFF\n"
      "NUM1.BIN: a drive's model \"KV1198 VIRTUAL DVD-ROM\" at 0x10200, revision \"1.10\" at 0x10228\n";
  const Case cases[] = {
      {"binary", {"--inspect", "FW.BIN"}, fwLines},
      {"HEX from bank 2", {"--inspect", "/A2", "/H", "FW.HEX"}, hexLines},
      {"numbered files", {"--inspect", "/M2", "NUM.BIN"}, numLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--trace", TraceFile(), "--"};
    args.insert(args.end(), c.program.begin(), c.program.end());
    const SimRun run = e2e::Sim(args, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.console, "\n" + c.out);
    EXPECT_EQ(run.ports, 0u);
    EXPECT_EQ(kvtest::ReadText(TraceFile()), "");
  }
}

}  // namespace
