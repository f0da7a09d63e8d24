// The drive's serial-flash register protocol: the serial engine's commands,
// written to the sector-count register, and how a command's address is set.
#pragma once

#include <cstdint>

#include "drive/flash_bus.h"
#include "drive/ide_port.h"

// Serial-flash commands, written to the sector-count register; a running
// command's bits read back set until it completes.
constexpr uint8_t kSerialNone = 0x00;
constexpr uint8_t kSerialUnprotect = 0x10;
constexpr uint8_t kSerialRead = 0x01;
constexpr uint8_t kSerialProgramPage = 0x02;
constexpr uint8_t kSerialEraseSector = 0x08;
constexpr uint8_t kSerialHostFlags = 0x90;  // OR-ed into +1 for page commands and the read-back
constexpr uint32_t kSerialPageLen = 0x100;
constexpr unsigned kSerialUpperShift = 16;  // address bits 16-23 go to the features register

// Starts a serial command (or, with kSerialNone, clears the command register).
inline void SerialCommand(uint8_t bCommand) { WriteReg(kRegSectorCount, bCommand); }
// Address bits 16-23 of a serial command.
inline uint8_t SerialAddressUpper(uint32_t dwAddr) {
  return static_cast<uint8_t>(dwAddr >> kSerialUpperShift);
}
// The address of a serial command: bUpper (bits 16-23, with any host flags)
// in the features register, bits 0-15 in the cylinder registers.
inline void SetSerialAddress(uint8_t bUpper, uint32_t dwAddr) {
  WriteReg(kRegFeatures, bUpper);
  SetCylinder(dwAddr);
}
