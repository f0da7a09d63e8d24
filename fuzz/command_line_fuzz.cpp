// Fuzz target for the command-line parser. The input is the argument vector
// after the program name, the arguments separated by NUL bytes. Each input
// is parsed from the run state's start values; an accepted command line
// must leave a run state the operations can rely on. The parser's error
// exit (allocation failure) is the program's own; the run's end returns here
// instead of ending the process.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/chip_table.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/platform.h"

namespace {

std::jmp_buf gRunEnd;
int gEndStatus = 0;

// More arguments than the parser accepts, so that its limit is exercised.
constexpr size_t kMaxArgs = 24;
constexpr uint32_t kStartOpcLen = 0x80000;

void Check(bool fHolds) {
  if (!fHolds) __builtin_trap();
}

// The start values of everything the parser sets.
void ResetRunState(uint32_t dwUnknownSize) {
  wIdeBase = 0;
  wIdeControl = 0;
  wPortNum = 0;
  bDriveSel = 0;
  bOperation = 0;
  fCheck = 0;
  fCheckOnly = 1;
  fHexFile = fMultiBank = fMultiFile = fAutoWrite = fStSerial = fSkipOpc = fShowTime = 0;
  dwOpcStart = kDefaultOpcStart;
  dwOpcLen = kStartOpcLen;
  dwStartAddr = 0;
  bFileCount = 0;
  for (const char*& szName : lpFileName) szName = nullptr;
  FlashTable[kUnknownFlashIdx].dwSize = dwUnknownSize;
}

bool IsFlag(uint8_t f) { return f == 0 || f == 1; }

void CheckAcceptedState() {
  if (bOperation == kOpListPorts || bOperation == kOpListParts) return;
  // A PC without PCI IDE functions: ports 1 to 4 are its channels, the
  // rest no channel at all.
  Check(wPortNum >= 1);
  if (wPortNum <= 4) {
    Check(wIdeBase == (wPortNum <= 2 ? 0x1F0 : 0x170));
    Check(wIdeControl == wIdeBase + 0x206);
  } else {
    Check(wIdeBase == kNoChannel && wIdeControl == kNoChannel);
  }
  Check(bDriveSel == 0xA0 || bDriveSel == 0xB0);
  Check(bOperation == kOpRead || bOperation == kOpWrite || bOperation == kOpIceWrite ||
        bOperation == kOpVerify);
  Check(IsFlag(fCheck) && IsFlag(fCheckOnly) && IsFlag(fHexFile) && IsFlag(fMultiBank) &&
        IsFlag(fMultiFile) && IsFlag(fAutoWrite) && IsFlag(fStSerial) && IsFlag(fSkipOpc) &&
        IsFlag(fShowTime));
  Check(bFileCount <= kMaxFileNames);
  if (bOperation != kOpRead) Check(bFileCount > 0);
  if (fSkipOpc) Check(dwOpcLen >= 1 && dwOpcLen <= kMaxOpcLen);
  Check(dwStartAddr % kBankSize == 0);
  // Every listed name is a readable string (the sanitizer reads it whole).
  for (uint8_t k = 0; k < bFileCount; ++k) {
    Check(lpFileName[k] != nullptr);
    Check(std::strlen(lpFileName[k]) < 0x10000);
    // An argument spelt like an option is never taken as a file name.
    Check(lpFileName[k][0] != '-');
  }
}

// The run's end returns to the input's start.
[[noreturn]] void ReturnToInput(int iStatus) {
  gEndStatus = iStatus;
  std::longjmp(gRunEnd, 1);
}

// The exit status of the one error the parser can end with.
constexpr int kAllocateStatus = 255 - kErrAllocate;
}  // namespace

// The PCI BIOS of a PC without PCI functions: the parser looks for native
// IDE channels there.
uint8_t PciFindClass(uint16_t, uint16_t, uint16_t*) { return 0x86; }
uint8_t PciReadConfigWord(uint16_t, uint8_t, uint16_t* pwValue) {
  *pwValue = 0xFFFF;
  return 0x00;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lpData, size_t nSize) {
  static const uint32_t dwUnknownSize = FlashTable[kUnknownFlashIdx].dwSize;
  // Each argument in its own allocation, so that a read past its end shows.
  std::vector<std::vector<char>> args;
  args.push_back({'K', 'A', 'V', 'O', 'R', 'D', 'E', 'X', '\0'});
  std::string current;
  for (size_t i = 0; i <= nSize && args.size() <= kMaxArgs; ++i) {
    if (i == nSize || lpData[i] == '\0') {
      args.emplace_back(current.begin(), current.end());
      args.back().push_back('\0');
      current.clear();
    } else {
      current.push_back(static_cast<char>(lpData[i]));
    }
  }
  std::vector<char*> argv;
  for (std::vector<char>& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  ResetRunState(dwUnknownSize);
  SetProcessEnd(ReturnToInput);
  if (setjmp(gRunEnd) == 0) {
    if (ParseCommandLine(static_cast<int16_t>(args.size()), argv.data())) CheckAcceptedState();
  } else {
    Check(gEndStatus == kAllocateStatus);
  }
  return 0;
}
