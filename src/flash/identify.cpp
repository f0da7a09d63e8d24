// Chip identification: the IDs read in ID mode, the chip record taken, the
// check report, records that share IDs told apart, the W29C040's lockouts.

#include "flash/identify.h"

#include <cstddef>
#include <cstring>

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "flash/erase_blocks.h"

namespace {

// ID-mode addresses.
constexpr uint32_t kAddrManuId = 0;
constexpr uint32_t kAddrDevId = 1;
constexpr uint32_t kAddrDevIdAlt = 2;     // x16 parts in byte mode
constexpr uint32_t kAddrManuId1 = 3;
constexpr uint32_t kAddrBootLow = 2;      // low boot block's protection byte
constexpr uint32_t kAddrBootTop = 0x7FFF2;  // inside the top boot block of a 512 KB part
constexpr uint32_t kAddrBankManuId = 0x100;  // IDs of a continuation bank
constexpr uint32_t kAddrBankDevId = 0x101;
constexpr uint32_t kIdWarmUpReads = 10;   // addresses 0 to 9, read and dropped
constexpr uint8_t kContinuationCode = 0x7F;
constexpr uint32_t kPageLenMask = 0xFFFF;  // a page length fits in 16 bits

// The EFST part answers 0x7F at these addresses; a look-alike does not.
constexpr uint32_t kEfstConfirmAddr[] = {4, 8, 12};

// A low boot block's protection bit, on the parts that report it.
constexpr uint8_t kBootProtectedBit = 0x01;

// The W29C040 and its boot-block lockouts.
constexpr uint8_t kW29BootIdMode = 0x60;  // after 0x80: IDs and lockout bytes

struct ChipIds {
  uint8_t bManuId;
  uint8_t bDevId;
  uint8_t bManuId1;
  uint8_t bBootLow;
  uint8_t bBootTop;
};

uint8_t ReadInto(uint32_t dwAddr, uint8_t& bValue) {
  if (!FlashReadByte(dwAddr)) return 0;
  bValue = bData;
  return 1;
}

// A lockout byte, read in the window that holds it (the top boot block lies
// in the last 128 KB window, the low one in the first, whichever window a
// read before selected); the window selected before is put back.
// Deliberate, docs/deliberate.md: "Locked boot blocks".
uint8_t ReadBootByte(uint32_t dwAddr, uint8_t& bValue) {
  if (AddressWindow(dwAddr) == bFlashWindow) return ReadInto(dwAddr, bValue);
  const uint8_t bPrevious = bFlashWindow;
  SelectFlashWindow(AddressWindow(dwAddr));
  const uint8_t bOk = ReadInto(dwAddr, bValue);
  SelectFlashWindow(bPrevious);
  return bOk;
}

uint8_t ReadBootBytes(ChipIds& ids) {
  return ReadBootByte(kAddrBootLow, ids.bBootLow) && ReadBootByte(kAddrBootTop, ids.bBootTop);
}

// Reset, then ID mode; the manufacturer and device IDs and the second
// manufacturer byte.
uint8_t ReadChipIds(ChipIds& ids) {
  if (!FlashCommand(kChipReset) || !FlashCommand(kChipAutoselect)) return 0;
  for (uint32_t dwAddr = 0; dwAddr < kIdWarmUpReads; ++dwAddr) {
    if (!FlashReadByte(dwAddr)) return 0;
  }
  if (!ReadInto(kAddrManuId, ids.bManuId)) return 0;
  if (!ReadInto(fAltAddr ? kAddrDevIdAlt : kAddrDevId, ids.bDevId)) return 0;
  if (ids.bManuId == kContinuationCode && ids.bDevId == kContinuationCode) {
    if (!ReadInto(kAddrBankManuId, ids.bManuId)) return 0;
    if (!ReadInto(kAddrBankDevId, ids.bDevId)) return 0;
  }
  FlashReadByte(kAddrManuId1);  // only reported: a failed read here ends nothing
  ids.bManuId1 = bData;
  return 1;
}

template <size_t N>
uint8_t SendCommands(const uint8_t (&bCommands)[N]) {
  for (uint8_t bCommand : bCommands) {
    if (!FlashCommand(bCommand)) return 0;
  }
  return 1;
}

const uint8_t kBootIdMode[] = {kChipReset, kChipErasePrefix, kW29BootIdMode};

// The W29C040: its IDs and both lockout bytes in its boot-block ID mode, and
// the report. No command opens a locked boot block: the part's only lockout
// command (0x80, 0x40, then a write into a block) locks that block for good,
// so the check sends none.
// Deliberate, docs/deliberate.md: "Locked boot blocks".
uint8_t CheckW29C040(ChipIds& ids) {
  if (!SendCommands(kBootIdMode)) return 0;
  if (!ReadInto(kAddrManuId, ids.bManuId) || !ReadInto(kAddrDevId, ids.bDevId) ||
      !ReadBootBytes(ids)) {
    return 0;
  }
  ConsolePrint("\nManuId : %x   ManuId1 : %x   bDevId : %x   0x00000 : %x   0x7C000 : %x\n",
               unsigned{ids.bManuId}, unsigned{ids.bManuId1}, unsigned{ids.bDevId},
               unsigned{ids.bBootLow}, unsigned{ids.bBootTop});
  if (ids.bBootLow == kW29BootLockedByte) ShowLockedBootBlock(kW29LowBootBlock);
  if (ids.bBootTop == kW29BootLockedByte) ShowLockedBootBlock(kW29TopBootBlock);
  return 1;
}

// The first record with these IDs, or the Unknown record.
uint8_t FindChipRecord(uint8_t bManuId, uint8_t bDevId) {
  for (uint8_t i = 0; i < kUnknownFlashIdx; ++i) {
    if (FlashTable[i].ManuId == bManuId && FlashTable[i].bDevId == bDevId) return i;
  }
  return kUnknownFlashIdx;
}

// The check report of one pass.
uint8_t CheckChip(ChipIds& ids) {
  if (!ReadBootBytes(ids)) return 0;
  const uint8_t bRecord = FindChipRecord(ids.bManuId, ids.bDevId);
  if (ChipHas(bRecord, kChipReportsProtection)) {
    ConsolePrint((ids.bBootLow & kBootProtectedBit)
                     ? "\nManuId : %x    ManuId1 : %x    bDevId : %x    Protected\n"
                     : "\nManuId : %x    ManuId1 : %x    bDevId : %x    Unprotected\n",
                 unsigned{ids.bManuId}, unsigned{ids.bManuId1}, unsigned{ids.bDevId});
    return 1;
  }
  if (ChipHas(bRecord, kChipBootLockouts)) return CheckW29C040(ids);
  ConsolePrint("\nManuId : %x    ManuId1 : %x    bDevId : %x    \n", unsigned{ids.bManuId},
               unsigned{ids.bManuId1}, unsigned{ids.bDevId});
  return 1;
}

// The EFST part's IDs are shared by a look-alike: without the confirmation
// bytes the chip is taken as unknown.
uint8_t ConfirmEfst() {
  for (uint32_t dwAddr : kEfstConfirmAddr) {
    if (!FlashCommand(kChipAutoselect) || !FlashReadByte(dwAddr)) return 0;
    if (bData != kContinuationCode) {
      bFlashIdx = kUnknownFlashIdx;
      return 1;
    }
  }
  return 1;
}

constexpr const char* kNoteSharedIds =
    "the IDs %02X:%02X are those of %s (%lu KB) and of %s (%lu KB); %s, so which one this chip is "
    "cannot be told without erasing it";
constexpr const char* kWhyMirrored = "this chip's upper part repeats its lower part";
constexpr const char* kWhyNotRuledOut = "the chip's content cannot rule either out";
constexpr const char* kNoteTakenAs =
    "the IDs %02X:%02X are those of %s (%lu KB) and of %s (%lu KB); the chip is taken as the first, %s";

// True when the two records differ in what a write relies on: the size,
// the erase command, the erase blocks.
bool SizeOrLayoutDiffers(uint8_t bIdx, uint8_t bOther) {
  const ERASE_LAYOUT& layout = FlashTable[bIdx].Erase;
  const ERASE_LAYOUT& other = FlashTable[bOther].Erase;
  bool fDiffers = FlashTable[bIdx].dwSize != FlashTable[bOther].dwSize || layout.eBlockErase != other.eBlockErase;
  for (int r = 0; r < kMaxEraseRuns; ++r) {
    fDiffers = fDiffers || layout.Runs[r].dwSize != other.Runs[r].dwSize ||
               layout.Runs[r].wCount != other.Runs[r].wCount;
  }
  return fDiffers;
}

// True when record i is another record with the identified chip's IDs.
bool SharesCurrentIds(uint8_t i) {
  return i != bFlashIdx && FlashTable[i].ManuId == CurrentChip().ManuId && FlashTable[i].bDevId == CurrentChip().bDevId;
}

// The first record from bFrom on that shares the identified chip's IDs and
// differs from its record in size or layout, or kUnknownFlashIdx.
uint8_t NextSharedIdRecord(uint8_t bFrom) {
  for (uint8_t i = bFrom; i < kUnknownFlashIdx; ++i) {
    if (SharesCurrentIds(i) && SizeOrLayoutDiffers(bFlashIdx, i)) return i;
  }
  return kUnknownFlashIdx;
}

unsigned long SizeKb(uint8_t bIdx) { return static_cast<unsigned long>(FlashTable[bIdx].dwSize / kBytesPerKb); }

// The drive shows a serial chip by its error bit; the options tell which.
void SelectSerialChip() {
  bFlashIdx = fStSerial ? kStSerialIdx : kSstSerialIdx;
  dwBlockLen = CurrentChip().dwBlockSize;
  wMethod = CurrentChip().wMethod;
}

}  // namespace

uint8_t IdentifyFlash() {
  fAltAddr = 0;
  for (;;) {
    if (ReadReg(kRegStatus) & kStatusError) {
      SelectSerialChip();
      return 1;
    }
    ChipIds ids{};
    if (!ReadChipIds(ids)) return 0;
    if (fCheck && !CheckChip(ids)) return 0;
    bFlashIdx = FindChipRecord(ids.bManuId, ids.bDevId);
    if (bFlashIdx != kUnknownFlashIdx || fAltAddr) break;
    fAltAddr = 1;  // a second pass on the alternate unlock addresses
  }
  if (bFlashIdx == kUnknownFlashIdx) fAltAddr = 0;
  if (CurrentChipHas(kChipConfirmedByEcho) && !ConfirmEfst()) return 0;
  TakeChipRecord(bFlashIdx);
  return FlashCommand(kChipReset);
}

uint8_t ReadW29BootLockouts(uint8_t& bLow, uint8_t& bTop) {
  ChipIds ids{};
  if (!SendCommands(kBootIdMode) || !ReadBootBytes(ids)) return 0;
  bLow = ids.bBootLow;
  bTop = ids.bBootTop;
  return FlashCommand(kChipReset);
}

void ShowLockedBootBlock(uint32_t dwBlock) { ConsolePrint("\nBoot Block Locked : 0x%05X\n", dwBlock); }

bool RepeatsEvery(const uint8_t* pbChip, uint32_t dwSize, uint32_t dwPeriod) {
  for (uint32_t dwFrom = dwPeriod; dwFrom < dwSize; dwFrom += dwPeriod) {
    if (std::memcmp(pbChip, pbChip + dwFrom, dwPeriod) != 0) return false;
  }
  return true;
}

uint8_t FindRecordWithIds(const char* szName) {
  if (bFlashIdx == kUnknownFlashIdx || wMethod == kMethodSerial) return kUnknownFlashIdx;
  for (uint8_t i = 0; i < kUnknownFlashIdx; ++i) {
    if ((i == bFlashIdx || SharesCurrentIds(i)) && std::strcmp(FlashTable[i].szName, szName) == 0) return i;
  }
  return kUnknownFlashIdx;
}

void TakeChipRecord(uint8_t bIdx) {
  bFlashIdx = bIdx;
  wMethod = CurrentChip().wMethod;
  if (wMethod == kMethodPageWrite) dwBlockLen = CurrentChip().dwBlockSize & kPageLenMask;
}

// Deliberate, docs/deliberate.md: "Shared IDs told apart".
void NoteSharedIds(const char* szWhy) {
  for (uint8_t i = NextSharedIdRecord(0); i != kUnknownFlashIdx; i = NextSharedIdRecord(i + 1)) {
    NotePrint(kNoteTakenAs, unsigned{CurrentChip().ManuId}, unsigned{CurrentChip().bDevId}, CurrentChip().szName,
              SizeKb(bFlashIdx), FlashTable[i].szName, SizeKb(i), szWhy);
  }
}

// Deliberate, docs/deliberate.md: "Shared IDs told apart".
bool SharedIdsToldApart(const uint8_t* pbChip, uint32_t dwSize) {
  for (uint8_t i = NextSharedIdRecord(0); i != kUnknownFlashIdx; i = NextSharedIdRecord(i + 1)) {
    const FLASH_INFO& other = FlashTable[i];
    const bool fSmaller = other.dwSize < dwSize;
    if (fSmaller && !RepeatsEvery(pbChip, dwSize, other.dwSize)) continue;
    NotePrint(kNoteSharedIds, unsigned{other.ManuId}, unsigned{other.bDevId}, CurrentChip().szName,
              static_cast<unsigned long>(dwSize / kBytesPerKb), other.szName, SizeKb(i),
              fSmaller ? kWhyMirrored : kWhyNotRuledOut);
    return false;
  }
  return true;
}
