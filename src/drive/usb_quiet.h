// The PC's Intel UHCI controllers, looked up before a write and quieted after.
#pragma once

#include <cstdint>

constexpr uint16_t kUsbVendorIntel = 0x8086;
extern const uint16_t wUsbDevIds[3];
extern uint32_t dwUsbBase[3];

void FindUsbControllers();
void QuietUsbControllers();
