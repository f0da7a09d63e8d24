// Getting at the I/O ports from a Linux process: the privilege (iopl), and
// the check that no kernel driver owns the IDE channel about to be driven.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// What every message of this module begins with.
constexpr const char* kMessagePrefix = "kavordex: ";

// Where the kernel lists the I/O port ranges that its drivers have claimed.
constexpr const char* kIoportsFile = "/proc/ioports";

// What the process holds when iopl is refused.
struct PRIVILEGE_STATE {
  int iErrno;         // errno of the refused iopl
  uid_t uEuid;        // effective user
  bool fRawIo;        // CAP_SYS_RAWIO in the effective set
};

// The message for a refused iopl(3): tells a user who is not root from a
// root whose kernel refuses port access (lockdown), and from a root without
// the raw-I/O capability (a container).
std::string PortPrivilegeMessage(const PRIVILEGE_STATE& state);

// A claim of /proc/ioports that overlaps the channel's ports and belongs to
// a driver.
struct CHANNEL_CLAIM {
  bool fClaimed;
  std::string szDriver;   // e.g. "ata_piix"
  std::string szDevice;   // the PCI function that holds the range, or empty
  uint16_t wFirst;        // the claimed range
  uint16_t wLast;
};

// Looks through the text of /proc/ioports for a driver's claim on the
// channel with task-file base wBase: its eight task-file ports and its
// alternate status port wControl. Ranges held only by a PCI bus or a PCI
// function with no driver bound leave the channel free.
CHANNEL_CLAIM FindChannelClaim(const std::string& szIoports, uint16_t wBase, uint16_t wControl);

// The claim of the driver bound to the PCI function (under szRoot, shaped
// as /sys/bus/pci/devices) whose ranges hold the channel's base; no claim
// when no function has it or none is bound.
CHANNEL_CLAIM FindBoundDriverClaim(const std::string& szRoot, uint16_t wBase);

// The message that refuses a claimed channel and says how to release it:
// unbinding the function's driver, with driver_override so that it does
// not come back, which takes both channels of that function.
std::string ChannelClaimMessage(const CHANNEL_CLAIM& claim, uint16_t wBase);

// True when the text of /proc/ioports lists no range other than 0000-0000
// (or nothing at all): the kernel shows the real ranges only to a process
// with CAP_SYS_ADMIN, so such a listing cannot clear the channel.
bool IoportsRangesHidden(const std::string& szIoports);

// The message that refuses a run when /proc/ioports cannot tell who holds
// the channel; szWhy says what was wrong with the listing.
std::string UnknownClaimMessage(const char* szWhy);

// Called before every port access: the first call takes the I/O privilege,
// and the first access to each channel (wIdeBase, wIdeControl) checks that
// no driver holds it, bound to its PCI function or in /proc/ioports; when
// either fails it prints the reason on standard error and ends the process
// with kExitPlatformSetup.
void EnsurePortAccess();

// Takes the I/O privilege without ending the process; false when refused.
bool TakePortPrivilege();
// Why the process has no use of the ports, before any channel is looked at:
// the message that refuses a run (a refused iopl, a /proc/ioports that
// cannot be read or hides its ranges); empty when there is none.
std::string PortAccessRefusal();

// The driver that holds the channel, for the port listing: bound to the
// PCI function wBusDevFn (kNoPciFunction: none known), or with a claim on
// its ports in /proc/ioports (wBase kNoChannel: not asked); empty when none.
std::string ChannelHolderDriver(uint16_t wBusDevFn, uint16_t wBase, uint16_t wControl);
