// The task-file registers, as offsets from a channel's base. In flash mode
// the drive's flash side gives them uses of its own, listed beside each.
#pragma once

namespace sim {

constexpr unsigned kRegData = 0;
// Error on reads. Parallel bus: address bits 17-19, or the page write's
// byte count less one. Serial engine: address bits 16-23 and flags.
constexpr unsigned kRegFeatures = 1;
// The interrupt reason of an ATAPI device. Parallel bus: the cycle code
// (bit 7 carries address bit 16). Serial engine: the command, and its busy
// bits on reads.
constexpr unsigned kRegSectorCount = 2;
// Parallel bus: the data byte of a cycle. Serial engine: the next
// transfer-buffer byte.
constexpr unsigned kRegSectorNumber = 3;
// The byte count of a packet's data phase. Flash mode: address bits 0-7 and
// 8-15 (the serial engine's buffer position as well).
constexpr unsigned kRegCylinderLow = 4;
constexpr unsigned kRegCylinderHigh = 5;
constexpr unsigned kRegDeviceHead = 6;
// Command on writes, status on reads.
constexpr unsigned kRegCommandStatus = 7;

constexpr unsigned kIdeTaskFileRegisters = 8;

}  // namespace sim
