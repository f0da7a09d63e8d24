// The virtual PC assembled from the model options: the machine, its IDE
// channels and the drive on one of them, the flash side with the chip's
// content, the USB controllers, the host's pauses and the power cut, the
// record files; and the run's end that closes the records, saves the content
// and prints the --stats lines.
#include "sim/rehearsal.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "sim/catalogue.h"
#include "sim/content_file.h"
#include "sim/flash_side.h"
#include "sim/ide_channel.h"
#include "sim/ide_drive.h"
#include "sim/uhci_controller.h"

namespace sim {
namespace {

constexpr int kLegacyDrivePorts = 4;
constexpr uint64_t kNsPerMs = 1000000;

Machine* installedMachine = nullptr;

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
constexpr uint16_t kNativeControlOffset = 2;  // alternate status in the control block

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

// The PC's power goes: the chip keeps what it holds this moment, the content
// file is saved with it and made durable, and the process ends at once,
// killed, with nothing more written anywhere.
[[noreturn]] void CutPower(FlashSide& flash, uint64_t seed, const std::string& saveTarget) {
  flash.PowerCut(seed);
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

}  // namespace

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
      CutPower(*s.flash, s.options.faults.powerCutAt, s.saveTarget);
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
      std::fprintf(stderr, "kavordex-sim: violation: %s: %s\n", ViolationKindName(v.kind), v.text.c_str());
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
