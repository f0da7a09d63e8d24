// The command line's parser: the port, the operation, the options and the
// file list into the run state, with the note of a refusal.

#include "app/command_line.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/numbered_names.h"
#include "app/usage.h"
#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/ide_channels.h"

namespace {

// Argument counts, the program name included.
constexpr int16_t kMinArgc = 3;
constexpr int16_t kMaxArgc = 20;
constexpr int kArgPort = 1;
constexpr int kArgOperation = 2;
constexpr int kArgFirstOption = 3;
// "KAVORDEX --ports" (any case, as the operation words): the listing of the
// IDE ports.
constexpr int16_t kPortsArgc = 2;
constexpr const char* kPortsOption = "--ports";
// "KAVORDEX --parts": the chips the program knows.
constexpr const char* kPartsOption = "--parts";
// "KAVORDEX --inspect [options] <file list>": what W would take from the
// files, without a drive.
constexpr const char* kInspectOption = "--inspect";
constexpr int kArgInspectFirstOption = 2;
constexpr const char* kHelpLong = "--help";
constexpr const char* kHelpShort = "-h";
constexpr const char* kVersionOption = "--version";
// "KAVORDEX --history": the list of backups in the current folder.
constexpr const char* kHistoryOption = "--history";

// The program's own options that begin with '-', with the number of
// arguments each takes, itself included: every other argument that begins
// with '-' is refused as no option. --log FILE may stand anywhere (it is
// taken out of the command line before the rest is read, so a second one
// is refused); the others are taken alone. kavordex-sim asks this list
// (ProgramOptionArgs) which of its arguments are the program's.
struct PROGRAM_OPTION {
  const char* szName;
  int iArgs;
};
constexpr PROGRAM_OPTION kProgramOptions[] = {
    {kHelpShort, 1},    {kHelpLong, 1},    {kPortsOption, 1},   {kPartsOption, 1},
    {kHistoryOption, 1}, {kVersionOption, 1}, {kInspectOption, 1}, {kLogOption, 2},
};
// "/" and this many letters or digits at most is spelt like an option: an
// unknown one is refused, never taken as a file name ("/X" at the root).
constexpr size_t kMaxOptionLetters = 4;
// The largest value of a decimal argument: a port, a /A bank, a /Mn count (a
// larger count is refused with the note of /M17).
constexpr uint32_t kMaxDecimalArg = 65535;
// The most hex digits of a 32-bit value, and the spellings around them.
constexpr size_t kMaxHexDigits = 8;
constexpr const char* kHexPrefix = "0x";
constexpr char kHexSuffix = 'h';
// An argument that is no option starts the file list only this close to the end.
constexpr int kMaxListedFiles = 4;
// Arguments taken by "/O XXXXX YYYYY".
constexpr int kOpcOptionArgs = 3;

enum class OpWord { kInvalid, kCheckOnly, kOptionsFollow };

// The notes of a command line that is refused, one on standard error after
// the usage text (the last line on the screen), each naming the argument
// and what is wrong with it.
constexpr const char* kNoteTooFewArgs = "a port and an operation (R, W, P, V, C, SR or SW) are needed";
constexpr const char* kNoteTooManyArgs = "%d arguments: at most 19 are taken";
constexpr const char* kNoteNoPort = "\"%s\" is not a port (1 to 4, or 5 and up as kavordex --ports lists them)";
constexpr const char* kNoteNoOperation = "\"%s\" is not an operation (R, W, P, V, C, SR or SW)";
constexpr const char* kNoteNoInspectFile = "a file name is missing after --inspect";
constexpr const char* kNoteAfterCheck = "\"%s\" follows C, which takes no options and no file names";
constexpr const char* kNoteNoFileAfterOperation = "a file name is missing after %s";
constexpr const char* kNoteNoFile = "a file name is missing after the options";
constexpr const char* kNoteNoOption = "\"%s\" is not an option";
constexpr const char* kNoteLongList = "\"%s\" starts a list of %d file names (at most 4)";
constexpr const char* kNoteOpcValues = "/O needs a start and a length in hex (/O XXXXX YYYYY) before the file name";
constexpr const char* kNoteOpcLength = "the /O length \"%s\" is over 8000 (hex)";
constexpr const char* kNoteOpcNotHex =
    "the /O %s \"%s\" is not a hexadecimal number (digits 0-9 and A-F, with 0x in front or h behind if wanted)";
constexpr const char* kNoteOpcTooLarge = "the /O %s \"%s\" has more than 8 hexadecimal digits";
constexpr const char* kNoteOpcZero = "the /O length \"%s\" is 0: the OPC area needs at least one byte";
constexpr const char* kNoteOpcNoLength =
    "the /O length is missing: \"%s\" stands in its place (/O XXXXX YYYYY before the file name)";
constexpr const char* kNoteOptionInList = "\"%s\" stands among the file names: options come before the first file name";
constexpr const char* kNoteNoBank = "\"%s\" is no bank number (/A0 to /A15)";
constexpr const char* kNoteIgnoredNames = "%s %s alone; ignored:%s";
constexpr size_t kUsageNoteLen = 512;
constexpr const char* kNoteTooManyNumbered = "\"%s\" numbers more than 16 files";
constexpr const char* kNoteNoneNumbered = "\"%s\" numbers no file (/M1 to /M16)";

// What asks for the usage text alone, and for the title line alone (spelt exactly so).
constexpr const char* kHelpSpellings[] = {kHelpLong, kHelpShort};
constexpr const char* kVersionSpellings[] = {kVersionOption};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameText(const char* szA, const char* szB) {
  for (; *szA != '\0' && *szB != '\0'; ++szA, ++szB) {
    if (UpperAscii(*szA) != UpperAscii(*szB)) return false;
  }
  return *szA == *szB;
}

// "/X..." with X the letter in either case.
bool StartsWithOption(const char* szArg, char cLetter) {
  return szArg[0] == '/' && UpperAscii(szArg[1]) == cLetter;
}

// The note of a refused command line, kept until the usage text is shown.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (UpperAscii(c) >= 'A' && UpperAscii(c) <= 'Z'); }

// A decimal number as typed: leading blanks and a '+' allowed, then digits
// only, at least one. False when anything else follows or the value passes
// dwMax: no value wraps.
// Deliberate, docs/deliberate.md: "Buffers and numbers in range".
bool DecimalArg(const char* szText, uint32_t dwMax, uint32_t& dwValue) {
  while (*szText == ' ' || (*szText >= '\t' && *szText <= '\r')) ++szText;
  if (*szText == '+') ++szText;
  if (!IsDigit(*szText)) return false;
  dwValue = 0;
  for (; IsDigit(*szText); ++szText) {
    dwValue = dwValue * 10u + static_cast<uint32_t>(*szText - '0');
    if (dwValue > dwMax) return false;
  }
  return *szText == '\0';
}

uint32_t HexDigit(char c) {
  return IsDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(UpperAscii(c) - 'A' + 10);
}

// What a /O value is: a hexadecimal number, or why not.
enum class HexArg { kValue, kNotHex, kTooLarge };

// Hexadecimal digits in any case, with an optional 0x in front or h behind.
HexArg ReadHexArg(const char* szText, uint32_t& dwValue) {
  size_t nLen = std::strlen(szText);
  const size_t nPrefix = std::strlen(kHexPrefix);
  if (nLen > nPrefix && szText[0] == kHexPrefix[0] && UpperAscii(szText[1]) == UpperAscii(kHexPrefix[1])) {
    szText += nPrefix;
    nLen -= nPrefix;
  } else if (nLen > 1 && UpperAscii(szText[nLen - 1]) == UpperAscii(kHexSuffix)) {
    --nLen;
  }
  if (nLen == 0 || std::strspn(szText, "0123456789abcdefABCDEF") < nLen) return HexArg::kNotHex;
  const size_t nZeros = std::strspn(szText, "0");
  if (nLen - std::min(nZeros, nLen) > kMaxHexDigits) return HexArg::kTooLarge;
  dwValue = 0;
  for (size_t i = 0; i < nLen; ++i) dwValue = dwValue * 16u + HexDigit(szText[i]);
  return HexArg::kValue;
}

// Port 0 is invalid; a number that no channel of this PC has is taken, with
// no channel (wIdeBase kNoChannel): the run then ends at the port's opening.
bool SetPort(const char* szArg) {
  uint32_t dwPort = 0;
  if (!DecimalArg(szArg, kMaxDecimalArg, dwPort) || dwPort < 1) return false;
  const uint16_t wPort = static_cast<uint16_t>(dwPort);
  IDE_POSITION position{};
  if (!FindPortPosition(wPort, &position)) position.wCommand = position.wControl = kNoChannel;
  wIdeBase = position.wCommand;
  wIdeControl = position.wControl;
  bDriveSel = DriveSelOf(position);
  wPortNum = wPort;
  return true;
}

OpWord SetOperation(const char* szArg, int16_t argc, char** argv) {
  if (SameText(szArg, "r") || SameText(szArg, "w") || SameText(szArg, "p") || SameText(szArg, "v")) {
    if (argc < kArgFirstOption + 1) {
      UsageNote(kNoteNoFileAfterOperation, szArg);
      return OpWord::kInvalid;
    }
    bOperation = SameText(szArg, "r") ? kOpRead : SameText(szArg, "v") ? kOpVerify : kOpWrite;
    fPlanOnly = SameText(szArg, "p") ? 1 : 0;
    return OpWord::kOptionsFollow;
  }
  if (SameText(szArg, "c")) {
    if (argc != kArgFirstOption) {
      UsageNote(kNoteAfterCheck, argv[kArgFirstOption]);
      return OpWord::kInvalid;
    }
    bOperation = kOpRead;
    fCheck = 1;
    return OpWord::kCheckOnly;
  }
  if (SameText(szArg, "sr")) {
    bOperation = kOpRead;
    FlashTable[kUnknownFlashIdx].dwSize = kSrUnknownSize;
    return OpWord::kOptionsFollow;
  }
  if (SameText(szArg, "sw")) {
    bOperation = kOpIceWrite;
    return OpWord::kOptionsFollow;
  }
  UsageNote(kNoteNoOperation, szArg);
  return OpWord::kInvalid;
}

// A spelling that only an option has: /M, /H, /T, /C, /U, /ST, /SST, /O,
// /F, and /A or /M followed by digits, in any case.
bool IsOptionSpelling(const char* szArg) {
  constexpr const char* kWholeOptions[] = {"/M", "/H", "/T", "/C", "/U", "/ST", "/SST", "/O", "/F"};
  for (const char* szOption : kWholeOptions) {
    if (SameText(szArg, szOption)) return true;
  }
  if (!StartsWithOption(szArg, 'A') && !StartsWithOption(szArg, 'M')) return false;
  const char* szDigits = szArg + 2;
  return std::strspn(szDigits, "0123456789") == std::strlen(szDigits);
}

bool IsLongOption(const char* szArg) { return ProgramOptionArgs(szArg) > 0; }

// Spelt like an option, known or not: one that begins with '-', or '/'
// followed by one to four letters or digits and nothing else. A path such as
// /data/A.BIN or ./X is none.
bool LooksLikeOption(const char* szArg) {
  if (szArg[0] == '-') return true;
  if (szArg[0] != '/') return false;
  size_t nLetters = 0;
  while (IsLetterOrDigit(szArg[1 + nLetters])) ++nLetters;
  return szArg[1 + nLetters] == '\0' && nLetters >= 1 && nLetters <= kMaxOptionLetters;
}

// Where the port stands: '-' and no digit after it is an option that is none
// ("-x"), apart from the program's own.
bool IsUnknownDashOption(const char* szArg) {
  return szArg[0] == '-' && !IsDigit(szArg[1]) && !IsLongOption(szArg);
}

// One /O value at argv[iArg]: its note when it is no hexadecimal number.
bool OpcValue(const char* szWhich, const char* szArg, uint32_t& dwValue) {
  switch (ReadHexArg(szArg, dwValue)) {
    case HexArg::kValue:
      return true;
    case HexArg::kNotHex:
      UsageNote(kNoteOpcNotHex, szWhich, szArg);
      return false;
    case HexArg::kTooLarge:
      break;
  }
  UsageNote(kNoteOpcTooLarge, szWhich, szArg);
  return false;
}

// "/O XXXXX YYYYY" at argv[i]: false when it makes the command line invalid.
// A length that is no number where the file name stands is a missing length.
bool SetOpcArea(int i, int16_t argc, char** argv) {
  if (i + 1 >= argc - 1) {  // XXXXX would be the last argument
    UsageNote("%s", kNoteOpcValues);
    return false;
  }
  const char* szLength = argv[i + 2];
  uint32_t dwLength = 0;
  if (i + 2 == argc - 1 && ReadHexArg(szLength, dwLength) != HexArg::kValue) {
    UsageNote(kNoteOpcNoLength, szLength);
    return false;
  }
  if (!OpcValue("start", argv[i + 1], dwOpcStart) || !OpcValue("length", szLength, dwOpcLen)) return false;
  fSkipOpc = 1;
  if (dwOpcLen == 0) {
    UsageNote(kNoteOpcZero, szLength);
    return false;
  }
  if (dwOpcLen <= kMaxOpcLen) return true;
  UsageNote(kNoteOpcLength, szLength);
  return false;
}

// The /Mn option that numbers the file names: n, and the option as typed.
struct NUMBERED_NAMES {
  uint8_t bCount;
  const char* szOption;
};

// /A followed by a bank number, or alone (bank 0).
bool SetFirstBank(const char* szArg) {
  uint32_t dwBank = 0;
  if (szArg[2] != '\0' && !DecimalArg(szArg + 2, kMaxDecimalArg, dwBank)) {
    UsageNote(kNoteNoBank, szArg);
    return false;
  }
  dwStartAddr = dwBank * kBankSize;
  return true;
}

// /M followed by a count; a count past 16 keeps a value that the file list
// refuses with its note.
void SetNumbered(const char* szArg, NUMBERED_NAMES& numbered) {
  uint32_t dwCount = 0;
  if (!DecimalArg(szArg + 2, kMaxDecimalArg, dwCount)) dwCount = kMaxFileNames + 1;
  fMultiBank = 1;
  fMultiFile = 1;
  numbered = {static_cast<uint8_t>(std::min<uint32_t>(dwCount, kMaxFileNames + 1)), szArg};
}

// Applies the option at argv[i]. Returns the number of arguments it took,
// 0 when argv[i] is no option, -1 when it makes the command line invalid.
// numbered receives the last /Mn.
int ApplyOption(int i, int16_t argc, char** argv, NUMBERED_NAMES& numbered) {
  const char* szArg = argv[i];
  if (!IsOptionSpelling(szArg)) return 0;
  if (StartsWithOption(szArg, 'A')) {
    if (!SetFirstBank(szArg)) return -1;
  } else if (SameText(szArg, "/T")) {
    fShowTime = 1;
  } else if (SameText(szArg, "/H")) {
    fHexFile = 1;
  } else if (SameText(szArg, "/M")) {
    fMultiBank = 1;
  } else if (StartsWithOption(szArg, 'M')) {  // "/M" alone matched above
    SetNumbered(szArg, numbered);
  } else if (SameText(szArg, "/U")) {
    fAutoWrite = 1;
  } else if (SameText(szArg, "/C")) {
    fCheck = 1;
    fCheckOnly = 0;
  } else if (SameText(szArg, "/ST")) {
    fStSerial = 1;
  } else if (SameText(szArg, "/SST")) {
    fStSerial = 0;
  } else if (SameText(szArg, "/F")) {
    fForceImage = 1;
  } else if (SameText(szArg, "/O")) {
    return SetOpcArea(i, argc, argv) ? kOpcOptionArgs : -1;
  }
  return 1;
}

// Reads the options from argv[iFirst] on, never the last argument. Returns
// the index where the file list begins, or -1 when the command line is
// invalid.
int ReadOptions(int iFirst, int16_t argc, char** argv, NUMBERED_NAMES& numbered) {
  int i = iFirst;
  while (i < argc - 1) {
    const int iTaken = ApplyOption(i, argc, argv, numbered);
    if (iTaken < 0) return -1;
    if (iTaken == 0) {
      if (argc - i <= kMaxListedFiles) break;
      if (LooksLikeOption(argv[i])) {
        UsageNote(kNoteNoOption, argv[i]);
      } else {
        UsageNote(kNoteLongList, argv[i], argc - i);
      }
      return -1;
    }
    i += iTaken;
  }
  return i;
}

// Every argument of the file list is a name: one of the program's options
// there, or an argument spelt like an option that is none, is refused.
bool FileListHoldsNames(int iList, int16_t argc, char** argv) {
  for (int k = iList; k < argc; ++k) {
    if (IsOptionSpelling(argv[k]) || IsLongOption(argv[k])) {
      UsageNote(kNoteOptionInList, argv[k]);
      return false;
    }
    if (LooksLikeOption(argv[k])) {
      UsageNote(kNoteNoOption, argv[k]);
      return false;
    }
  }
  return true;
}

// The names from argv[iFirst] on that the run leaves out, on standard error:
// szWhat says what takes the one name before them.
void NoteIgnoredNames(const char* szWhat, int iFirst, int16_t argc, char** argv) {
  if (iFirst >= argc) return;
  char szNames[kUsageNoteLen] = "";
  for (int k = iFirst; k < argc; ++k) {
    const size_t nUsed = std::strlen(szNames);
    std::snprintf(szNames + nUsed, sizeof szNames - nUsed, " %s", argv[k]);
  }
  NotePrint(kNoteIgnoredNames, szWhat, argv[iFirst - 1], szNames);
}

// The file list from argv[iList] to the last argument.
bool SetFileList(int iList, int16_t argc, char** argv, const NUMBERED_NAMES& numbered) {
  if (!FileListHoldsNames(iList, argc, argv)) return false;
  if (fMultiFile) {
    if (iList >= argc) {
      UsageNote("%s", kNoteNoFile);
      return false;
    }
    if (numbered.bCount > kMaxFileNames) {
      UsageNote(kNoteTooManyNumbered, numbered.szOption);
      return false;
    }
    NumberFileNames(argv[iList], numbered.bCount);
  } else {
    bFileCount = static_cast<uint8_t>(argc - iList);
    for (int k = 0; k < bFileCount; ++k) lpFileName[k] = argv[iList + k];
  }
  const bool fNeedsFile = bOperation != kOpRead;
  if (!fNeedsFile || bFileCount > 0) return true;
  if (fMultiFile) {
    UsageNote(kNoteNoneNumbered, numbered.szOption);
  } else if (argc == kArgFirstOption) {
    UsageNote(kNoteNoFileAfterOperation, argv[kArgOperation]);
  } else {
    UsageNote("%s", kNoteNoFile);
  }
  return false;
}

// The names of an accepted command line that no file gets: those after the
// one that /Mn numbers, and those after the one that a read with /M fills.
void NoteNamesLeftOut(int iList, int16_t argc, char** argv, const NUMBERED_NAMES& numbered) {
  if (fMultiFile) {
    NoteIgnoredNames(numbered.szOption, iList + 1, argc, argv);
  } else if (fMultiBank && bOperation == kOpRead) {
    NoteIgnoredNames("/M reads the whole chip into", iList + 1, argc, argv);
  }
}

// Refuses an argument count outside 3 to 20, with its note.
bool ArgCountTaken(int16_t argc) {
  if (argc < kMinArgc) {
    UsageNote("%s", kNoteTooFewArgs);
    return false;
  }
  if (argc <= kMaxArgc) return true;
  UsageNote(kNoteTooManyArgs, argc - 1);
  return false;
}

// A last argument that only an option is spelt like is a file name the
// user forgot: read as a name, R would write its dump into a file called
// "/M" at the root of the file system.
// Deliberate, docs/deliberate.md: "A forgotten file name".
bool LastArgumentIsAName(int16_t argc, char** argv) {
  if (!IsOptionSpelling(argv[argc - 1])) return true;
  UsageNote("%s", kNoteNoFile);
  return false;
}

// The options from argv[iFirst] on and the file list after them.
uint8_t ReadOptionsAndFiles(int iFirst, int16_t argc, char** argv) {
  if (!LastArgumentIsAName(argc, argv)) return 0;
  dwStartAddr = 0;
  fHexFile = 0;
  NUMBERED_NAMES numbered{0, ""};
  const int iList = ReadOptions(iFirst, argc, argv, numbered);
  if (iList < 0 || !SetFileList(iList, argc, argv, numbered)) return 0;
  NoteNamesLeftOut(iList, argc, argv, numbered);
  return 1;
}

// "--inspect [options] <file list>": W's options and file rules, no port.
uint8_t ParseInspectLine(int16_t argc, char** argv) {
  bOperation = kOpInspect;
  if (argc <= kArgInspectFirstOption) {
    UsageNote("%s", kNoteNoInspectFile);
    return 0;
  }
  if (!ArgCountTaken(argc)) return 0;
  return ReadOptionsAndFiles(kArgInspectFirstOption, argc, argv);
}

}  // namespace

char szUsageNote[kUsageNoteLen] = "";

void UsageNote(const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  std::vsnprintf(szUsageNote, sizeof szUsageNote, szFormat, args);
  va_end(args);
}


namespace {

// 1 when the only argument is one of the spellings.
template <size_t N>
uint8_t IsOnlyArgument(int16_t argc, char** argv, const char* const (&spellings)[N]) {
  if (argc != 2) return 0;
  for (const char* szSpelling : spellings) {
    if (std::strcmp(argv[1], szSpelling) == 0) return 1;
  }
  return 0;
}

}  // namespace

int ProgramOptionArgs(const char* szArg) {
  for (const PROGRAM_OPTION& option : kProgramOptions) {
    if (SameText(szArg, option.szName)) return option.iArgs;
  }
  return 0;
}

uint8_t IsHelpRequest(int16_t argc, char** argv) { return IsOnlyArgument(argc, argv, kHelpSpellings); }

uint8_t IsVersionRequest(int16_t argc, char** argv) { return IsOnlyArgument(argc, argv, kVersionSpellings); }

uint8_t ParseCommandLine(int16_t argc, char** argv) {
  if (argc == kPortsArgc && SameText(argv[kArgPort], kPortsOption)) {
    bOperation = kOpListPorts;
    return 1;
  }
  if (argc == kPortsArgc && SameText(argv[kArgPort], kPartsOption)) {
    bOperation = kOpListParts;
    return 1;
  }
  if (argc > kArgPort && SameText(argv[kArgPort], kInspectOption)) return ParseInspectLine(argc, argv);
  if (argc == kPortsArgc && SameText(argv[kArgPort], kHistoryOption)) {
    bOperation = kOpHistory;
    return 1;
  }
  if (argc > kArgPort && IsUnknownDashOption(argv[kArgPort])) {
    UsageNote(kNoteNoOption, argv[kArgPort]);
    return 0;
  }
  if (!ArgCountTaken(argc)) return 0;
  if (!SetPort(argv[kArgPort])) {
    UsageNote(kNoteNoPort, argv[kArgPort]);
    return 0;
  }
  switch (SetOperation(argv[kArgOperation], argc, argv)) {
    case OpWord::kInvalid:
      return 0;
    case OpWord::kCheckOnly:
      return 1;
    case OpWord::kOptionsFollow:
      break;
  }
  return ReadOptionsAndFiles(kArgFirstOption, argc, argv);
}

void ShowUsageError() {
  ShowUsage();
  NotePrint("%s", szUsageNote);
}
