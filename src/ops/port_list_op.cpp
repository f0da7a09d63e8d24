// --ports: the legacy and native ports with what answers there, then the
// IDE, AHCI and RAID functions that cannot be used and why.

#include "ops/port_list_op.h"

#include <cstdint>
#include <cstdio>

#include "base/console.h"
#include "base/run_state.h"
#include "drive/ide_channels.h"
#include "drive/ide_port.h"
#include "drive/platform.h"

namespace {

// Why the listing asked no drive, said once after it as a run says it.
char szNoAccess[kNoAccessTextLen + 1] = "";

// One space between the columns, so that a line reaches its device text
// within 80 columns.
constexpr const char* kColumns = "%4s %-12s %-9s %-16s %-4s %-4s %-6s %-12s %s\n";
constexpr const char* kNone = "-";
constexpr int kFieldLen = 24;
constexpr int kDeviceTextLen = 160;

constexpr const char* kChannelNames[kChannels] = {"primary", "secondary"};
constexpr const char* kDeviceNames[] = {"master", "slave"};

// An AHCI function's SATA ports asked for a drive that its driver lists.
constexpr uint8_t kAhciPortsAsked = 8;

// Why a function cannot carry the flash bus.
constexpr const char* kWhyAhci =
    "AHCI: no task-file registers by port I/O; its SATA links carry them only inside commands";
constexpr const char* kWhyRaid = "RAID: no task-file registers by port I/O";
constexpr const char* kWhySata =
    "its links are SATA (the kernel says so): the flash bus's register writes never reach a "
    "drive there";
// A native channel that cannot be reached: which one, and its ports.
constexpr const char* kWhyNoIoFormat =
    "its %s channel runs native without I/O decoding or I/O BARs: ports %u and %u open nothing";

struct FIELDS {
  char szPort[kFieldLen];
  char szFunction[kFieldLen];
  char szIds[kFieldLen];
  char szCommand[kFieldLen];
  char szControl[kFieldLen];
};

void FillFunction(uint16_t wBusDevFn, uint16_t wVendor, uint16_t wDevice, FIELDS* pFields) {
  if (wBusDevFn == kNoPciFunction) {
    std::snprintf(pFields->szFunction, kFieldLen, "%s", kNone);
    std::snprintf(pFields->szIds, kFieldLen, "%s", kNone);
    return;
  }
  std::snprintf(pFields->szFunction, kFieldLen, "0000:%02x:%02x.%x", wBusDevFn >> 8,
                wBusDevFn >> 3 & 0x1F, wBusDevFn & 0x07);
  std::snprintf(pFields->szIds, kFieldLen, "%04x:%04x", wVendor, wDevice);
}

// A firmware revision as the listing shows it: "-" where none is given.
const char* RevisionText(const char* szRevision) { return szRevision[0] != '\0' ? szRevision : kNone; }

// What answers at the position: from the driver that holds it, or asked
// directly where none does.
void DescribeDevice(const IDE_POSITION& position, const CHANNEL_HOLDER& holder,
                    char (&szText)[kDeviceTextLen]) {
  if (holder.fSataLink) {
    std::snprintf(szText, sizeof szText, "SATA link: the flash bus cannot reach a drive there");
  } else if (holder.szDriver[0] != '\0') {
    if (holder.szModel[0] != '\0') {
      std::snprintf(szText, sizeof szText, "ATAPI \"%s\" firmware %s (the driver's listing)",
                    holder.szModel, RevisionText(holder.szRevision));
    } else {
      std::snprintf(szText, sizeof szText, "not asked: the driver holds the channel");
    }
  } else if (holder.fNoPortAccess) {
    std::snprintf(szText, sizeof szText, "not asked: no access to the I/O ports (why: below)");
    std::snprintf(szNoAccess, sizeof szNoAccess, "%s", holder.szNoAccess);
  } else {
    wIdeBase = position.wCommand;
    wIdeControl = position.wControl;
    bDriveSel = DriveSelOf(position);
    DRIVE_IDENTITY identity{};
    switch (ProbeDevice(identity)) {
      case kProbeNoDevice:
        std::snprintf(szText, sizeof szText, "no device");
        break;
      case kProbeAtapi:
        std::snprintf(szText, sizeof szText, "ATAPI \"%s\" firmware %s", identity.szModel,
                      RevisionText(identity.szRevision));
        break;
      default:
        std::snprintf(szText, sizeof szText, "another device (not ATAPI)");
        break;
    }
    // No channel is selected between two probes: an error exit then sends
    // nothing.
    wIdeBase = wIdeControl = kNoChannel;
  }
}

void ShowPosition(const IDE_POSITION& position, uint16_t wVendor, uint16_t wDevice) {
  CHANNEL_HOLDER holder{};
  FindChannelHolder(position.wBusDevFn, position.bChannel, position.fSlave, position.wCommand,
                    position.wControl, &holder);
  char szDevice[kDeviceTextLen];
  DescribeDevice(position, holder, szDevice);
  FIELDS f{};
  std::snprintf(f.szPort, kFieldLen, "%u", position.wPort);
  FillFunction(position.wBusDevFn, wVendor, wDevice, &f);
  std::snprintf(f.szCommand, kFieldLen, "%x", position.wCommand);
  std::snprintf(f.szControl, kFieldLen, "%x", position.wControl);
  char szChannel[kFieldLen];
  std::snprintf(szChannel, sizeof szChannel, "%s %s", kChannelNames[position.bChannel],
                kDeviceNames[position.fSlave]);
  ConsolePrint(kColumns, f.szPort, f.szFunction, f.szIds, szChannel, f.szCommand, f.szControl,
               position.fNative ? "native" : "legacy",
               holder.szDriver[0] != '\0' ? holder.szDriver : kNone, szDevice);
}

void ShowLegacyPorts() {
  for (uint16_t wPort = 1; wPort <= kLegacyPorts; ++wPort) {
    IDE_POSITION position{};
    FindPortPosition(wPort, &position);
    PCI_STORAGE function{};
    for (uint16_t i = 0; ReadPciStorage(kPciClassIde, i, &function); ++i) {
      if (function.wBusDevFn == position.wBusDevFn) break;
    }
    ShowPosition(position, function.wVendor, function.wDevice);
  }
}

void ShowNativePorts() {
  PCI_STORAGE function{};
  for (uint16_t i = 0; ReadPciStorage(kPciClassIde, i, &function); ++i) {
    if (function.wFirstPort == 0) continue;
    for (uint16_t k = 0; k < kPortsPerFunction; ++k) {
      IDE_POSITION position{};
      if (FindPortPosition(static_cast<uint16_t>(function.wFirstPort + k), &position)) {
        ShowPosition(position, function.wVendor, function.wDevice);
      }
    }
  }
}

void ShowUnusable(const PCI_STORAGE& function, const char* szKind, const char* szWhy) {
  CHANNEL_HOLDER holder{};
  char szListed[kDeviceTextLen] = "";
  const uint8_t bAsked = function.wClass == kPciClassIde ? kChannels : kAhciPortsAsked;
  for (uint8_t k = 0; k < bAsked && szListed[0] == '\0'; ++k) {
    FindChannelHolder(function.wBusDevFn, k, 0, kNoChannel, kNoChannel, &holder);
    if (holder.szModel[0] != '\0') {
      std::snprintf(szListed, sizeof szListed, " (the driver lists ATAPI \"%s\" there)",
                    holder.szModel);
    }
  }
  FIELDS f{};
  FillFunction(function.wBusDevFn, function.wVendor, function.wDevice, &f);
  char szDevice[3 * kDeviceTextLen];
  std::snprintf(szDevice, sizeof szDevice, "cannot be used: %s%s", szWhy, szListed);
  ConsolePrint(kColumns, kNone, f.szFunction, f.szIds, szKind, kNone, kNone, kNone,
               holder.szDriver[0] != '\0' ? holder.szDriver : kNone, szDevice);
}

// A line for an IDE function whose links are SATA, and one for each
// native channel of it that cannot be reached.
void ShowUnusableIde(const PCI_STORAGE& function) {
  for (uint8_t c = 0; c < kChannels; ++c) {
    CHANNEL_HOLDER holder{};
    FindChannelHolder(function.wBusDevFn, c, 0, kNoChannel, kNoChannel, &holder);
    if (holder.fSataLink) {
      ShowUnusable(function, "IDE function", kWhySata);
      return;
    }
  }
  for (uint8_t c = 0; c < kChannels; ++c) {
    uint16_t wCommand = 0, wControl = 0;
    if (!RunsNative(function, c) || ChannelAddresses(function, c, &wCommand, &wControl)) continue;
    const unsigned uMaster = function.wFirstPort + 2u * c;
    char szWhy[kDeviceTextLen];
    std::snprintf(szWhy, sizeof szWhy, kWhyNoIoFormat, kChannelNames[c], uMaster, uMaster + 1);
    ShowUnusable(function, "IDE function", szWhy);
  }
}

void ShowUnusableFunctions() {
  PCI_STORAGE function{};
  for (uint16_t i = 0; ReadPciStorage(kPciClassIde, i, &function); ++i) {
    ShowUnusableIde(function);
  }
  for (uint16_t i = 0; ReadPciStorage(kPciClassAhci, i, &function); ++i) {
    ShowUnusable(function, "AHCI function", kWhyAhci);
  }
  for (uint16_t i = 0; ReadPciStorage(kPciClassRaid, i, &function); ++i) {
    ShowUnusable(function, "RAID function", kWhyRaid);
  }
}

}  // namespace

void ListPorts() {
  ConsolePrint(kColumns, "Port", "Function", "IDs", "Channel", "Cmd", "Ctl", "Mode", "Driver",
               "Device");
  ShowLegacyPorts();
  ShowNativePorts();
  ShowUnusableFunctions();
  if (szNoAccess[0] != '\0') NotePrint("%s", szNoAccess);
}
