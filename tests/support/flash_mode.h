// In-process tests of the program's flash routines: the virtual drive built
// and put on the flash bus by the program's own OpenFlashPort, and the
// task-file steps of the register trace as the drive saw it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "sim/rehearsal.h"
#include "support/trace_reader.h"

namespace kvtest {

constexpr uint16_t kPrimaryBase = 0x1F0;

// A fresh virtual drive carrying the chip, erased (not the drive's sample
// firmware), on the primary master, the run state pointed at it as before
// identification (record 86, window 0), and the drive put on the flash bus. fCheck and fCheckOnly are the caller's:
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
  std::vector<uint8_t>& array = rehearsal->flash().Array();
  array.assign(array.size(), 0xFF);
  wIdeBase = kPrimaryBase;
  wIdeControl = static_cast<uint16_t>(kPrimaryBase + 0x206);
  bDriveSel = 0xA0;
  bFlashIdx = kUnknownFlashIdx;
  bFlashWindow = 0;
  const int16_t wOpen = OpenFlashPort();
  if (!faults.busHang) {
    ASSERT_EQ(wOpen, kPortOnFlashBus);
  }
}

// A step of the primary channel's task file, as PortStep shows it:
// "W 01F2 95" (a write of 0x95 to +2), "R 01F3" (a read of +3).
inline std::string TaskFileStep(bool fRead, unsigned offset, unsigned value = 0) {
  return PortStep(sim::TraceRecord{0, fRead ? sim::Access::kRead : sim::Access::kWrite,
                                   static_cast<uint16_t>(kPrimaryBase + offset),
                                   static_cast<uint16_t>(value)});
}

inline size_t CountOf(const std::vector<std::string>& items, const std::string& what) {
  size_t n = 0;
  for (const std::string& item : items) n += item == what;
  return n;
}

}  // namespace kvtest
