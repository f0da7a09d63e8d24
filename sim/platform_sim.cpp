// The platform operations on the virtual PC: ports, delays, keyboard, PCI
// BIOS, interrupt flag and clocks all go to the installed machine.
// PlatformStart takes the model options off the command line and builds the
// virtual PC that the program then runs on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "drive/platform.h"
#include "drive/posix/stop_signals.h"
#include "sim/content_file.h"
#include "sim/flash_side.h"
#include "sim/model_help.h"
#include "sim/rehearsal.h"

namespace {

// Exit status for bad model options: outside the program's own statuses.
constexpr int kModelOptionsStatus = 3;
// Exit status when the content file, the trace or the cycle record could not
// be written at the end; it replaces the program's own status, which the
// console still shows.
constexpr int kSaveFailedStatus = 4;

constexpr const char* kUsageHint =
    "usage: kavordex-sim [--chip PART] [--flash FILE] [--drive N] [--native CMD,CTL[,CMD,CTL]] "
    "[--uhci LIST] "
    "[--fault NAME[=ARG]]... [--identity MODEL,REVISION[,SERIAL]|none] [--signature HEX] [--port-ns N] "
    "[--start YYYY-MM-DDTHH:MM:SS] [--trace FILE] [--cycles FILE] [--stats] [--] "
    "PROGRAM-COMMAND-LINE";

// The process's virtual PC; it lives until the process ends so that the
// exit handler and any late port access still find it.
sim::Rehearsal* processRehearsal = nullptr;
// The program's own arguments, which its argument vector points into.
std::vector<std::string> programArgs;

// Runs at every exit, error exits and stop signals included: the trace is
// closed and the content file written back. A failure to do so ends the
// process at once with its own status, the console flushed first.
void FinishRehearsal() {
  if (processRehearsal == nullptr || processRehearsal->Finish()) return;
  std::fflush(nullptr);
  _exit(kSaveFailedStatus);
}

}  // namespace

uint8_t PortIn8(uint16_t wPort) { return sim::CurrentMachine().In8(wPort); }
uint16_t PortIn16(uint16_t wPort) { return sim::CurrentMachine().In16(wPort); }
void PortOut8(uint16_t wPort, uint8_t bValue) { sim::CurrentMachine().Out8(wPort, bValue); }
void PortOut16(uint16_t wPort, uint16_t wValue) { sim::CurrentMachine().Out16(wPort, wValue); }

void DelayMs(uint16_t wMs) { sim::CurrentMachine().DelayMs(wMs); }

void DrainKeyboard() { sim::CurrentMachine().TakeKey(); }

uint8_t PciFindDevice(uint16_t wVendor, uint16_t wDevice, uint16_t wIndex, uint16_t* pwBusDevFn) {
  return sim::CurrentMachine().PciFindDevice(wVendor, wDevice, wIndex, pwBusDevFn);
}

uint8_t PciReadConfigWord(uint16_t wBusDevFn, uint8_t bRegister, uint16_t* pwValue) {
  return sim::CurrentMachine().PciReadConfigWord(wBusDevFn, bRegister, pwValue);
}

uint8_t PciFindClass(uint16_t wClass, uint16_t wIndex, uint16_t* pwBusDevFn) {
  return sim::CurrentMachine().PciFindClass(wClass, wIndex, pwBusDevFn);
}

// No other system runs on the virtual PC: every channel is the program's.
void FindChannelHolder(uint16_t, uint8_t, uint8_t, uint16_t, uint16_t, CHANNEL_HOLDER* pHolder) {
  *pHolder = CHANNEL_HOLDER{};
}

void DisableInterrupts() { sim::CurrentMachine().SetInterrupts(false); }
void EnableInterrupts() { sim::CurrentMachine().SetInterrupts(true); }

// The virtual PC runs nothing else: no other work can pause the program.
void BeginFlashSession() {}
void EndFlashSession() {}

uint32_t CalendarTime() { return static_cast<uint32_t>(sim::CurrentMachine().CalendarSeconds()); }

// A clock read of the program's, where the host may pause it as well.
uint32_t MillisecondCounter() {
  sim::CurrentMachine().HostClockRead();
  return sim::CurrentMachine().MillisecondCounter();
}

uint32_t MicrosecondCounter() {
  sim::CurrentMachine().HostClockRead();
  return sim::CurrentMachine().MicrosecondCounter();
}

namespace {

// The words of RunAgainWords, as the platform hands them out.
std::vector<std::string> runAgainWords;
std::vector<const char*> runAgainPointers{nullptr};

void KeepRunAgainWords() {
  runAgainWords = processRehearsal->RunAgainWords();
  runAgainPointers.clear();
  for (const std::string& word : runAgainWords) runAgainPointers.push_back(word.c_str());
  runAgainPointers.push_back(nullptr);
}

}  // namespace

const char* const* RunAgainWords() { return runAgainPointers.data(); }

void PlatformStart(int* pArgc, char*** pArgv, int (*fnProgramOptionArgs)(const char*)) {
  // Before anything is built: a stop signal from here on only asks the
  // program to end, which writes the content file back on its way out.
  InstallStopSignals(sim::kSimProgramName);
  char** argv = *pArgv;
  const std::vector<std::string> args(argv + 1, argv + *pArgc);
  sim::ModelOptions options;
  std::string error;
  if (ParseModelOptions(args, fnProgramOptionArgs, options, programArgs, error)) {
    if (options.listParts || options.showHelp) {
      std::fputs(sim::InformationAskedFor(options).c_str(), stdout);
      std::exit(EXIT_SUCCESS);
    }
    if (!options.sampleFile.empty()) {
      if (sim::WriteSampleFirmwareFile(options, error)) std::exit(EXIT_SUCCESS);
      std::fprintf(stderr, "kavordex-sim: %s\n", error.c_str());
      std::exit(kModelOptionsStatus);
    }
    try {
      processRehearsal = new sim::Rehearsal(options);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (processRehearsal == nullptr) {
    std::fprintf(stderr, "kavordex-sim: %s\n%s\n%s\n", error.c_str(), kUsageHint,
                 sim::kInformationUsage);
    std::exit(kModelOptionsStatus);
  }
  std::atexit(FinishRehearsal);
  KeepRunAgainWords();
  // The program sees its name followed by its own arguments, which are
  // never more than the vector held.
  int argc = 1;
  for (std::string& arg : programArgs) argv[argc++] = arg.data();
  argv[argc] = nullptr;
  *pArgc = argc;
}
