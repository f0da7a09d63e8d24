#include "sim/rehearsal.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "sim/catalogue.h"
#include "sim/flash_side.h"
#include "sim/ide_drive.h"
#include "sim/pci.h"

namespace sim {
namespace {

constexpr int kDrivePorts = 4;  // --drive 1 to 4
constexpr uint64_t kNsPerMs = 1000000;

Machine* installedMachine = nullptr;

// "YYYY-MM-DDTHH:MM:SS" as local time.
bool ParseStart(const std::string& text, int64_t& seconds) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size()) {
    return false;
  }
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return false;
  }
  std::tm asked = tm;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime moves a day past the month's end into the next month.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != asked.tm_mday) return false;
  seconds = static_cast<int64_t>(t);
  return true;
}

// A comma-separated list of UHCI device IDs in hex, each at most once.
bool ParseUhciList(const std::string& text, std::vector<uint16_t>& ids) {
  ids.clear();
  size_t begin = 0;
  while (true) {
    size_t comma = text.find(',', begin);
    unsigned long id = 0;
    unsigned kind = 0;
    if (!ParseUnsigned(text.substr(begin, comma - begin), 16, UINT16_MAX, id) ||
        !UhciKind(static_cast<uint16_t>(id), kind)) {
      return false;
    }
    for (uint16_t seen : ids) {
      if (seen == id) return false;
    }
    ids.push_back(static_cast<uint16_t>(id));
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

// One option with its value; false with a message in error.
bool ApplyOption(const std::string& name, const std::string& value, ModelOptions& options,
                 std::string& error) {
  unsigned long number = 0;
  if (name == "--chip") {
    options.chip = value;
  } else if (name == "--flash") {
    options.flashFile = value;
  } else if (name == "--trace") {
    options.traceFile = value;
  } else if (name == "--drive") {
    if (!ParseUnsigned(value, 10, kDrivePorts, number) || number < 1) {
      error = "--drive takes 1 to 4, not \"" + value + "\"";
      return false;
    }
    options.drive = static_cast<int>(number);
  } else if (name == "--uhci") {
    if (!ParseUhciList(value, options.uhci)) {
      error = "--uhci takes a list of 24C2, 24C4, 24C7 (each once), not \"" + value + "\"";
      return false;
    }
  } else if (name == "--fault") {
    return ParseFault(value, options.faults, error);
  } else if (name == "--signature") {
    if (!ParseUnsigned(value, 16, UINT16_MAX, number)) {
      error = "--signature takes a 16-bit hex value, not \"" + value + "\"";
      return false;
    }
    options.signature = static_cast<uint16_t>(number);
  } else if (name == "--port-ns") {
    if (!ParseUnsigned(value, 0, UINT32_MAX, number)) {
      error = "--port-ns takes a number of nanoseconds, not \"" + value + "\"";
      return false;
    }
    options.portNs = static_cast<uint32_t>(number);
  } else if (name == "--start") {
    if (!ParseStart(value, options.start)) {
      error = "--start takes YYYY-MM-DDTHH:MM:SS, not \"" + value + "\"";
      return false;
    }
  } else {
    error = "unknown option " + name;
    return false;
  }
  return true;
}

std::vector<uint8_t> ReadContentFile(const std::string& path, uint32_t size, bool& exists) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  exists = file != nullptr;
  if (file == nullptr) return bytes;
  // One byte more than the part holds tells a file that is too long.
  bytes.resize(size + 1);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  if (bytes.size() != size) {
    throw std::invalid_argument("--flash " + path + ": the file must hold exactly " +
                                std::to_string(size) + " bytes, the part's size");
  }
  return bytes;
}

}  // namespace

ModelOptions::ModelOptions()
    : signature(kDriveFlashModeSignature), start(static_cast<int64_t>(std::time(nullptr))) {}

bool ParseModelOptions(const std::vector<std::string>& args, ModelOptions& options,
                       size_t& programArgsStart, std::string& error) {
  size_t i = 0;
  while (i < args.size() && args[i].compare(0, 2, "--") == 0) {
    const std::string& name = args[i++];
    if (name == "--") break;
    if (name == "--stats") {
      options.stats = true;
      continue;
    }
    if (i == args.size()) {
      error = "option " + name + " needs a value";
      return false;
    }
    if (!ApplyOption(name, args[i++], options, error)) return false;
  }
  programArgsStart = i;
  return true;
}

struct Rehearsal::State {
  explicit State(const ModelOptions& opts) : options(opts) {}
  ~State() {
    if (trace != nullptr) std::fclose(trace);
  }

  ModelOptions options;
  Machine machine;
  const PartSpec* part = nullptr;
  std::unique_ptr<FlashSide> flash;
  IdeChannel primary{machine, kPrimaryIdeBase};
  IdeChannel secondary{machine, kSecondaryIdeBase};
  std::unique_ptr<AtapiDrive> drive;
  std::vector<std::unique_ptr<UhciController>> uhci;
  FILE* trace = nullptr;
  Machine* previous = nullptr;
};

Rehearsal::Rehearsal(const ModelOptions& options) : state_(std::make_unique<State>(options)) {
  State& s = *state_;
  if (options.drive < 1 || options.drive > kDrivePorts) {
    throw std::invalid_argument("--drive takes 1 to 4");
  }
  s.part = FindPart(options.chip);
  if (s.part == nullptr) throw std::invalid_argument("unknown part \"" + options.chip + "\"");
  s.machine.SetPortCostNs(options.portNs);
  s.machine.SetCalendarStart(options.start);
  s.flash = MakeFlashSide(*s.part, s.machine, options.faults);
  if (!options.flashFile.empty()) {
    bool exists = false;
    std::vector<uint8_t> content = ReadContentFile(options.flashFile, s.part->size, exists);
    if (exists) s.flash->Array() = content;
  }
  if (!options.faults.noDrive) {
    s.drive = std::make_unique<AtapiDrive>(s.machine, *s.flash, options.faults, options.signature);
    // Drives 1 and 2 sit on the primary channel, the even ones as slave.
    IdeChannel& channel = options.drive <= 2 ? s.primary : s.secondary;
    channel.Connect(s.drive.get(), options.drive % 2 == 0);
  }
  s.uhci = InstallUhciControllers(s.machine, options.uhci);
  if (!options.traceFile.empty()) {
    s.trace = std::fopen(options.traceFile.c_str(), "w");
    if (s.trace == nullptr) throw std::invalid_argument("cannot write --trace " + options.traceFile);
    s.machine.SetTraceFile(s.trace);
  }
  s.previous = installedMachine;
  installedMachine = &s.machine;
}

Rehearsal::~Rehearsal() {
  installedMachine = state_->previous;
}

Machine& Rehearsal::machine() { return state_->machine; }
FlashSide& Rehearsal::flash() { return *state_->flash; }
const PartSpec& Rehearsal::part() const { return *state_->part; }
AtapiDrive* Rehearsal::drive() { return state_->drive.get(); }

const UhciController* Rehearsal::uhci(uint16_t deviceId) const {
  for (const std::unique_ptr<UhciController>& controller : state_->uhci) {
    if (controller->DeviceId() == deviceId) return controller.get();
  }
  return nullptr;
}

void Rehearsal::Finish() {
  State& s = *state_;
  if (s.trace != nullptr) std::fflush(s.trace);
  if (!s.options.flashFile.empty()) {
    const std::vector<uint8_t>& array = s.flash->Array();
    FILE* file = std::fopen(s.options.flashFile.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(array.data(), 1, array.size(), file) == array.size();
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) std::fprintf(stderr, "kavordex-sim: cannot write %s\n", s.options.flashFile.c_str());
  }
  if (s.options.stats) {
    const Machine& m = s.machine;
    std::fprintf(stderr, "kavordex-sim: ports=%" PRIu64 " virtual_ms=%" PRIu64 " violations=%zu\n",
                 m.PortAccesses(), m.NowNs() / kNsPerMs, m.Violations().size());
    for (const Violation& v : m.Violations()) {
      std::fprintf(stderr, "kavordex-sim: violation: %s\n", v.text.c_str());
    }
  }
}

// Without a rehearsal installed the platform sees an empty PC: every port
// reads 0xFF.
Machine& CurrentMachine() {
  if (installedMachine != nullptr) return *installedMachine;
  static Machine emptyPc;
  return emptyPc;
}

}  // namespace sim
