// The parser of --fault NAME[=ARG]: each fault's argument forms, and the
// check that the addresses a fault names lie inside the chosen part.

#include "sim/faults.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace sim {
namespace {

bool ParseCount(const std::string& text, int& count) {
  unsigned long value = 0;
  if (!ParseUnsigned(text, 0, INT_MAX, value)) return false;
  count = static_cast<int>(value);
  return true;
}

bool ParseUint32(const std::string& text, uint32_t& number) {
  unsigned long value = 0;
  if (!ParseUnsigned(text, 0, UINT32_MAX, value)) return false;
  number = static_cast<uint32_t>(value);
  return true;
}

bool ParseAddress(const std::string& text, uint32_t& address) { return ParseUint32(text, address); }

// ADDR:N
bool ParseAddressCount(const std::string& text, uint32_t& address, int& count) {
  size_t colon = text.find(':');
  return colon != std::string::npos && ParseAddress(text.substr(0, colon), address) &&
         ParseCount(text.substr(colon + 1), count);
}

// ADDR:N or ADDR:N:always, N at least 1.
bool ParseDisturb(const std::string& text, Faults& faults) {
  constexpr const char* kAlwaysSuffix = ":always";
  const size_t suffixLength = std::char_traits<char>::length(kAlwaysSuffix);
  const bool always = text.size() > suffixLength &&
                      text.compare(text.size() - suffixLength, suffixLength, kAlwaysSuffix) == 0;
  uint32_t address = 0;
  int after = 0;
  if (!ParseAddressCount(always ? text.substr(0, text.size() - suffixLength) : text, address, after) ||
      after < 1) {
    return false;
  }
  faults.disturbs[address] = {after, always};
  return true;
}

// Numbers separated by ':', at least `least` of them.
bool ParseFields(const std::string& text, size_t least, std::vector<uint32_t>& fields) {
  fields.clear();
  size_t from = 0;
  for (;;) {
    const size_t colon = text.find(':', from);
    uint32_t value = 0;
    if (!ParseUint32(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from), value)) {
      return false;
    }
    fields.push_back(value);
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return fields.size() >= least;
}

// A pause form: its fields (the required ones at least 1, then an optional
// seed on every form but the tick) added to the pauses already given.
bool AddPause(const std::string& text, PauseKind kind, size_t required, Faults& faults) {
  std::vector<uint32_t> fields;
  if (!ParseFields(text, required, fields) || fields.size() > required + (kind == PauseKind::kTick ? 0 : 1)) {
    return false;
  }
  for (size_t i = 0; i < required; ++i) {
    if (fields[i] == 0) return false;
  }
  HostPause pause;
  pause.kind = kind;
  pause.every = fields[0];
  pause.us = fields[1];
  if (kind == PauseKind::kBurst) {
    pause.count = fields[2];
    pause.apart = fields[3];
  }
  if (fields.size() > required) pause.seed = fields[required];
  faults.pauses.push_back(pause);
  return true;
}

bool ParseBootLock(const std::string& text, BootLock& lock) {
  if (text == "low") lock = BootLock::kLow;
  else if (text == "top") lock = BootLock::kTop;
  else if (text == "both") lock = BootLock::kBoth;
  else return false;
  return true;
}

// Applies a fault's argument (empty for flags); false when it is not valid.
using Apply = bool (*)(const std::string& arg, Faults& faults);

struct FaultKind {
  const char* name;
  const char* argForm;  // the argument's form; empty for a fault without one
  Apply apply;
};

const FaultKind kFaultKinds[] = {
    {"no-drive", "", [](const std::string&, Faults& f) { return f.noDrive = true; }},
    {"stuck-flash-mode", "",
     [](const std::string&, Faults& f) { return f.stuckFlashMode = true; }},
    {"left-in-flash-mode", "",
     [](const std::string&, Faults& f) { return f.leftInFlashMode = true; }},
    {"no-drq", "", [](const std::string&, Faults& f) { return f.noDrq = true; }},
    {"tur-error", "N",
     [](const std::string& a, Faults& f) { return ParseCount(a, f.turErrors); }},
    {"stop-error", "N",
     [](const std::string& a, Faults& f) { return ParseCount(a, f.stopErrors); }},
    {"weak-byte", "ADDR:N",
     [](const std::string& a, Faults& f) {
       uint32_t address = 0;
       int count = 0;
       if (!ParseAddressCount(a, address, count)) return false;
       f.weakBytes[address] = count;
       return true;
     }},
    {"dead-byte", "ADDR",
     [](const std::string& a, Faults& f) {
       uint32_t address = 0;
       if (!ParseAddress(a, address)) return false;
       f.deadBytes.insert(address);
       return true;
     }},
    {"erase-fail", "ADDR:N",
     [](const std::string& a, Faults& f) {
       uint32_t address = 0;
       int count = 0;
       if (!ParseAddressCount(a, address, count)) return false;
       f.eraseFails[address] = count;
       return true;
     }},
    {"disturb", "ADDR:N[:always]", ParseDisturb},
    {"toggle-forever", "",
     [](const std::string&, Faults& f) { return f.toggleForever = true; }},
    {"slow-page", "MS",
     [](const std::string& a, Faults& f) { return ParseCount(a, f.slowPageMs); }},
    {"worst-timing", "", [](const std::string&, Faults& f) { return f.worstTiming = true; }},
    {"serial-hang", "",
     [](const std::string&, Faults& f) { return f.serialHang = true; }},
    {"serial-protected", "",
     [](const std::string&, Faults& f) { return f.serialProtected = true; }},
    {"serial-locked", "", [](const std::string&, Faults& f) { return f.serialLocked = true; }},
    {"read-stall", "N",
     [](const std::string& a, Faults& f) { return ParseCount(a, f.readStalls); }},
    {"bus-hang", "", [](const std::string&, Faults& f) { return f.busHang = true; }},
    {"bus-hang-after", "N",
     [](const std::string& a, Faults& f) { return ParseCount(a, f.busHangAfter); }},
    {"efst-lookalike", "",
     [](const std::string&, Faults& f) { return f.efstLookalike = true; }},
    {"boot-locked", "low|top|both",
     [](const std::string& a, Faults& f) { return ParseBootLock(a, f.bootLock); }},
    {"pause", "EVERY:US[:SEED]",
     [](const std::string& a, Faults& f) { return AddPause(a, PauseKind::kUniform, 2, f); }},
    {"pause-random", "EVERY:US[:SEED]",
     [](const std::string& a, Faults& f) { return AddPause(a, PauseKind::kRandom, 2, f); }},
    {"pause-tick", "PERIOD_US:US",
     [](const std::string& a, Faults& f) { return AddPause(a, PauseKind::kTick, 2, f); }},
    {"pause-burst", "EVERY:US:COUNT:APART[:SEED]",
     [](const std::string& a, Faults& f) { return AddPause(a, PauseKind::kBurst, 4, f); }},
    {"pause-clock", "EVERY:US[:SEED]",
     [](const std::string& a, Faults& f) { return AddPause(a, PauseKind::kAtClockRead, 2, f); }},
    {"power-cut", "N",
     [](const std::string& a, Faults& f) {
       unsigned long value = 0;
       if (!ParseUnsigned(a, 0, ULONG_MAX, value) || value == 0) return false;
       f.powerCutAt = value;
       return true;
     }},
};

}  // namespace

bool ParseUnsigned(const std::string& text, int base, unsigned long max, unsigned long& value) {
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, base);
  return errno == 0 && *end == '\0' && value <= max;
}

std::string FaultForms() {
  std::string forms;
  for (const FaultKind& kind : kFaultKinds) {
    if (!forms.empty()) forms += ", ";
    forms += kind.name;
    if (kind.argForm[0] != '\0') forms += std::string("=") + kind.argForm;
  }
  return forms;
}

bool FaultsFitPart(const Faults& faults, uint32_t size, std::string& error) {
  std::vector<std::pair<const char*, uint32_t>> addressed;
  for (const auto& entry : faults.weakBytes) addressed.emplace_back("weak-byte", entry.first);
  for (uint32_t address : faults.deadBytes) addressed.emplace_back("dead-byte", address);
  for (const auto& entry : faults.eraseFails) addressed.emplace_back("erase-fail", entry.first);
  for (const auto& entry : faults.disturbs) addressed.emplace_back("disturb", entry.first);
  for (const auto& [name, address] : addressed) {
    if (address < size) continue;
    char text[96];
    std::snprintf(text, sizeof text, "--fault %s at 0x%X cannot take effect: the part ends at 0x%X",
                  name, address, size - 1);
    error = text;
    return false;
  }
  return true;
}

bool ParseFault(const std::string& text, Faults& faults, std::string& error) {
  size_t equals = text.find('=');
  std::string name = text.substr(0, equals);
  bool hasArg = equals != std::string::npos;
  std::string arg = hasArg ? text.substr(equals + 1) : std::string();
  for (const FaultKind& kind : kFaultKinds) {
    if (name != kind.name) continue;
    bool takesArg = kind.argForm[0] != '\0';
    if (!takesArg && hasArg) {
      error = "fault " + name + " takes no argument";
      return false;
    }
    if (takesArg && !hasArg) {
      error = "fault " + name + " needs =" + kind.argForm;
      return false;
    }
    // Work on a copy so that a bad argument leaves the faults as they were.
    Faults changed = faults;
    if (!kind.apply(arg, changed)) {
      error = "fault " + name + ": bad argument \"" + arg + "\" (" + kind.argForm + ")";
      return false;
    }
    faults = changed;
    return true;
  }
  error = "unknown fault \"" + name + "\"";
  return false;
}

}  // namespace sim
