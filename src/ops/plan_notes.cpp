// The write plan's notes on standard error: each file's banks, the banks
// kept, the OPC area and the bytes that change.

#include "ops/plan_notes.h"

#include <cstdio>
#include <cstring>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "ops/input_loader.h"

namespace {

// The plan's lines.
constexpr uint32_t kMaxBanks = kMaxChipSize / kBankSize;
constexpr const char* kNoteFileFills = "%s fills %s with %u bytes";
constexpr const char* kNoteShortFileFills = "%s fills %s with %u bytes; the rest of bank %u is written as 0xFF";
constexpr const char* kNoteHexFileFills = "%s fills %s (Intel HEX; bytes that no record sets are written as 0xFF)";
constexpr const char* kNoteFileFillsNone = "%s fills no bank: it cannot be opened";
constexpr const char* kNoteBanksKept = "%s keep their content";
constexpr const char* kNoteBankKept = "%s keeps its content";
constexpr const char* kNoteOpcKept = "kept the OPC area %lX-%lX (%s) as it was";
constexpr const char* kNoteChanges = "%u of %u banks change: %s in %u %s";
constexpr const char* kNoteNoChange = "the chip already holds these files; nothing is written";

void ShowFilePlan(const INPUT_PLAN& input, uint8_t bFile) {
  const uint32_t dwBanks = input.dwBanks[bFile];
  if (dwBanks == 0) {
    NotePrint(kNoteFileFillsNone, lpFileName[bFile]);
    return;
  }
  const uint32_t dwFirst = input.dwFirstBank[bFile] / kBankSize;
  char szBanks[kBankTextLen];
  BankRangeText(dwFirst, dwBanks, szBanks);
  const uint32_t dwBytes = input.dwBytes[bFile];
  if (dwBytes == 0) {
    NotePrint(kNoteHexFileFills, lpFileName[bFile], szBanks);
  } else if (dwBytes % kBankSize != 0) {
    NotePrint(kNoteShortFileFills, lpFileName[bFile], szBanks, dwBytes, dwFirst + dwBanks - 1);
  } else {
    NotePrint(kNoteFileFills, lpFileName[bFile], szBanks, dwBytes);
  }
}

// The banks no file fills, as runs: "bank 1, banks 4-7 keep their content".
void ShowKeptBanks(const WRITE_PLAN& plan, uint32_t dwBanks) {
  char szKept[kPlanTextLen] = "";
  uint32_t dwRuns = 0;
  uint32_t dwKept = 0;
  for (uint32_t b = 0; b < dwBanks;) {
    if (BankFilled(plan.input, b * kBankSize)) {
      ++b;
      continue;
    }
    uint32_t dwEnd = b;
    while (dwEnd < dwBanks && !BankFilled(plan.input, dwEnd * kBankSize)) ++dwEnd;
    char szRun[kBankTextLen];
    BankRangeText(b, dwEnd - b, szRun);
    const size_t nUsed = std::strlen(szKept);
    std::snprintf(szKept + nUsed, sizeof szKept - nUsed, "%s%s", dwRuns > 0 ? ", " : "", szRun);
    ++dwRuns;
    dwKept += dwEnd - b;
    b = dwEnd;
  }
  if (dwKept > 0) NotePrint(dwKept == 1 ? kNoteBankKept : kNoteBanksKept, szKept);
}

// The banks that hold a byte of a changed unit, and the changed units.
void ShowChanges(const WRITE_PLAN& plan, uint32_t dwBanks) {
  bool fBankChanges[kMaxBanks] = {};
  uint32_t dwUnitsChanged = 0;
  for (uint32_t u = 0; u < plan.dwUnits; ++u) {
    if (!(plan.pbUnitState[u] & kUnitChanged)) continue;
    ++dwUnitsChanged;
    for (uint32_t b = plan.pUnits[u].dwFrom / kBankSize; b <= (plan.pUnits[u].dwTo - 1) / kBankSize; ++b) {
      fBankChanges[b] = true;
    }
  }
  if (dwUnitsChanged == 0) {
    NotePrint("%s", kNoteNoChange);
    return;
  }
  uint32_t dwBanksChanged = 0;
  for (uint32_t b = 0; b < dwBanks; ++b) dwBanksChanged += fBankChanges[b] ? 1 : 0;
  char szChanged[kPlanTextLen];
  SizeText(ChangedLen(plan), szChanged);
  const bool fOne = dwUnitsChanged == 1;
  const char* szUnits = plan.form == EraseForm::kByProgram ? (fOne ? "block" : "blocks")
                                                           : (fOne ? "erase block" : "erase blocks");
  NotePrint(kNoteChanges, dwBanksChanged, dwBanks, szChanged, dwUnitsChanged, szUnits);
}

}  // namespace

void BankRangeText(uint32_t dwFirst, uint32_t dwCount, char (&szOut)[kBankTextLen]) {
  if (dwCount == 1) {
    std::snprintf(szOut, sizeof szOut, "bank %u", dwFirst);
  } else {
    std::snprintf(szOut, sizeof szOut, "banks %u-%u", dwFirst, dwFirst + dwCount - 1);
  }
}

void SizeText(uint32_t dwBytes, char (&szOut)[kPlanTextLen]) {
  if (dwBytes % kBytesPerKb == 0) {
    std::snprintf(szOut, sizeof szOut, "%u KB", dwBytes / kBytesPerKb);
  } else {
    std::snprintf(szOut, sizeof szOut, "%u bytes", dwBytes);
  }
}

void ShowWritePlan(const WRITE_PLAN& plan) {
  for (uint8_t i = 0; i < bFileCount; ++i) ShowFilePlan(plan.input, i);
  const uint32_t dwBanks = (plan.dwChipSize + kBankSize - 1) / kBankSize;
  ShowKeptBanks(plan, dwBanks);
  if (fSkipOpc && bOperation == kOpWrite) {
    char szOpc[kPlanTextLen];
    SizeText(dwOpcLen, szOpc);
    NotePrint(kNoteOpcKept, static_cast<unsigned long>(dwOpcStart),
              static_cast<unsigned long>(dwOpcStart + dwOpcLen - 1), szOpc);
  }
  ShowChanges(plan, dwBanks);
}
