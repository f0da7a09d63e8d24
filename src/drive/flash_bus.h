// The flash bus that the task-file registers form in flash mode: single-byte
// read and write cycles, the three-cycle chip commands, and the waits.
#pragma once

#include <cstdint>

#include "base/run_state.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "drive/wait_bounds.h"

// Cycle codes written to the sector-count register, each OR-ed with H.
constexpr uint8_t kCycleStart = 0x15;   // before the address
constexpr uint8_t kCycleRead = 0x20;    // first read strobe
constexpr uint8_t kCycleLatch = 0x08;   // second read strobe: +3 holds the byte
constexpr uint8_t kCycleWe1 = 0x60;     // write strobes, in order
constexpr uint8_t kCycleWe2 = 0x42;
constexpr uint8_t kCycleWe3 = 0x01;
constexpr uint8_t kCycleWe3Poll = 0x05; // last write strobe that also opens a read
constexpr uint8_t kStrobeHighBit = 0x80;

// How a flash address reaches the bus: bit 16 as H, bits 17-19 in the
// features register, the low 16 bits in the cylinder registers.
constexpr uint32_t kStrobeHighAddrBit = 0x10000;
constexpr unsigned kWindowShift = 17;
constexpr uint8_t kWindowMask = 0x07;

// Chip commands.
constexpr uint8_t kChipReset = 0xF0;
constexpr uint8_t kChipAutoselect = 0x90;
constexpr uint8_t kChipProgram = 0xA0;
constexpr uint8_t kChipErasePrefix = 0x80;
constexpr uint8_t kChipEraseWhole = 0x10;
constexpr uint8_t kChipEraseSector = 0x30;
constexpr uint8_t kChipEraseSectorAlt = 0x50;

constexpr uint8_t kTimingLimitBit = 0x20;  // DQ5
constexpr uint8_t kToggleBit = 0x40;    // DQ6
constexpr uint8_t kDataPollBit = 0x80;  // DQ7

extern const uint8_t CmdData[2];
extern const uint16_t CmdAddr[6];
extern const uint8_t CmdAtData[2];
extern const uint16_t CmdAtAddr[4];

// H, the strobe high bit: 0x80 when flash address bit 16 is set.
inline uint8_t StrobeHigh(uint32_t dwAddr) {
  return (dwAddr & kStrobeHighAddrBit) ? kStrobeHighBit : uint8_t{0x00};
}
// Flash address bits 17-19, the value of the features register.
inline uint8_t AddressWindow(uint32_t dwAddr) {
  return static_cast<uint8_t>((dwAddr >> kWindowShift) & kWindowMask);
}

// The 128 KB window (address bits 17-19) that the features register was last
// set to; 0 after the packets that start flash mode. The register cannot be
// read back in flash mode, so a step that must reach another window for a
// moment restores it from here.
extern uint8_t bFlashWindow;
// Writes bWindow to the features register and remembers it.
void SelectFlashWindow(uint8_t bWindow);

// The ready bus, waited for on the parts that need it before each cycle.
uint8_t WaitStatus();
// Waits for the ready flash bus whatever the chip: a drive whose bus stopped
// answering shows it only in its status, while the data register keeps the
// last byte read. The block loops call it once a block; 0 when the bus did
// not become ready within its bound.
uint8_t WaitBusAnswers();
uint8_t WaitSectorCountClear(uint8_t bMask);
uint8_t FlashReadByte(uint32_t dwAddr);
uint8_t FlashWriteByte(uint32_t dwAddr);
uint8_t FlashCommand(uint8_t bCommand);
// H of the command cycles: their addresses lie below address bit 16.
constexpr uint8_t kCommandHigh = 0x00;
// FlashCommand with its last cycle's write enable still held low; the
// caller ends it with ReleaseWrite(kCommandHigh).
uint8_t FlashCommandHeld(uint8_t bCommand);
uint8_t FlashCommandAt(uint32_t dwAddr, uint8_t bValue);

// How the wait for an embedded operation (DQ6 toggling) ended.
enum class ToggleEnd : uint8_t {
  kStopped,  // DQ6 stopped toggling: the operation is over
  kFailed,   // a read failed, or DQ5 (exceeded timing limits) showed the part gave up
  kBusy      // the bound passed with the part still at work
};
// The toggle wait at address 0, within dwBoundMs. With fTimingLimit (parts
// whose DQ5 tells a failed operation) DQ5 set while DQ6 goes on toggling in
// two further reads ends it as failed.
ToggleEnd FlashWaitToggle(uint32_t dwBoundMs, bool fTimingLimit);

// The one toggle wait: reads with read(bNext) until DQ6 shows the same in two
// reads in a row (bLast is the read before the first), within dwBoundMs.
// True once it stopped; false when a read failed or the bound passed.
template <typename ReadNext>
bool WaitToggleStops(uint8_t bLast, uint32_t dwBoundMs, ReadNext read) {
  WaitBound bound(dwBoundMs);
  for (;;) {
    uint8_t bNext = 0;
    if (!read(bNext)) return false;
    if (((bLast ^ bNext) & kToggleBit) == 0) return true;
    bLast = bNext;
    if (bound.Expired()) return false;
  }
}

// One strobe: a cycle code with H, written to the sector-count register.
inline void Strobe(uint8_t bHigh, uint8_t bCode) {
  WriteReg(kRegSectorCount, static_cast<uint8_t>(bHigh | bCode));
}

// The sector-number register: the data of a write cycle, or the byte that a
// read cycle or the serial transfer buffer hands back.
inline uint8_t ReadDataRegister() { return ReadReg(kRegSectorNumber); }
inline void WriteDataRegister(uint8_t bValue) { WriteReg(kRegSectorNumber, bValue); }

// The cylinder registers: a flash address before a cycle or command, the
// transfer buffer position otherwise.
inline void SetCylinder(uint32_t dwValue) {
  WriteReg(kRegCylinderHigh, static_cast<uint8_t>(dwValue >> 8));
  WriteReg(kRegCylinderLow, static_cast<uint8_t>(dwValue));
}

// Opens a bus cycle at dwAddr without the ready wait: the start code with H,
// then the cylinder address.
inline void StartCycle(uint32_t dwAddr, uint8_t bHigh) {
  Strobe(bHigh, kCycleStart);
  SetCylinder(dwAddr);
}

// The two read strobes; +3 then holds the byte at the open address.
inline uint8_t ReadStrobe(uint8_t bHigh) {
  Strobe(bHigh, kCycleRead);
  Strobe(bHigh, kCycleLatch);
  return ReadDataRegister();
}

// The opening of every bus cycle inside the selected window: the start code
// with H, the cylinder address of dwAddr, and the wait for the ready bus.
inline uint8_t OpenCycle(uint32_t dwAddr, uint8_t bHigh) {
  StartCycle(dwAddr, bHigh);
  return WaitStatus();
}

// The three write strobes of a write cycle, given back to back: the part
// takes the byte in the data register at the open address as the last one
// releases write enable.
// The first two lower write enable, the third raises it again.
inline void HoldWrite(uint8_t bHigh) {
  Strobe(bHigh, kCycleWe1);
  Strobe(bHigh, kCycleWe2);
}
inline void ReleaseWrite(uint8_t bHigh) { Strobe(bHigh, kCycleWe3); }
inline void WriteStrobes(uint8_t bHigh) {
  HoldWrite(bHigh);
  ReleaseWrite(bHigh);
}

// One read cycle, for the block loops that issue it per byte: the byte is
// left in bValue; 0 when the bus never became ready.
inline uint8_t ReadCycle(uint32_t dwAddr, uint8_t bHigh, uint8_t& bValue) {
  if (!OpenCycle(dwAddr, bHigh)) return 0;
  bValue = ReadStrobe(bHigh);
  return 1;
}
