// kavordex-sim's own options as a user meets them: the part listing, the
// usage text, and the model options it refuses before anything runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/catalogue.h"
#include "support/test_support.h"

namespace {

using kvtest::RunSim;
using kvtest::RunResult;

// The exit status of a model option that cannot take effect.
constexpr int kModelOptionsStatus = 3;

// getline drops the newline and yields nothing after a final one, so text ending in a newline
// gives no empty last element and the count equals the number of lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RehearsalOptions, ModelPartsListsEveryPartAsOneJsonObjectALine) {
  const RunResult r = RunSim({"--model-parts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), sim::Catalogue().size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string name = "{\"name\":\"" + sim::ChipHandle(sim::Catalogue()[i]) + "\",";
    EXPECT_EQ(lines[i].compare(0, name.size(), name), 0) << lines[i];
    EXPECT_EQ(lines[i].back(), '}') << lines[i];
  }
  // Two lines in full: a part with a 0x30 and a 0x50 erase, and a
  // continuation-bank part with a boot-block layout.
  EXPECT_EQ(lines[30],
            "{\"name\":\"PMC(PM39LV040)(+3.3V)\",\"printed_name\":\"PMC(PM39LV040)(+3.3V)\","
            "\"manufacturer_id\":157,\"device_id\":62,\"id_reads\":{},\"size\":524288,"
            "\"family\":\"jedec\",\"page_size\":0,\"erase\":["
            "{\"command\":\"0x30\",\"blocks\":[[4096,128]]},"
            "{\"command\":\"0x50\",\"blocks\":[[65536,8]]},"
            "{\"command\":\"chip\",\"blocks\":[[524288,1]]}],"
            "\"typical\":{\"byte_program_us\":14,\"page_write_us\":0,\"byte_load_us\":0,"
            "\"sector_erase_us\":18000,\"chip_erase_us\":70000,\"block_read_us\":0,\"byte_load_timeout_us\":0},"
            "\"maximum\":{\"byte_program_us\":20,\"page_write_us\":0,\"byte_load_us\":0,"
            "\"sector_erase_us\":25000,\"chip_erase_us\":100000,\"block_read_us\":0,\"byte_load_timeout_us\":0}}");
  const std::string eon = lines[37];
  EXPECT_NE(eon.find("\"name\":\"EON(EN29F002/EN29F002NT)\""), std::string::npos) << eon;
  EXPECT_NE(eon.find("\"id_reads\":{\"0x0\":127,\"0x1\":127,\"0x100\":28,\"0x101\":146}"),
            std::string::npos)
      << eon;
  EXPECT_NE(eon.find("\"erase\":[{\"command\":\"0x30\",\"blocks\":[[65536,3],[32768,1],[8192,2],"
                     "[16384,1]]},{\"command\":\"chip\",\"blocks\":[[262144,1]]}]"),
            std::string::npos)
      << eon;
  EXPECT_NE(lines[42].find("\"name\":\"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@7F:AF\","
                           "\"printed_name\":\"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)\""),
            std::string::npos)
      << lines[42];
}

TEST(RehearsalOptions, ModelHelpShowsTheModelOptionsEveryFaultAndWherePartNamesComeFrom) {
  const RunResult r = RunSim({"--model-help"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.compare(0, 28, "usage: kavordex-sim [model o"), 0) << r.out;
  for (const char* text :
       {"--chip PART", "--flash FILE", "--drive N", "--uhci LIST", "--fault NAME[=ARG]",
        "--identity MODEL,REVISION[,SERIAL]", "--signature HEX", "--port-ns N", "--start YYYY-MM-DDTHH:MM:SS", "--trace FILE",
        "--cycles FILE", "--stats", "--model-parts", "--model-help", "\"name\" of a line of --model-parts", "NAME@MM:DD", "weak-byte=ADDR:N",
        "disturb=ADDR:N[:always]", "worst-timing", "serial-locked", "boot-locked=low|top|both",
        "2106-02-07T06:28:15 UTC"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

// A model option that cannot take effect ends the rehearsal with status 3
// and one clear line before anything reaches the drive; its neighbours that
// can take effect run.
TEST(RehearsalOptions, OptionsThatCannotTakeEffectAreRefused) {
  const std::string shared = "MOSEL(V29C51002T)/SYNCMOS(F29C51002T)";
  struct Case {
    std::vector<std::string> options;
    const char* refusal;  // nullptr: the run goes ahead
  };
  const Case cases[] = {
      {{"--chip", shared},
       "kavordex-sim: --chip \"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)\" is ambiguous: 2 parts bear "
       "this name; choose \"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@7F:AF\" or "
       "\"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@40:02\"\n"},
      {{"--chip", shared + "@40:02"}, nullptr},
      {{"--chip", "NO-SUCH-PART"},
       "kavordex-sim: unknown part \"NO-SUCH-PART\" (kavordex-sim --model-parts lists them)\n"},
      {{"--fault", "weak-byte=0x80000:1"},
       "kavordex-sim: --fault weak-byte at 0x80000 cannot take effect: the part ends at 0x7FFFF "
       "(SST(SST39SF040)(+5.0V))\n"},
      {{"--fault", "weak-byte=0x7FFFF:1"}, nullptr},
      {{"--chip", shared + "@7F:AF", "--fault", "dead-byte=0x40000"},
       "kavordex-sim: --fault dead-byte at 0x40000 cannot take effect: the part ends at 0x3FFFF "
       "(MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@7F:AF)\n"},
      {{"--chip", "ICE28LF010", "--fault", "erase-fail=0x20000:1"},
       "kavordex-sim: --fault erase-fail at 0x20000 cannot take effect: the part ends at 0x1FFFF "
       "(ICE28LF010)\n"},
      {{"--chip", "AMD(AM29F010)/NEX(NX29F010)", "--fault", "disturb=0x100000:5"},
       "kavordex-sim: --fault disturb at 0x100000 cannot take effect: the part ends at 0x1FFFF "
       "(AMD(AM29F010)/NEX(NX29F010))\n"},
      {{"--start", "2106-02-07T06:28:16"},
       "kavordex-sim: --start 2106-02-07T06:28:16 is outside the program's calendar, which runs "
       "from 1970-01-01T00:00:00 to 2106-02-07T06:28:15 UTC\n"},
      {{"--start", "1969-12-31T23:59:59"},
       "kavordex-sim: --start 1969-12-31T23:59:59 is outside the program's calendar, which runs "
       "from 1970-01-01T00:00:00 to 2106-02-07T06:28:15 UTC\n"},
      {{"--start", "2106-02-07T06:28:15"}, nullptr},
      {{"--start", "1970-01-01T00:00:00"}, nullptr},
      {{"--identity", "KV1198 VIRTUAL DVD-ROM"},
       "kavordex-sim: --identity takes MODEL,REVISION[,SERIAL] (at most 40, 8 and 20 printable "
       "characters) or none, not \"KV1198 VIRTUAL DVD-ROM\"\n"},
      {{"--identity", "A,123456789"}, "kavordex-sim: --identity takes MODEL,REVISION[,SERIAL]"},
      {{"--identity", "A,1,2,3"}, "kavordex-sim: --identity takes MODEL,REVISION[,SERIAL]"},
      {{"--identity", "ACME DVD-RW AD-7200,1.05,S123"}, nullptr},
      {{"--identity", "none"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* word : {"--stats", "--", "1", "C"}) args.push_back(word);
    const RunResult r = RunSim(args);
    SCOPED_TRACE(c.options.back());
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("violations=0"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, kModelOptionsStatus);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.compare(0, std::string(c.refusal).size(), c.refusal), 0) << r.err;
  }
}

// --chip also takes a piece of one part's name, in any letter case; a piece
// that several names hold is refused with their handles.
TEST(RehearsalOptions, ChipTakesAPieceOfOneName) {
  // Each row sets exactly one of flashType and refusal. A refused row must have its text, because
  // the last check builds a std::string from it and a null pointer is not allowed there.
  struct Case {
    const char* chip;
    const char* flashType;  // the part the run identifies; nullptr: refused
    const char* refusal;
  };
  // "mx29f00" is part of five different names. "v29c51002t" is part of one printed name that two
  // parts share, so both handles are offered and the count is 2. The choices are compared in the
  // order printed, so reordering the listed parts changes the expected text.
  const Case cases[] = {
      {"mx29f040", "MXIC(MX29F040)(+5.0V)", nullptr},
      {"MX29F040", "MXIC(MX29F040)(+5.0V)", nullptr},
      {"w29c040", "WINBOND(W29C040)(+5.0V)", nullptr},
      {"mx29f00", nullptr,
       "kavordex-sim: --chip \"mx29f00\" is ambiguous: 5 part names hold it; choose "
       "\"MXIC(MX29F004B)(+5.0V)\" or \"MXIC(MX29F002T)\" or \"MXIC(MX29F002B)\" or "
       "\"MXIC(MX29F001T)\" or \"MXIC(MX29F001B)\"\n"},
      {"v29c51002t", nullptr,
       "kavordex-sim: --chip \"v29c51002t\" is ambiguous: 2 part names hold it; choose "
       "\"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@7F:AF\" or "
       "\"MOSEL(V29C51002T)/SYNCMOS(F29C51002T)@40:02\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    const RunResult r = RunSim({"--chip", c.chip, "--", "1", "C"});
    // Success is judged by the part the run identifies, not just by its status, so a piece
    // resolved to the wrong part fails here.
    if (c.flashType != nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      // The newlines on both sides make the match a whole line; a longer part name that merely
      // begins the same way would not pass.
      EXPECT_NE(r.out.find(std::string("\nFlash Type : ") + c.flashType + "\n"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, kModelOptionsStatus);
    EXPECT_EQ(r.err.compare(0, std::string(c.refusal).size(), c.refusal), 0) << r.err;
  }
}

}  // namespace
