#include "ops/write_op.h"

#include <cstdlib>

#include "app/console.h"
#include "app/error_exit.h"
#include "app/reports.h"
#include "app/run_state.h"
#include "drive/flash_bus.h"
#include "drive/platform.h"
#include "drive/usb_quiet.h"
#include "flash/chip_table.h"
#include "flash/erase.h"
#include "flash/identify.h"
#include "flash/program.h"
#include "flash/read_verify.h"
#include "image/image_window.h"
#include "ops/input_check.h"
#include "ops/op_common.h"

namespace {

constexpr uint8_t kMaxRestarts = 10;
constexpr int16_t kAttemptDone = -1;    // WriteAttempt: every file written
constexpr const char* kStartTimeLine = "START Date and Time:\t\t\t%s";

// The OPC area as saved before the first erase; byte k belongs to flash
// address dwOpcStart + k.
uint8_t* lpOpcSave = nullptr;

// Error 13 when the first bank lies past the chip's end, told before the
// input files are looked at.
void CheckFirstBank() {
  if (CurrentChip().dwSize <= dwStartAddr) ErrorExit(kErrFlashTooSmall);
}

// Error 13 unless everything the write touches lies inside the chip: the
// banks that the files fill and, when the erase goes sector by sector, the
// banks it covers. Past the end the address would wrap onto bank 0.
void CheckWriteRange(const INPUT_PLAN& plan) {
  uint64_t qwEnd = FilledFlashEnd(plan);
  if (wMethod == kMethodByteProgram && !EraseWholeChosen()) {
    uint64_t qwErased = ErasedFlashEnd(plan);
    if (qwErased > qwEnd) qwEnd = qwErased;
  }
  if (qwEnd > CurrentChip().dwSize) ErrorExit(kErrFlashTooSmall);
}

uint64_t OpcEnd() { return static_cast<uint64_t>(dwOpcStart) + dwOpcLen; }

// Saves the OPC area from the flash, reading whole aligned blocks so that no
// read crosses a 64 KB boundary; each byte is taken from its own address.
void SaveOpcArea() {
  if (dwOpcLen == 0) return;
  lpOpcSave = static_cast<uint8_t*>(std::malloc(dwOpcLen));
  if (lpOpcSave == nullptr) ErrorExit(kErrAllocate);
  uint32_t dwLen = ReadBlockLen();
  uint64_t qwEnd = OpcEnd();
  for (uint64_t qwBlock = dwOpcStart - dwOpcStart % dwLen; qwBlock < qwEnd; qwBlock += dwLen) {
    ReadFlashBlockOrExit(static_cast<uint32_t>(qwBlock));
    for (uint32_t j = 0; j < dwLen; ++j) {
      uint64_t qwAddr = qwBlock + j;
      if (qwAddr >= dwOpcStart && qwAddr < qwEnd) lpOpcSave[qwAddr - dwOpcStart] = BlockBuf[j];
    }
  }
}

// Copies the saved OPC bytes that belong to the bank at dwBankAddr into the
// window, each at its offset inside that bank.
void RestoreOpcArea(uint32_t dwBankAddr) {
  if (!fSkipOpc || lpOpcSave == nullptr) return;
  uint64_t qwBank = dwBankAddr & ~(static_cast<uint64_t>(kBankSize) - 1);
  uint64_t qwFrom = dwOpcStart > qwBank ? dwOpcStart : qwBank;
  uint64_t qwTo = OpcEnd() < qwBank + kBankSize ? OpcEnd() : qwBank + kBankSize;
  for (uint64_t qwAddr = qwFrom; qwAddr < qwTo; ++qwAddr) {
    WindowByte(static_cast<uint32_t>(qwAddr - qwBank)) = lpOpcSave[qwAddr - dwOpcStart];
  }
}

// Programs the loaded window block by block from dwWriteAddr on; 0 when a
// block failed.
uint8_t ProgramWindow(uint32_t& dwWriteAddr) {
  dwBufPos = 0;
  bBufIdx = 0;
  for (uint32_t dwDone = 0; dwDone < dwImageLen; dwDone += dwBlockLen) {
    if (!FlashProgramBlock(dwWriteAddr)) return 0;
    // Byte program moves the cursor itself.
    StepWindowCursor(wMethod == kMethodByteProgram ? 0 : dwBlockLen);
    dwWriteAddr += dwBlockLen;
    ShowPercent(dwWriteAddr - dwStartAddr, dwImageLen * bFileCount);
    wTotalSum = static_cast<uint16_t>(wTotalSum + wBlockSum);
  }
  return 1;
}

// No erase at a bank continuation in multi-bank mode, on a chip that is
// always erased whole, or after the erase cleared the whole chip (only
// byte-program chips are erased; for the others the erase step just shows
// its line).
bool NextBankErased() {
  return fMultiBank || ChipAlwaysErasedWhole() ||
         (wMethod == kMethodByteProgram && EraseWholeChosen());
}

// Writes every window of the open file from dwWriteAddr on.
int16_t WriteFile(uint32_t dwWriteAddr) {
  for (;;) {
    int16_t wChunk = LoadWindowOrExit();
    RestoreOpcArea(dwWriteAddr);
    if (!ProgramWindow(dwWriteAddr)) return kErrWriteFlash;
    ReleaseImageWindow();
    if (wChunk != kChunkMore) return kAttemptDone;
    if (!StartNextBank(NextBankErased(), EraseFlash)) return kErrEraseFlash;
  }
}

// One attempt of the whole write, erase included, from the first start
// address; kAttemptDone, or the error of the step that failed.
int16_t WriteAttempt(uint32_t dwFirstStart) {
  CloseInputFile();
  ReleaseImageWindow();
  dwStartAddr = dwFirstStart;
  if (!EraseFlash()) return kErrEraseFlash;
  wTotalSum = 0;
  ConsolePrint("%s", kUpdatingStart);
  for (uint8_t i = 0; i < bFileCount; ++i) {
    uint32_t dwWriteAddr = dwStartAddr + i * kBankSize;
    if (!OpenInputFile(i)) continue;
    int16_t wResult = WriteFile(dwWriteAddr);
    if (wResult != kAttemptDone) return wResult;
    CloseInputFile();
  }
  return kAttemptDone;
}

void ShowStartTime() {
  char szTime[kDateTimeTextLen + 1];
  tNow = CalendarTime();
  tStart = tNow;
  FormatDateTime(tNow, szTime);
  ConsolePrint(kStartTimeLine, szTime);
}

}  // namespace

void WriteFilesToFlash() {
  OpenFlashPortOrExit();
  if (!IdentifyFlash() || bFlashIdx == kUnknownFlashIdx) ErrorExit(kErrIdentify);
  CheckFirstBank();
  INPUT_PLAN plan{};
  CheckInputFiles(plan);
  CheckWriteRange(plan);
  ConsolePrint(kFlashTypeLine, CurrentChip().szName);
  FindUsbControllers();
  HoldStopSignalsForWrite();
  DisableInterrupts();
  fInterruptsOff = 1;
  if (fSkipOpc) SaveOpcArea();
  uint32_t dwFirstStart = dwStartAddr;
  if (fShowTime) ShowStartTime();

  for (uint8_t bAttempt = 0;; ++bAttempt) {
    int16_t wResult = WriteAttempt(dwFirstStart);
    if (wResult == kAttemptDone) break;
    if (bAttempt == kMaxRestarts) ErrorExit(wResult);
    // The reset command is a parallel chip's; on a serial chip its cycle
    // codes would reach the drive's serial engine as commands.
    if (wMethod != kMethodSerial) FlashCommand(kChipReset);
  }

  EnableInterrupts();
  ReleaseStopSignals();
  fInterruptsOff = 0;
  QuietUsbControllers();
  ConsolePrint(kFinishedLine, wTotalSum);
}
