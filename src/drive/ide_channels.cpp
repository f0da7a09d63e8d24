// The IDE channels by port number: the legacy channels, and the native-mode
// channels of the PCI IDE functions found through the PCI BIOS.

#include "drive/ide_channels.h"

#include "drive/ide_port.h"

namespace {

// Configuration-space offsets.
constexpr uint8_t kCfgVendor = 0x00;
constexpr uint8_t kCfgDevice = 0x02;
constexpr uint8_t kCfgCommand = 0x04;
constexpr uint8_t kCfgRevisionProgIf = 0x08;  // revision, programming interface
constexpr uint8_t kCfgClass = 0x0A;
constexpr uint8_t kCfgBar0 = 0x10;
constexpr uint8_t kCfgBarStride = 4;
constexpr int kByteBits = 8;

constexpr uint16_t kCommandIoDecoding = 0x0001;
constexpr uint16_t kBarIoSpace = 0x0001;
constexpr uint16_t kBarIoBaseMask = 0xFFFC;
// The control block's register sits 2 ports into the block its BAR gives.
constexpr uint16_t kNativeControlOffset = 2;

// Programming interface: the channel runs in native mode.
constexpr uint8_t kProgIfNative[kChannels] = {0x01, 0x04};

constexpr uint16_t kLegacyCommand[kChannels] = {0x1F0, 0x170};

bool ReadFunction(uint16_t wBusDevFn, PCI_STORAGE* pFunction) {
  PCI_STORAGE f{};
  f.wBusDevFn = wBusDevFn;
  uint16_t wProgIf = 0;
  bool fRead = PciReadConfigWord(wBusDevFn, kCfgVendor, &f.wVendor) == 0 &&
               PciReadConfigWord(wBusDevFn, kCfgDevice, &f.wDevice) == 0 &&
               PciReadConfigWord(wBusDevFn, kCfgCommand, &f.wCommandReg) == 0 &&
               PciReadConfigWord(wBusDevFn, kCfgRevisionProgIf, &wProgIf) == 0 &&
               PciReadConfigWord(wBusDevFn, kCfgClass, &f.wClass) == 0;
  for (uint8_t b = 0; fRead && b < 4; ++b) {
    fRead = PciReadConfigWord(wBusDevFn, static_cast<uint8_t>(kCfgBar0 + b * kCfgBarStride),
                              &f.wBar[b]) == 0;
  }
  f.bProgIf = static_cast<uint8_t>(wProgIf >> kByteBits);
  *pFunction = f;
  return fRead;
}

bool HasNativeChannel(const PCI_STORAGE& function) {
  return RunsNative(function, 0) || RunsNative(function, 1);
}

}  // namespace

bool RunsNative(const PCI_STORAGE& function, uint8_t bChannel) {
  return (function.bProgIf & kProgIfNative[bChannel]) != 0;
}

bool ReadPciStorage(uint16_t wClass, uint16_t wIndex, PCI_STORAGE* pFunction) {
  uint16_t wNextPort = kFirstNativePort;
  for (uint16_t i = 0; i <= wIndex; ++i) {
    uint16_t wBusDevFn = 0;
    if (PciFindClass(wClass, i, &wBusDevFn) != 0 || !ReadFunction(wBusDevFn, pFunction)) {
      return false;
    }
    const bool fNative = wClass == kPciClassIde && HasNativeChannel(*pFunction);
    pFunction->wFirstPort = fNative ? wNextPort : 0;
    if (fNative) wNextPort = static_cast<uint16_t>(wNextPort + kPortsPerFunction);
  }
  return true;
}

bool ChannelAddresses(const PCI_STORAGE& function, uint8_t bChannel, uint16_t* pwCommand,
                      uint16_t* pwControl) {
  if (!RunsNative(function, bChannel)) {
    *pwCommand = kLegacyCommand[bChannel];
    *pwControl = static_cast<uint16_t>(kLegacyCommand[bChannel] + kLegacyControlOffset);
    return true;
  }
  const uint16_t wCommandBar = function.wBar[2 * bChannel];
  const uint16_t wControlBar = function.wBar[2 * bChannel + 1];
  *pwCommand = static_cast<uint16_t>(wCommandBar & kBarIoBaseMask);
  *pwControl = static_cast<uint16_t>((wControlBar & kBarIoBaseMask) + kNativeControlOffset);
  return (function.wCommandReg & kCommandIoDecoding) != 0 && (wCommandBar & kBarIoSpace) != 0 &&
         (wControlBar & kBarIoSpace) != 0 && *pwCommand != kNoChannel &&
         (wControlBar & kBarIoBaseMask) != 0;
}

bool FindPortPosition(uint16_t wPort, IDE_POSITION* pPosition) {
  if (wPort == 0) return false;
  IDE_POSITION p{};
  p.wPort = wPort;
  p.wBusDevFn = kNoPciFunction;
  PCI_STORAGE function{};
  if (wPort <= kLegacyPorts) {
    p.bChannel = static_cast<uint8_t>((wPort - 1) / 2);
    p.fSlave = static_cast<uint8_t>((wPort - 1) % 2);
    // The IDE function that runs this channel in legacy mode, if any.
    for (uint16_t i = 0; ReadPciStorage(kPciClassIde, i, &function); ++i) {
      if (!RunsNative(function, p.bChannel)) {
        p.wBusDevFn = function.wBusDevFn;
        break;
      }
    }
    p.wCommand = kLegacyCommand[p.bChannel];
    p.wControl = static_cast<uint16_t>(p.wCommand + kLegacyControlOffset);
    *pPosition = p;
    return true;
  }
  const uint16_t wInBlock = static_cast<uint16_t>((wPort - kFirstNativePort) % kPortsPerFunction);
  const uint16_t wFirst = static_cast<uint16_t>(wPort - wInBlock);
  p.bChannel = static_cast<uint8_t>(wInBlock / 2);
  p.fSlave = static_cast<uint8_t>(wInBlock % 2);
  p.fNative = 1;
  for (uint16_t i = 0; ReadPciStorage(kPciClassIde, i, &function); ++i) {
    if (function.wFirstPort != wFirst) continue;
    p.wBusDevFn = function.wBusDevFn;
    if (!RunsNative(function, p.bChannel) ||
        !ChannelAddresses(function, p.bChannel, &p.wCommand, &p.wControl)) {
      return false;
    }
    *pPosition = p;
    return true;
  }
  return false;
}
