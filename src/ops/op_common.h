// What the operations on the drive (R/SR/C, W, V, SW) share: opening the
// flash port, the drive's identity, the files' checksum notes and byte sum,
// the block read with its retries, the texts of their common console lines.
#pragma once

#include <cstdint>

#include "drive/ide_port.h"

// Texts of the operations' console lines.
constexpr const char* kFlashTypeLine = "\nFlash Type : %s\n";
constexpr const char* kFinishedLine = "\b\b\b\bFinished!(%04X)\n";

// A stop signal that arrived while the files were read ends the run first,
// with nothing sent to the drive. Then names the drive on standard error
// (model, firmware revision, serial number), says what the list of backups
// in the current folder knows of the last write on that drive, begins the flash session and
// puts the drive into flash mode, or ends the program with error 0 (stuck
// in flash mode) or 1 (no flash bus).
void OpenFlashPortOrExit();

// The drive as IDENTIFY PACKET DEVICE named it before flash mode; nullptr
// where it did not answer (or no port was opened yet).
const DRIVE_IDENTITY* NamedDrive();

// The note that gives a file's size, the 16-bit sum of the flash bytes it
// holds and its CRC-32, as the list of backups holds it, so that a dump can
// be compared with a published checksum.
void NoteFileChecksum(const char* szName, uint32_t dwSize, uint16_t wSum, uint32_t dwCrc);
// The 16-bit sum of the bytes, modulo 65,536.
uint16_t ByteSum(const uint8_t* pbBytes, uint32_t dwLen);

// The note after a chip that answers no known ID: the ICE28LF010 answers
// none, and SR and SW read and write it.
void NoteUnknownChip();

// Reads the block at dwAddr into BlockBuf, trying again at once up to 10
// more times; false when the 11th read fails too.
bool ReadFlashBlockTried(uint32_t dwAddr);
// As ReadFlashBlockTried; ends the program with error 7 when every read
// failed.
void ReadFlashBlockOrExit(uint32_t dwAddr);
