// Chip identification, the check report and the W29C040 boot-block unlock.
#pragma once

#include <cstdint>

#include "base/chip_table.h"

uint8_t IdentifyFlash();

// The W29C040 and its two lockable 16 KB boot blocks: a lockout byte that
// reads kW29BootLockedByte in its boot-block ID mode marks a locked block,
// which programming leaves alone.
constexpr uint8_t kW29BootLockedByte = 0xFF;
constexpr uint32_t kW29BootBlockLen = 0x4000;
constexpr uint32_t kW29LowBootBlock = 0x00000;
constexpr uint32_t kW29TopBootBlock = 0x7C000;
// Reads both lockout bytes as the check report shows them, then returns the
// chip to read mode; 0 when a bus step failed.
uint8_t ReadW29BootLockouts(uint8_t& bLow, uint8_t& bTop);
// The line that names a locked boot block.
void ShowLockedBootBlock(uint32_t dwBlock);

// The record named szName (as the chip table prints it) that has the IDs of
// the identified chip, or kUnknownFlashIdx: none, or the chip is a serial
// part, which answers no IDs.
uint8_t FindRecordWithIds(const char* szName);
// Works the chip as record bIdx from now on: its index, method and block
// length, as identification sets them.
void TakeChipRecord(uint8_t bIdx);
// The note on standard error when another record shares the chip's IDs
// and differs in size or layout: the chip is taken as its record, for the
// reason szWhy gives.
void NoteSharedIds(const char* szWhy);
// The reason of C and R: the IDs name the first record that has them.
constexpr const char* kSharedIdsNotToldApart = "though its IDs cannot tell which one it is";

// True when the dwSize bytes repeat with the period dwPeriod, as a part of
// that size shows itself in a larger address space.
bool RepeatsEvery(const uint8_t* pbChip, uint32_t dwSize, uint32_t dwPeriod);

// Records that share their IDs (the 512 KB IM29F004T and the 256 KB
// V29C51002T answer 7F:AF): given the chip's content as the identified
// record reads it, true when no record of the same IDs with another size
// or layout can be the chip. A smaller part repeats itself in the larger
// address space, so content whose upper part differs from the lower rules
// it out; content that repeats, or a record that the content cannot rule
// out, leaves the chip unknown: false, with a note saying why.
bool SharedIdsToldApart(const uint8_t* pbChip, uint32_t dwSize);
