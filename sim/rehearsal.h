// A virtual PC built from model options and installed behind the platform
// header: what kavordex-sim runs the program on, and what in-process tests
// of the program use.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/faults.h"
#include "sim/ide_drive.h"
#include "sim/machine.h"

namespace sim {

class AtapiDrive;
class FlashSide;
class UhciController;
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
constexpr const char* kSimProgramName = "kavordex-sim";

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

// --sample-firmware: the sample firmware of --chip with the names of
// --identity (default the drive's) written whole into its file; false with
// the reason in error.
bool WriteSampleFirmwareFile(const ModelOptions& options, std::string& error);

// Every model option's name, for a check that none is also the program's.
std::vector<std::string> ModelOptionNames();

// The usage's line for --model-parts and --model-help, which print and end:
// the help text and the short usage after a bad option both end their
// synopsis with it.
constexpr const char* kInformationUsage = "       kavordex-sim --model-parts | --model-help";

// What --model-help or --model-parts asks for instead of a run: the usage, or the
// catalogue one JSON object a line.
std::string InformationAskedFor(const ModelOptions& options);

class Rehearsal {
 public:
  // Builds the machine and installs it as the platform's; throws
  // std::invalid_argument on options it cannot honour (unknown part, a
  // content file of the wrong size or one that could not be saved).
  explicit Rehearsal(const ModelOptions& options);
  ~Rehearsal();  // uninstalls
  Rehearsal(const Rehearsal&) = delete;
  Rehearsal& operator=(const Rehearsal&) = delete;

  Machine& machine();
  FlashSide& flash();
  const PartSpec& part() const;
  // The drive (its timing and medium are settable); null with the no-drive fault.
  AtapiDrive* drive();
  // The UHCI controller with that PCI device ID; null when it is absent.
  const UhciController* uhci(uint16_t deviceId) const;
  // The words that run the program again on this virtual PC: kavordex-sim
  // and the model options that build it (the part by its handle, the
  // content file by its absolute path), without this run's own.
  std::vector<std::string> RunAgainWords() const;
  // Closes the trace and the cycle record, saves the content file (when
  // set) whole or not at all, and prints the --stats lines; false, with a
  // line on standard error, when one of them could not be written.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The machine currently installed behind the platform header.
Machine& CurrentMachine();

}  // namespace sim
