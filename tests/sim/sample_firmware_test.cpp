// The names the virtual drive's firmware carries, and its sample firmware.
#include "sim/sample_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t k512K = 0x80000;
constexpr uint32_t kBlock = 0x1000;

sim::DriveIdentity NamesOf(const std::vector<uint8_t>& flash) {
  sim::DriveIdentity identity;
  identity.model = "UNCHANGED";
  identity.firmware = "0";
  sim::TakeFirmwareNames(flash, identity);
  return identity;
}

// The drive takes its names from its firmware only where they are all
// printable and the model is not blank; else it keeps its own.
TEST(SampleFirmware, TheDriveTakesTheNamesItsFirmwareCarries) {
  const std::vector<uint8_t> fw = sim::SampleFirmware(k512K, "ACME DVD-RW AD-7200", "1.05");
  std::vector<uint8_t> unprintable = fw;
  unprintable[sim::kFirmwareNamesAt + 45] = 0x00;
  std::vector<uint8_t> blankModel = fw;
  std::fill(blankModel.begin() + sim::kFirmwareNamesAt, blankModel.begin() + sim::kFirmwareNamesAt + 40, ' ');
  struct Case {
    const char* what;
    std::vector<uint8_t> flash;
    std::string model;
    std::string firmware;
  };
  const Case cases[] = {
      {"a sample firmware", fw, "ACME DVD-RW AD-7200", "1.05"},
      {"an unprintable byte in the revision", unprintable, "UNCHANGED", "0"},
      {"a blank model", blankModel, "UNCHANGED", "0"},
      {"an erased chip", std::vector<uint8_t>(k512K, 0xFF), "UNCHANGED", "0"},
      {"a chip too small to hold them", std::vector<uint8_t>(0x200, ' '), "UNCHANGED", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::DriveIdentity identity = NamesOf(c.flash);
    EXPECT_EQ(identity.model, c.model);
    EXPECT_EQ(identity.firmware, c.firmware);
  }
}

// Another revision of the same drive's firmware changes a few blocks, not
// the chip; another drive's changes its code throughout.
TEST(SampleFirmware, ANewRevisionChangesAFewBlocks) {
  const std::vector<uint8_t> old = sim::SampleFirmware(k512K, sim::kDriveModel, "1.00");
  auto changedBlocks = [&old](const std::vector<uint8_t>& other) {
    unsigned count = 0;
    for (uint32_t at = 0; at < k512K; at += kBlock) {
      if (!std::equal(old.begin() + at, old.begin() + at + kBlock, other.begin() + at)) ++count;
    }
    return count;
  };
  EXPECT_EQ(changedBlocks(sim::SampleFirmware(k512K, sim::kDriveModel, "1.10")), 3u);
  EXPECT_EQ(changedBlocks(sim::SampleFirmware(k512K, "ACME DVD-RW AD-7200", "1.00")), 96u);
  EXPECT_NE(old[0], ':');  // no Intel HEX record at its start
}

}  // namespace
