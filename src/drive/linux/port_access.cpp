// The I/O port privilege (iopl) and the check, in /proc/ioports and the PCI
// directory, that no kernel driver holds the IDE channel.

#include "drive/linux/port_access.h"

#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/linux/pci_sysfs.h"
#include "drive/platform.h"

namespace {

constexpr int kIoPrivilegeLevel = 3;     // iopl level that opens every port
constexpr int kCapSysRawIo = 17;         // bit of CAP_SYS_RAWIO in CapEff
constexpr uint16_t kTaskFileLast = 7;    // last task-file register offset
constexpr const char* kStatusFile = "/proc/self/status";
constexpr size_t kIoportsIndent = 2;     // spaces per nesting level

// What is wrong with a listing that cannot clear the channel.
constexpr const char* kIoportsUnreadable = "cannot be read (is /proc mounted?)";
constexpr const char* kIoportsHidden =
    "shows every range as 0000-0000 (the kernel shows the ranges only to a process "
    "with CAP_SYS_ADMIN: run it as full root)";

// Owners in /proc/ioports that hold a range without driving it.
constexpr const char* kPassiveOwnerPrefixes[] = {"PCI Bus", "pnp "};

struct IOPORTS_LINE {
  unsigned uDepth;  // nesting level, from the indentation
  unsigned uFirst;
  unsigned uLast;
  std::string szOwner;
};

bool ParseIoportsLine(const std::string& szLine, IOPORTS_LINE* pLine) {
  const size_t uIndent = szLine.find_first_not_of(' ');
  if (uIndent == std::string::npos) return false;
  int iOwnerAt = 0;
  if (std::sscanf(szLine.c_str() + uIndent, "%x-%x : %n", &pLine->uFirst,
                  &pLine->uLast, &iOwnerAt) != 2 || iOwnerAt == 0) {
    return false;
  }
  pLine->uDepth = static_cast<unsigned>(uIndent / kIoportsIndent);
  pLine->szOwner = szLine.substr(uIndent + static_cast<size_t>(iOwnerAt));
  return true;
}

// A PCI function address "dddd:bb:dd.f": the PCI core's own reservation
// of a function's ranges, held whether or not a driver is bound.
bool IsPciFunctionName(const std::string& szOwner) {
  unsigned uDomain = 0;
  uint16_t wBusDevFn = 0;
  return ParsePciFunctionName(szOwner, &uDomain, &wBusDevFn);
}

bool IsDriverOwner(const std::string& szOwner) {
  if (IsPciFunctionName(szOwner)) return false;
  for (const char* szPrefix : kPassiveOwnerPrefixes) {
    if (szOwner.rfind(szPrefix, 0) == 0) return false;
  }
  return true;
}

bool Overlaps(const IOPORTS_LINE& line, unsigned uFirst, unsigned uLast) {
  return line.uFirst <= uLast && uFirst <= line.uLast;
}

bool HasRawIoCapability() {
  std::ifstream in(kStatusFile);
  std::string szLine;
  while (std::getline(in, szLine)) {
    unsigned long long ullCaps = 0;
    if (std::sscanf(szLine.c_str(), "CapEff: %llx", &ullCaps) == 1) {
      return (ullCaps >> kCapSysRawIo & 1) != 0;
    }
  }
  return false;
}

[[noreturn]] void RefusePortAccess(const std::string& szMessage) {
  std::fflush(stdout);
  std::fputs(szMessage.c_str(), stderr);
  const size_t nLen = szMessage.size() - (!szMessage.empty() && szMessage.back() == '\n' ? 1 : 0);
  LogLine("%.*s", static_cast<int>(nLen), szMessage.c_str());
  SetRunLogEnd(kExitPlatformSetup, "the ports cannot be used here");
  EndRun(kExitPlatformSetup);
}

std::string ReadWholeFile(const char* szPath, bool* pfRead) {
  std::ifstream in(szPath);
  *pfRead = in.is_open();
  std::ostringstream text;
  if (*pfRead) text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string PortPrivilegeMessage(const PRIVILEGE_STATE& state) {
  const std::string szHead = "kavordex: no access to the I/O ports: ";
  if (state.iErrno != EPERM) {
    return szHead + "iopl(3) failed: " + std::strerror(state.iErrno) +
           " (this kernel gives processes no port access)\n";
  }
  if (state.fRawIo) {
    return szHead +
           "refused by the kernel although the process is privileged "
           "(kernel lockdown, e.g. under Secure Boot; see "
           "/sys/kernel/security/lockdown)\n";
  }
  if (state.uEuid == 0) {
    return szHead +
           "running as root but without the CAP_SYS_RAWIO capability "
           "(a container or a restricted service); run it on the host as "
           "full root\n";
  }
  return szHead + "not root; run it as root (e.g. with sudo)\n";
}

CHANNEL_CLAIM FindChannelClaim(const std::string& szIoports, uint16_t wBase, uint16_t wControl) {
  const unsigned uAltStatus = wControl;
  std::vector<IOPORTS_LINE> enclosing;  // the open ancestors, by depth
  std::istringstream in(szIoports);
  std::string szLine;
  while (std::getline(in, szLine)) {
    IOPORTS_LINE line;
    if (!ParseIoportsLine(szLine, &line)) continue;
    enclosing.resize(std::min<size_t>(enclosing.size(), line.uDepth));
    const bool fOnChannel = Overlaps(line, wBase, wBase + kTaskFileLast) ||
                            Overlaps(line, uAltStatus, uAltStatus);
    if (fOnChannel && IsDriverOwner(line.szOwner)) {
      CHANNEL_CLAIM claim{true, line.szOwner, "",
                          static_cast<uint16_t>(line.uFirst),
                          static_cast<uint16_t>(line.uLast)};
      for (const IOPORTS_LINE& parent : enclosing) {
        if (IsPciFunctionName(parent.szOwner)) claim.szDevice = parent.szOwner;
      }
      return claim;
    }
    enclosing.push_back(line);
  }
  return CHANNEL_CLAIM{false, "", "", 0, 0};
}

// Deliberate, docs/deliberate.md: "The channel left to the program".
bool IoportsRangesHidden(const std::string& szIoports) {
  std::istringstream in(szIoports);
  std::string szLine;
  while (std::getline(in, szLine)) {
    IOPORTS_LINE line;
    if (ParseIoportsLine(szLine, &line) && (line.uFirst != 0 || line.uLast != 0)) return false;
  }
  return true;
}

std::string UnknownClaimMessage(const char* szWhy) {
  return std::string("kavordex: cannot tell which driver holds the channel: ") + kIoportsFile +
         " " + szWhy + "; nothing was sent to the drive\n";
}

CHANNEL_CLAIM FindBoundDriverClaim(const std::string& szRoot, uint16_t wBase) {
  const CHANNEL_CLAIM kNoClaim{false, "", "", 0, 0};
  uint16_t wBusDevFn = 0, wFirst = 0, wLast = 0;
  if (!FindFunctionOfPort(szRoot, wBase, &wBusDevFn, &wFirst, &wLast)) return kNoClaim;
  const std::string szDriver = BoundDriver(szRoot, wBusDevFn);
  if (szDriver.empty()) return kNoClaim;
  return CHANNEL_CLAIM{true, szDriver, PciFunctionName(wBusDevFn), wFirst, wLast};
}

std::string ChannelClaimMessage(const CHANNEL_CLAIM& claim, uint16_t wBase) {
  char szHead[160];
  std::snprintf(szHead, sizeof szHead,
                "kavordex: the kernel's driver \"%s\" holds the ports "
                "%04x-%04x of the IDE channel at 0x%03x; nothing was sent to "
                "the drive.\n",
                claim.szDriver.c_str(), static_cast<unsigned>(claim.wFirst),
                static_cast<unsigned>(claim.wLast),
                static_cast<unsigned>(wBase));
  const std::string szDevice =
      claim.szDevice.empty() ? "<its PCI function>" : claim.szDevice;
  return std::string(szHead) +
         "kavordex: driving the channel beside a live driver can leave the "
         "drive unusable. Release the channel first; this takes both channels of "
         "the PCI function " + szDevice + ", and every drive on them, from the system:\n"
         "kavordex:   keep drivers off it: echo none > /sys/bus/pci/devices/" + szDevice +
         "/driver_override\n"
         "kavordex:   unbind the driver: echo " + szDevice +
         " > /sys/bus/pci/drivers/" + claim.szDriver + "/unbind\n"
         "kavordex: or boot with the driver kept off: modprobe.blacklist=" +
         claim.szDriver + " on the kernel command line.\n";
}

bool TakePortPrivilege() {
  static bool fPrivileged = false;
  if (!fPrivileged) fPrivileged = iopl(kIoPrivilegeLevel) == 0;
  return fPrivileged;
}

std::string PortAccessRefusal() {
  if (!TakePortPrivilege()) return PortPrivilegeMessage({errno, geteuid(), HasRawIoCapability()});
  bool fRead = false;
  const std::string szIoports = ReadWholeFile(kIoportsFile, &fRead);
  if (!fRead) return UnknownClaimMessage(kIoportsUnreadable);
  if (IoportsRangesHidden(szIoports)) return UnknownClaimMessage(kIoportsHidden);
  return "";
}

std::string ChannelHolderDriver(uint16_t wBusDevFn, uint16_t wBase, uint16_t wControl) {
  if (wBusDevFn != kNoPciFunction) {
    const std::string szBound = BoundDriver(szPciRoot, wBusDevFn);
    if (!szBound.empty()) return szBound;
  }
  if (wBase == kNoChannel) return "";
  bool fRead = false;
  return FindChannelClaim(ReadWholeFile(kIoportsFile, &fRead), wBase, wControl).szDriver;
}

// Deliberate, docs/deliberate.md: "The channel left to the program".
void EnsurePortAccess() {
  static bool fChecked = false;
  static uint16_t wCheckedBase = kNoChannel;
  static uint16_t wCheckedControl = kNoChannel;
  if (fChecked && wCheckedBase == wIdeBase && wCheckedControl == wIdeControl) return;
  if (!TakePortPrivilege()) RefusePortAccess(PortAccessRefusal());
  const CHANNEL_CLAIM bound = FindBoundDriverClaim(szPciRoot, wIdeBase);
  if (bound.fClaimed) RefusePortAccess(ChannelClaimMessage(bound, wIdeBase));
  bool fRead = false;
  const std::string szIoports = ReadWholeFile(kIoportsFile, &fRead);
  if (!fRead) RefusePortAccess(UnknownClaimMessage(kIoportsUnreadable));
  if (IoportsRangesHidden(szIoports)) RefusePortAccess(UnknownClaimMessage(kIoportsHidden));
  const CHANNEL_CLAIM claim = FindChannelClaim(szIoports, wIdeBase, wIdeControl);
  if (claim.fClaimed) RefusePortAccess(ChannelClaimMessage(claim, wIdeBase));
  fChecked = true;
  wCheckedBase = wIdeBase;
  wCheckedControl = wIdeControl;
}
