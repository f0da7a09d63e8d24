#include "sim/rehearsal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "sim/catalogue.h"
#include "sim/flash_side.h"
#include "sim/ide_channel.h"
#include "sim/ide_drive.h"
#include "sim/sample_firmware.h"
#include "sim/uhci_controller.h"

namespace sim {
namespace {

constexpr int kDrivePorts = 8;  // --drive 1 to 8
constexpr int kLegacyDrivePorts = 4;
constexpr uint64_t kNsPerMs = 1000000;

Machine* installedMachine = nullptr;

// The calendar the program keeps: unsigned 32-bit seconds since 1970.
constexpr int64_t kLastCalendarSecond = UINT32_MAX;
constexpr const char* kCalendarRange = "1970-01-01T00:00:00 to 2106-02-07T06:28:15 UTC";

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

// The part a --chip handle names, or the one part whose name holds it in
// any letter case; throws when none does, or when several do (a name that
// two parts share, or a piece of several names: the error names the
// handles that choose one).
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

// The native-mode PCI IDE function of --native: an IDE function (class
// 0x0101) running both channels native (programming interface 0x8F) with
// I/O decoding on, as a PCI PATA card shows itself.
constexpr uint16_t kNativeVendor = 0x197B;  // a PATA card's IDs
constexpr uint16_t kNativeDevice = 0x2368;
constexpr uint16_t kNativeBusDevFn = 0x0300;  // 03:00.0
constexpr uint16_t kNativeClass = 0x0101;
constexpr uint8_t kNativeProgIf = 0x8F;
constexpr uint16_t kCommandIoDecoding = 0x0001;
constexpr uint16_t kBarIoSpace = 0x0001;
constexpr unsigned kCfgVendorWord = 0, kCfgDeviceWord = 1, kCfgCommandWord = 2,
                   kCfgProgIfWord = 4, kCfgClassWord = 5, kCfgBar0Word = 8;
constexpr unsigned kWordsPerBar = 2;
constexpr uint16_t kCommandBlockPorts = 8;  // also its alignment
constexpr uint16_t kControlBlockPorts = 4;
constexpr uint16_t kNativeControlOffset = 2;  // alternate status in the control block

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

// The PCI function of --native, as its configuration space reads.
PciFunction NativeIdeFunction(const std::vector<uint16_t>& bases) {
  PciFunction function{};
  function.vendor = kNativeVendor;
  function.device = kNativeDevice;
  function.busDevFn = kNativeBusDevFn;
  function.config[kCfgVendorWord] = kNativeVendor;
  function.config[kCfgDeviceWord] = kNativeDevice;
  function.config[kCfgCommandWord] = kCommandIoDecoding;
  function.config[kCfgProgIfWord] = static_cast<uint16_t>(kNativeProgIf << 8);
  function.config[kCfgClassWord] = kNativeClass;
  for (size_t i = 0; i < bases.size(); ++i) {
    function.config[kCfgBar0Word + kWordsPerBar * i] =
        static_cast<uint16_t>(bases[i] | kBarIoSpace);
  }
  return function;
}

// The channels of --native, on the machine and in its PCI space; throws
// when --drive names a native channel that --native does not give.
std::vector<std::unique_ptr<IdeChannel>> InstallNativeChannels(Machine& machine,
                                                               const ModelOptions& options) {
  std::vector<std::unique_ptr<IdeChannel>> channels;
  if (options.drive > kLegacyDrivePorts &&
      static_cast<size_t>(options.drive - kLegacyDrivePorts) > options.native.size()) {
    throw std::invalid_argument("--drive " + std::to_string(options.drive) +
                                " is on a channel that --native does not give");
  }
  if (options.native.empty()) return channels;
  machine.AddPciFunction(NativeIdeFunction(options.native));
  for (size_t i = 0; i + 1 < options.native.size(); i += 2) {
    const uint16_t control = static_cast<uint16_t>(options.native[i + 1] + kNativeControlOffset);
    channels.push_back(std::make_unique<IdeChannel>(machine, options.native[i], control));
  }
  return channels;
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

// The content file is saved through a new file beside it that is renamed
// over it once it is whole: the old content stays until the new one is
// complete, so the file is never cut short.
constexpr const char* kSaveSuffix = ".kavordex-sim-XXXXXX";
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;  // before the umask, as fopen creates files
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string ErrnoText() { return std::strerror(errno); }

// A file beside path, open for writing; -1 with errno set when the folder
// takes no new file.
int CreateBeside(const std::string& path, std::string& tempPath) {
  tempPath = path + kSaveSuffix;
  return mkstemp(tempPath.data());
}

// The mode a saved file gets: the old file's, or what a new file gets.
mode_t SavedFileMode(const std::string& path) {
  struct stat old {};
  if (stat(path.c_str(), &old) == 0) return old.st_mode & kPermissionBits;
  const mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file the content is saved to: an existing file with its links
// followed, so that the save replaces the file a link points to and the
// link stays; the path as given when no file is there yet.
std::string SaveTarget(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

// Throws when the content file (path, saved to target) could not be saved
// at the end: a read-only file, or a folder that is missing or takes no new
// file.
void CheckContentFileWritable(const std::string& path, const std::string& target) {
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 && ((old.st_mode & kWriteBits) == 0 || access(path.c_str(), W_OK) != 0)) {
    throw std::invalid_argument("--flash " + path + ": the file is read-only, so the chip's content could not be saved");
  }
  std::string tempPath;
  const int fd = CreateBeside(target, tempPath);
  if (fd < 0) {
    throw std::invalid_argument("--flash " + path + ": cannot create a file beside it (" + ErrnoText() +
                                "), so the chip's content could not be saved");
  }
  close(fd);
  unlink(tempPath.c_str());
}

// Writes bytes to path through a new file renamed over it; false with the
// reason in error.
bool SaveWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::string tempPath;
  const int fd = CreateBeside(path, tempPath);
  if (fd < 0) {
    error = ErrnoText();
    return false;
  }
  bool saved = fchmod(fd, SavedFileMode(path)) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  if (!saved) error = ErrnoText();
  if (close(fd) != 0 && saved) {
    saved = false;
    error = ErrnoText();
  }
  if (saved && rename(tempPath.c_str(), path.c_str()) != 0) {
    saved = false;
    error = ErrnoText();
  }
  if (!saved) unlink(tempPath.c_str());
  return saved;
}

// Flushes to the disk a file just renamed into path, then its folder: on FAT
// the new directory entry gets the file's size and first cluster only when
// the file itself is written back.
void FlushRenamedFile(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (const std::string& name : {path, folder.empty() ? std::string(".") : folder}) {
    const int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
}

// The PC's power goes: the chip keeps what it holds this moment, the content
// file is saved with it and made durable, and the process ends at once,
// killed, with nothing more written anywhere.
[[noreturn]] void CutPower(Machine& machine, FlashSide& flash, uint64_t seed, const std::string& saveTarget) {
  flash.PowerCut(machine.NowNs(), seed);
  std::string error;
  if (!saveTarget.empty() && SaveWhole(saveTarget, flash.Array(), error)) FlushRenamedFile(saveTarget);
  std::raise(SIGKILL);
  _exit(128 + SIGKILL);
}

// A record file of the run (--trace, --cycles): open from the start, closed
// by Finish, which tells whether every line reached it.
struct RecordFile {
  RecordFile(const std::string& filePath, const char* option, const char* noun)
      : path(filePath), what(noun) {
    if (path.empty()) return;
    file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
      throw std::invalid_argument(std::string("cannot write ") + option + " " + path);
    }
  }
  ~RecordFile() {
    if (file != nullptr) std::fclose(file);
  }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // False, with a line on standard error, when a write or the close failed.
  bool Close() {
    if (file == nullptr) return true;
    // A write that failed on the way (a full disk) leaves the stream's error set.
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    const int closeErrno = std::fclose(file) == 0 ? 0 : errno;
    file = nullptr;
    if (written && closeErrno == 0) return true;
    std::fprintf(stderr, "kavordex-sim: cannot write the %s %s (%s); it is incomplete\n", what,
                 path.c_str(), written ? std::strerror(closeErrno) : "a write failed");
    return false;
  }

  const std::string path;
  const char* const what;
  FILE* file = nullptr;
};

// The comma-separated items of list on lines of at most width characters,
// each after indent.
std::string Wrapped(const std::string& list, const std::string& indent, size_t width) {
  std::string text = indent;
  size_t lineStart = 0;
  size_t begin = 0;
  while (begin < list.size()) {
    size_t end = list.find(", ", begin);
    end = end == std::string::npos ? list.size() : end + 2;
    if (text.size() - lineStart + (end - begin) > width && text.size() > lineStart + indent.size()) {
      text.pop_back();  // the blank after the comma
      text += "\n";
      lineStart = text.size();
      text += indent;
    }
    text.append(list, begin, end - begin);
    begin = end;
  }
  return text + "\n";
}

// The usage of the model options, for --model-help.
std::string ModelOptionsHelp() {
  constexpr size_t kHelpWidth = 96;
  const std::string kIndent(23, ' ');
  const ModelOptions defaults;
  return std::string("usage: kavordex-sim [model options] <the program's command line>\n") +
         kInformationUsage + "\n"
         "Runs the program on a virtual drive. The program's options (--log FILE, --ports, --parts,\n"
         "--help, --version and the rest that kavordex takes) may stand among the model options;\n"
         "the first other argument (the port), or \"--\", ends the model options. Model options:\n"
         "  --chip PART          the part on the drive (default \"" + defaults.chip + "\"):\n"
         "                       the \"name\" of a line of --model-parts (the name the program prints,\n"
         "                       NAME@MM:DD where two parts share one), its IDs as MM:DD, or a\n"
         "                       piece of one part's name in any case (mx29f040)\n"
         "  --flash FILE         the chip's content, read at start if it exists, saved at exit\n"
         "                       (without it, or while FILE does not exist, a sample firmware\n"
         "                       that carries the drive's names)\n"
         "  --sample-firmware FILE  writes a sample firmware for --chip that carries the names\n"
         "                       of --identity (default the drive's), then ends\n"
         "  --drive N            where the drive sits, 1 to 8 as the port argument (default 1;\n"
         "                       5 to 8 on the channels of --native)\n"
         "  --native CMD,CTL[,CMD,CTL]  a native-mode PCI IDE function (class 0x0101, interface\n"
         "                       0x8F) whose BARs give the primary's and the secondary's command\n"
         "                       and control blocks (hex with 0x, or decimal)\n"
         "  --uhci LIST          the USB controllers present, e.g. 24C2,24C7 (default none)\n"
         "  --fault NAME[=ARG]   a fault, repeatable (ADDR and N in C notation):\n" +
         Wrapped(FaultForms(), kIndent, kHelpWidth) +
         "  --identity MODEL,REVISION[,SERIAL]  what the drive answers to IDENTIFY PACKET DEVICE\n"
         "                       (default: the names its firmware carries, else \"" + defaults.identity.model +
         "," + defaults.identity.firmware + "," + defaults.identity.serial + "\");\n"
         "                       none: it aborts the command\n"
         "  --signature HEX      the flash-mode signature the drive accepts\n"
         "  --port-ns N          the cost of one port access (default " + std::to_string(defaults.portNs) + ")\n"
         "  --start YYYY-MM-DDTHH:MM:SS  the calendar start, " + kCalendarRange + "\n"
         "                       (default the host's clock)\n"
         "  --trace FILE         every port access, one a line\n"
         "  --cycles FILE        every cycle the flash bus decoded and every command the chip\n"
         "                       took, one a line\n"
         "  --stats              port accesses, virtual time, violations and the host's pauses on\n"
         "                       standard error at exit\n"
         "  --model-parts        every modelled part, one JSON object a line, then end\n"
         "  --model-help         this text, then end\n";
}

// The sample firmware of the part for a drive that names itself as
// identity does (the drive's default names when it answers with none).
std::vector<uint8_t> SampleFirmwareFor(const PartSpec& part, const DriveIdentity& identity) {
  const DriveIdentity names = identity.answers ? identity : DriveIdentity();
  return SampleFirmware(part.size, names.model, names.firmware);
}

}  // namespace

bool WriteSampleFirmwareFile(const ModelOptions& options, std::string& error) {
  try {
    const PartSpec& part = ChosenPart(options.chip);
    if (SaveWhole(options.sampleFile, SampleFirmwareFor(part, options.identity), error)) return true;
    error = "--sample-firmware " + options.sampleFile + ": " + error;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

std::string InformationAskedFor(const ModelOptions& options) {
  return options.showHelp ? ModelOptionsHelp() : PartListing();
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

struct Rehearsal::State {
  explicit State(const ModelOptions& opts) : options(opts) {}

  ModelOptions options;
  std::string saveTarget;  // the content file's own path, links followed
  Machine machine;
  const PartSpec* part = nullptr;
  std::unique_ptr<FlashSide> flash;
  IdeChannel primary{machine, kPrimaryIdeBase, LegacyControlPort(kPrimaryIdeBase)};
  IdeChannel secondary{machine, kSecondaryIdeBase, LegacyControlPort(kSecondaryIdeBase)};
  std::vector<std::unique_ptr<IdeChannel>> native;
  std::unique_ptr<AtapiDrive> drive;
  std::vector<std::unique_ptr<UhciController>> uhci;
  std::unique_ptr<RecordFile> trace;
  std::unique_ptr<RecordFile> cycles;
  Machine* previous = nullptr;
};

Rehearsal::Rehearsal(const ModelOptions& options) : state_(std::make_unique<State>(options)) {
  State& s = *state_;
  if (options.drive < 1 || options.drive > kDrivePorts) {
    throw std::invalid_argument("--drive takes 1 to 8");
  }
  s.native = InstallNativeChannels(s.machine, options);
  // An unknown or ambiguous part, and a fault that could not take effect
  // on it, are refused as well.
  s.part = &ChosenPart(options.chip);
  std::string faultError;
  if (!FaultsFitPart(options.faults, s.part->size, faultError)) {
    throw std::invalid_argument(faultError + " (" + ChipHandle(*s.part) + ")");
  }
  s.machine.SetPortCostNs(options.portNs);
  s.machine.SetCalendarStart(options.start);
  for (const HostPause& pause : options.faults.pauses) s.machine.AddHostPause(pause);
  s.flash = MakeFlashSide(*s.part, s.machine, options.faults);
  bool exists = false;
  if (!options.flashFile.empty()) {
    s.saveTarget = SaveTarget(options.flashFile);
    CheckContentFileWritable(options.flashFile, s.saveTarget);
    std::vector<uint8_t> content = ReadContentFile(options.flashFile, s.part->size, exists);
    if (exists) s.flash->Array() = content;
  }
  if (!exists) s.flash->Array() = SampleFirmwareFor(*s.part, options.identity);
  if (!options.faults.noDrive) {
    s.drive = std::make_unique<AtapiDrive>(s.machine, *s.flash, options.faults, options.signature,
                                           options.identity);
    // Drives 1 and 2 sit on the primary channel, 3 and 4 on the secondary,
    // 5 to 8 likewise on the native ones; the even ones as slave.
    const int channelIndex = (options.drive - 1) / 2;
    IdeChannel& channel = channelIndex == 0   ? s.primary
                          : channelIndex == 1 ? s.secondary
                                              : *s.native[static_cast<size_t>(channelIndex - 2)];
    channel.Connect(s.drive.get(), options.drive % 2 == 0);
  }
  if (options.faults.powerCutAt != 0) {
    s.machine.SetPowerCut(options.faults.powerCutAt, [&s] {
      CutPower(s.machine, *s.flash, s.options.faults.powerCutAt, s.saveTarget);
    });
  }
  s.uhci = InstallUhciControllers(s.machine, options.uhci);
  s.trace = std::make_unique<RecordFile>(options.traceFile, "--trace", "trace");
  s.machine.SetTraceFile(s.trace->file);
  s.cycles = std::make_unique<RecordFile>(options.cycleFile, "--cycles", "cycle record");
  s.machine.SetCycleFile(s.cycles->file);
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

std::vector<std::string> Rehearsal::RunAgainWords() const {
  std::vector<std::string> words{kSimProgramName};
  for (const auto& [name, value] : state_->options.machineOptions) {
    words.push_back(name);
    if (name == "--chip") {
      words.push_back(ChipHandle(*state_->part));
    } else if (name == "--flash") {
      words.push_back(std::filesystem::absolute(value).string());
    } else {
      words.push_back(value);
    }
  }
  return words;
}

bool Rehearsal::Finish() {
  State& s = *state_;
  s.machine.SetTraceFile(nullptr);
  s.machine.SetCycleFile(nullptr);
  bool finished = s.trace->Close();
  finished = s.cycles->Close() && finished;
  std::string error;
  if (!s.options.flashFile.empty() && !SaveWhole(s.saveTarget, s.flash->Array(), error)) {
    std::fprintf(stderr, "kavordex-sim: cannot save the chip's content to %s (%s); the file keeps "
                         "its content from before the run\n",
                 s.options.flashFile.c_str(), error.c_str());
    finished = false;
  }
  if (s.options.stats) {
    const Machine& m = s.machine;
    std::fprintf(stderr,
                 "kavordex-sim: ports=%" PRIu64 " virtual_ms=%" PRIu64 " violations=%zu pauses=%" PRIu64 "\n",
                 m.PortAccesses(), m.NowNs() / kNsPerMs, m.Violations().size(), m.Pauses());
    for (const Violation& v : m.Violations()) {
      std::fprintf(stderr, "kavordex-sim: violation: %s\n", v.text.c_str());
    }
  }
  return finished;
}

// Without a rehearsal installed the platform sees an empty PC: every port
// reads 0xFF.
Machine& CurrentMachine() {
  if (installedMachine != nullptr) return *installedMachine;
  static Machine emptyPc;
  return emptyPc;
}

}  // namespace sim
