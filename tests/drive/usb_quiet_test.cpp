// The USB controllers: looked up on the virtual PCI bus, quieted by one
// 16-bit write of 0 to each found controller's interrupt-enable register.
#include <gtest/gtest.h>

#include <vector>

#include "drive/usb_quiet.h"
#include "sim/rehearsal.h"

namespace {

struct Write16 {
  uint16_t port;
  uint16_t value;
  bool operator==(const Write16& o) const { return port == o.port && value == o.value; }
};

std::vector<Write16> QuietWrites(const std::vector<uint16_t>& present) {
  sim::ModelOptions options;
  options.uhci = present;
  sim::Rehearsal r(options);
  FindUsbControllers();
  r.machine().SetTrace(true);
  QuietUsbControllers();
  std::vector<Write16> writes;
  for (const sim::TraceRecord& t : r.machine().Trace()) {
    EXPECT_EQ(t.access, sim::Access::kWrite16);
    writes.push_back({t.port, t.value});
  }
  EXPECT_TRUE(r.machine().Violations().empty());
  return writes;
}

TEST(UsbQuietTest, OnlyTheControllersPresentAreWritten) {
  // The configuration word carries the I/O-space bit, which is not part of the base.
  EXPECT_EQ(QuietWrites({0x24C4}), (std::vector<Write16>{{0xE024, 0x0000}}));
  EXPECT_EQ((std::vector<uint32_t>{dwUsbBase[0], dwUsbBase[1], dwUsbBase[2]}),
            (std::vector<uint32_t>{0, 0xE020, 0}));
  EXPECT_EQ(QuietWrites({0x24C7, 0x24C2}),
            (std::vector<Write16>{{0xE004, 0x0000}, {0xE044, 0x0000}}));
  EXPECT_TRUE(QuietWrites({}).empty());
}

}  // namespace
