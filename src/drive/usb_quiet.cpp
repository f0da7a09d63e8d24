// The Intel UHCI controllers: their I/O bases found before a write, their
// interrupts turned off after it.

#include "drive/usb_quiet.h"

#include <iterator>

#include "drive/platform.h"

namespace {
constexpr uint8_t kUhciBaseRegister = 0x20;   // configuration word: the I/O base
constexpr uint16_t kIoSpaceFlag = 0x0001;     // bit 0 of the base register
constexpr uint16_t kUhciInterruptEnable = 4;  // offset in the controller's I/O space
constexpr uint16_t kFirstDevice = 0;
constexpr uint16_t kInterruptsNone = 0x0000;
}  // namespace

const uint16_t wUsbDevIds[3] = {0x24C2, 0x24C4, 0x24C7};
uint32_t dwUsbBase[3] = {};

void FindUsbControllers() {
  for (size_t i = 0; i < std::size(wUsbDevIds); ++i) {
    dwUsbBase[i] = 0;
    uint16_t wBusDevFn = 0;
    if (PciFindDevice(kUsbVendorIntel, wUsbDevIds[i], kFirstDevice, &wBusDevFn) != 0) continue;
    uint16_t wBase = 0;
    if (PciReadConfigWord(wBusDevFn, kUhciBaseRegister, &wBase) != 0) continue;
    dwUsbBase[i] = static_cast<uint16_t>(wBase & ~kIoSpaceFlag);
  }
}

void QuietUsbControllers() {
  for (uint32_t dwBase : dwUsbBase) {
    if (dwBase == 0) continue;
    PortOut16(static_cast<uint16_t>(dwBase + kUhciInterruptEnable), kInterruptsNone);
  }
}
