// The ICE28LF010 command set: software data protection, erase, byte program.
#pragma once

#include <cstdint>

// The software data protection sequence: the addresses read in turn.
constexpr int kIceSdpLen = 7;
extern const uint16_t IceSdpAddr[kIceSdpLen];

void IceSoftProtect(uint8_t fProtect);
uint8_t IceErase();
// From this many files on, IceErase erases the whole chip.
constexpr uint8_t kIceChipEraseFiles = 2;
bool IceEraseWholeChosen();
uint8_t IceProgramBlock(uint32_t dwAddr);
