// The usage text as the user sees it: 26 lines padded to 77 columns (the
// first example line is 78 long), byte for byte.
#pragma once

#include <string>

namespace kvtest {

// Holds the expected usage text without its trailing blanks, and ExpectedUsageText pads the lines
// and joins them for the tests to compare with the program's output. The comparison is exact, so
// odd spellings count too: a letter changed here must also change in what the program prints.
inline constexpr const char* kUsageTrimmed[] = {
    "",
    "Ex 1: KAVORDEX <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Ax /H][/T] <file list>",
    "Ex 2: KAVORDEX <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Mn][/T] <file list>",
    "Ex 3: KAVORDEX <Port> <R> [/C] [/M] <file list>",
    "Ex 4: KAVORDEX <Port> <C>",
    "",
    "      Port: 1 - Primary Master        2 - Primary Slave",
    "            3 - Secondary Master      4 - Secondary Slave",
    "            5 and up: PCI native-mode channels, listed by KAVORDEX --ports",
    "         R: Read FLASH",
    "         W: Write FLASH",
    "         V: Verify FLASH against the files of W (never writes)",
    "         C: Only check FLASH & show WINBOND(W29C040) Boot Block Lockout",
    "        SR: Read  ICE28LF010 FLASH            SW: Write ICE28LF010 FLASH",
    "       /Ax: x = Bank Number from 0 to 15.                     Default:  Bank0",
    "        /H: HEX file                                          Defalut: Binary",
    "        /U: Auto Write Flash (for KV1198 + PAGE WRITE Flash ROM only)",
    "        /M: Read multi-bank data into one merged file",
    "       /Mn: Write n files to FLASH with the same file index",
    "        /T: Show FLASH Download Time in Write FLASH mode",
    "        /C: Check FLASH  & show WINBOND(W29C040) Boot Block Lockout",
    "        /O: Skip FLASH OPC Area",
    "       /ST: ST Micron Serial FLASH",
    "      /SST: SST Serial Flash (Default Setting)",
    "     XXXXX: Start address of FLASH OPC Area(5-digit in HEX).  Default: 1F000h",
    "      YYYY: Length of FLASH OPC Area(4-digit in HEX).         Maximum:  8000h",
};

// Builds the text line by line, each ending in a newline. An empty entry becomes 77 spaces, not a
// bare line break.
inline std::string ExpectedUsageText() {
  std::string text;
  for (const char* szLine : kUsageTrimmed) {
    std::string line = szLine;
    // The size check is needed for the 78-character line: 77 - 78 in an unsigned type wraps to a
    // huge count, and append would throw.
    if (line.size() < 77) line.append(77 - line.size(), ' ');
    text += line + "\n";
  }
  return text;
}

}  // namespace kvtest
