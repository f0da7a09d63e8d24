// kavordex --parts: every record of the chip table on a line of its own,
// then the ICE28LF010, in columns within 80 characters, with no port touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "e2e/e2e_helpers.h"

namespace {

// A final newline adds no empty last element, so the line count and back() below see only printed
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Serial records give a bare dash; the others give both ID bytes as two-digit hex, so 0xBF and
// 0xB7 become BF:B7.
std::string Ids(const FLASH_INFO& chip) {
  if (chip.wMethod == kMethodSerial) return "-";
  char text[8];
  std::snprintf(text, sizeof text, "%02X:%02X", chip.ManuId, chip.bDevId);
  return text;
}

TEST(PartList, NamesEveryRecordWithItsSizeIdsAndMethod) {
  const e2e::SimRun run = e2e::Sim({"--", "--parts"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.ports, 0u);
  EXPECT_EQ(run.notes + run.identity, "");
  const std::vector<std::string> lines = Lines(run.console);
  // One header, one line per record below kUnknownFlashIdx, one for the ICE28LF010. It must stop
  // the test on a mismatch, since the loop indexes lines by record number.
  ASSERT_EQ(lines.size(), 1u + kUnknownFlashIdx + 1u) << run.console;
  EXPECT_EQ(lines[0].compare(0, 4, "Chip"), 0) << lines[0];
  // Indexed by wMethod, so the order must follow the method values.
  const char* kMethods[] = {"page write", "byte program", "serial"};
  for (uint8_t i = 0; i < kUnknownFlashIdx; ++i) {
    const FLASH_INFO& chip = FlashTable[i];
    const std::string& line = lines[1u + i];
    SCOPED_TRACE(line);
    const std::string name = chip.szName;
    // The added space keeps a longer name that merely starts with this one from passing.
    EXPECT_EQ(line.compare(0, name.size() + 1, name + " "), 0);
    // 0x80000 gives 512 KB; 0x100000 gives 1 MB.
    const std::string size = chip.dwSize >= 0x100000 ? std::to_string(chip.dwSize >> 20) + " MB"
                                                     : std::to_string(chip.dwSize >> 10) + " KB";
    EXPECT_NE(line.find(" " + size + "  " + Ids(chip) + " "), std::string::npos);
    EXPECT_NE(line.find(kMethods[chip.wMethod]), std::string::npos);
    EXPECT_LE(line.size(), 80u);
  }
  EXPECT_EQ(lines.back().compare(0, 10, "ICE28LF010"), 0) << lines.back();
  EXPECT_NE(lines.back().find("128 KB  -      SR and SW only (no ID)"), std::string::npos) << lines.back();
  EXPECT_EQ(run.console.find("Unknown"), std::string::npos);
}

}  // namespace
