// The ICE28LF010's commands: its protection switched by the seven reads,
// chip and sector erase, byte program of a block.

#include "flash/ice28.h"

#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "drive/wait_bounds.h"
#include "flash/erase_blocks.h"

// Read in this order, the addresses unprotect the chip; with the last one
// replaced by kIceProtectLastAddr they protect it.
const uint16_t IceSdpAddr[kIceSdpLen] = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A};

namespace {

constexpr uint16_t kIceProtectLastAddr = 0x040A;

// Every command's first cycle goes to this address (bit 16 clear).
constexpr uint32_t kIceCommandAddr = 0xFFFF;
constexpr uint8_t kIceSectorErase = 0x20;
constexpr uint8_t kIceSectorEraseConfirm = 0xD0;
constexpr uint8_t kIceChipErase = 0x30;  // sent twice
constexpr uint8_t kIceByteProgram = 0x10;

// Fixed waits cover the chip's erase and program times; then the toggle
// bit must show the chip idle within a bound as long again (the program's
// bound of one byte), or the step fails with no further command to the
// busy chip.
constexpr uint16_t kIceEraseWaitMs = 200;
constexpr uint16_t kIceProgramWaitMs = 1;

// One write cycle of bValue at dwAddr.
uint8_t IceWrite(uint32_t dwAddr, uint8_t bValue) {
  bData = bValue;
  return FlashWriteByte(dwAddr);
}

// The fixed wait of a step, then the wait for the chip to show it idle.
// Deliberate, docs/deliberate.md: "No write to a busy chip".
uint8_t IceWaitIdle(uint16_t wWaitMs, uint32_t dwBoundMs) {
  DelayMs(wWaitMs);
  return FlashWaitToggle(dwBoundMs, false) == ToggleEnd::kStopped ? 1 : 0;
}

uint8_t IceEraseChip() {
  if (!IceWrite(kIceCommandAddr, kIceChipErase) || !IceWrite(kIceCommandAddr, kIceChipErase)) return 0;
  return IceWaitIdle(kIceEraseWaitMs, kIceEraseWaitMs);
}

uint8_t IceEraseSectors(const FLASH_SPAN* pSpans, uint32_t dwSpans) {
  const uint32_t dwTotal = SpansLen(pSpans, dwSpans);
  uint32_t dwDone = 0;
  for (uint32_t i = 0; i < dwSpans; ++i) {
    for (uint32_t dwSector = pSpans[i].dwFrom; dwSector < pSpans[i].dwTo; dwSector += kIceSectorLen) {
      ShowPercent(dwDone + dwSector - pSpans[i].dwFrom, dwTotal);
      if (!IceWrite(kIceCommandAddr, kIceSectorErase) || !IceWrite(dwSector, kIceSectorEraseConfirm)) return 0;
      if (!IceWaitIdle(kIceEraseWaitMs, kIceEraseWaitMs)) return 0;
    }
    dwDone += pSpans[i].dwTo - pSpans[i].dwFrom;
  }
  return 1;
}

// The erase's progress line around bDone, the erase's result.
uint8_t ShowIceEraseEnd(uint8_t bDone) {
  if (bDone) ConsolePrint("\rErasing.....100%%");
  return bDone;
}

constexpr const char* kIceErasingStart = "\nErasing.....00%";

}  // namespace

void IceSoftProtect(uint8_t fProtect) {
  for (int i = 0; i < kIceSdpLen; ++i) {
    const bool fLast = i == kIceSdpLen - 1;
    const uint16_t wAddr = (fLast && fProtect) ? kIceProtectLastAddr : IceSdpAddr[i];
    if (!FlashReadByte(wAddr)) ErrorExit(kErrReadFlash);
  }
}

uint8_t IceEraseWhole() {
  ConsolePrint("%s", kIceErasingStart);
  return ShowIceEraseEnd(IceEraseChip());
}

uint8_t IceEraseSpans(const FLASH_SPAN* pSpans, uint32_t dwSpans) {
  ConsolePrint("%s", kIceErasingStart);
  return ShowIceEraseEnd(IceEraseSectors(pSpans, dwSpans));
}

uint8_t IceProgramBlock(uint32_t dwAddr, const CHIP_CONTENT& content) {
  if (!InContent(content, dwAddr, dwBlockLen)) return 0;
  const uint8_t* pbBlock = content.pbBytes + dwAddr;
  SelectFlashWindow(AddressWindow(dwAddr));
  wBlockSum = 0;
  for (uint32_t dwByte = 0; dwByte < dwBlockLen; ++dwByte) {
    const uint8_t bByte = pbBlock[dwByte];
    if (!IceWrite(kIceCommandAddr, kIceByteProgram) || !IceWrite(dwAddr + dwByte, bByte)) return 0;
    if (!IceWaitIdle(kIceProgramWaitMs, kByteProgramBoundMs)) return 0;
    wBlockSum = static_cast<uint16_t>(wBlockSum + bByte);
  }
  return 1;
}
