// The file names that /Mn numbers: one name of the command line, numbered
// for each file of the write.
#pragma once

#include <cstdint>

// Fills lpFileName and bFileCount with the bCount names that /Mn makes of
// szArg. The names live until the program ends.
void NumberFileNames(const char* szArg, uint8_t bCount);
