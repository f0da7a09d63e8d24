// The PCI BIOS services answered from the kernel's PCI device directory
// (/sys/bus/pci/devices): one entry per function, named
// "domain:bus:device.function", with the files vendor, device, class,
// config and resource, the link driver when a driver is bound, and the
// ATA ports that libata made of it (ataN/linkN/devN.D).
#pragma once

#include <cstdint>
#include <string>

// Where the kernel lists the PCI functions.
constexpr const char* kPciDeviceRoot = "/sys/bus/pci/devices";
// Where the backend reads them: kPciDeviceRoot; tests point it at a fixture.
extern const char* szPciRoot;

// PCI BIOS return codes.
constexpr uint8_t kPciSuccessful = 0x00;
constexpr uint8_t kPciDeviceNotFound = 0x86;
constexpr uint8_t kPciBadRegisterNumber = 0x87;

// Parses a function's entry name "dddd:bb:dd.f" into its domain and packed
// address. False for any other name.
bool ParsePciFunctionName(const std::string& szName, unsigned* puDomain,
                          uint16_t* pwBusDevFn);

// Finds the wIndex-th function (from 0, in bus/device/function order) with
// that vendor and device ID under szRoot and packs its address as
// bus << 8 | device << 3 | function. Only PCI domain 0 is searched: the
// packed address has no room for another.
uint8_t PciFindInDirectory(const std::string& szRoot, uint16_t wVendor,
                           uint16_t wDevice, uint16_t wIndex,
                           uint16_t* pwBusDevFn);

// The wIndex-th domain-0 function whose class file gives base class and
// subclass wClass (class << 8 | subclass), any programming interface.
uint8_t PciFindClassInDirectory(const std::string& szRoot, uint16_t wClass, uint16_t wIndex,
                                uint16_t* pwBusDevFn);

// "0000:bb:dd.f" of a packed domain-0 address.
std::string PciFunctionName(uint16_t wBusDevFn);

// The name of the driver bound to the function, empty when none is.
std::string BoundDriver(const std::string& szRoot, uint16_t wBusDevFn);

// The function whose resource file has an I/O range holding wPort (the
// kernel lists a legacy-mode IDE function's legacy ranges there too), with
// that range; false when none has.
bool FindFunctionOfPort(const std::string& szRoot, uint16_t wPort, uint16_t* pwBusDevFn,
                        uint16_t* pwFirst, uint16_t* pwLast);

// What libata lists for the bAtaPort-th ATA port of the function (its ataN
// entries in number order: channel 0 primary, 1 secondary; an AHCI
// function's SATA ports), master or slave.
struct KERNEL_ATA_VIEW {
  std::string szModel;  // an ATAPI device's model from its IDENTIFY data; empty else
  std::string szRevision;  // its firmware revision; empty where it gives none
  bool fSata;           // the link reports a SATA speed
};
KERNEL_ATA_VIEW KernelAtaView(const std::string& szRoot, uint16_t wBusDevFn, uint8_t bAtaPort,
                              bool fSlave);

// Reads the 16-bit configuration word at the even offset bRegister of the
// function wBusDevFn under szRoot.
uint8_t PciReadConfigInDirectory(const std::string& szRoot, uint16_t wBusDevFn,
                                 uint8_t bRegister, uint16_t* pwValue);
