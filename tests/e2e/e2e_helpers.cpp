#include "e2e/e2e_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace e2e {
namespace {

constexpr const char* kStatsPrefix = "kavordex-sim: ports=";
constexpr const char* kNotePrefix = "kavordex: ";
// What the lines of a write's plan hold: the banks a file fills, those that
// keep their content, the OPC area kept, what changes.
// The checks of the image against the drive belong to the plan too.
constexpr const char* kPlanMarks[] = {" fills bank", " fills no bank", " keep their content", " keeps its content",
                                      "kavordex: kept the OPC area ", " banks change: ", "; nothing is written",
                                      " the drive's model ", "kavordex: the drive gave no model",
                                      "kavordex: the drive runs ", " the drive's revision ", " holds \"",
                                      " would hold nothing but ", "kavordex: /F: ", "kavordex: the write is refused",
                                      " it is put back unchecked", ": nothing is written"};

// "kavordex: NAME: N bytes, sum XXXX, CRC-32 XXXXXXXX": a file's checksums.
bool IsChecksumLine(const std::string& line) {
  return line.find(" bytes, sum ") != std::string::npos && line.find(", CRC-32 ") != std::string::npos;
}

// The lines that tell, before flash mode, the last write on the drive.
constexpr const char* kLastWriteMark = "kavordex: the last write on this drive, ";

bool IsPlanLine(const std::string& line) {
  for (const char* mark : kPlanMarks) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}
constexpr uint32_t kHexDumpRecord = 0x80;
constexpr uint32_t kHexImageRecord = 0x20;

std::string Format(const char* format, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

unsigned HexValue(const std::string& text, size_t at, size_t digits, bool& ok) {
  unsigned value = 0;
  for (size_t i = 0; i < digits; ++i) {
    char c = at + i < text.size() ? text[at + i] : '?';
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      ok = false;
    }
  }
  return value;
}

std::string HexRecord(uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
  unsigned sum = static_cast<unsigned>(count + (address >> 8) + (address & 0xFF) + type);
  std::string line = ":" + Format("%02X", static_cast<unsigned>(count)) + Format("%04X", address) +
                     Format("%02X", type);
  for (size_t i = 0; i < count; ++i) {
    line += Format("%02X", data[i]);
    sum += data[i];
  }
  return line + Format("%02X", (0x100 - (sum & 0xFF)) & 0xFF) + "\r\n";
}

// The figure after key in the --stats line that starts at stats in err; 0
// when the line has no such figure.
uint64_t StatsFigure(const std::string& err, size_t stats, const std::string& key) {
  const size_t at = err.find(key, stats);
  return at == std::string::npos ? 0 : std::strtoull(err.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

void FlashFixture::Fill(uint32_t size) {
  flash_ = kvtest::PseudoRandom(size, fillSeed_);
  kvtest::WriteBytes(FlashFile(), flash_);
}

std::vector<uint8_t> FlashFixture::BinaryFile(const std::string& name, uint32_t bytes, uint32_t seed) const {
  std::vector<uint8_t> image = kvtest::PseudoRandom(bytes, seed);
  kvtest::WriteBytes(dir_.File(name), image);
  return image;
}

std::vector<uint8_t> FlashFixture::With(std::vector<uint8_t> flash, uint32_t addr,
                                        const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), flash.begin() + addr);
  return flash;
}

SimRun FlashFixture::RunIn(std::vector<std::string> head, const std::vector<std::string>& model,
                           const std::vector<std::string>& program, const std::string& cwd) const {
  head.insert(head.end(), model.begin(), model.end());
  head.insert(head.end(), program.begin(), program.end());
  return Sim(head, cwd.empty() ? dir_.path() : cwd);
}

// "kavordex: port N: ...": the line that names the drive before flash mode.
bool IsIdentityNote(const std::string& line) {
  const std::string prefix = std::string(kNotePrefix) + "port ";
  if (line.rfind(prefix, 0) != 0) return false;
  const size_t colon = line.find_first_not_of("0123456789", prefix.size());
  return colon > prefix.size() && colon != std::string::npos && line.compare(colon, 2, ": ") == 0;
}

std::string WithoutIdentity(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!IsIdentityNote(line)) kept += line + "\n";
  }
  if (!err.empty() && err.back() != '\n' && !kept.empty()) kept.pop_back();
  return kept;
}

SimRun Sim(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> all{"--stats"};
  all.insert(all.end(), args.begin(), args.end());
  kvtest::RunResult result = kvtest::RunSim(all, cwd);
  SimRun run;
  run.status = result.status;
  run.err = result.err;
  run.violations = kvtest::ViolationLines(result.err);
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kNotePrefix, 0) != 0) continue;
    std::string& kept = IsIdentityNote(line)                ? run.identity
                        : IsPlanLine(line)                  ? run.plan
                        : line.rfind(kLastWriteMark, 0) == 0 ? run.lastWrite
                        : IsChecksumLine(line)              ? run.checksums
                                                            : run.notes;
    kept += line + "\n";
  }
  size_t newline = result.out.find('\n');
  std::string title = result.out.substr(0, newline == std::string::npos ? 0 : newline + 1);
  bool titled = title.rfind(kTitlePrefix, 0) == 0 && title.size() >= std::string(kTitleSuffix).size() &&
                title.compare(title.size() - std::string(kTitleSuffix).size(), std::string::npos,
                              kTitleSuffix) == 0;
  run.console = titled ? result.out.substr(title.size()) : "<no title line>" + result.out;
  const size_t stats = result.err.find(kStatsPrefix);
  if (stats != std::string::npos) {
    run.ports = StatsFigure(result.err, stats, kStatsPrefix);
    run.virtualMs = StatsFigure(result.err, stats, " virtual_ms=");
    run.pauses = StatsFigure(result.err, stats, " pauses=");
  }
  return run;
}

std::string Percents(uint32_t done, uint32_t count, uint32_t len, uint32_t total) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    done += len;
    text += Percent(done, total);
  }
  return text;
}

std::string Percent(uint32_t done, uint32_t total) {
  return "\b\b\b" + Format("%02u", done * 100 / total) + "%";
}

std::string FlashType(const std::string& name) { return "\nFlash Type : " + name + "\n"; }

std::string Checking(uint32_t bytes, uint32_t readLen) {
  return "\nChecking.....00%" + Percents(0, bytes / readLen, readLen, bytes);
}

std::string Saving(uint32_t bytes, uint32_t readLen) {
  return "\nSaving.....00%" + Percents(0, bytes / readLen, readLen, bytes);
}

std::string Backup(const kvtest::TempDir& dir, const std::string& name) {
  return "\nBackup : " + dir.File(name) + "\n";
}

std::string Programming(uint32_t bytes, uint32_t blockLen) {
  return "\rUpdating.....00%" + (bytes == 0 ? Percent(1, 1) : Percents(0, bytes / blockLen, blockLen, bytes));
}

std::string Changed(const kvtest::TempDir& dir, const std::string& op, const std::string& backup) {
  return "Flash changed: to put the old content back, run: kavordex 1 " + op + " " + dir.File(backup) + "\n";
}

std::string Skipped(const std::string& name) { return "\nSkipped File : " + name + "\n"; }

std::string Finished(uint16_t sum) { return "\b\b\b\bFinished!(" + Format("%04X", sum) + ")\n"; }

std::string ErrorText(const std::string& message) { return "\nERR:" + message + "\n"; }

uint16_t Sum16(const std::vector<uint8_t>& bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t begin, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                              bytes.begin() + static_cast<std::ptrdiff_t>(begin + count));
}

std::vector<uint8_t> Filled(size_t count, uint8_t value) { return std::vector<uint8_t>(count, value); }

HexDump ParseHexDump(const std::string& text) {
  HexDump dump;
  size_t pos = 0;
  uint32_t next = 0;  // expected address inside the current bank
  size_t bankStart = 0;
  while (pos < text.size() && dump.error.empty()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos || text[pos] != ':' || text.find('\n', pos) != end + 1) {
      dump.error = "record without CR LF at " + std::to_string(pos);
      break;
    }
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (dump.endRecords > 0) dump.error = "record after the end record";
    bool ok = true;
    unsigned count = HexValue(line, 1, 2, ok);
    unsigned address = HexValue(line, 3, 4, ok);
    unsigned type = HexValue(line, 7, 2, ok);
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    if (!ok || line.size() != 11 + 2 * count) {
      dump.error = "malformed record " + line;
      break;
    }
    for (unsigned i = 0; i <= count; ++i) sum += HexValue(line, 9 + 2 * i, 2, ok);
    if ((sum & 0xFF) != 0) dump.error = "checksum of " + line;
    if (type == 0x00) {
      if (count != kHexDumpRecord || address != next) dump.error = "data record out of order: " + line;
      for (unsigned i = 0; i < count; ++i) {
        dump.bytes.push_back(static_cast<uint8_t>(HexValue(line, 9 + 2 * i, 2, ok)));
      }
      next = (address + count) & 0xFFFF;
    } else if (line == ":00000155AA") {
      if (dump.bytes.size() - bankStart != kBank) dump.error = "bank record inside a bank";
      ++dump.bankRecords;
      bankStart = dump.bytes.size();
      next = 0;
    } else if (line == ":00000001FF") {
      ++dump.endRecords;
    } else {
      dump.error = "unexpected record " + line;
    }
  }
  if (dump.error.empty() && dump.endRecords != 1) dump.error = "no end record";
  return dump;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t bank = 0; bank < bytes.size(); bank += kBank) {
    if (bank > 0) text += ":00000155AA\r\n";
    for (size_t at = bank; at < bytes.size() && at < bank + kBank; at += kHexImageRecord) {
      text += HexRecord(0x00, static_cast<uint16_t>(at - bank), &bytes[at], kHexImageRecord);
    }
  }
  return text + ":00000001FF\r\n";
}

}  // namespace e2e
