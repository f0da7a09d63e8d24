// The text form of the virtual PC's records, one a line after the virtual
// ns, as the rehearsal tool's --trace and --cycles files hold them:
//   port accesses  "R 01F7 50", "W 01F6 A0", "W16 01F0 001B"
//   bus cycles     "R 05555 AA", "W 02AAA 55", "PAGE 01000 7F", "C 05555 90"
// Tests read the files back into the same records with the Parse functions,
// so a record has one text wherever it is shown.
#pragma once

#include <string>

#include "sim/machine.h"

namespace sim {

std::string AccessText(const TraceRecord& record);
std::string CycleText(const BusCycle& cycle);

// The record of one file line; false when the line is not one.
bool ParseAccessLine(const std::string& line, TraceRecord& record);
bool ParseCycleLine(const std::string& line, BusCycle& cycle);

}  // namespace sim
