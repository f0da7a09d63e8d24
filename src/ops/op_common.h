// What the three operations share: opening the flash port, the block read
// with its retries, the texts of the progress line and its percentage figure.
#pragma once

#include <cstdint>

// Texts of the operations' console lines.
constexpr const char* kFlashTypeLine = "\nFlash Type : %s\n";
constexpr const char* kUpdatingStart = "\rUpdating.....00%";
constexpr const char* kUpdatingRestart = "\rUpdating.....00% \b";
constexpr const char* kBankDoneLine = "\b\b\b\bBank%d Ok!";
constexpr const char* kFinishedLine = "\b\b\b\bFinished!(%04X)\n";

// Puts the drive into flash mode, or ends the program with error 0 (stuck in
// flash mode) or 1 (no flash bus).
void OpenFlashPortOrExit();

// Reads the block at dwAddr into BlockBuf, trying again at once up to 10
// more times; ends the program with error 7 when the 11th read fails too.
void ReadFlashBlockOrExit(uint32_t dwAddr);

// Moves the window cursor on by dwLen bytes, going over to the next 32 KB
// buffer of the window when the position reaches its end.
void StepWindowCursor(uint32_t dwLen);

// Moves on to the next bank of a multi-bank file: dwStartAddr to that bank,
// the bank line, then fnErase unless fErased (the bank is erased already),
// then the restarted progress line. 0 when the erase failed.
uint8_t StartNextBank(bool fErased, uint8_t (*fnErase)());

// The bank number that the bank line shows once dwStartAddr has moved past it.
int BankJustDone();
