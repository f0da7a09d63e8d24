// The I/O privilege messages and the check that no kernel driver holds the
// IDE channel.
#include "drive/linux/port_access.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "drive/error_exit.h"
#include "drive/platform.h"
#include "linux/claim_expect.h"
#include "support/test_support.h"

namespace {

bool Has(const std::string& szText, const char* szPart) {
  return szText.find(szPart) != std::string::npos;
}

TEST(PortPrivilege, TellsNotRootFromRefusedByTheKernel) {
  struct CASE {
    PRIVILEGE_STATE state;
    const char* szSays;
    const char* szNotSays;
  };
  const CASE cases[] = {
      {{EPERM, 1000, false}, "not root", "refused by the kernel"},
      {{EPERM, 0, true}, "refused by the kernel", "not root"},
      {{EPERM, 1000, true}, "refused by the kernel", "not root"},  // file capability
      {{EPERM, 0, false}, "without the CAP_SYS_RAWIO capability", "not root"},
      {{ENOSYS, 0, true}, "iopl(3) failed", "refused by the kernel"},
  };
  for (const CASE& c : cases) {
    const std::string szMessage = PortPrivilegeMessage(c.state);
    SCOPED_TRACE(szMessage);
    EXPECT_EQ(szMessage.rfind("kavordex: no access to the I/O ports: ", 0), 0u);
    EXPECT_TRUE(Has(szMessage, c.szSays));
    EXPECT_FALSE(Has(szMessage, c.szNotSays));
    EXPECT_EQ(szMessage.back(), '\n');
  }
}

// A process without the privilege that asks for a port ends with the
// platform-setup status and the reason, before any port instruction runs.
TEST(PortPrivilege, UnprivilegedPortAccessEndsTheProcessWithStatus3) {
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  constexpr int kCannotDrop = 99;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    if (geteuid() == 0 && setuid(65534) != 0) _exit(kCannotDrop);
    PortIn8(0x1F7);
    _exit(0);
  }
  close(errPipe[1]);
  std::string szErr;
  char chunk[512];
  ssize_t n;
  while ((n = read(errPipe[0], chunk, sizeof chunk)) > 0) szErr.append(chunk, static_cast<size_t>(n));
  close(errPipe[0]);
  int iStatus = 0;
  ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(iStatus));
  if (WEXITSTATUS(iStatus) == kCannotDrop) GTEST_SKIP() << "cannot drop root here";
  EXPECT_EQ(WEXITSTATUS(iStatus), kExitPlatformSetup);
  // Where the kernel has port access at all (iopl answers EPERM), the reason
  // given is the missing root; a kernel without it says so instead.
  EXPECT_TRUE(szErr == PortPrivilegeMessage({EPERM, 65534, false}) ||
              szErr == PortPrivilegeMessage({ENOSYS, 65534, false}))
      << szErr;
}

// /proc/ioports of a PC whose PIIX IDE controller is driven by ata_piix.
const char* const kPiixBound =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0070-0077 : rtc0\n"
    "  0170-0177 : 0000:00:01.1\n"
    "    0170-0177 : ata_piix\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "    01f0-01f7 : ata_piix\n"
    "  0376-0376 : 0000:00:01.1\n"
    "    0376-0376 : ata_piix\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "    03f6-03f6 : ata_piix\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c01f : 0000:00:1d.0\n"
    "    c000-c01f : uhci_hcd\n";

// The same PC after the driver was unbound: the PCI core's reservations stay.
const char* const kPiixUnbound =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "  03f8-03ff : serial\n";

// Only the secondary channel driven, by a driver without a PCI function.
const char* const kSecondaryLegacy =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0170-0177 : pata_legacy\n"
    "  01f0-01f7 : pnp 00:05\n"
    "  0376-0376 : pata_legacy\n";

// An old kernel's IDE driver that holds only the primary's control port.
const char* const kControlPortOnly =
    "01f0-01f7 : 0000:00:1f.1\n"
    "03f6-03f6 : ide0\n";

TEST(ChannelClaim, FindsADriverOnTheChannelsPorts) {
  struct CASE {
    const char* szIoports;
    uint16_t wBase;
    CLAIM_EXPECT expected;
  };
  const CASE cases[] = {
      {kPiixBound, 0x1F0, {true, "ata_piix", "0000:00:01.1", 0x1F0, 0x1F7}},
      {kPiixBound, 0x170, {true, "ata_piix", "0000:00:01.1", 0x170, 0x177}},
      {kPiixUnbound, 0x1F0, {false, "", "", 0, 0}},
      {kPiixUnbound, 0x170, {false, "", "", 0, 0}},
      {kSecondaryLegacy, 0x1F0, {false, "", "", 0, 0}},
      {kSecondaryLegacy, 0x170, {true, "pata_legacy", "", 0x170, 0x177}},
      {kControlPortOnly, 0x1F0, {true, "ide0", "", 0x3F6, 0x3F6}},
      {kControlPortOnly, 0x170, {false, "", "", 0, 0}},
      {"", 0x1F0, {false, "", "", 0, 0}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "base " << c.wBase << " in\n" << c.szIoports);
    ExpectClaim(FindChannelClaim(c.szIoports, c.wBase, c.wBase + 0x206), c.expected);
  }
}

TEST(ChannelClaim, MessageSaysHowToReleaseTheChannel) {
  const std::string szMessage =
      ChannelClaimMessage(FindChannelClaim(kPiixBound, 0x1F0, 0x3F6), 0x1F0);
  EXPECT_TRUE(Has(szMessage, "\"ata_piix\" holds the ports 01f0-01f7 of the IDE channel at 0x1f0;"));
  EXPECT_TRUE(Has(szMessage, "nothing was sent to the drive"));
  EXPECT_TRUE(Has(szMessage, "echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind"));
  EXPECT_TRUE(Has(szMessage, "modprobe.blacklist=ata_piix"));
}

// What /proc/ioports shows a process without CAP_SYS_ADMIN: the owners, with
// every range as zero.
const char* const kRangesHidden =
    "0000-0000 : PCI Bus 0000:00\n"
    "  0000-0000 : 0000:00:01.1\n"
    "    0000-0000 : ata_piix\n"
    "  0000-0000 : serial\n";

TEST(ChannelClaim, AListingWithOnlyZeroRangesCannotClearTheChannel) {
  // The driver is there, but no range overlaps the channel: the claim check
  // alone would let the run go on beside it.
  EXPECT_FALSE(FindChannelClaim(kRangesHidden, 0x1F0, 0x3F6).fClaimed);
  EXPECT_TRUE(IoportsRangesHidden(kRangesHidden));
  EXPECT_TRUE(IoportsRangesHidden(""));
  EXPECT_FALSE(IoportsRangesHidden(kPiixBound));
  EXPECT_FALSE(IoportsRangesHidden(kPiixUnbound));
  EXPECT_TRUE(Has(UnknownClaimMessage("shows every range as 0000-0000"),
                  "kavordex: cannot tell which driver holds the channel: /proc/ioports shows "
                  "every range as 0000-0000; nothing was sent to the drive\n"));
}

}  // namespace
