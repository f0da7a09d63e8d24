// The table of supported flash chips.
#pragma once

#include <cstdint>

#include "app/run_state.h"

struct FLASH_INFO {
  uint8_t ManuId;
  uint8_t bDevId;
  uint16_t wMethod;
  uint32_t dwSize;
  uint32_t dwBlockSize;
  char szName[40];
};

// Programming methods.
constexpr uint16_t kMethodPageWrite = 0;
constexpr uint16_t kMethodByteProgram = 1;
constexpr uint16_t kMethodSerial = 2;

// Manufacturers whose parts need bus steps of their own.
constexpr uint8_t kManuAmd = 0x01;   // the first read after a command is stale
constexpr uint8_t kManuAmic = 0x37;  // the bus status is read after every address
constexpr uint8_t kManuMxic = 0xC2;  // cylinder-high flip before a byte's read-back

constexpr int kFlashTableLen = 87;
constexpr uint8_t kSstSerialIdx = 0;
constexpr uint8_t kStSerialIdx = 1;
constexpr uint8_t kUnknownFlashIdx = 86;
constexpr uint32_t kSrUnknownSize = 0x20000;  // the Unknown record's size in an SR run

// Constant for the whole run but for the Unknown record's size in SR.
extern FLASH_INFO FlashTable[kFlashTableLen];

inline const FLASH_INFO& CurrentChip() { return FlashTable[bFlashIdx]; }
inline bool CurrentChipIs(uint8_t bManuId, uint8_t bDevId) {
  return CurrentChip().ManuId == bManuId && CurrentChip().bDevId == bDevId;
}
