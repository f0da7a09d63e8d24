// The PC's IDE channels by port number: ports 1 to 4 the legacy channels at
// their fixed addresses, 5 and up the native-mode channels of the PCI IDE
// functions, four to a function (primary master and slave, secondary master
// and slave) in bus/device/function order. Found through the PCI BIOS: the
// class search and the configuration reads of the BARs and the command
// register.
#pragma once

#include <cstdint>

#include "drive/platform.h"

// PCI base class and subclass (configuration word 0x0A) of mass-storage
// functions.
constexpr uint16_t kPciClassIde = 0x0101;
constexpr uint16_t kPciClassRaid = 0x0104;
constexpr uint16_t kPciClassAhci = 0x0106;

constexpr uint16_t kLegacyPorts = 4;       // ports 1 to 4
constexpr uint16_t kFirstNativePort = 5;
constexpr uint16_t kPortsPerFunction = 4;  // two channels, master and slave
constexpr uint8_t kChannels = 2;           // primary 0, secondary 1

constexpr uint8_t kSelMaster = 0xA0;
constexpr uint8_t kSelSlave = 0xB0;

// One PCI mass-storage function as its configuration space shows it.
struct PCI_STORAGE {
  uint16_t wBusDevFn;
  uint16_t wVendor;
  uint16_t wDevice;
  uint16_t wClass;        // base class << 8 | subclass
  uint8_t bProgIf;        // programming interface
  uint16_t wCommandReg;   // configuration command register
  uint16_t wBar[4];       // BAR0 to BAR3, low words (I/O BARs: bit 0 set)
  uint16_t wFirstPort;    // IDE only: port of its native block, 0 with no native channel
};

// One device position of a channel.
struct IDE_POSITION {
  uint16_t wPort;       // its port number
  uint16_t wBusDevFn;   // its PCI function, kNoPciFunction for none
  uint8_t bChannel;     // 0 primary, 1 secondary
  uint8_t fSlave;
  uint8_t fNative;
  uint16_t wCommand;    // command block base
  uint16_t wControl;    // alternate status / device control port
};

// The wIndex-th function (from 0, in bus/device/function order) of class
// wClass; false when there is none. IDE functions get their wFirstPort.
bool ReadPciStorage(uint16_t wClass, uint16_t wIndex, PCI_STORAGE* pFunction);

// True when the function runs channel bChannel in native mode.
bool RunsNative(const PCI_STORAGE& function, uint8_t bChannel);
// The addresses of channel bChannel of an IDE function: its legacy ones, or
// its BARs' in native mode. False when a native channel cannot be reached:
// I/O decoding off, or a BAR that is no I/O BAR.
bool ChannelAddresses(const PCI_STORAGE& function, uint8_t bChannel, uint16_t* pwCommand,
                      uint16_t* pwControl);

// The device position of a port number (1 and up); false when no channel
// of this PC has that number.
bool FindPortPosition(uint16_t wPort, IDE_POSITION* pPosition);

// The device-selection value of a position.
inline uint8_t DriveSelOf(const IDE_POSITION& position) {
  return position.fSlave ? kSelSlave : kSelMaster;
}
