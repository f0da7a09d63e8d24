// The model options of kavordex-sim: what each sets on the virtual PC, and
// the parser that takes them off the front of the command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/faults.h"
#include "sim/ide_drive.h"

namespace sim {

struct PartSpec;

// Model options (each starts with "--"):
//   --chip PART  --flash FILE  --sample-firmware FILE  --drive N  --native CMD,CTL[,CMD,CTL]  --uhci LIST
//   --fault NAME[=ARG]
//   --identity MODEL,REVISION[,SERIAL] | none
//   --signature HEX  --port-ns N  --start YYYY-MM-DDTHH:MM:SS  --trace FILE  --cycles FILE
//   --stats
//   --model-parts  --model-help
constexpr const char* kModelPartsOption = "--model-parts";
constexpr const char* kModelHelpOption = "--model-help";
// Ends the model options; every argument after it is the program's.
constexpr const char* kEndOfModelOptions = "--";

struct ModelOptions {
  std::string chip = "SST(SST39SF040)(+5.0V)";
  std::string flashFile;
  // --sample-firmware: the file a sample firmware is written to instead of a run.
  std::string sampleFile;
  int drive = 1;       // 1 to 4 the legacy channels, 5 to 8 the native function's
  // --native: the native-mode PCI IDE function's command and control block
  // bases (BAR0, BAR1, and BAR2, BAR3 when given); empty: none.
  std::vector<uint16_t> native;
  std::vector<uint16_t> uhci;
  Faults faults;
  DriveIdentity identity;  // what IDENTIFY PACKET DEVICE gives
  uint16_t signature;  // defaults to the drive firmware's own value
  uint32_t portNs = 1000;
  int64_t start;       // calendar start; defaults to the host's clock
  std::string traceFile;
  std::string cycleFile;  // the bus cycles the flash side decoded
  bool stats = false;
  bool listParts = false;  // --model-parts: print the catalogue instead of running
  bool showHelp = false;   // --model-help: print the model options' usage instead of running
  // The options with a value that set up the virtual PC, as given (the
  // faults, the records and the calendar of this run left out), in order:
  // what the way back after a failed write is run with.
  std::vector<std::pair<std::string, std::string>> machineOptions;
  ModelOptions();
};

// How many arguments the program's option at an argument takes, itself
// included; 0 for no option of the program's (the program's own list
// answers).
using ProgramOptionArgsFn = int (*)(const char* arg);

// Parses the model options at the front of args, and takes the program's
// options among them (each with its value) into programArgs, in order, with
// every argument from the first that is neither (the port) on, or after a
// "--". False with a message in error on a bad option.
bool ParseModelOptions(const std::vector<std::string>& args, ProgramOptionArgsFn programOptionArgs,
                       ModelOptions& options, std::vector<std::string>& programArgs, std::string& error);

// --drive: the port arguments the drive can sit at.
constexpr int kDrivePorts = 8;
// --start: the calendar the program keeps, unsigned 32-bit seconds since 1970.
constexpr const char* kCalendarRange = "1970-01-01T00:00:00 to 2106-02-07T06:28:15 UTC";

// Every model option's name, for a check that none is also the program's.
std::vector<std::string> ModelOptionNames();

// The part a --chip handle names, or the one part whose name holds it in
// any letter case; throws when none does, or when several do (a name that
// two parts share, or a piece of several names: the error names the
// handles that choose one).
const PartSpec& ChosenPart(const std::string& handle);

}  // namespace sim
