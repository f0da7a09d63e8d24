// In-process tests of the program's flash routines: the virtual drive built
// and put on the flash bus by the program's own OpenFlashPort, and readers
// of the register trace as the drive saw it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "flash/chip_table.h"
#include "sim/rehearsal.h"

namespace kvtest {

constexpr uint16_t kPrimaryBase = 0x1F0;

// A fresh virtual drive carrying the chip on the primary master, the run
// state pointed at it as before identification (record 86, window 0), and
// the drive put on the flash bus. fCheck and fCheckOnly are the caller's:
// they choose the form of the port opening. A hung bus never shows ready,
// so with that fault the opening is not required to succeed.
inline void StartOnFlashBus(std::unique_ptr<sim::Rehearsal>& rehearsal, const std::string& chip,
                            const sim::Faults& faults = {}, uint32_t portNs = 1000) {
  sim::ModelOptions options;
  options.chip = chip;
  options.faults = faults;
  options.portNs = portNs;
  rehearsal.reset();  // uninstalls the previous drive first
  rehearsal = std::make_unique<sim::Rehearsal>(options);
  wIdeBase = kPrimaryBase;
  bDriveSel = 0xA0;
  bFlashIdx = kUnknownFlashIdx;
  bFlashWindow = 0;
  const int16_t wOpen = OpenFlashPort();
  if (!faults.busHang) {
    ASSERT_EQ(wOpen, kPortOnFlashBus);
  }
}

// The task-file accesses of a trace as "w2=95" (a write of 0x95 to +2) and
// "r3" (a read of +3).
inline std::string TaskFileAccess(bool fRead, unsigned offset, unsigned value = 0) {
  char text[16];
  if (fRead) {
    std::snprintf(text, sizeof text, "r%x", offset);
  } else {
    std::snprintf(text, sizeof text, "w%x=%02x", offset, value);
  }
  return text;
}

inline std::vector<std::string> TaskFileAccesses(const std::vector<sim::TraceRecord>& trace) {
  std::vector<std::string> out;
  for (const sim::TraceRecord& rec : trace) {
    out.push_back(TaskFileAccess(rec.access == sim::Access::kRead,
                                 static_cast<unsigned>(rec.port - kPrimaryBase), rec.value));
  }
  return out;
}

// The bus cycles of one kind, as the virtual drive decoded them.
inline std::vector<sim::BusCycle> CyclesOf(const std::vector<sim::BusCycle>& cycles,
                                           sim::BusCycleKind kind) {
  std::vector<sim::BusCycle> out;
  for (const sim::BusCycle& cycle : cycles) {
    if (cycle.kind == kind) out.push_back(cycle);
  }
  return out;
}

// The write cycles the chip saw, as "90@05555" (data at the full flash
// address, window and H included).
inline std::vector<std::string> BusWriteCycles(const std::vector<sim::BusCycle>& cycles) {
  std::vector<std::string> out;
  for (const sim::BusCycle& cycle : CyclesOf(cycles, sim::BusCycleKind::kWrite)) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X@%05X", cycle.data, cycle.address);
    out.push_back(text);
  }
  return out;
}

inline size_t CountOf(const std::vector<std::string>& items, const std::string& what) {
  size_t n = 0;
  for (const std::string& item : items) n += item == what;
  return n;
}

}  // namespace kvtest
