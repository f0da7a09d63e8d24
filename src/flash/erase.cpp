// The erase of byte-program chips: the whole chip or the part's blocks over
// the given spans, each erase awaited with its bound and its retries.

#include "flash/erase.h"

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "drive/wait_bounds.h"
#include "flash/erase_blocks.h"

namespace {

// A whole-chip erase is polled at this address; the toggle bit is read here.
constexpr uint32_t kChipPollAddr = 0;

// Erase commands on one block (or on the whole chip) in one erase: the
// first and 10 more, each retry after the reset command. The eleventh
// failure ends the write at once, without the write's restarts, so a block
// that will not erase costs at most that many of the part's own erase
// times (or of the bound below), not hours.
constexpr uint8_t kMaxFailedErases = 11;

// The wait for one block's erase: twice the longest block erase of the
// datasheets (15 s); a whole chip's takes the embedded operations' bound.
constexpr uint32_t kBlockEraseBoundMs = 30000;

// The spinner: the poll count's low 11 bits choose the mark.
constexpr uint16_t kSpinnerPhaseMask = 0x7FF;
struct SPINNER_MARK {
  uint16_t wPhase;
  char cMark;
};
constexpr SPINNER_MARK kSpinnerMarks[] = {{0x000, '/'}, {0x300, '-'}, {0x600, '\\'}};

constexpr const char* kErasingStart = "\nErasing.....00%";
constexpr const char* kChipNotErasedLine = "\nThe chip was not erased: its erase failed.";

// The end line covers whatever the progress line showed (54 characters).
constexpr int kEndLinePad = 37;

// How an erase command ended.
enum class EraseEnd : uint8_t {
  kErased,  // the block reads erased
  kFailed,  // the part ended it without erasing (or the bus failed): a reset, then a retry
  kBusy     // the part still works on it: no further cycle may reach it
};

void PrintEndLine() { ConsolePrint("\rErasing.....100%%%*s", kEndLinePad, ""); }

void ShowSpinner(uint16_t wPolls) {
  const uint16_t wPhase = static_cast<uint16_t>(wPolls & kSpinnerPhaseMask);
  for (const SPINNER_MARK& mark : kSpinnerMarks) {
    if (mark.wPhase == wPhase) ConsolePrint("\b\b\b(%c)", mark.cMark);
  }
}

// DQ5, exceeded timing limits: set by the parts whose embedded algorithms
// tell a failed operation with it (the part goes on toggling until it gets
// the reset command). Other parts leave DQ5 undefined.
bool PartHasTimingLimitBit() { return CurrentChipHas(kChipFailsWithDq5); }

// The code that confirms the part's block erase.
uint8_t BlockEraseConfirm() {
  return CurrentLayout().eBlockErase == BlockErase::kBlock50 ? kChipEraseSectorAlt : kChipEraseSector;
}

// DQ7 poll at kChipPollAddr with the spinner, until DQ7 reads 1 (kErased:
// the completion test follows). A failed read is polled again until no
// attempts are left; DQ5 with DQ7 still 0 is a failed erase.
EraseEnd PollChipEraseWithSpinner(uint8_t bAttempt, uint16_t& wSpinner) {
  const bool fTimingLimit = PartHasTimingLimitBit();
  WaitBound bound(kEmbeddedOperationBoundMs);
  for (;;) {
    if (!FlashReadByte(kChipPollAddr)) {
      if (bAttempt + 1 >= kMaxFailedErases) return EraseEnd::kFailed;
    } else if (bData & kDataPollBit) {
      return EraseEnd::kErased;
    } else if (fTimingLimit && (bData & kTimingLimitBit)) {
      if (!FlashReadByte(kChipPollAddr)) return EraseEnd::kFailed;
      return (bData & kDataPollBit) ? EraseEnd::kErased : EraseEnd::kFailed;
    } else {
      ++wSpinner;
      ShowSpinner(wSpinner);
    }
    if (bound.Expired()) return EraseEnd::kBusy;
  }
}

// The wait for the embedded erase to end, within dwBoundMs: DQ6 stops
// toggling (DQ5 tells a failure on the parts that have it), then the byte
// at dwAddr must read erased on DQ7.
EraseEnd AwaitErase(uint32_t dwAddr, uint32_t dwBoundMs) {
  switch (FlashWaitToggle(dwBoundMs, PartHasTimingLimitBit())) {
    case ToggleEnd::kBusy: return EraseEnd::kBusy;
    case ToggleEnd::kFailed: return EraseEnd::kFailed;
    case ToggleEnd::kStopped: break;
  }
  return FlashReadByte(dwAddr) && (bData & kDataPollBit) ? EraseEnd::kErased : EraseEnd::kFailed;
}

// After an erase command that did not erase: false, the write is to end,
// while the part is still busy (nothing more may reach it); else the reset
// command puts the part back in read mode (a part that failed with DQ5
// takes no other command), and the result is false once the block has used
// up its failures, true when the erase is tried again.
bool AfterFailedErase(EraseEnd end, uint8_t& bFailures) {
  if (end == EraseEnd::kBusy) return false;
  FlashCommand(kChipReset);
  return ++bFailures < kMaxFailedErases;
}

// "Chip Erased" is shown as the whole-chip erase begins; when that erase
// then fails, the line after it says so before the error.
void ShowChipNotErased() { ConsolePrint("%s", kChipNotErasedLine); }

uint8_t EraseWholeChip() {
  ConsolePrint("\b\b\bChip Erased    ");
  dwFailAddr = kChipPollAddr;
  const bool fSpinner = fAltAddr && CurrentChipHas(kChipEraseSpinner);
  uint16_t wSpinner = 0;
  for (uint8_t bFailures = 0;;) {
    if (!FlashCommand(kChipErasePrefix) || !FlashCommand(kChipEraseWhole)) {
      ShowChipNotErased();
      return 0;
    }
    EraseEnd end = fSpinner ? PollChipEraseWithSpinner(bFailures, wSpinner) : EraseEnd::kErased;
    if (end == EraseEnd::kErased) end = AwaitErase(kChipPollAddr, kEmbeddedOperationBoundMs);
    if (end == EraseEnd::kErased) {
      PrintEndLine();
      return 1;
    }
    if (!AfterFailedErase(end, bFailures)) {
      ShowChipNotErased();
      ErrorExit(kErrEraseFlash);
    }
  }
}

uint8_t EraseSector(uint32_t dwSector, uint8_t bConfirm) {
  for (uint8_t bFailures = 0;;) {
    if (!FlashCommand(kChipErasePrefix) || !FlashCommandAt(dwSector, bConfirm)) return 0;
    const EraseEnd end = AwaitErase(dwSector, kBlockEraseBoundMs);
    if (end == EraseEnd::kErased) return 1;
    if (!AfterFailedErase(end, bFailures)) ErrorExit(kErrEraseFlash);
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
      dwFailAddr = dwSector;
      if (!EraseSector(dwSector, BlockEraseConfirm())) return 0;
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
