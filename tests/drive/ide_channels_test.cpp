// The port numbers of the PC's IDE channels, from the PCI functions the
// virtual PC's BIOS shows: legacy channels keep 1 to 4, every function with
// a native channel takes the next four numbers, and a number whose channel
// is legacy, unreachable or missing is no channel.
#include <gtest/gtest.h>

#include "drive/ide_channels.h"
#include "sim/rehearsal.h"
#include "support/port_positions.h"

namespace {

// An IDE function: its programming interface, command register and BARs.
sim::PciFunction IdeFunction(uint16_t wBusDevFn, uint8_t bProgIf, uint16_t wCommandReg,
                             const uint16_t (&wBars)[4]) {
  sim::PciFunction f{};
  f.vendor = 0x1106;
  f.device = 0x0571;
  f.busDevFn = wBusDevFn;
  f.config[0] = f.vendor;
  f.config[1] = f.device;
  f.config[2] = wCommandReg;
  f.config[4] = static_cast<uint16_t>(bProgIf << 8);
  f.config[5] = kPciClassIde;
  for (int b = 0; b < 4; ++b) f.config[8 + 2 * b] = wBars[b];
  return f;
}

TEST(IdeChannels, EachFunctionWithANativeChannelTakesFourNumbersInBusOrder) {
  sim::Rehearsal r{sim::ModelOptions{}};
  // Added out of order: the BIOS searches in bus/device/function order.
  r.machine().AddPciFunction(IdeFunction(0x0500, 0x8F, 0x0001, {0xE001, 0xE011, 0xE021, 0xE031}));
  // Primary native, secondary legacy.
  r.machine().AddPciFunction(IdeFunction(0x0200, 0x81, 0x0001, {0xD001, 0xD011, 0, 0}));
  // Native, but I/O decoding off.
  r.machine().AddPciFunction(IdeFunction(0x0400, 0x85, 0x0000, {0xC001, 0xC011, 0xC021, 0xC031}));
  // The chipset's function in legacy mode.
  r.machine().AddPciFunction(IdeFunction(0x0009, 0x8A, 0x0001, {0, 0, 0, 0}));
  struct CASE {
    uint16_t wPort;
    bool fFound;
    uint16_t wBusDevFn, wCommand, wControl;
    uint8_t fSlave;
  };
  const CASE cases[] = {
      {1, true, 0x0009, 0x1F0, 0x3F6, 0},  // the legacy-mode function runs it
      {4, true, 0x0009, 0x170, 0x376, 1},
      {5, true, 0x0200, 0xD000, 0xD012, 0},
      {6, true, 0x0200, 0xD000, 0xD012, 1},
      {7, false, 0, 0, 0, 0},  // that function's secondary is legacy: no new number
      {9, false, 0, 0, 0, 0},  // no I/O decoding
      {12, false, 0, 0, 0, 0},
      {13, true, 0x0500, 0xE000, 0xE012, 0},
      {16, true, 0x0500, 0xE020, 0xE032, 1},
      {17, false, 0, 0, 0, 0},
  };
  kvtest::ExpectPortPositions(cases, [](const IDE_POSITION& p, const CASE& c) {
    EXPECT_EQ(DriveSelOf(p), c.fSlave ? 0xB0 : 0xA0);
  });
}

// A native channel whose BAR is a memory BAR cannot be reached by port I/O.
TEST(IdeChannels, AMemoryBarIsNoChannel) {
  sim::Rehearsal r{sim::ModelOptions{}};
  r.machine().AddPciFunction(IdeFunction(0x0300, 0x85, 0x0003, {0xD000, 0xD011, 0xD021, 0xD031}));
  IDE_POSITION p{};
  EXPECT_FALSE(FindPortPosition(5, &p));
  EXPECT_TRUE(FindPortPosition(7, &p));
  EXPECT_EQ(p.wCommand, 0xD020);
}

}  // namespace
