// PCI BIOS services answered from a directory shaped like the kernel's
// /sys/bus/pci/devices.
#include "drive/linux/pci_sysfs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Runs the PCI search and the configuration read against a fixture directory, so the results don't
// depend on the machine's own devices. The search turns a vendor, a device and an index into a
// packed address; the read takes such an address and a register. Both return a status and deliver
// their value through a pointer, which some tests preset to a marker to see that a failure writes
// nothing.
const std::string kFixtureRoot =
    (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "pci_devices")
        .string();

constexpr uint16_t kIntel = 0x8086;
constexpr uint16_t kUhci1 = 0x24C2;
constexpr uint16_t kUhci2 = 0x24C4;
constexpr uint16_t kUhci3 = 0x24C7;

struct FIND_CASE {
  uint16_t wVendor, wDevice, wIndex;
  uint8_t bStatus;
  uint16_t wBusDevFn;  // when found
};

TEST(PciSysfs, FindsTheIndexthMatchInBusDeviceFunctionOrder) {
  // The packed address has the bus in the high byte, then five bits of device and three of
  // function: 00:1d.1 is 0x1D * 8 + 1 = 0xE9.
  const FIND_CASE cases[] = {
      {kIntel, kUhci1, 0, kPciSuccessful, 0x00E8},  // 00:1d.0
      {kIntel, kUhci1, 1, kPciSuccessful, 0x0300},  // 03:00.0
      {kIntel, kUhci2, 0, kPciSuccessful, 0x00E9},  // 00:1d.1
      // The third 8086:24c2 is in domain 1, out of the packed address's reach.
      {kIntel, kUhci1, 2, kPciDeviceNotFound, 0},
      {kIntel, kUhci3, 0, kPciDeviceNotFound, 0},
      // 00:10.0 has the device ID but another vendor.
      {0x1106, kUhci1, 0, kPciSuccessful, 0x0080},
      {0x1106, kUhci1, 1, kPciDeviceNotFound, 0},
  };
  for (const FIND_CASE& c : cases) {
    // None of the expected addresses is 0xFFFF, so a write on a failed search would show.
    uint16_t wBusDevFn = 0xFFFF;
    const uint8_t bStatus =
        PciFindInDirectory(kFixtureRoot, c.wVendor, c.wDevice, c.wIndex, &wBusDevFn);
    SCOPED_TRACE(testing::Message() << std::hex << c.wVendor << ":" << c.wDevice
                                    << " index " << c.wIndex);
    EXPECT_EQ(bStatus, c.bStatus);
    EXPECT_EQ(wBusDevFn, c.bStatus == kPciSuccessful ? c.wBusDevFn : 0xFFFF)
        << "the address is left alone when nothing is found";
  }
}

TEST(PciSysfs, AMissingDirectoryFindsNothing) {
  uint16_t wBusDevFn = 0;
  EXPECT_EQ(PciFindInDirectory(kFixtureRoot + "/absent", kIntel, kUhci1, 0, &wBusDevFn),
            kPciDeviceNotFound);
}

TEST(PciSysfs, ReadsConfigurationWordsLittleEndian) {
  uint16_t wValue = 0;
  // The low byte comes first: 0xD001 is 01 at register 0x20 and D0 at 0x21.
  ASSERT_EQ(PciReadConfigInDirectory(kFixtureRoot, 0x00E8, 0x20, &wValue), kPciSuccessful);
  EXPECT_EQ(wValue, 0xD001) << "the I/O base register is given whole, bit 0 included";
  ASSERT_EQ(PciReadConfigInDirectory(kFixtureRoot, 0x00E9, 0x20, &wValue), kPciSuccessful);
  EXPECT_EQ(wValue, 0xD020);
  ASSERT_EQ(PciReadConfigInDirectory(kFixtureRoot, 0x0300, 0x00, &wValue), kPciSuccessful);
  EXPECT_EQ(wValue, kIntel);
  ASSERT_EQ(PciReadConfigInDirectory(kFixtureRoot, 0x0300, 0x02, &wValue), kPciSuccessful);
  EXPECT_EQ(wValue, kUhci1);
}

TEST(PciSysfs, ConfigurationReadFailures) {
  uint16_t wValue = 0x1234;
  // A word starts at an even register, so 0x21 is refused with a status of its own; the other two
  // failures need only differ from success.
  EXPECT_EQ(PciReadConfigInDirectory(kFixtureRoot, 0x00E8, 0x21, &wValue),
            kPciBadRegisterNumber);
  EXPECT_NE(PciReadConfigInDirectory(kFixtureRoot, 0x00E8, 0x40, &wValue), kPciSuccessful)
      << "past the end of the readable configuration space";
  EXPECT_NE(PciReadConfigInDirectory(kFixtureRoot, 0x0700, 0x20, &wValue), kPciSuccessful)
      << "no such function";
  EXPECT_EQ(wValue, 0x1234);
}

}  // namespace
