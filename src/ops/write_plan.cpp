// The write plan: the snapshots, the units and which change, the flash
// state told after an ERR line, and the final check of the whole chip.

#include "ops/write_plan.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "flash/erase.h"
#include "flash/ice28.h"
#include "flash/identify.h"
#include "flash/program.h"
#include "flash/read_verify.h"
#include "image/backup_list.h"
#include "image/image_window.h"
#include "ops/backup_file.h"
#include "ops/op_common.h"
#include "ops/plan_notes.h"
#include "ops/shell_path.h"

namespace {

constexpr const char* kSavingStart = "\nSaving.....00%";
constexpr const char* kCheckingStart = "\nChecking.....00%";
constexpr const char* kFlashUnchangedLine = "Flash unchanged.\n";
constexpr const char* kFlashChangedLine = "Flash changed: to put the old content back, run: %s\n";
constexpr const char* kNoteRunAgain = "on the virtual drive, run: %s";
// After "Flash unchanged." of a restore from the backup of a write that did
// not finish: the chip is as that write left it.
constexpr const char* kStillHalfWrittenLine =
    "The chip still holds the half-written content of a failed write: to put the old content back, run: %s\n";
// With /O, an OPC area that does not lie inside the chip.
constexpr const char* kNoteOpcOutside = "the OPC area %lX-%llX is not inside the chip's %s (0-%lX)";

// The units and their states, the snapshots, of the one write of a run.
FLASH_SPAN Units[kMaxUnits];
uint8_t UnitStates[kMaxUnits];
FLASH_SPAN CarriedSpans[kMaxUnits];
uint8_t* lpOldFlash = nullptr;
uint8_t* lpNewFlash = nullptr;

// Whether the run's write has changed the flash.
uint8_t fFlashChanged = 0;

// The serial probe has been made.
uint8_t fSerialProbed = 0;

uint8_t* AllocSnapshot(uint8_t*& lpSnapshot, uint32_t dwLen) {
  std::free(lpSnapshot);
  lpSnapshot = static_cast<uint8_t*>(std::malloc(dwLen));
  if (lpSnapshot == nullptr) ErrorExit(kErrAllocate);
  std::memset(lpSnapshot, kErasedByte, dwLen);
  return lpSnapshot;
}

// The offset of the first byte where two blocks that differ differ.
uint32_t FirstDifference(const uint8_t* pbA, const uint8_t* pbB) {
  uint32_t i = 0;
  while (pbA[i] == pbB[i]) ++i;
  return i;
}

bool AllErased(const uint8_t* pbBytes, uint32_t dwLen) {
  for (uint32_t i = 0; i < dwLen; ++i) {
    if (pbBytes[i] != kErasedByte) return false;
  }
  return true;
}

// The unit of the plan's form that holds dwAddr.
FLASH_SPAN UnitAt(const WRITE_PLAN& plan, uint32_t dwAddr, uint32_t dwUnitLen) {
  FLASH_SPAN unit{};
  if (plan.form == EraseForm::kWholeChip) return {0, plan.dwChipSize};
  if (plan.form == EraseForm::kBlocks && dwUnitLen == 0 && FindEraseBlock(dwAddr, unit)) {
    if (unit.dwTo > plan.dwChipSize) unit.dwTo = plan.dwChipSize;
    return unit;
  }
  const uint32_t dwLen = dwUnitLen != 0 ? dwUnitLen : dwBlockLen;
  const uint32_t dwFrom = dwAddr - dwAddr % dwLen;
  return {dwFrom, dwFrom + dwLen};
}

// The index of the unit that holds dwAddr.
uint32_t UnitIndexAt(const WRITE_PLAN& plan, uint32_t dwAddr) {
  uint32_t dwLow = 0;
  uint32_t dwHigh = plan.dwUnits;
  while (dwHigh - dwLow > 1) {
    const uint32_t dwMiddle = (dwLow + dwHigh) / 2;
    if (plan.pUnits[dwMiddle].dwFrom <= dwAddr) {
      dwLow = dwMiddle;
    } else {
      dwHigh = dwMiddle;
    }
  }
  return dwLow;
}

// Marks changed every unit that holds a byte of [dwFrom, dwTo).
void MarkChanged(WRITE_PLAN& plan, uint32_t dwFrom, uint32_t dwTo) {
  for (uint32_t u = UnitIndexAt(plan, dwFrom); u < plan.dwUnits && plan.pUnits[u].dwFrom < dwTo; ++u) {
    plan.pbUnitState[u] |= kUnitChanged;
  }
}

// The units of the chip from address 0 up (dwUnitLen bytes each, or by the
// plan's form when 0), each changed where its new content differs from the
// old; the units of the spans carried from the units before are changed too.
void MakeUnits(WRITE_PLAN& plan, uint32_t dwUnitLen, const FLASH_SPAN* pCarried, uint32_t dwCarried) {
  plan.pUnits = Units;
  plan.pbUnitState = UnitStates;
  plan.dwUnits = 0;
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr = Units[plan.dwUnits - 1].dwTo) {
    const FLASH_SPAN unit = UnitAt(plan, dwAddr, dwUnitLen);
    const uint32_t dwLen = unit.dwTo - unit.dwFrom;
    Units[plan.dwUnits] = unit;
    UnitStates[plan.dwUnits] =
        std::memcmp(plan.pbOld + unit.dwFrom, plan.pbNew + unit.dwFrom, dwLen) != 0 ? kUnitChanged : 0;
    ++plan.dwUnits;
  }
  for (uint32_t i = 0; i < dwCarried; ++i) MarkChanged(plan, pCarried[i].dwFrom, pCarried[i].dwTo);
}

// The old content in every bank that no file fills and, when fKeepOpc, over
// the OPC area; then the sum of the banks the files fill.
void CompleteNewContent(WRITE_PLAN& plan, bool fKeepOpc) {
  uint32_t dwSum = 0;
  for (uint32_t dwBank = 0; dwBank < plan.dwChipSize; dwBank += kBankSize) {
    if (!BankFilled(plan.input, dwBank)) {
      std::memcpy(plan.pbNew + dwBank, plan.pbOld + dwBank, kBankSize);
      continue;
    }
    // Deliberate, docs/deliberate.md: "OPC area kept whole".
    if (fKeepOpc) {
      for (uint32_t dwAddr = dwBank; dwAddr < dwBank + kBankSize; ++dwAddr) {
        if (dwAddr >= dwOpcStart && dwAddr - dwOpcStart < dwOpcLen) plan.pbNew[dwAddr] = plan.pbOld[dwAddr];
      }
    }
    for (uint32_t dwAddr = dwBank; dwAddr < dwBank + kBankSize; ++dwAddr) dwSum += plan.pbNew[dwAddr];
  }
  plan.wSum = static_cast<uint16_t>(dwSum);
}

// The arguments of the command that puts the old content back: the way
// back of this write (WayBackPath, WayBackRestore).
std::string RestoreArgs() {
  return " " + std::to_string(wPortNum) + " " + WayBackRestore() + " " + ShellWord(WayBackPath());
}

// The line szLine with the command that puts the old content back, and on
// the virtual drive the same command as it is run there.
void ShowRestoreCommand(const char* szLine) {
  const std::string sArgs = RestoreArgs();
  ConsolePrint(szLine, (kProgramName + sArgs).c_str());
  const char* const* pWords = RunAgainWords();
  if (*pWords == nullptr) return;
  std::string sRunAgain = *pWords;
  while (*++pWords != nullptr) sRunAgain += " " + ShellWord(*pWords);
  NotePrint(kNoteRunAgain, (sRunAgain + sArgs).c_str());
}

void ShowFlashState() {
  RecordLaterState(BackupState::kFailed);
  NotePageRewrites();
  if (fFlashChanged) {
    ShowRestoreCommand(kFlashChangedLine);
    return;
  }
  ConsolePrint("%s", kFlashUnchangedLine);
  // A restore that failed before it changed anything leaves the chip
  // half-written; V changes nothing and names no write.
  if (RestoresUnfinishedWrite() && bOperation != kOpVerify) ShowRestoreCommand(kStillHalfWrittenLine);
}

}  // namespace

void StartWritePlan(WRITE_PLAN& plan, uint32_t dwChipSize) {
  plan = WRITE_PLAN{};
  plan.dwChipSize = dwChipSize;
  plan.pbOld = AllocSnapshot(lpOldFlash, dwChipSize);
  plan.pbNew = AllocSnapshot(lpNewFlash, dwChipSize);
  fSerialProbed = 0;
}

void FitPlanToChip(WRITE_PLAN& plan, uint32_t dwChipSize) {
  CheckFilesInChip(plan.input, dwChipSize);
  plan.dwChipSize = dwChipSize;
  if (!fSkipOpc || uint64_t{dwOpcStart} + dwOpcLen <= dwChipSize) return;
  char szChip[kPlanTextLen];
  SizeText(dwChipSize, szChip);
  NotePrint(kNoteOpcOutside, static_cast<unsigned long>(dwOpcStart),
            static_cast<unsigned long long>(uint64_t{dwOpcStart} + dwOpcLen - 1), szChip,
            static_cast<unsigned long>(dwChipSize - 1));
  ErrorExit(kErrFlashTooSmall);
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
void ReadOldContent(WRITE_PLAN& plan) {
  ConsolePrint("%s", kSavingStart);
  const uint32_t dwRead = ReadBlockLen();
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr += dwRead) {
    ReadFlashBlockOrExit(dwAddr);
    std::memcpy(plan.pbOld + dwAddr, BlockBuf, dwRead);
    ShowPercent(dwAddr + dwRead, plan.dwChipSize);
  }
}

// Deliberate, docs/deliberate.md: "A PC too busy for a page write".
void CheckPageWriteGetsThrough(const WRITE_PLAN& plan, const PAUSE_FIGURES& figures) {
  if (ChangedLen(plan) == 0 || PageWriteGetsThrough(figures)) return;
  NotePrint("the write was not started: this PC paused the read of the chip %u times for longer "
            "than a page load may wait (%u us between two loads; the longest gap %u us), so only "
            "%u%% of the page loads would get through and the page write needs %u%%; /U (where the "
            "drive has it) or the rescue stick, whose CPU nothing else uses, avoids that",
            static_cast<unsigned>(figures.dwPauses), static_cast<unsigned>(PageLoadSpanBoundUs()),
            static_cast<unsigned>(figures.dwLongestUs), static_cast<unsigned>(figures.dwThroughPercent),
            static_cast<unsigned>(kMinLoadsThroughPercent));
  ErrorExit(kErrWriteFlash);
}

// Deliberate, docs/deliberate.md: "Only changed blocks".
void BuildWritePlan(WRITE_PLAN& plan, bool fKeepOpc) {
  CompleteNewContent(plan, fKeepOpc);
  FLASH_SPAN block{};
  if (wMethod != kMethodByteProgram) {
    plan.form = EraseForm::kByProgram;
  } else if (ChipAlwaysErasedWhole() || !FindEraseBlock(0, block)) {
    plan.form = EraseForm::kWholeChip;
  } else {
    plan.form = EraseForm::kBlocks;
  }
  MakeUnits(plan, 0, nullptr, 0);
}

void BuildIcePlan(WRITE_PLAN& plan) {
  CompleteNewContent(plan, false);
  plan.form = EraseForm::kBlocks;
  MakeUnits(plan, kIceSectorLen, nullptr, 0);
}

// Deliberate, docs/deliberate.md: "Locked boot blocks".
void CheckLockedBootBlocks(const WRITE_PLAN& plan) {
  if (!CurrentChipHas(kChipBootLockouts)) return;
  uint8_t bLockout[2] = {};
  if (!ReadW29BootLockouts(bLockout[0], bLockout[1])) ErrorExit(kErrReadFlash);
  const uint32_t dwBlocks[2] = {kW29LowBootBlock, kW29TopBootBlock};
  for (int b = 0; b < 2; ++b) {
    const uint32_t dwBlock = dwBlocks[b];
    if (bLockout[b] != kW29BootLockedByte || dwBlock + kW29BootBlockLen > plan.dwChipSize) continue;
    if (std::memcmp(plan.pbOld + dwBlock, plan.pbNew + dwBlock, kW29BootBlockLen) != 0) {
      ShowLockedBootBlock(dwBlock);
      ErrorExit(kErrWriteFlash);
    }
  }
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
void FollowErrorsWithFlashState(const char* szOperation) {
  StartWayBack(szOperation);
  fFlashChanged = 0;
  SetErrorFollowUp(ShowFlashState);
}

void NoteFlashChanged() { fFlashChanged = 1; }

bool FlashChanged() { return fFlashChanged != 0; }

uint32_t ChangedSpans(const WRITE_PLAN& plan, FLASH_SPAN* pSpans) {
  uint32_t dwSpans = 0;
  for (uint32_t u = 0; u < plan.dwUnits; ++u) {
    if (!(plan.pbUnitState[u] & kUnitChanged)) continue;
    if (dwSpans > 0 && pSpans[dwSpans - 1].dwTo == plan.pUnits[u].dwFrom) {
      pSpans[dwSpans - 1].dwTo = plan.pUnits[u].dwTo;
    } else {
      pSpans[dwSpans++] = plan.pUnits[u];
    }
  }
  return dwSpans;
}

uint32_t ChangedLen(const WRITE_PLAN& plan) {
  uint32_t dwLen = 0;
  for (uint32_t u = 0; u < plan.dwUnits; ++u) {
    if (plan.pbUnitState[u] & kUnitChanged) dwLen += plan.pUnits[u].dwTo - plan.pUnits[u].dwFrom;
  }
  return dwLen;
}

bool AllUnitsChanged(const WRITE_PLAN& plan) { return ChangedLen(plan) == plan.dwChipSize; }

const char* PlanChipName(const WRITE_PLAN& plan) {
  return plan.szChip != nullptr ? plan.szChip : CurrentChip().szName;
}

CHIP_CONTENT NewContent(const WRITE_PLAN& plan) { return {plan.pbNew, plan.dwChipSize}; }

// The pages of a read block that differ, each written again from the new
// content; false when one of them still did not read back.
bool RewriteWrongPages(uint32_t dwRead, uint32_t dwAddr, const CHIP_CONTENT& content, PageRewrite fnRewritePage) {
  for (uint32_t dwPage = dwAddr; dwPage < dwAddr + dwRead; dwPage += dwBlockLen) {
    if (std::memcmp(BlockBuf + (dwPage - dwAddr), content.pbBytes + dwPage, dwBlockLen) == 0) continue;
    if (!fnRewritePage(dwPage, content)) return false;
  }
  return true;
}

// Deliberate, docs/deliberate.md: "Final check", "One read of what was
// written".
ChipCheck CheckWholeChip(WRITE_PLAN& plan, PageRewrite fnRewritePage) {
  ConsolePrint("%s", kCheckingStart);
  const uint32_t dwRead = ReadBlockLen();
  ChipCheck result = ChipCheck::kSame;
  bool fOld = true;
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr += dwRead) {
    ReadFlashBlockOrExit(dwAddr);
    if (std::memcmp(BlockBuf, plan.pbNew + dwAddr, dwRead) != 0) {
      if (fnRewritePage != nullptr) {
        if (!RewriteWrongPages(dwRead, dwAddr, NewContent(plan), fnRewritePage)) return ChipCheck::kRewriteFailed;
      } else {
        MarkChanged(plan, dwAddr, dwAddr + dwRead);
        if (result == ChipCheck::kSame) dwFailAddr = dwAddr + FirstDifference(BlockBuf, plan.pbNew + dwAddr);
        result = ChipCheck::kDiffers;
      }
    }
    fOld = fOld && std::memcmp(BlockBuf, plan.pbOld + dwAddr, dwRead) == 0;
    ShowPercent(dwAddr + dwRead, plan.dwChipSize);
  }
  if (result == ChipCheck::kDiffers && fOld) fFlashChanged = 0;
  return result;
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
void ReadBackFlashState(const WRITE_PLAN& plan) {
  const uint32_t dwRead = ReadBlockLen();
  for (uint32_t dwAddr = 0; dwAddr < plan.dwChipSize; dwAddr += dwRead) {
    if (!ReadFlashBlockTried(dwAddr) || std::memcmp(BlockBuf, plan.pbOld + dwAddr, dwRead) != 0) return;
  }
  fFlashChanged = 0;
}

// Deliberate, docs/deliberate.md: "Serial part told apart".
bool SerialPartSwitched(WRITE_PLAN& plan, uint32_t dwUnit) {
  if (fSerialProbed || bFlashIdx != kSstSerialIdx) return false;
  const FLASH_SPAN unit = plan.pUnits[dwUnit];
  const uint32_t dwStSector = FlashTable[kStSerialIdx].dwBlockSize;
  const uint32_t dwSector = unit.dwFrom - unit.dwFrom % dwStSector;
  for (uint32_t dwAddr = dwSector; dwAddr < dwSector + dwStSector; dwAddr += kSerialReadLen) {
    const uint8_t bState = plan.pbUnitState[UnitIndexAt(plan, dwAddr)];
    // A witness: outside the unit just programmed, holding by now what the
    // new content says, and not erased there.
    const bool fInUnit = dwAddr >= unit.dwFrom && dwAddr < unit.dwTo;
    const bool fPending = (bState & kUnitChanged) && !(bState & kUnitDone);
    if (fInUnit || fPending || AllErased(plan.pbNew + dwAddr, kSerialReadLen)) continue;
    fSerialProbed = 1;
    ReadFlashBlockOrExit(dwAddr);
    if (!AllErased(BlockBuf, kSerialReadLen)) return false;
    const uint32_t dwCarried = ChangedSpans(plan, CarriedSpans);
    bFlashIdx = kStSerialIdx;
    dwBlockLen = CurrentChip().dwBlockSize;
    ConsolePrint(kFlashTypeLine, CurrentChip().szName);
    MakeUnits(plan, 0, CarriedSpans, dwCarried);
    return true;
  }
  return false;
}
