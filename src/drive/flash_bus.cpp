// The flash bus cycles: byte reads and writes, the unlocked chip commands,
// and the waits on the bus and on the chip's toggle.

#include "drive/flash_bus.h"

#include <optional>

#include "base/chip_table.h"
#include "drive/wait_bounds.h"

// Unlock cycles: data, and the addresses of the two sets (0x5555/0x2AAA for
// x8 parts, 0xAAAA/0x5555 for x16 parts in byte mode). CmdAddr repeats the
// first address of each set for the command cycle.
const uint8_t CmdData[2] = {0xAA, 0x55};
const uint16_t CmdAddr[6] = {0x5555, 0x2AAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
const uint8_t CmdAtData[2] = {0xAA, 0x55};
const uint16_t CmdAtAddr[4] = {0x5555, 0x2AAA, 0xAAAA, 0x5555};

uint8_t bFlashWindow = 0;

namespace {

constexpr int kUnlockCycles = 2;
constexpr int kCmdAddrSetLen = 3;    // entries of one set in CmdAddr
constexpr int kCmdAtAddrSetLen = 2;  // entries of one set in CmdAtAddr
constexpr uint8_t kAllBits = 0xFF;
constexpr uint32_t kToggleAddr = 0;

// Polls register wOffset until (value AND bMask) equals bWant, selecting the
// device again and draining the keyboard between reads. The bound starts
// only when the first read falls short, so a ready bus costs one read.
uint8_t PollRegister(uint16_t wOffset, uint8_t bMask, uint8_t bWant,
                     uint32_t dwBoundMs) {
  std::optional<WaitBound> bound;
  uint8_t bLast = 0;
  return AwaitRegister(
      wOffset, bMask, bWant,
      [&bound, dwBoundMs] {
        if (bound) return bound->Expired();
        bound.emplace(dwBoundMs);
        return false;
      },
      [] {
        DrainKeyboard();
        WriteReg(kRegDeviceHead, bDriveSel);
      },
      bLast);
}

// The two unlock cycles from the given data and address tables, H = 0.
uint8_t SendUnlock(const uint8_t* pbData, const uint16_t* pwAddr) {
  for (int i = 0; i < kUnlockCycles; ++i) {
    bData = pbData[i];
    if (!FlashWriteByte(pwAddr[i])) return 0;
  }
  return 1;
}

}  // namespace

void SelectFlashWindow(uint8_t bWindow) {
  WriteReg(kRegFeatures, bWindow);
  bFlashWindow = bWindow;
}


// Deliberate, docs/deliberate.md: "A bus that stopped answering".
uint8_t WaitBusAnswers() {
  return PollRegister(kRegStatus, kAllBits, kFlashBusReady, kBusReadyBoundMs);
}

uint8_t WaitStatus() { return CurrentChipHas(kChipAwaitsBusReady) ? WaitBusAnswers() : 1; }

uint8_t WaitSectorCountClear(uint8_t bMask) {
  return PollRegister(kRegSectorCount, bMask, 0, kSerialCommandBoundMs);
}

uint8_t FlashReadByte(uint32_t dwAddr) {
  return ReadCycle(dwAddr, StrobeHigh(dwAddr), bData);
}

uint8_t FlashWriteByte(uint32_t dwAddr) {
  const uint8_t bHigh = StrobeHigh(dwAddr);
  if (!OpenCycle(dwAddr, bHigh)) return 0;
  WriteDataRegister(bData);
  WriteStrobes(bHigh);
  return 1;
}

uint8_t FlashCommandHeld(uint8_t bCommand) {
  const uint16_t* pwAddr = &CmdAddr[fAltAddr ? kCmdAddrSetLen : 0];
  if (!SendUnlock(CmdData, pwAddr)) return 0;
  bData = bCommand;
  if (!OpenCycle(pwAddr[kUnlockCycles], kCommandHigh)) return 0;
  WriteDataRegister(bData);
  HoldWrite(kCommandHigh);
  return 1;
}

uint8_t FlashCommand(uint8_t bCommand) {
  if (!FlashCommandHeld(bCommand)) return 0;
  ReleaseWrite(kCommandHigh);
  return 1;
}

uint8_t FlashCommandAt(uint32_t dwAddr, uint8_t bValue) {
  if (!SendUnlock(CmdAtData, &CmdAtAddr[fAltAddr ? kCmdAtAddrSetLen : 0])) return 0;
  bData = bValue;
  return FlashWriteByte(dwAddr);
}

// Deliberate, docs/deliberate.md: "No write to a busy chip".
ToggleEnd FlashWaitToggle(uint32_t dwBoundMs, bool fTimingLimit) {
  if (!FlashReadByte(kToggleAddr)) return ToggleEnd::kFailed;
  if (CurrentChipHas(kChipStaleToggleRead) && !FlashReadByte(kToggleAddr)) return ToggleEnd::kFailed;
  bool fFailed = false;
  const bool fStopped = WaitToggleStops(bData, dwBoundMs, [&fFailed, fTimingLimit](uint8_t& bNext) {
    if (!FlashReadByte(kToggleAddr)) return !(fFailed = true);
    bNext = bData;
    if (!fTimingLimit || !(bNext & kTimingLimitBit)) return true;
    // DQ5 may rise just as the operation ends: two more reads tell.
    if (!FlashReadByte(kToggleAddr)) return !(fFailed = true);
    const uint8_t bFirst = bData;
    if (!FlashReadByte(kToggleAddr)) return !(fFailed = true);
    fFailed = ((bFirst ^ bData) & kToggleBit) != 0;
    bNext = bData;
    return !fFailed;
  });
  if (fStopped) return ToggleEnd::kStopped;
  return fFailed ? ToggleEnd::kFailed : ToggleEnd::kBusy;
}
