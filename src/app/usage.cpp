// The usage text that --help and a refused command line print.

#include "app/usage.h"

#include <cstdio>

#include "base/console.h"
#include "base/run_state.h"

namespace {

constexpr int kUsageWidth = 77;  // every line but the first example is padded to this

constexpr const char* kUsageHead[] = {
    "",
    "Ex 1: KAVORDEX <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Ax /H][/T] <file list>",
    "Ex 2: KAVORDEX <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Mn][/T] <file list>",
    "Ex 3: KAVORDEX <Port> <R> [/C] [/M] <file list>",
    "Ex 4: KAVORDEX <Port> <C>",
    "Ex 5: KAVORDEX --inspect [/O XXXXX YYYYY][/Ax /H][/Mn] <file list>",
    "",
    "      Port: 1 - Primary Master        2 - Primary Slave",
    "            3 - Secondary Master      4 - Secondary Slave",
    "            5 and up: PCI native-mode channels, listed by KAVORDEX --ports",
    "         R: Read FLASH",
    "         W: Write FLASH",
    "         P: Plan a Write: W's plan and checks of the image, nothing written",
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
    "        /F: Write an image that the checks against the drive refuse",
    "       /ST: ST Micron Serial FLASH",
    "      /SST: SST Serial Flash (Default Setting)",
};
constexpr const char* kUsageOpcStartFormat =
    "     XXXXX: Start address of FLASH OPC Area(5-digit in HEX).  Default: %05lXh";
constexpr const char* kUsageOpcLength =
    "      YYYY: Length of FLASH OPC Area(4-digit in HEX).         Maximum:  8000h";

void ShowUsageLine(const char* szText) { ConsolePrint("%-*s\n", kUsageWidth, szText); }

}  // namespace

void ShowUsage() {
  for (const char* szLine : kUsageHead) ShowUsageLine(szLine);
  char szOpcStart[kUsageWidth + 1];
  std::snprintf(szOpcStart, sizeof szOpcStart, kUsageOpcStartFormat,
                static_cast<unsigned long>(kDefaultOpcStart));
  ShowUsageLine(szOpcStart);
  ShowUsageLine(kUsageOpcLength);
}
