// One reader of what the virtual drive records, in process (Machine::Trace,
// Machine::BusCycles) and in the rehearsal tool's --trace and --cycles files:
// both come back as the same records, and tests compare them in their one
// text form ("W 01F6 A0"; "W 05555 AA").
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/trace_text.h"

namespace kvtest {

// The records of a --trace or --cycles file; with tailBytes, of its last
// tailBytes bytes only (the line cut at the front left out), for the end
// of a long run.
template <typename Record>
std::vector<Record> ReadRecords(const std::string& path, bool (*parse)(const std::string&, Record&),
                                std::streamoff tailBytes = 0) {
  std::vector<Record> records;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (tailBytes > 0 && in.seekg(0, std::ios::end) && in.tellg() > tailBytes) {
    in.seekg(-tailBytes, std::ios::end);
    std::getline(in, line);
  } else {
    in.seekg(0, std::ios::beg);
  }
  Record record{};
  while (std::getline(in, line)) {
    if (parse(line, record)) records.push_back(record);
  }
  return records;
}

inline std::vector<sim::TraceRecord> ReadTrace(const std::string& path,
                                               std::streamoff tailBytes = 0) {
  return ReadRecords(path, sim::ParseAccessLine, tailBytes);
}

inline std::vector<sim::BusCycle> ReadCycles(const std::string& path) {
  return ReadRecords(path, sim::ParseCycleLine);
}

// An access as a step of a register sequence: its text, with the value of
// a read left out ("R 01F7"), as how often a wait polls and what it sees
// depend on the drive's timing.
inline std::string PortStep(const sim::TraceRecord& record) {
  const std::string text = sim::AccessText(record);
  return record.access == sim::Access::kRead ? text.substr(0, text.rfind(' ')) : text;
}

inline std::vector<std::string> PortSteps(const std::vector<sim::TraceRecord>& trace) {
  std::vector<std::string> steps;
  for (const sim::TraceRecord& record : trace) steps.push_back(PortStep(record));
  return steps;
}

// The value last written to a port with an 8-bit write; -1 when none.
inline int LastWrite(const std::vector<sim::TraceRecord>& trace, uint16_t port) {
  for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
    if (it->access == sim::Access::kWrite && it->port == port) return it->value;
  }
  return -1;
}

// The bus cycles of one kind.
inline std::vector<sim::BusCycle> CyclesOf(const std::vector<sim::BusCycle>& cycles,
                                           sim::BusCycleKind kind) {
  std::vector<sim::BusCycle> out;
  for (const sim::BusCycle& cycle : cycles) {
    if (cycle.kind == kind) out.push_back(cycle);
  }
  return out;
}

// The cycles as their texts ("W 05555 90": data at the full flash address,
// window and H included), all of them or those of one kind.
inline std::vector<std::string> CycleTexts(const std::vector<sim::BusCycle>& cycles) {
  std::vector<std::string> out;
  for (const sim::BusCycle& cycle : cycles) out.push_back(sim::CycleText(cycle));
  return out;
}

inline std::vector<std::string> CycleTexts(const std::vector<sim::BusCycle>& cycles,
                                           sim::BusCycleKind kind) {
  return CycleTexts(CyclesOf(cycles, kind));
}

}  // namespace kvtest
