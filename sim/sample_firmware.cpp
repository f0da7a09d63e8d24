// The sample firmware: code-like filler with the drive's names at their
// place, and those names taken back out of a firmware image.

#include "sim/sample_firmware.h"

#include <algorithm>

namespace sim {
namespace {

constexpr char kBlank = ' ';
constexpr char kFirstPrintable = ' ';
constexpr char kLastPrintable = '~';
constexpr uint8_t kErased = 0xFF;
// The sample's layout, as shares of the chip: code up to three quarters,
// and in it, from a quarter on, the part that changes with the revision.
constexpr uint32_t kCodeQuarters = 3;
constexpr uint32_t kRevisionPartLen = 0x2000;
// The first bytes: a reset vector, so that the image begins as code does
// (and never with ':', which would read as an Intel HEX record).
constexpr uint8_t kResetVector[] = {0x02, 0x10, 0x00};
// The names stand in a string table: a NUL before and after them.
constexpr uint8_t kStringEnd = 0x00;
constexpr uint32_t kSeedBasis = 2166136261u;  // FNV-1a
constexpr uint32_t kSeedPrime = 16777619u;
// Marsaglia's 32-bit xorshift; its top byte is the code's next byte.
constexpr unsigned kXorshiftLeft1 = 13;
constexpr unsigned kXorshiftRight = 17;
constexpr unsigned kXorshiftLeft2 = 5;
constexpr unsigned kCodeByteShift = 24;

bool Printable(uint8_t byte) { return byte >= kFirstPrintable && byte <= kLastPrintable; }

uint32_t Seed(const std::string& text) {
  uint32_t seed = kSeedBasis;
  for (char c : text) seed = (seed ^ static_cast<uint8_t>(c)) * kSeedPrime;
  return seed == 0 ? 1 : seed;
}

// Bytes of a xorshift generator from seed over [from, to).
void FillCode(std::vector<uint8_t>& flash, uint32_t from, uint32_t to, uint32_t seed) {
  for (uint32_t at = from; at < to && at < flash.size(); ++at) {
    seed ^= seed << kXorshiftLeft1;
    seed ^= seed >> kXorshiftRight;
    seed ^= seed << kXorshiftLeft2;
    flash[at] = static_cast<uint8_t>(seed >> kCodeByteShift);
  }
}

std::string Field(const std::string& text, size_t chars) {
  return (text + std::string(chars, kBlank)).substr(0, chars);
}

std::string Trimmed(const std::string& text) {
  const size_t end = text.find_last_not_of(kBlank);
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

void TakeFirmwareNames(const std::vector<uint8_t>& flash, DriveIdentity& identity) {
  const size_t len = kModelFieldChars + kFirmwareFieldChars;
  if (flash.size() < kFirmwareNamesAt + len) return;
  const auto first = flash.begin() + kFirmwareNamesAt;
  if (!std::all_of(first, first + static_cast<std::ptrdiff_t>(len), Printable)) return;
  const std::string model(first, first + kModelFieldChars);
  if (Trimmed(model).empty()) return;
  identity.model = Trimmed(model);
  identity.firmware = Trimmed(std::string(first + kModelFieldChars, first + static_cast<std::ptrdiff_t>(len)));
}

std::vector<uint8_t> SampleFirmware(uint32_t size, const std::string& model, const std::string& revision) {
  std::vector<uint8_t> flash(size, kErased);
  const uint32_t codeEnd = size / 4 * kCodeQuarters;
  FillCode(flash, 0, codeEnd, Seed(model));
  FillCode(flash, size / 4, size / 4 + kRevisionPartLen, Seed(model + revision));
  std::copy(std::begin(kResetVector), std::end(kResetVector), flash.begin());
  const std::string names = Field(model, kModelFieldChars) + Field(revision, kFirmwareFieldChars);
  std::copy(names.begin(), names.end(), flash.begin() + kFirmwareNamesAt);
  flash[kFirmwareNamesAt - 1] = kStringEnd;
  flash[kFirmwareNamesAt + names.size()] = kStringEnd;
  return flash;
}

}  // namespace sim
