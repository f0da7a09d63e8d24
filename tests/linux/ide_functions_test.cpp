// The IDE, AHCI and RAID functions as the kernel's sysfs shows them: a
// legacy-mode PIIX bound to ata_piix, a PATA card with both channels native
// (0x8F) and no driver, a native function (0x85) bound to its driver, and an
// AHCI function with a CD-ROM on a SATA link. The port numbers are found
// through the backend's PCI services from that fixture; no port is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drive/ide_channels.h"
#include "drive/linux/pci_sysfs.h"
#include "drive/linux/port_access.h"
#include "linux/claim_expect.h"
#include "support/port_positions.h"

namespace {

const std::string kRoot =
    (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "ide_functions").string();

constexpr uint16_t kPiix = 0x0009;      // 00:01.1
constexpr uint16_t kAhci = 0x00FA;      // 00:1f.2
constexpr uint16_t kCard = 0x0300;      // 03:00.0, 0x8F, no driver
constexpr uint16_t kJmicron = 0x0401;   // 04:00.1, 0x85, pata_jmicron

TEST(IdeFunctions, TheClassSearchFindsEachKindInBusOrderWhateverItsInterface) {
  struct CASE {
    uint16_t wClass, wIndex;
    uint8_t bStatus;
    uint16_t wBusDevFn;
  };
  const CASE cases[] = {
      {kPciClassIde, 0, kPciSuccessful, kPiix},      // interface 0x8A
      {kPciClassIde, 1, kPciSuccessful, kCard},      // 0x8F
      {kPciClassIde, 2, kPciSuccessful, kJmicron},   // 0x85
      {kPciClassIde, 3, kPciDeviceNotFound, 0},
      {kPciClassAhci, 0, kPciSuccessful, kAhci},
      {kPciClassAhci, 1, kPciDeviceNotFound, 0},
      {kPciClassRaid, 0, kPciDeviceNotFound, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.wClass << " index " << c.wIndex);
    uint16_t wBusDevFn = 0;
    EXPECT_EQ(PciFindClassInDirectory(kRoot, c.wClass, c.wIndex, &wBusDevFn), c.bStatus);
    EXPECT_EQ(wBusDevFn, c.wBusDevFn);
  }
}

class SysfsPorts : public ::testing::Test {
 protected:
  void SetUp() override { szPciRoot = kRoot.c_str(); }
  void TearDown() override { szPciRoot = kPciDeviceRoot; }
};

// Ports 1 to 4 keep the legacy addresses (the PIIX runs them); the native
// functions take four numbers each from 5 on, their BARs giving the
// command blocks and the control registers at the control BAR + 2.
TEST_F(SysfsPorts, PortNumbersFollowTheNativeFunctionsInBusOrder) {
  struct CASE {
    uint16_t wPort;
    bool fFound;
    uint16_t wBusDevFn, wCommand, wControl;
    uint8_t bChannel, fSlave, fNative;
  };
  const CASE cases[] = {
      {1, true, kPiix, 0x1F0, 0x3F6, 0, 0, 0},     {2, true, kPiix, 0x1F0, 0x3F6, 0, 1, 0},
      {4, true, kPiix, 0x170, 0x376, 1, 1, 0},     {5, true, kCard, 0xD000, 0xD012, 0, 0, 1},
      {6, true, kCard, 0xD000, 0xD012, 0, 1, 1},   {7, true, kCard, 0xD020, 0xD032, 1, 0, 1},
      {8, true, kCard, 0xD020, 0xD032, 1, 1, 1},   {9, true, kJmicron, 0xE000, 0xE012, 0, 0, 1},
      {12, true, kJmicron, 0xE020, 0xE032, 1, 1, 1}, {13, false, 0, 0, 0, 0, 0, 0},
      {0, false, 0, 0, 0, 0, 0, 0},
  };
  kvtest::ExpectPortPositions(cases, [](const IDE_POSITION& p, const CASE& c) {
    EXPECT_EQ(p.bChannel, c.bChannel);
    EXPECT_EQ(p.fNative, c.fNative);
  });
}

// A channel's function is the one whose resource file holds its base, the
// legacy PIIX's included; its bound driver holds the channel.
TEST(IdeFunctions, TheDriverBoundToAChannelsFunctionClaimsIt) {
  struct CASE {
    uint16_t wBase;
    CLAIM_EXPECT expected;
  };
  const CASE cases[] = {
      {0x1F0, {true, "ata_piix", "0000:00:01.1", 0x1F0, 0x1F7}},
      {0x170, {true, "ata_piix", "0000:00:01.1", 0x170, 0x177}},
      {0xD000, {false, "", "", 0, 0}},  // no driver bound to the card
      {0xE020, {true, "pata_jmicron", "0000:04:00.1", 0xE020, 0xE027}},
      {0x1E8, {false, "", "", 0, 0}},   // no function has it
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "base " << c.wBase);
    ExpectClaim(FindBoundDriverClaim(kRoot, c.wBase), c.expected);
  }
}

TEST(IdeFunctions, TheRefusalNamesTheNarrowestReleaseOfTheFunction) {
  const std::string szMessage = ChannelClaimMessage(FindBoundDriverClaim(kRoot, 0xE000), 0xE000);
  EXPECT_EQ(szMessage,
            "kavordex: the kernel's driver \"pata_jmicron\" holds the ports e000-e007 of the IDE "
            "channel at 0xe000; nothing was sent to the drive.\n"
            "kavordex: driving the channel beside a live driver can leave the drive unusable. "
            "Release the channel first; this takes both channels of the PCI function "
            "0000:04:00.1, and every drive on them, from the system:\n"
            "kavordex:   keep drivers off it: echo none > "
            "/sys/bus/pci/devices/0000:04:00.1/driver_override\n"
            "kavordex:   unbind the driver: echo 0000:04:00.1 > "
            "/sys/bus/pci/drivers/pata_jmicron/unbind\n"
            "kavordex: or boot with the driver kept off: modprobe.blacklist=pata_jmicron on the "
            "kernel command line.\n");
}

// libata's listing: the ATAPI model and firmware revision from the IDENTIFY
// words (a revision left zero gives none), nothing for an empty position,
// and the SATA link by its speed.
TEST(IdeFunctions, TheKernelsListingGivesModelAndLink) {
  struct CASE {
    uint16_t wBusDevFn;
    uint8_t bAtaPort;
    bool fSlave;
    const char* szModel;
    const char* szRevision;
    bool fSata;
  };
  const CASE cases[] = {
      {kPiix, 0, false, "QEMU DVD-ROM", "2.5+", false},
      {kPiix, 0, true, "", "", false},
      {kPiix, 1, false, "", "", false},
      {kJmicron, 1, false, "TSSTcorp DVD-ROM SH-D162C", "SB00", false},
      {kAhci, 0, false, "", "", false},  // a SATA port with its link down
      {kAhci, 1, false, "QEMU DVD-ROM", "", true},
      {kAhci, 2, false, "", "", false},  // no such port
      {kCard, 0, false, "", "", false},  // no driver: no listing
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.wBusDevFn << " port " << int{c.bAtaPort}
                                    << (c.fSlave ? " slave" : " master"));
    const KERNEL_ATA_VIEW view = KernelAtaView(kRoot, c.wBusDevFn, c.bAtaPort, c.fSlave);
    EXPECT_EQ(view.szModel, c.szModel);
    EXPECT_EQ(view.szRevision, c.szRevision);
    EXPECT_EQ(view.fSata, c.fSata);
  }
  EXPECT_EQ(BoundDriver(kRoot, kAhci), "ahci");
  EXPECT_EQ(BoundDriver(kRoot, kCard), "");
}

}  // namespace
