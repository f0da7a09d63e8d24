// A HEX file that W refuses, as a user meets it: error 6 on the console, one
// line on standard error naming the file, the line of the faulty record and
// what is wrong with it, and the flash as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "support/test_support.h"

namespace {

const std::string kGood = ":0100000041BE\r\n";  // one data byte, 0x41 at 0000
const std::string kEnd = ":00000001FF\r\n";

struct HexFault {
  const char* what;
  std::vector<std::string> files;  // the program's file list: A.HEX, then B.HEX
  std::string a;                   // A.HEX's text
  std::string b;                   // B.HEX's text, when listed
  const char* note;
};

const HexFault kFaults[] = {
    {"wrong checksum", {"A.HEX"}, kGood + kGood + ":0100010042BB\r\n" + kEnd, "",
     "A.HEX: line 3: wrong checksum (the record's bytes add up to FF, not 00)"},
    {"extended address", {"A.HEX"}, kGood + ":020000040001F9\r\n" + kEnd, "",
     "A.HEX: line 2: record type 04 is not read (only 00 data, 01 end, 55 end of bank; "
     "no extended addresses)"},
    {"end record with data", {"A.HEX"}, kGood + ":01000001FE\r\n", "",
     "A.HEX: line 2: an end or bank record (type 01) with a count of 01"},
    {"no hex digit", {"A.HEX"}, "\r\n" + kGood + ":01000X0041BE\r\n" + kEnd, "",
     "A.HEX: line 3: 'X' in a record is not a hexadecimal digit"},
    {"no end record", {"A.HEX"}, kGood + kGood, "",
     "A.HEX: the file ends at line 3 without an end record (:00000001FF)"},
    {"end inside a record", {"A.HEX"}, kGood + ":0100", "", "A.HEX: line 2: the file ends inside a record"},
    {"byte FF", {"A.HEX"}, kGood + "\xFF" + kEnd, "",
     "A.HEX: line 2: a byte FF, which reads as the end of the file"},
    // Between records only line ends: a record whose mark was lost, text
    // after a record, a control byte.
    {"mark lost", {"A.HEX"}, "\r\n" + kGood + "0100010042BC\r\n" + kEnd, "",
     "A.HEX: line 3: '0' outside a record (a record begins with ':'; only line ends stand between records)"},
    {"text after a record", {"A.HEX"}, ":0100000041BE ; first byte\r\n" + kEnd, "",
     "A.HEX: line 1: ' ' outside a record (a record begins with ':'; only line ends stand between records)"},
    {"control byte", {"A.HEX"}, kGood + "\x1A" + kEnd, "",
     "A.HEX: line 2: the byte 1A outside a record (a record begins with ':'; only line ends stand between "
     "records)"},
    // Each file counts its own lines.
    {"second file", {"A.HEX", "B.HEX"}, kGood + kGood + kGood + kEnd, ":0100000041BD\r\n" + kEnd,
     "B.HEX: line 1: wrong checksum (the record's bytes add up to FF, not 00)"},
};

class HexNote : public testing::TestWithParam<HexFault> {};

TEST_P(HexNote, NamesTheFileTheLineAndTheFault) {
  const HexFault& f = GetParam();
  kvtest::TempDir dir;
  const std::vector<uint8_t> flash = kvtest::PseudoRandom(512 * 1024, 4);
  kvtest::WriteBytes(dir.File("flash.bin"), flash);
  kvtest::WriteText(dir.File("A.HEX"), f.a);
  kvtest::WriteText(dir.File("B.HEX"), f.b);
  std::vector<std::string> args{"--flash", "flash.bin", "1", "W", "/H"};
  args.insert(args.end(), f.files.begin(), f.files.end());
  const e2e::SimRun run = e2e::Sim(args, dir.path());
  const std::string error = e2e::ErrorText("input file format mismatched!") + e2e::kUnchanged;
  EXPECT_EQ(run.status, 249);
  EXPECT_EQ(kvtest::Tail(run.console, error.size()), error);
  EXPECT_EQ(run.notes, std::string("kavordex: ") + f.note + "\n");
  EXPECT_EQ(kvtest::ReadBytes(dir.File("flash.bin")), flash);
}

INSTANTIATE_TEST_SUITE_P(Faults, HexNote, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<HexFault>& param) {
                           std::string name;
                           for (const char* c = param.param.what; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A binary file that begins with the record mark is refused with a note
// that points to /H.
TEST(HexNoteBinary, ABinaryFileThatLooksLikeHexPointsToH) {
  kvtest::TempDir dir;
  kvtest::WriteText(dir.File("FW.BIN"), kGood + kEnd);
  const e2e::SimRun run = e2e::Sim({"1", "W", "FW.BIN"}, dir.path());
  EXPECT_EQ(run.status, 249);
  EXPECT_EQ(run.notes, "kavordex: FW.BIN: begins with an Intel HEX record; HEX files are written with /H\n");
}

}  // namespace
