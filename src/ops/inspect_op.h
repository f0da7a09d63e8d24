// --inspect: what a W would take from its files, told without a drive.
#pragma once

// Loads the files by W's rules and errors (/Ax, /H, /Mn, /O) and says, on
// standard output, each file's banks, bytes and CRC-32, a binary file
// shorter than its banks, each bank that holds one repeated byte, and the
// names like a drive's that the files carry, with their flash addresses.
// Touches no port.
void InspectFiles();
