// The PCI BIOS services answered from the kernel's PCI device directory
// (/sys/bus/pci/devices): one entry per function, named
// "domain:bus:device.function", with the files vendor, device and config.
#pragma once

#include <cstdint>
#include <string>

// Where the kernel lists the PCI functions.
constexpr const char* kPciDeviceRoot = "/sys/bus/pci/devices";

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

// Reads the 16-bit configuration word at the even offset bRegister of the
// function wBusDevFn under szRoot.
uint8_t PciReadConfigInDirectory(const std::string& szRoot, uint16_t wBusDevFn,
                                 uint8_t bRegister, uint16_t* pwValue);
