// The ICE28LF010 command set: software data protection, erase, byte program.
#pragma once

#include <cstdint>

extern const uint16_t IceSdpAddr[7];

void IceSoftProtect(uint8_t fProtect);
uint8_t IceErase();
uint8_t IceProgramBlock(uint32_t dwAddr);
