// --inspect: the files loaded by W's rules and told on standard output.

#include "ops/inspect_op.h"

#include <cstdio>

#include "base/console.h"
#include "base/run_state.h"
#include "image/backup_list.h"
#include "ops/image_check.h"
#include "ops/input_loader.h"
#include "ops/plan_notes.h"
#include "ops/write_plan.h"

namespace {

// The most names said for one file: a firmware carries a few, and text
// that only looks like names should not flood the screen.
constexpr uint32_t kMaxNamesShown = 8;

constexpr const char* kFileLine = "%s: %s (0x%05X-0x%05X), %u bytes, CRC-32 %08X\n";
constexpr const char* kFileUnreadLine = "%s: %s (0x%05X-0x%05X); its CRC-32 could not be read\n";
constexpr const char* kShortFileLine = "%s: gives %u bytes; W writes the rest of bank %u as 0xFF\n";
constexpr const char* kOneByteLine = "%s: bank %u holds nothing but 0x%02X\n";
constexpr const char* kModelLine = "%s: a drive's model \"%s\" at 0x%05X\n";
constexpr const char* kModelRevisionLine = "%s: a drive's model \"%s\" at 0x%05X, revision \"%s\" at 0x%05X\n";
constexpr const char* kNoNamesLine = "%s: no text that looks like a drive's model\n";
constexpr const char* kOpcLine = "the OPC area %lX-%lX keeps the chip's bytes: W writes no file's bytes there\n";

void ShowFileSize(const INPUT_PLAN& input, uint8_t bFile) {
  const uint32_t dwFirst = input.dwFirstBank[bFile];
  const uint32_t dwLast = dwFirst + input.dwBanks[bFile] * kBankSize - 1;
  char szBanks[kBankTextLen];
  BankRangeText(dwFirst / kBankSize, input.dwBanks[bFile], szBanks);
  uint32_t dwSize = 0;
  uint32_t dwCrc = 0;
  FILE* fp = std::fopen(lpFileName[bFile], "rb");
  const bool fMeasured = fp != nullptr && MeasureFile(fp, dwSize, dwCrc);
  if (fp != nullptr) std::fclose(fp);
  if (fMeasured) {
    ConsolePrint(kFileLine, lpFileName[bFile], szBanks, dwFirst, dwLast, dwSize, dwCrc);
  } else {
    ConsolePrint(kFileUnreadLine, lpFileName[bFile], szBanks, dwFirst, dwLast);
  }
  const uint32_t dwBytes = input.dwBytes[bFile];
  if (dwBytes % kBankSize != 0) ConsolePrint(kShortFileLine, lpFileName[bFile], dwBytes, dwLast / kBankSize);
}

void ShowOneByteBanks(const WRITE_PLAN& plan, uint8_t bFile) {
  for (uint32_t b = 0; b < plan.input.dwBanks[bFile]; ++b) {
    const uint32_t dwBank = plan.input.dwFirstBank[bFile] + b * kBankSize;
    uint8_t bValue = 0;
    if (OneRepeatedByte(plan.pbNew + dwBank, kBankSize, bValue)) {
      ConsolePrint(kOneByteLine, lpFileName[bFile], dwBank / kBankSize, bValue);
    }
  }
}

// The names like a drive's in the file's banks, outside the OPC area kept.
void ShowDriveNames(const WRITE_PLAN& plan, uint8_t bFile) {
  DRIVE_NAMES names[kMaxNamesShown];
  const uint32_t dwFirst = plan.input.dwFirstBank[bFile];
  const uint32_t dwFound = FindDriveNames(plan.pbNew + dwFirst, plan.input.dwBanks[bFile] * kBankSize, names,
                                          kMaxNamesShown);
  uint32_t dwShown = 0;
  for (uint32_t i = 0; i < dwFound; ++i) {
    const uint32_t dwModelAt = dwFirst + names[i].dwModelAt;
    if (InKeptOpcArea(dwModelAt, dwModelAt + 1)) continue;
    ++dwShown;
    if (names[i].szRevision[0] == '\0') {
      ConsolePrint(kModelLine, lpFileName[bFile], names[i].szModel, dwModelAt);
    } else {
      ConsolePrint(kModelRevisionLine, lpFileName[bFile], names[i].szModel, dwModelAt, names[i].szRevision,
                   dwFirst + names[i].dwRevisionAt);
    }
  }
  if (dwShown == 0) ConsolePrint(kNoNamesLine, lpFileName[bFile]);
}

}  // namespace

void InspectFiles() {
  WRITE_PLAN plan{};
  StartWritePlan(plan, kMaxChipSize);
  LoadInputFiles(plan.input, plan.pbNew, plan.dwChipSize, false);
  ConsolePrint("\n");
  for (uint8_t i = 0; i < bFileCount; ++i) {
    if (plan.input.dwBanks[i] == 0) continue;
    ShowFileSize(plan.input, i);
    ShowOneByteBanks(plan, i);
    ShowDriveNames(plan, i);
  }
  if (fSkipOpc) {
    ConsolePrint(kOpcLine, static_cast<unsigned long>(dwOpcStart),
                 static_cast<unsigned long>(dwOpcStart + dwOpcLen - 1));
  }
}
