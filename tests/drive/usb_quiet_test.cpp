// The USB controllers: looked up on the virtual PCI bus, quieted by one
// 16-bit write of 0 to each found controller's interrupt-enable register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/usb_quiet.h"
#include "sim/rehearsal.h"
#include "support/trace_reader.h"

namespace {

std::vector<std::string> QuietWrites(const std::vector<uint16_t>& present) {
  sim::ModelOptions options;
  options.uhci = present;
  sim::Rehearsal r(options);
  FindUsbControllers();
  r.machine().SetTrace(true);
  QuietUsbControllers();
  EXPECT_TRUE(r.machine().Violations().empty());
  return kvtest::PortSteps(r.machine().Trace());
}

TEST(UsbQuietTest, OnlyTheControllersPresentAreWritten) {
  // The configuration word carries the I/O-space bit, which is not part of the base.
  EXPECT_EQ(QuietWrites({0x24C4}), (std::vector<std::string>{"W16 E024 0000"}));
  EXPECT_EQ((std::vector<uint32_t>{dwUsbBase[0], dwUsbBase[1], dwUsbBase[2]}),
            (std::vector<uint32_t>{0, 0xE020, 0}));
  EXPECT_EQ(QuietWrites({0x24C7, 0x24C2}),
            (std::vector<std::string>{"W16 E004 0000", "W16 E044 0000"}));
  EXPECT_TRUE(QuietWrites({}).empty());
}

}  // namespace
