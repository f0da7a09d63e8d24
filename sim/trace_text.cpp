// The text of the virtual PC's records: each port access and bus cycle
// written as one line, and read back from it.

#include "sim/trace_text.h"

#include <cinttypes>
#include <cstdio>

namespace sim {
namespace {

constexpr int kPortDigits = 4;
constexpr int kByteDigits = 2;
constexpr int kWordDigits = 4;
constexpr int kBusAddressDigits = 5;  // 20 address lines

struct KindName {
  const char* name;
  int valueDigits;
};

KindName NameOf(Access access) {
  switch (access) {
    case Access::kRead: return {"R", kByteDigits};
    case Access::kWrite: return {"W", kByteDigits};
    case Access::kWrite16: return {"W16", kWordDigits};
    case Access::kRead16: return {"R16", kWordDigits};
  }
  return {"?", kByteDigits};
}

const char* NameOf(BusCycleKind kind) {
  switch (kind) {
    case BusCycleKind::kRead: return "R";
    case BusCycleKind::kWrite: return "W";
    case BusCycleKind::kPageWrite: return "PAGE";
    case BusCycleKind::kCommand: return "C";
  }
  return "?";
}

std::string Text(const char* name, int addressDigits, unsigned address, int valueDigits,
                 unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %0*X %0*X", name, addressDigits, address, valueDigits,
                value);
  return text;
}

// Splits "ns NAME ADDRESS VALUE" into its fields; false when it is not that.
bool Fields(const std::string& line, uint64_t& ns, std::string& name, unsigned& address,
            unsigned& value) {
  char nameText[8];
  if (std::sscanf(line.c_str(), "%" SCNu64 " %7s %x %x", &ns, nameText, &address, &value) != 4) {
    return false;
  }
  name = nameText;
  return true;
}

}  // namespace

std::string AccessText(const TraceRecord& record) {
  const KindName kind = NameOf(record.access);
  return Text(kind.name, kPortDigits, record.port, kind.valueDigits, record.value);
}

std::string CycleText(const BusCycle& cycle) {
  return Text(NameOf(cycle.kind), kBusAddressDigits, cycle.address, kByteDigits, cycle.data);
}

bool ParseAccessLine(const std::string& line, TraceRecord& record) {
  std::string name;
  unsigned port = 0, value = 0;
  if (!Fields(line, record.ns, name, port, value)) return false;
  for (Access access : {Access::kRead, Access::kWrite, Access::kWrite16, Access::kRead16}) {
    if (name != NameOf(access).name) continue;
    record = TraceRecord{record.ns, access, static_cast<uint16_t>(port),
                         static_cast<uint16_t>(value)};
    return true;
  }
  return false;
}

bool ParseCycleLine(const std::string& line, BusCycle& cycle) {
  std::string name;
  unsigned address = 0, data = 0;
  if (!Fields(line, cycle.ns, name, address, data)) return false;
  for (BusCycleKind kind : {BusCycleKind::kRead, BusCycleKind::kWrite, BusCycleKind::kPageWrite,
                            BusCycleKind::kCommand}) {
    if (name != NameOf(kind)) continue;
    cycle = BusCycle{cycle.ns, kind, address, static_cast<uint8_t>(data)};
    return true;
  }
  return false;
}

}  // namespace sim
