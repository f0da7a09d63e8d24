// The command line: every rule as one table of cases, checked against the
// run state it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/usage.h"
#include "app/usage_text.h"
#include "base/chip_table.h"
#include "base/run_state.h"

namespace {

// The fields the command line writes.
struct ParsedState {
  uint16_t wIdeBase = 0x1F0;
  uint8_t bDriveSel = 0xA0;
  uint8_t bOperation = 0;
  uint8_t fCheck = 0, fCheckOnly = 1, fHexFile = 0, fShowTime = 0, fMultiBank = 0;
  uint8_t fMultiFile = 0, fAutoWrite = 0, fStSerial = 0, fSkipOpc = 0;
  uint32_t dwOpcStart = 0x1F000, dwOpcLen = 0x80000, dwStartAddr = 0;
  uint32_t dwUnknownSize = 0;
  std::vector<std::string> files;

  bool operator==(const ParsedState& o) const {
    return wIdeBase == o.wIdeBase && bDriveSel == o.bDriveSel && bOperation == o.bOperation &&
           fCheck == o.fCheck && fCheckOnly == o.fCheckOnly && fHexFile == o.fHexFile &&
           fShowTime == o.fShowTime && fMultiBank == o.fMultiBank &&
           fMultiFile == o.fMultiFile && fAutoWrite == o.fAutoWrite &&
           fStSerial == o.fStSerial && fSkipOpc == o.fSkipOpc &&
           dwOpcStart == o.dwOpcStart && dwOpcLen == o.dwOpcLen &&
           dwStartAddr == o.dwStartAddr && dwUnknownSize == o.dwUnknownSize &&
           files == o.files;
  }
};

std::ostream& operator<<(std::ostream& os, const ParsedState& s) {
  os << std::hex << "base=" << s.wIdeBase << " sel=" << int{s.bDriveSel}
     << " op=" << int{s.bOperation} << " C=" << int{s.fCheck} << " only=" << int{s.fCheckOnly}
     << " H=" << int{s.fHexFile} << " T=" << int{s.fShowTime} << " M=" << int{s.fMultiBank}
     << " Mn=" << int{s.fMultiFile} << " U=" << int{s.fAutoWrite} << " ST=" << int{s.fStSerial}
     << " O=" << int{s.fSkipOpc} << " opc=" << s.dwOpcStart << "/" << s.dwOpcLen
     << " addr=" << s.dwStartAddr << " unknown=" << s.dwUnknownSize << " files={";
  for (const std::string& f : s.files) os << f << ",";
  return os << "}";
}

ParsedState CurrentState() {
  ParsedState s;
  s.wIdeBase = wIdeBase;
  s.bDriveSel = bDriveSel;
  s.bOperation = bOperation;
  s.fCheck = fCheck;
  s.fCheckOnly = fCheckOnly;
  s.fHexFile = fHexFile;
  s.fShowTime = fShowTime;
  s.fMultiBank = fMultiBank;
  s.fMultiFile = fMultiFile;
  s.fAutoWrite = fAutoWrite;
  s.fStSerial = fStSerial;
  s.fSkipOpc = fSkipOpc;
  s.dwOpcStart = dwOpcStart;
  s.dwOpcLen = dwOpcLen;
  s.dwStartAddr = dwStartAddr;
  s.dwUnknownSize = FlashTable[kUnknownFlashIdx].dwSize;
  for (int k = 0; k < bFileCount; ++k) s.files.emplace_back(lpFileName[k]);
  return s;
}

// Puts back the start values of everything the command line touches.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wIdeBase = 0;
    bDriveSel = 0;
    bOperation = 0;
    fCheck = fHexFile = fShowTime = fMultiBank = fMultiFile = 0;
    fAutoWrite = fStSerial = fSkipOpc = 0;
    fCheckOnly = 1;
    dwOpcStart = 0x1F000;
    dwOpcLen = 0x80000;
    dwStartAddr = 0;
    bFileCount = 0;
    for (const char*& name : lpFileName) name = nullptr;
    savedUnknownSize_ = FlashTable[kUnknownFlashIdx].dwSize;
  }
  void TearDown() override { FlashTable[kUnknownFlashIdx].dwSize = savedUnknownSize_; }

  uint8_t Parse(const std::vector<std::string>& args) {
    storage_ = args;
    storage_.insert(storage_.begin(), "KAVORDEX");
    argv_.clear();
    for (std::string& a : storage_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return ParseCommandLine(static_cast<int16_t>(storage_.size()), argv_.data());
  }

  uint32_t savedUnknownSize_ = 0;

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

using Edit = void (*)(ParsedState&);

struct Case {
  std::vector<std::string> args;
  bool valid;
  Edit expect;  // applied to the start values; unused when invalid
};

std::vector<std::string> Repeat(std::vector<std::string> head, const std::string& arg, int n,
                                const std::string& tail) {
  for (int i = 0; i < n; ++i) head.push_back(arg);
  head.push_back(tail);
  return head;
}

std::vector<std::string> Names(const std::string& stem, const std::string& ext, int n) {
  std::vector<std::string> names;
  for (int k = 0; k < n; ++k) names.push_back(stem + "0123456789ABCDEF"[k] + ext);
  return names;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Argument counts.
      {{}, false, nullptr},
      {{"1"}, false, nullptr},
      {Repeat({"1", "R"}, "/T", 16, "a"), true,
       [](ParsedState& s) { s.bOperation = 1; s.fShowTime = 1; s.files = {"a"}; }},
      {Repeat({"1", "R"}, "/T", 17, "a"), false, nullptr},
      // Ports: decimal 1 to 65535, leading blanks and a '+', nothing after.
      {{"1", "R", "a"}, true, [](ParsedState& s) { s.bOperation = 1; s.files = {"a"}; }},
      {{"2", "R", "a"}, true,
       [](ParsedState& s) { s.bDriveSel = 0xB0; s.bOperation = 1; s.files = {"a"}; }},
      {{"3", "R", "a"}, true,
       [](ParsedState& s) { s.wIdeBase = 0x170; s.bOperation = 1; s.files = {"a"}; }},
      {{"4", "R", "a"}, true, [](ParsedState& s) {
         s.wIdeBase = 0x170; s.bDriveSel = 0xB0; s.bOperation = 1; s.files = {"a"}; }},
      {{"  +3", "R", "a"}, true,
       [](ParsedState& s) { s.wIdeBase = 0x170; s.bOperation = 1; s.files = {"a"}; }},
      {{"  +3x", "R", "a"}, false, nullptr},
      {{"1.5", "R", "a"}, false, nullptr},
      {{"65537", "R", "a"}, false, nullptr},
      {{"99999999999999999999", "R", "a"}, false, nullptr},
      {{"-65534", "R", "a"}, false, nullptr},
      {{"0", "R", "a.bin"}, false, nullptr},
      {{"", "R", "a.bin"}, false, nullptr},
      // A number past the legacy ports that no channel has (this PC has no
      // PCI IDE function) is taken, with no channel to open.
      {{"5", "R", "a.bin"}, true,
       [](ParsedState& s) { s.wIdeBase = 0; s.bOperation = 1; s.files = {"a.bin"}; }},
      {{"65535", "R", "a.bin"}, true,
       [](ParsedState& s) { s.wIdeBase = 0; s.bOperation = 1; s.files = {"a.bin"}; }},
      {{"-1", "R", "a.bin"}, false, nullptr},
      // The port listing stands alone.
      {{"--ports"}, true, [](ParsedState& s) { s.wIdeBase = 0; s.bDriveSel = 0; s.bOperation = 4; }},
      {{"--ports", "C"}, false, nullptr},
      {{"--Ports"}, true, [](ParsedState& s) { s.wIdeBase = 0; s.bDriveSel = 0; s.bOperation = 4; }},
      {{"--port"}, false, nullptr},
      {{"1", "--ports"}, false, nullptr},
      {{"x1", "R", "a.bin"}, false, nullptr},
      // Operation words, any case, with their count rules.
      {{"1", "R"}, false, nullptr},
      {{"1", "W"}, false, nullptr},
      {{"1", "w", "A.BIN"}, true, [](ParsedState& s) { s.bOperation = 2; s.files = {"A.BIN"}; }},
      {{"1", "C"}, true, [](ParsedState& s) { s.bOperation = 1; s.fCheck = 1; }},
      {{"1", "c"}, true, [](ParsedState& s) { s.bOperation = 1; s.fCheck = 1; }},
      {{"1", "C", "x"}, false, nullptr},
      {{"1", "Sr"}, true, [](ParsedState& s) { s.bOperation = 1; s.dwUnknownSize = 0x20000; }},
      {{"1", "SR", "a"}, true, [](ParsedState& s) {
         s.bOperation = 1; s.dwUnknownSize = 0x20000; s.files = {"a"}; }},
      {{"1", "sW", "a"}, true, [](ParsedState& s) { s.bOperation = 3; s.files = {"a"}; }},
      {{"1", "SW"}, false, nullptr},
      {{"1", "RW", "a"}, false, nullptr},
      {{"1", "S", "a"}, false, nullptr},
      {{"1", "Read", "a"}, false, nullptr},
      // Options: whole-word matches in any case, repeats, the last argument rule.
      {{"1", "W", "/t", "/h", "/u", "/st", "a"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fShowTime = 1; s.fHexFile = 1; s.fAutoWrite = 1;
         s.fStSerial = 1; s.files = {"a"}; }},
      {{"1", "W", "/ST", "/sst", "a"}, true,
       [](ParsedState& s) { s.bOperation = 2; s.files = {"a"}; }},
      {{"1", "W", "/SST", "/ST", "a"}, true,
       [](ParsedState& s) { s.bOperation = 2; s.fStSerial = 1; s.files = {"a"}; }},
      {{"1", "R", "/C", "a"}, true, [](ParsedState& s) {
         s.bOperation = 1; s.fCheck = 1; s.fCheckOnly = 0; s.files = {"a"}; }},
      {{"1", "R", "/M", "a"}, true,
       [](ParsedState& s) { s.bOperation = 1; s.fMultiBank = 1; s.files = {"a"}; }},
      // A last argument spelt as an option is a forgotten file name.
      {{"1", "W", "/H"}, false, nullptr},
      {{"1", "W", "a.bin", "/H"}, false, nullptr},
      {{"1", "R", "/M", "/m"}, false, nullptr},
      {{"1", "R", "/a12"}, false, nullptr},
      {{"1", "R", "/M16"}, false, nullptr},
      {{"1", "SR", "/sst"}, false, nullptr},
      // Spelt like an option, known or not: never a file name, wherever it
      // stands; a path stays a name.
      {{"1", "R", "/M2x"}, false, nullptr},
      {{"1", "R", "/Mx.BIN"}, true, [](ParsedState& s) { s.bOperation = 1; s.files = {"/Mx.BIN"}; }},
      {{"1", "R", "/data/A.BIN"}, true,
       [](ParsedState& s) { s.bOperation = 1; s.files = {"/data/A.BIN"}; }},
      {{"1", "R", "./X"}, true, [](ParsedState& s) { s.bOperation = 1; s.files = {"./X"}; }},
      {{"1", "R", "/ABCDE"}, true, [](ParsedState& s) { s.bOperation = 1; s.files = {"/ABCDE"}; }},
      {{"1", "W", "a", "/T", "b"}, false, nullptr},
      {{"1", "W", "a", "--help", "b"}, false, nullptr},
      {{"1", "W", "/X", "a"}, false, nullptr},
      {{"1", "W", "/TT", "a"}, false, nullptr},
      {{"1", "W", "/A1X", "a"}, false, nullptr},
      {{"1", "R", "-M", "X.BIN"}, false, nullptr},
      {{"1", "R", "X.BIN", "-"}, false, nullptr},
      {{"-x"}, false, nullptr},
      {{"-x", "R", "a"}, false, nullptr},
      // File counts: a non-option opens the list only with at most 4 left.
      {{"1", "W", "/T", "a", "b", "c", "d"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fShowTime = 1; s.files = {"a", "b", "c", "d"}; }},
      {{"1", "W", "/T", "a", "b", "c", "d", "e"}, false, nullptr},
      {{"1", "R", "x", "/T", "/T", "/T", "a"}, false, nullptr},
      // /A: decimal bank number up to 65535, no chip range check here.
      {{"1", "R", "/A2", "a"}, true,
       [](ParsedState& s) { s.bOperation = 1; s.dwStartAddr = 0x20000; s.files = {"a"}; }},
      {{"1", "R", "/a3", "/A", "a"}, true,
       [](ParsedState& s) { s.bOperation = 1; s.files = {"a"}; }},
      {{"1", "R", "/A", "/a3", "a"}, true,
       [](ParsedState& s) { s.bOperation = 1; s.dwStartAddr = 0x30000; s.files = {"a"}; }},
      {{"1", "R", "/Abc", "a"}, false, nullptr},
      {{"1", "R", "/A65535", "a"}, true, [](ParsedState& s) {
         s.bOperation = 1; s.dwStartAddr = 0xFFFF0000; s.files = {"a"}; }},
      {{"1", "R", "/A65536", "a"}, false, nullptr},
      // /O and its hexadecimal rule.
      {{"1", "W", "/O", "1F000", "8000", "a.bin"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fSkipOpc = 1; s.dwOpcStart = 0x1F000; s.dwOpcLen = 0x8000;
         s.files = {"a.bin"}; }},
      {{"1", "W", "/o", "0x1f000", "1000H", "/T", "a.bin"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fSkipOpc = 1; s.dwOpcStart = 0x1F000; s.dwOpcLen = 0x1000;
         s.fShowTime = 1; s.files = {"a.bin"}; }},
      {{"1", "W", "/O", "1F000h", "0X00000000000800", "a"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fSkipOpc = 1; s.dwOpcStart = 0x1F000; s.dwOpcLen = 0x800;
         s.files = {"a"}; }},
      {{"1", "W", "/O", "1F000", "0", "a.bin"}, false, nullptr},
      {{"1", "W", "/O", "1F000", "NEW.BIN"}, false, nullptr},
      {{"1", "W", "/O", "0x", "1000", "a"}, false, nullptr},
      {{"1", "W", "/O", "h", "1000", "a"}, false, nullptr},
      {{"1", "W", "/O", "0x1Fh", "1000", "a"}, false, nullptr},
      {{"1", "W", "/O", "1F000", "8001", "a.bin"}, false, nullptr},
      {{"1", "W", "/O", "1F000"}, false, nullptr},
      {{"1", "R", "/O", "1F000"}, false, nullptr},
      {{"1", "W", "/O", "1F000", "8000"}, false, nullptr},
      {{"1", "SW", "/O", "1F000", "8000"}, false, nullptr},
      {{"1", "R", "/O", "1F000", "8000"}, true, [](ParsedState& s) {
         s.bOperation = 1; s.fSkipOpc = 1; s.dwOpcLen = 0x8000; }},
      {{"1", "SR", "/O", "1F000", "8000"}, true, [](ParsedState& s) {
         s.bOperation = 1; s.fSkipOpc = 1; s.dwOpcLen = 0x8000; s.dwUnknownSize = 0x20000; }},
      {{"1", "W", "/O", "-1000", "800", "a"}, false, nullptr},
      {{"1", "W", "/O", "1G", "7fFf", "a"}, false, nullptr},
      {{"1", "W", "/O", "1F000", " 7fFf", "a"}, false, nullptr},
      {{"1", "W", "/O", "123456789", "10", "a"}, false, nullptr},
      {{"1", "W", "/O", "FFFFFFFF", "7fFf", "a"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fSkipOpc = 1; s.dwOpcStart = 0xFFFFFFFF; s.dwOpcLen = 0x7FFF;
         s.files = {"a"}; }},
      {{"1", "W", "/O", "1", "2", "/O", "3", "4", "a"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fSkipOpc = 1; s.dwOpcStart = 3; s.dwOpcLen = 4;
         s.files = {"a"}; }},
      // /Mn: numbered names at the first '.', up to 16.
      {{"1", "W", "/M3", "FW.BIN"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fMultiBank = 1; s.fMultiFile = 1;
         s.files = {"FW0.BIN", "FW1.BIN", "FW2.BIN"}; }},
      {{"1", "W", "/m12", "FW", "ignored"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fMultiBank = 1; s.fMultiFile = 1; s.files = Names("FW", "", 12); }},
      {{"1", "W", "/M2", "..\\FW.BIN"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fMultiBank = 1; s.fMultiFile = 1;
         s.files = {"0..\\FW.BIN", "1..\\FW.BIN"}; }},
      // A '.' of the directory part is not the name's: the digit goes into the file name.
      {{"1", "W", "/M2", "./NEW.HEX"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fMultiBank = 1; s.fMultiFile = 1;
         s.files = {"./NEW0.HEX", "./NEW1.HEX"}; }},
      {{"1", "R", "/M2", "../out.d/FW"}, true, [](ParsedState& s) {
         s.bOperation = 1; s.fMultiBank = 1; s.fMultiFile = 1;
         s.files = {"../out.d/FW0", "../out.d/FW1"}; }},
      {{"1", "W", "/M16", "FW.BIN"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fMultiBank = 1; s.fMultiFile = 1;
         s.files = Names("FW", ".BIN", 16); }},
      {{"1", "W", "/M17", "FW.BIN"}, false, nullptr},
      {{"1", "W", "/M65553", "FW.BIN"}, false, nullptr},
      {{"1", "W", "/M5", "/M1", "a.b.c"}, true, [](ParsedState& s) {
         s.bOperation = 2; s.fMultiBank = 1; s.fMultiFile = 1; s.files = {"a0.b.c"}; }},
      {{"1", "W", "/M0", "a"}, false, nullptr},
      {{"1", "SW", "/Mx", "a"}, false, nullptr},
      {{"1", "R", "/M0", "a"}, true,
       [](ParsedState& s) { s.bOperation = 1; s.fMultiBank = 1; s.fMultiFile = 1; }},
      {{"1", "R", "/M2", "/O", "1", "2"}, false, nullptr},
      {{"1", "SR", "/M2", "/O", "1", "2"}, false, nullptr},
  };
  return cases;
}

TEST_F(CommandLineTest, EveryRuleAsACase) {
  for (const Case& c : Cases()) {
    SetUp();
    std::string line;
    for (const std::string& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE("KAVORDEX" + line);
    const uint8_t bResult = Parse(c.args);
    EXPECT_EQ(bResult, c.valid ? 1 : 0);
    if (bResult == 1 && c.valid) {
      ParsedState expected;
      expected.dwUnknownSize = savedUnknownSize_;
      c.expect(expected);
      EXPECT_EQ(CurrentState(), expected);
    }
    TearDown();
  }
}

// The numbered names are copies: they outlive the argument strings.
TEST_F(CommandLineTest, NumberedNamesOutliveTheArguments) {
  ASSERT_EQ(Parse({"1", "W", "/M2", "X.BIN"}), 1);
  const char* const szFirst = lpFileName[0];
  const char* const szSecond = lpFileName[1];
  Parse({"1", "R", "other-argument-storage"});  // the first vector is gone
  EXPECT_STREQ(szFirst, "X0.BIN");
  EXPECT_STREQ(szSecond, "X1.BIN");
}

}  // namespace

TEST(UsageTest, TwentyNinePaddedLinesByteForByte) {
  ::testing::internal::CaptureStdout();
  ShowUsage();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, kvtest::ExpectedUsageText());
  std::vector<size_t> widths;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    widths.push_back(end - start);
  }
  std::vector<size_t> expected(29, 77);
  expected[1] = 78;
  EXPECT_EQ(widths, expected);
}
