#include "flash/erase.h"

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "drive/wait_bounds.h"
#include "flash/erase_blocks.h"

namespace {

// A whole-chip erase is polled at this address.
constexpr uint32_t kChipPollAddr = 0;

// Commands after the first, on the chip or on one sector.
constexpr uint8_t kMaxEraseRetries = 10;

// The spinner: the poll count's low 11 bits choose the mark.
constexpr uint16_t kSpinnerPhaseMask = 0x7FF;
struct SPINNER_MARK {
  uint16_t wPhase;
  char cMark;
};
constexpr SPINNER_MARK kSpinnerMarks[] = {{0x000, '/'}, {0x300, '-'}, {0x600, '\\'}};

constexpr const char* kErasingStart = "\nErasing.....00%";

// The end line covers whatever the progress line showed (54 characters).
constexpr int kEndLinePad = 37;

void PrintEndLine() { ConsolePrint("\rErasing.....100%%%*s", kEndLinePad, ""); }

void ShowSpinner(uint16_t wPolls) {
  const uint16_t wPhase = static_cast<uint16_t>(wPolls & kSpinnerPhaseMask);
  for (const SPINNER_MARK& mark : kSpinnerMarks) {
    if (mark.wPhase == wPhase) ConsolePrint("\b\b\b(%c)", mark.cMark);
  }
}

// DQ7 poll at kChipPollAddr with the spinner, until DQ7 reads 1. False when the
// poll failed: the bus failed with no attempts left, or the bound passed.
bool PollChipEraseWithSpinner(uint8_t bAttempt, uint16_t& wSpinner) {
  WaitBound bound(kEmbeddedOperationBoundMs);
  for (;;) {
    if (!FlashReadByte(kChipPollAddr)) {
      if (bAttempt == kMaxEraseRetries) return false;
    } else if (bData & kDataPollBit) {
      return true;
    } else {
      ++wSpinner;
      ShowSpinner(wSpinner);
    }
    if (bound.Expired()) return false;
  }
}

// The embedded erase has ended and the byte at dwAddr reads erased on DQ7.
bool EraseCompleted(uint32_t dwAddr) {
  return FlashWaitToggle() && FlashReadByte(dwAddr) && (bData & kDataPollBit);
}

uint8_t EraseWholeChip() {
  ConsolePrint("\b\b\bChip Erased    ");
  const bool fSpinner = fAltAddr && CurrentChipHas(kChipEraseSpinner);
  uint16_t wSpinner = 0;
  for (uint8_t bAttempt = 0;; ++bAttempt) {
    if (!FlashCommand(kChipErasePrefix) || !FlashCommand(kChipEraseWhole)) return 0;
    const bool fPolled = !fSpinner || PollChipEraseWithSpinner(bAttempt, wSpinner);
    if (fPolled && EraseCompleted(kChipPollAddr)) {
      PrintEndLine();
      return 1;
    }
    if (bAttempt == kMaxEraseRetries) return 0;
  }
}

uint8_t EraseSector(uint32_t dwSector, uint8_t bConfirm) {
  for (uint8_t bAttempt = 0;; ++bAttempt) {
    if (!FlashCommand(kChipErasePrefix) || !FlashCommandAt(dwSector, bConfirm)) return 0;
    if (EraseCompleted(dwSector)) return 1;
    if (bAttempt == kMaxEraseRetries) return 0;
  }
}

// The address after the sector erased at dwSector: the end of the part's
// erase block that holds it (the record's stride where the part's table has
// no block there).
uint32_t NextSector(uint32_t dwSector) {
  FLASH_SPAN block{};
  if (FindEraseBlock(dwSector, block)) return block.dwTo;
  return dwSector + CurrentChip().dwBlockSize;
}

}  // namespace

uint8_t EraseFlashSpans(const FLASH_SPAN* pSpans, uint32_t dwSpans) {
  ConsolePrint("%s", kErasingStart);
  const uint32_t dwTotal = SpansLen(pSpans, dwSpans);
  uint32_t dwDone = 0;
  // No span, no bus access: a serial engine gets nothing it did not ask for.
  if (dwSpans > 0) WriteReg(kRegDeviceHead, bDriveSel);
  for (uint32_t i = 0; i < dwSpans; ++i) {
    uint32_t dwSector = pSpans[i].dwFrom;
    while (dwSector < pSpans[i].dwTo) {
      SelectFlashWindow(AddressWindow(dwSector));
      ShowPercent(dwDone + dwSector - pSpans[i].dwFrom, dwTotal);
      if (!EraseSector(dwSector, CurrentLayout().bBlockCode)) return 0;
      dwSector = NextSector(dwSector);
    }
    dwDone += pSpans[i].dwTo - pSpans[i].dwFrom;
  }
  PrintEndLine();
  return 1;
}

uint8_t EraseFlashWhole() {
  ConsolePrint("%s", kErasingStart);
  return EraseWholeChip();
}

bool ChipAlwaysErasedWhole() { return CurrentChipHas(kChipErasedWhole); }
