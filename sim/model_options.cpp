// The model options of kavordex-sim: the arguments that build the virtual
// PC, read off the front of the command line, with the program's own options
// among them passed on in order.
#include "sim/model_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "sim/catalogue.h"
#include "sim/uhci_controller.h"

namespace sim {
namespace {

// The calendar the program keeps: unsigned 32-bit seconds since 1970.
constexpr int64_t kLastCalendarSecond = UINT32_MAX;

// "YYYY-MM-DDTHH:MM:SS" as local time, within the program's calendar; false
// with a message in error.
bool ParseStart(const std::string& text, int64_t& seconds, std::string& error) {
  error = "--start takes YYYY-MM-DDTHH:MM:SS, not \"" + text + "\"";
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
  const std::time_t t = std::mktime(&tm);
  const bool converted = t != static_cast<std::time_t>(-1);
  // mktime moves a day past the month's end into the next month.
  if (converted && tm.tm_mday != asked.tm_mday) return false;
  if (!converted || t < 0 || t > kLastCalendarSecond) {
    error = "--start " + text + " is outside the program's calendar, which runs from " +
            kCalendarRange;
    return false;
  }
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

// --identity MODEL,REVISION[,SERIAL]: the drive's ATA strings, each
// printable ASCII within its field (a missing serial is a blank one); or
// "none", a drive that aborts IDENTIFY PACKET DEVICE. False with a message
// in error.
constexpr const char* kIdentityNone = "none";
constexpr char kIdentitySeparator = ',';

bool FitsAtaField(const std::string& text, size_t chars) {
  if (text.size() > chars) return false;
  for (char c : text) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

bool ParseIdentity(const std::string& text, DriveIdentity& identity, std::string& error) {
  error = "--identity takes MODEL,REVISION[,SERIAL] (at most " + std::to_string(kModelFieldChars) +
          ", " + std::to_string(kFirmwareFieldChars) + " and " + std::to_string(kSerialFieldChars) +
          " printable characters) or none, not \"" + text + "\"";
  identity = DriveIdentity();
  identity.given = true;
  if (text == kIdentityNone) {
    identity.answers = false;
    return true;
  }
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == kIdentitySeparator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() < 2 || fields.size() > 3) return false;
  identity.model = fields[0];
  identity.firmware = fields[1];
  identity.serial = fields.size() == 3 ? fields[2] : "";
  return FitsAtaField(identity.model, kModelFieldChars) &&
         FitsAtaField(identity.firmware, kFirmwareFieldChars) &&
         FitsAtaField(identity.serial, kSerialFieldChars);
}

// The options that take no value.
struct FlagOptionName {
  const char* name;
  bool ModelOptions::*flag;
};
constexpr FlagOptionName kFlagOptions[] = {
    {"--stats", &ModelOptions::stats},
    {kModelPartsOption, &ModelOptions::listParts},
    {kModelHelpOption, &ModelOptions::showHelp},
};
// The options that take a value, each read by ApplyOption.
constexpr const char* kValueOptions[] = {"--chip",     "--flash",     "--trace",     "--cycles",
                                         "--drive",    "--native",    "--uhci",      "--fault",
                                         "--identity", "--signature", "--port-ns",   "--start",
                                         "--sample-firmware"};
// The options that belong to this run alone, not to the virtual PC it
// builds: its faults, its records and its calendar. The way back that a
// failed write prints leaves them out, so that the restore runs on the same
// drive, healed, and does not write over this run's trace.
constexpr const char* kThisRunOptions[] = {"--fault", "--trace", "--cycles", "--start", "--sample-firmware"};

template <size_t N>
bool Listed(const std::string& name, const char* const (&list)[N]) {
  for (const char* option : list) {
    if (name == option) return true;
  }
  return false;
}

bool ModelOptions::*FlagOption(const std::string& name) {
  for (const FlagOptionName& option : kFlagOptions) {
    if (name == option.name) return option.flag;
  }
  return nullptr;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The parts whose name holds text, in any letter case ("mx29f040").
std::vector<const PartSpec*> PartsContaining(const std::string& text) {
  std::vector<const PartSpec*> found;
  const std::string lower = LowerCase(text);
  for (const PartSpec& part : Catalogue()) {
    if (LowerCase(part.name).find(lower) != std::string::npos) found.push_back(&part);
  }
  return found;
}

// "A" or "B" or "C": the handles that choose each of parts.
std::string HandleChoices(const std::vector<const PartSpec*>& parts) {
  std::string choices;
  for (const PartSpec* part : parts) {
    choices += (choices.empty() ? "\"" : " or \"") + ChipHandle(*part) + "\"";
  }
  return choices;
}

constexpr uint16_t kCommandBlockPorts = 8;  // also its alignment
constexpr uint16_t kControlBlockPorts = 4;

// --native CMD0,CTL0[,CMD1,CTL1]: block bases in C notation, each aligned to
// its block's size, none at port 0; false with a message in error.
bool ParseNativeOption(const std::string& text, ModelOptions& options, std::string& error) {
  error = "--native takes CMD,CTL or CMD,CTL,CMD,CTL (the command and control block bases, "
          "aligned to 8 and 4 ports), not \"" + text + "\"";
  options.native.clear();
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    unsigned long base = 0;
    const uint16_t size = options.native.size() % 2 == 0 ? kCommandBlockPorts : kControlBlockPorts;
    if (!ParseUnsigned(text.substr(begin, comma - begin), 0, UINT16_MAX - size + 1, base) ||
        base == 0 || base % size != 0) {
      return false;
    }
    options.native.push_back(static_cast<uint16_t>(base));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return options.native.size() == 2 || options.native.size() == 4;
}

// One option with its value; false with a message in error.
bool ApplyOption(const std::string& name, const std::string& value, ModelOptions& options,
                 std::string& error) {
  unsigned long number = 0;
  if (name == "--chip") {
    options.chip = value;
  } else if (name == "--flash") {
    options.flashFile = value;
  } else if (name == "--sample-firmware") {
    options.sampleFile = value;
  } else if (name == "--trace") {
    options.traceFile = value;
  } else if (name == "--cycles") {
    options.cycleFile = value;
  } else if (name == "--drive") {
    if (!ParseUnsigned(value, 10, kDrivePorts, number) || number < 1) {
      error = "--drive takes 1 to 8 (5 to 8 with --native), not \"" + value + "\"";
      return false;
    }
    options.drive = static_cast<int>(number);
  } else if (name == "--native") {
    return ParseNativeOption(value, options, error);
  } else if (name == "--uhci") {
    if (!ParseUhciList(value, options.uhci)) {
      error = "--uhci takes a list of 24C2, 24C4, 24C7 (each once), not \"" + value + "\"";
      return false;
    }
  } else if (name == "--fault") {
    return ParseFault(value, options.faults, error);
  } else if (name == "--identity") {
    return ParseIdentity(value, options.identity, error);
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
    return ParseStart(value, options.start, error);
  }
  return true;
}

}  // namespace

const PartSpec& ChosenPart(const std::string& handle) {
  if (const PartSpec* part = FindPart(handle)) return *part;
  const std::vector<const PartSpec*> named = PartsNamed(handle);
  if (!named.empty()) {
    throw std::invalid_argument("--chip \"" + handle + "\" is ambiguous: " + std::to_string(named.size()) +
                                " parts bear this name; choose " + HandleChoices(named));
  }
  const std::vector<const PartSpec*> containing = handle.empty() ? named : PartsContaining(handle);
  if (containing.size() == 1) return *containing.front();
  if (containing.empty()) {
    throw std::invalid_argument("unknown part \"" + handle + "\" (kavordex-sim --model-parts lists them)");
  }
  throw std::invalid_argument("--chip \"" + handle + "\" is ambiguous: " + std::to_string(containing.size()) +
                              " part names hold it; choose " + HandleChoices(containing));
}

ModelOptions::ModelOptions()
    : signature(kDriveFlashModeSignature), start(static_cast<int64_t>(std::time(nullptr))) {}

bool ParseModelOptions(const std::vector<std::string>& args, ProgramOptionArgsFn programOptionArgs,
                       ModelOptions& options, std::vector<std::string>& programArgs, std::string& error) {
  programArgs.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& name = args[i];
    if (name == kEndOfModelOptions) {
      ++i;
      break;
    }
    if (const int taken = programOptionArgs(name.c_str())) {
      // The program's option and its value, if any (the program refuses one
      // that lacks it).
      const size_t end = std::min(args.size(), i + static_cast<size_t>(taken));
      programArgs.insert(programArgs.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                         args.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
      continue;
    }
    if (name.compare(0, 2, "--") != 0) break;  // the program's port and operation
    ++i;
    if (bool ModelOptions::*flag = FlagOption(name)) {
      options.*flag = true;
      continue;
    }
    if (!Listed(name, kValueOptions)) {
      error = "unknown option " + name;
      return false;
    }
    if (i == args.size()) {
      error = "option " + name + " needs a value";
      return false;
    }
    if (!Listed(name, kThisRunOptions)) options.machineOptions.emplace_back(name, args[i]);
    if (!ApplyOption(name, args[i++], options, error)) return false;
  }
  programArgs.insert(programArgs.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

std::vector<std::string> ModelOptionNames() {
  std::vector<std::string> names;
  for (const FlagOptionName& option : kFlagOptions) names.push_back(option.name);
  for (const char* name : kValueOptions) names.push_back(name);
  return names;
}

}  // namespace sim
