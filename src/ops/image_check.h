// The image held against the drive before anything is erased. The commonest
// way to lose a drive is a faithful write of the wrong file: another
// model's firmware, a blank or failed dump. A drive's firmware carries the
// names that IDENTIFY PACKET DEVICE gives, as plain text, so the old content
// of the chip shows where this drive's names stand, and the new content
// must carry them too.
#pragma once

#include <cstdint>

#include "drive/ide_port.h"
#include "ops/write_plan.h"

// Every check of a W's new content, each said on standard error with the
// plan: the drive's model looked for in the old content and in the new one
// (outside the OPC area that /O keeps), the revision that the new content
// holds where the old one holds the drive's, and whether the files' bytes
// are one repeated byte. A check that refuses ends the run before anything
// is erased (error 6, "Flash unchanged."), unless /F was given, which the
// plan then says. A listed backup of this chip is its way back and is put
// back unchecked.
void CheckImageForDrive(const WRITE_PLAN& plan);

// A drive's names as a firmware carries them: a model (printable, a blank
// inside, a letter and a digit) and the revision right after it, if any.
struct DRIVE_NAMES {
  uint32_t dwModelAt;
  char szModel[kDeviceModelLen + 1];
  uint32_t dwRevisionAt;
  char szRevision[kDeviceRevisionLen + 1];  // empty: none follows the model
};
// The names that look like a drive's in dwLen bytes, at most dwMax of them
// into pNames; the count.
uint32_t FindDriveNames(const uint8_t* pbBytes, uint32_t dwLen, DRIVE_NAMES* pNames, uint32_t dwMax);

// True when every byte of the dwLen bytes (at least one) is the same one;
// it goes to bValue.
bool OneRepeatedByte(const uint8_t* pbBytes, uint32_t dwLen, uint8_t& bValue);

// True when a byte of [dwFrom, dwTo) lies in the OPC area that /O keeps.
bool InKeptOpcArea(uint32_t dwFrom, uint32_t dwTo);
