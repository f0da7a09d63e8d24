// What the three operations share: opening the flash port, the block read
// with its retries, the texts of their common console lines.
#pragma once

#include <cstdint>

// Texts of the operations' console lines.
constexpr const char* kFlashTypeLine = "\nFlash Type : %s\n";
constexpr const char* kFinishedLine = "\b\b\b\bFinished!(%04X)\n";

// Begins the flash session and puts the drive into flash mode, or ends the
// program with error 0 (stuck in flash mode) or 1 (no flash bus).
void OpenFlashPortOrExit();

// Takes the drive out of flash mode at the end of a completed operation and
// ends the flash session.
void CloseFlashPort();

// Reads the block at dwAddr into BlockBuf, trying again at once up to 10
// more times; ends the program with error 7 when the 11th read fails too.
void ReadFlashBlockOrExit(uint32_t dwAddr);
