#include "ops/write_plan.h"

#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/error_exit.h"
#include "app/run_state.h"
#include "flash/chip_table.h"
#include "flash/erase.h"
#include "flash/ice28.h"
#include "flash/identify.h"
#include "flash/program.h"
#include "flash/read_verify.h"
#include "image/image_window.h"
#include "ops/op_common.h"

namespace {

constexpr const char* kSavingStart = "\nSaving.....00%";
constexpr const char* kRestoringStart = "\nRestoring.....00%";
constexpr const char* kCheckingStart = "\nChecking.....00%";

// The plan's map of the flash, a granule at a time: the smallest erase
// block of any part (512 bytes) and every bank are whole granules.
constexpr uint32_t kGranule = 0x100;
constexpr uint32_t kMaxChipSize = 0x100000;
constexpr uint32_t kGranules = kMaxChipSize / kGranule;
constexpr uint8_t kWrittenGranule = 0x01;     // a bank a file fills
constexpr uint8_t kErasedGranule = 0x02;      // taken out by the erase
constexpr uint8_t kProgrammedGranule = 0x04;  // programmed before the stride call being followed
uint8_t bGranuleMap[kGranules];

// The saved OPC area (byte k: flash address dwOpcStart + k) and the saved
// kept bytes, span after span; both are read once and kept to the end.
uint8_t* lpOpcSave = nullptr;
uint8_t* lpKeepSave = nullptr;

// The serial probe has been made (or is no longer needed).
uint8_t fSerialProbed = 0;

void AddSpan(SPAN_LIST& list, uint32_t dwFrom, uint32_t dwTo) {
  if (list.bCount > 0 && list.Spans[list.bCount - 1].dwTo == dwFrom) {
    list.Spans[list.bCount - 1].dwTo = dwTo;
    return;
  }
  list.Spans[list.bCount++] = {dwFrom, dwTo};
}

void AddWrittenBanks(WRITE_PLAN& plan) {
  plan.written.bCount = 0;
  for (uint8_t i = 0; i < bFileCount; ++i) {
    const uint32_t dwFrom = plan.input.dwFirstBank[i];
    if (plan.input.dwBanks[i] > 0) AddSpan(plan.written, dwFrom, dwFrom + plan.input.dwBanks[i] * kBankSize);
  }
}

void MarkGranules(uint32_t dwFrom, uint32_t dwTo, uint8_t bFlag) {
  for (uint32_t dwAddr = dwFrom; dwAddr < dwTo; dwAddr += kGranule) bGranuleMap[dwAddr / kGranule] |= bFlag;
}

bool GranuleIs(uint32_t dwAddr, uint8_t bFlag) { return (bGranuleMap[dwAddr / kGranule] & bFlag) != 0; }

// The runs of granules that carry bWant and lack bNot, in address order.
void CollectSpans(SPAN_LIST& list, uint8_t bWant, uint8_t bNot) {
  list.bCount = 0;
  for (uint32_t dwAddr = 0; dwAddr < CurrentChip().dwSize; dwAddr += kGranule) {
    if (GranuleIs(dwAddr, bWant) && !GranuleIs(dwAddr, bNot)) AddSpan(list, dwAddr, dwAddr + kGranule);
  }
}

bool AnyGranuleIs(uint32_t dwFrom, uint32_t dwTo, uint8_t bFlag) {
  for (uint32_t dwAddr = dwFrom; dwAddr < dwTo; dwAddr += kGranule) {
    if (GranuleIs(dwAddr, bFlag)) return true;
  }
  return false;
}

// One call of the record's stride erase, from dwFrom over one bank per
// listed file: marks the blocks it takes out as erased. False when it would
// erase a bank programmed before it, or when the part has no block there
// (the sequence would not erase what it steps over); the map is then left
// part-marked, and the plan starts it again for another form.
bool StrideCallKeepsProgrammed(uint32_t dwFrom) {
  const uint64_t qwEnd = static_cast<uint64_t>(dwFrom) + FileBanksLen();
  if (qwEnd > CurrentChip().dwSize) return false;
  for (uint32_t dwSector = dwFrom; dwSector < qwEnd; dwSector += CurrentChip().dwBlockSize) {
    FLASH_SPAN block{};
    if (!FindEraseBlock(dwSector, block)) return false;
    if (AnyGranuleIs(block.dwFrom, block.dwTo, kProgrammedGranule)) return false;
    MarkGranules(block.dwFrom, block.dwTo, kErasedGranule);
  }
  return true;
}

// The record's sequence, followed through the write as it would run: one
// erase before the first file and one at each bank continuation, from the
// bank after. It erases exactly the
// banks written when no call reaches a bank programmed before it and all
// calls together take out the written banks and nothing else.
bool StrideEraseExact(const WRITE_PLAN& plan) {
  if (!StrideCallKeepsProgrammed(dwStartAddr)) return false;
  uint32_t dwCallFrom = dwStartAddr;
  for (uint8_t i = 0; i < bFileCount; ++i) {
    for (uint32_t k = 0; k < plan.input.dwBanks[i]; ++k) {
      if (k > 0) {
        dwCallFrom += kBankSize;
        if (!StrideCallKeepsProgrammed(dwCallFrom)) return false;
      }
      const uint32_t dwBank = plan.input.dwFirstBank[i] + k * kBankSize;
      MarkGranules(dwBank, dwBank + kBankSize, kProgrammedGranule);
    }
  }
  for (uint32_t dwAddr = 0; dwAddr < CurrentChip().dwSize; dwAddr += kGranule) {
    if (GranuleIs(dwAddr, kErasedGranule) != GranuleIs(dwAddr, kWrittenGranule)) return false;
  }
  return true;
}

bool WrittenCoverChip(const WRITE_PLAN& plan, uint32_t dwSize) {
  return plan.written.bCount == 1 && plan.written.Spans[0].dwFrom == 0 && plan.written.Spans[0].dwTo == dwSize;
}

// Byte-program parts: the record's sequence where it is exact; else the
// part's erase blocks, or the whole chip for a part that is always erased
// whole or has no block erase.
EraseForm ChooseByteProgramErase(const WRITE_PLAN& plan) {
  if (EraseWholeChosen()) {
    if (WrittenCoverChip(plan, CurrentChip().dwSize)) return EraseForm::kStride;
  } else if (StrideEraseExact(plan)) {
    return EraseForm::kStride;
  }
  FLASH_SPAN block{};
  if (ChipAlwaysErasedWhole() || !FindEraseBlock(0, block)) return EraseForm::kWholeChip;
  return EraseForm::kEraseBlocks;
}

// Marks the erase blocks that hold written bytes.
void MarkBlocksOfWritten(const WRITE_PLAN& plan) {
  for (uint8_t i = 0; i < plan.written.bCount; ++i) {
    uint32_t dwAddr = plan.written.Spans[i].dwFrom;
    while (dwAddr < plan.written.Spans[i].dwTo) {
      FLASH_SPAN block{};
      FindEraseBlock(dwAddr, block);
      MarkGranules(block.dwFrom, block.dwTo, kErasedGranule);
      dwAddr = block.dwTo;
    }
  }
}

// The map with nothing but the written banks.
void MarkWrittenOnly(const WRITE_PLAN& plan) {
  std::memset(bGranuleMap, 0, sizeof bGranuleMap);
  for (uint8_t i = 0; i < plan.written.bCount; ++i) {
    MarkGranules(plan.written.Spans[i].dwFrom, plan.written.Spans[i].dwTo, kWrittenGranule);
  }
}

void StartPlan(WRITE_PLAN& plan) {
  AddWrittenBanks(plan);
  MarkWrittenOnly(plan);
  plan.erased.bCount = 0;
  plan.kept.bCount = 0;
  plan.form = EraseForm::kStride;
}

uint32_t KeptLen(const WRITE_PLAN& plan) { return SpansLen(plan.kept.Spans, plan.kept.bCount); }

// The block of the part's read at dwAddr equals the bytes at pbExpected.
bool FlashHolds(uint32_t dwAddr, const uint8_t* pbExpected) {
  ReadFlashBlockOrExit(dwAddr);
  return std::memcmp(BlockBuf, pbExpected, ReadBlockLen()) == 0;
}

// Loads every window of the planned files in turn, each with the OPC area
// put in, and hands it to fnWindow with the bank it goes to; stops with
// false as soon as fnWindow does, or when a file no longer opens.
template <typename WindowFn>
bool ForEachPlannedWindow(const WRITE_PLAN& plan, WindowFn fnWindow) {
  for (uint8_t i = 0; i < bFileCount; ++i) {
    if (plan.input.dwBanks[i] == 0) continue;
    if (!OpenInputFile(i)) return false;
    for (uint32_t k = 0; k < plan.input.dwBanks[i]; ++k) {
      LoadWindowOrExit();
      const uint32_t dwBank = plan.input.dwFirstBank[i] + k * kBankSize;
      RestoreOpcArea(dwBank);
      const bool fGoOn = fnWindow(dwBank);
      ReleaseImageWindow();
      if (!fGoOn) {
        CloseInputFile();
        return false;
      }
    }
    CloseInputFile();
  }
  return true;
}

// The window's bytes from window offset dwOffset equal the flash at dwAddr,
// dwLen bytes, a block of the part's read at a time (a block never leaves
// one 32 KB buffer of the window).
bool FlashHoldsWindow(uint32_t dwAddr, uint32_t dwOffset, uint32_t dwLen) {
  const uint32_t dwRead = ReadBlockLen();
  for (uint32_t dwDone = 0; dwDone < dwLen; dwDone += dwRead) {
    if (!FlashHolds(dwAddr + dwDone, &WindowByte(dwOffset + dwDone))) return false;
  }
  return true;
}

// Hands every dwStep block of the kept spans to fnBlock with its address and
// whether it starts a span; stops with false as soon as fnBlock does.
template <typename BlockFn>
bool ForEachKeptBlock(const WRITE_PLAN& plan, uint32_t dwStep, BlockFn fnBlock) {
  for (uint8_t i = 0; i < plan.kept.bCount; ++i) {
    const FLASH_SPAN& span = plan.kept.Spans[i];
    for (uint32_t dwAddr = span.dwFrom; dwAddr < span.dwTo; dwAddr += dwStep) {
      if (!fnBlock(dwAddr, dwAddr == span.dwFrom)) return false;
    }
  }
  return true;
}

bool AllErased(const uint8_t* pbBytes, uint32_t dwLen) {
  for (uint32_t i = 0; i < dwLen; ++i) {
    if (pbBytes[i] != kErasedByte) return false;
  }
  return true;
}

uint64_t OpcEnd() { return static_cast<uint64_t>(dwOpcStart) + dwOpcLen; }

}  // namespace

// Deliberate, docs/deliberate.md: "Write plan".
void BuildWritePlan(WRITE_PLAN& plan) {
  StartPlan(plan);
  // Page-write parts write each page whole, and the serial program erases
  // each block inside the bank it writes: their sequence takes out only
  // the banks written.
  if (wMethod != kMethodByteProgram) return;
  plan.form = ChooseByteProgramErase(plan);
  if (plan.form == EraseForm::kStride) return;
  MarkWrittenOnly(plan);
  if (plan.form == EraseForm::kWholeChip) {
    MarkGranules(0, CurrentChip().dwSize, kErasedGranule);
  } else {
    MarkBlocksOfWritten(plan);
    CollectSpans(plan.erased, kErasedGranule, 0);
  }
  CollectSpans(plan.kept, kErasedGranule, kWrittenGranule);
}

void BuildIcePlan(WRITE_PLAN& plan) {
  StartPlan(plan);
  // The chip erase of two or more files is exact only when they fill the
  // chip; else the written banks are erased sector by sector, once.
  if (IceEraseWholeChosen() && !WrittenCoverChip(plan, kIceChipSize)) plan.form = EraseForm::kEraseBlocks;
  plan.erased = plan.written;
}

// Deliberate, docs/deliberate.md: "Locked boot blocks".
void CheckLockedBootBlocks(const WRITE_PLAN& plan) {
  if (!CurrentChipHas(kChipBootLockouts)) return;
  uint8_t bLockout[2] = {};
  if (!ReadW29BootLockouts(bLockout[0], bLockout[1])) ErrorExit(kErrReadFlash);
  const uint32_t dwBlocks[2] = {kW29LowBootBlock, kW29TopBootBlock};
  for (int b = 0; b < 2; ++b) {
    if (bLockout[b] != kW29BootLockedByte) continue;
    const uint32_t dwBlock = dwBlocks[b];
    const bool fUnchanged = ForEachPlannedWindow(plan, [dwBlock](uint32_t dwBank) {
      if (dwBlock < dwBank || dwBlock >= dwBank + kBankSize) return true;
      return FlashHoldsWindow(dwBlock, dwBlock - dwBank, kW29BootBlockLen);
    });
    if (!fUnchanged) {
      ShowLockedBootBlock(dwBlock);
      ErrorExit(kErrWriteFlash);
    }
  }
}

// Deliberate, docs/deliberate.md: "Write plan".
void SaveKeptBytes(const WRITE_PLAN& plan) {
  const uint32_t dwTotal = KeptLen(plan);
  if (dwTotal == 0) return;
  lpKeepSave = static_cast<uint8_t*>(std::malloc(dwTotal));
  if (lpKeepSave == nullptr) ErrorExit(kErrAllocate);
  ConsolePrint("%s", kSavingStart);
  const uint32_t dwRead = ReadBlockLen();
  uint32_t dwDone = 0;
  ForEachKeptBlock(plan, dwRead, [&](uint32_t dwAddr, bool /*fSpanStart*/) {
    ReadFlashBlockOrExit(dwAddr);
    std::memcpy(lpKeepSave + dwDone, BlockBuf, dwRead);
    dwDone += dwRead;
    ShowPercent(dwDone, dwTotal);
    return true;
  });
}

// Deliberate, docs/deliberate.md: "No second erase over written banks".
bool PlanErasedNextBank(const WRITE_PLAN& plan, bool fStrideErased) {
  return plan.form != EraseForm::kStride || fStrideErased;
}

uint8_t RestoreKeptBytes(const WRITE_PLAN& plan) {
  const uint32_t dwTotal = KeptLen(plan);
  if (dwTotal == 0) return 1;
  ConsolePrint("%s", kRestoringStart);
  uint32_t dwDone = 0;
  const bool fRestored = ForEachKeptBlock(plan, dwBlockLen, [&](uint32_t dwAddr, bool fSpanStart) {
    // A window of 0xFF holds the block's kept bytes at their offsets.
    if (dwAddr % kBankSize == 0 || fSpanStart) {
      ReleaseImageWindow();
      AllocImageWindow();
    }
    const uint32_t dwOffset = dwAddr % kBankSize;
    std::memcpy(&WindowByte(dwOffset), lpKeepSave + dwDone, dwBlockLen);
    SetWindowCursor(dwOffset);
    if (!FlashProgramBlock(dwAddr)) return false;
    dwDone += dwBlockLen;
    ShowPercent(dwDone, dwTotal);
    return true;
  });
  if (!fRestored) return 0;
  ReleaseImageWindow();
  return 1;
}

// Deliberate, docs/deliberate.md: "Final check".
uint8_t CheckWrittenFlash(const WRITE_PLAN& plan) {
  ConsolePrint("%s", kCheckingStart);
  const uint32_t dwTotal = SpansLen(plan.written.Spans, plan.written.bCount) + KeptLen(plan);
  const uint32_t dwRead = ReadBlockLen();
  uint32_t dwDone = 0;
  const bool fFiles = ForEachPlannedWindow(plan, [&](uint32_t dwBank) {
    for (uint32_t dwOffset = 0; dwOffset < kBankSize; dwOffset += dwRead) {
      if (!FlashHolds(dwBank + dwOffset, &WindowByte(dwOffset))) return false;
      dwDone += dwRead;
      ShowPercent(dwDone, dwTotal);
    }
    return true;
  });
  if (!fFiles) return 0;
  uint32_t dwKept = 0;
  return ForEachKeptBlock(plan, dwRead, [&](uint32_t dwAddr, bool /*fSpanStart*/) {
    if (!FlashHolds(dwAddr, lpKeepSave + dwKept)) return false;
    dwKept += dwRead;
    ShowPercent(dwDone + dwKept, dwTotal);
    return true;
  });
}

// Saves the OPC area from the flash, reading whole aligned blocks so that no
// read crosses a 64 KB boundary; each byte is taken from its own address.
// Deliberate, docs/deliberate.md: "OPC area kept whole".
void SaveOpcArea() {
  if (dwOpcLen == 0) return;
  lpOpcSave = static_cast<uint8_t*>(std::malloc(dwOpcLen));
  if (lpOpcSave == nullptr) ErrorExit(kErrAllocate);
  const uint32_t dwLen = ReadBlockLen();
  const uint64_t qwEnd = OpcEnd();
  for (uint64_t qwBlock = dwOpcStart - dwOpcStart % dwLen; qwBlock < qwEnd; qwBlock += dwLen) {
    ReadFlashBlockOrExit(static_cast<uint32_t>(qwBlock));
    for (uint32_t j = 0; j < dwLen; ++j) {
      const uint64_t qwAddr = qwBlock + j;
      if (qwAddr >= dwOpcStart && qwAddr < qwEnd) lpOpcSave[qwAddr - dwOpcStart] = BlockBuf[j];
    }
  }
}

// Copies the saved OPC bytes that belong to the bank at dwBankAddr into the
// window, each at its offset inside that bank.
void RestoreOpcArea(uint32_t dwBankAddr) {
  if (!fSkipOpc || lpOpcSave == nullptr) return;
  const uint64_t qwBank = dwBankAddr & ~(static_cast<uint64_t>(kBankSize) - 1);
  const uint64_t qwFrom = dwOpcStart > qwBank ? dwOpcStart : qwBank;
  const uint64_t qwTo = OpcEnd() < qwBank + kBankSize ? OpcEnd() : qwBank + kBankSize;
  for (uint64_t qwAddr = qwFrom; qwAddr < qwTo; ++qwAddr) {
    WindowByte(static_cast<uint32_t>(qwAddr - qwBank)) = lpOpcSave[qwAddr - dwOpcStart];
  }
}

// Deliberate, docs/deliberate.md: "Serial part told apart".
bool SerialPartSwitched(uint32_t dwBlockAddr) {
  if (fSerialProbed || bFlashIdx != kSstSerialIdx || dwBlockAddr % kBankSize == 0) return false;
  const uint32_t dwBefore = dwBlockAddr - dwBlockLen;
  const uint8_t* pbImage = &WindowByte(dwBefore % kBankSize);
  // An erased chunk in the image tells nothing; the next block may.
  if (AllErased(pbImage, kSerialReadLen)) return false;
  fSerialProbed = 1;
  ReadFlashBlockOrExit(dwBefore);
  if (std::memcmp(BlockBuf, pbImage, kSerialReadLen) == 0 || !AllErased(BlockBuf, kSerialReadLen)) {
    return false;
  }
  bFlashIdx = kStSerialIdx;
  dwBlockLen = CurrentChip().dwBlockSize;
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
  return true;
}
