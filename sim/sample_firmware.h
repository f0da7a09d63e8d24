// The names a drive's firmware carries, where the virtual drive's firmware
// keeps them, and a sample firmware for rehearsals that carries them. Only
// the model knows this place: the program finds the names without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ide_drive.h"

namespace sim {

// Where the drive's firmware keeps its names: the model (40 characters) and
// then the firmware revision (8), ASCII padded with blanks.
constexpr uint32_t kFirmwareNamesAt = 0x00200;

// The names the firmware in flash carries, put into identity when they are
// all printable ASCII and the model is not all blanks; else identity stays.
void TakeFirmwareNames(const std::vector<uint8_t>& flash, DriveIdentity& identity);

// A sample firmware of size bytes for a drive that names itself model and
// revision: code that depends on the model, a part of it on the revision
// too (a new revision changes a few blocks, not the whole chip), the names
// at kFirmwareNamesAt, and an erased top quarter.
std::vector<uint8_t> SampleFirmware(uint32_t size, const std::string& model, const std::string& revision);

}  // namespace sim
