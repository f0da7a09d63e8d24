// A virtual PC built from model options and installed behind the platform
// header: what kavordex-sim runs the program on, and what in-process tests
// of the program use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/ide_drive.h"
#include "sim/machine.h"
#include "sim/model_options.h"

namespace sim {

class AtapiDrive;
class FlashSide;
class UhciController;
struct PartSpec;

constexpr const char* kSimProgramName = "kavordex-sim";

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
