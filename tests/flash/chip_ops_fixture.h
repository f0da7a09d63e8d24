// The fixture of the erase, programming and ICE28LF010 tests: a virtual PC
// with one flash part, the drive in flash mode, the run state of a write
// and the new content of the whole chip, with helpers to read the register
// trace and the console bytes.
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
#include "drive/platform.h"
#include "flash/chip_content.h"
#include "flash/identify.h"
#include "image/image_window.h"
#include "sim/flash_side.h"
#include "sim/rehearsal.h"
#include "support/flash_mode.h"

namespace kvtest {

constexpr uint16_t kBase = kPrimaryBase;

// One register access, as an offset from the task-file base.
struct RegAccess {
  bool fWrite;
  uint16_t wOffset;
  uint8_t bValue;
  bool operator==(const RegAccess& o) const {
    return fWrite == o.fWrite && wOffset == o.wOffset && (!fWrite || bValue == o.bValue);
  }
};
inline RegAccess W(uint16_t wOffset, uint8_t bValue) { return {true, wOffset, bValue}; }
inline RegAccess R(uint16_t wOffset) { return {false, wOffset, 0}; }

class ChipOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wIdeBase = kBase;
    wIdeControl = static_cast<uint16_t>(kBase + 0x206);
    bDriveSel = 0xA0;
    bFlashIdx = kUnknownFlashIdx;
    wMethod = kMethodPageWrite;
    dwBlockLen = 128;
    fAltAddr = 0;
    fCheck = 0;
    fMultiBank = 0;
    fAutoWrite = 0;
    fStSerial = 0;
    bFileCount = 1;
    dwStartAddr = 0;
    dwRetryCount = 0;
    wBlockSum = 0;
    bFlashWindow = 0;
  }
  void TearDown() override { rehearsal_.reset(); }

  // The virtual PC with the part, the drive on the flash bus (unless the
  // bus is made to hang), the trace on.
  void Start(const std::string& chip, const sim::Faults& faults = {}, uint32_t portNs = 1000) {
    ASSERT_NO_FATAL_FAILURE(StartOnFlashBus(rehearsal_, chip, faults, portNs));
    machine().SetTrace(true);
  }
  // As Start, then identification fixes the chip's record and method.
  void StartIdentified(const std::string& chip, const sim::Faults& faults = {},
                       uint32_t portNs = 1000) {
    Start(chip, faults, portNs);
    ASSERT_EQ(IdentifyFlash(), 1);
    ASSERT_STREQ(CurrentChip().szName, chip.c_str());
    machine().ClearTrace();
  }

  // Milliseconds passed since dwStartMs, on the platform's counter.
  static uint32_t MsSince(uint32_t dwStartMs) { return MillisecondCounter() - dwStartMs; }

  sim::Machine& machine() { return rehearsal_->machine(); }
  // The virtual chip completes an operation at the next bus access: one
  // read lets it finish what the last wait covered.
  void Settle() { ASSERT_EQ(FlashReadByte(0), 1); }
  std::vector<uint8_t>& flash() { return rehearsal_->flash().Array(); }

  // The new content of the whole chip: the pattern from flash address 0
  // on, repeated to the chip's end.
  void SetContent(const std::vector<uint8_t>& pattern) {
    content_.resize(flash().size());
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = pattern[i % pattern.size()];
  }
  // The content as the block operations take it.
  CHIP_CONTENT Content() const { return {content_.data(), static_cast<uint32_t>(content_.size())}; }

  // The register accesses of the trace since the last ClearTrace.
  std::vector<RegAccess> Accesses() const {
    std::vector<RegAccess> out;
    for (const sim::TraceRecord& r : rehearsal_->machine().Trace()) {
      if (r.port < kBase || r.port > kBase + 7) continue;
      out.push_back({r.access != sim::Access::kRead, static_cast<uint16_t>(r.port - kBase),
                     static_cast<uint8_t>(r.value)});
    }
    return out;
  }
  size_t CountWrites(uint16_t wOffset) const {
    size_t n = 0;
    for (const RegAccess& a : Accesses()) n += a.fWrite && a.wOffset == wOffset;
    return n;
  }
  // The bus cycles of one kind since the last ClearTrace, as the chip saw them.
  std::vector<sim::BusCycle> Cycles(sim::BusCycleKind kind) const {
    return CyclesOf(rehearsal_->machine().BusCycles(), kind);
  }
  size_t WriteCycles() const { return Cycles(sim::BusCycleKind::kWrite).size(); }
  // The flash address and data of every write cycle, in order.
  struct BusWrite {
    uint32_t dwAddr;
    uint8_t bData;
  };
  std::vector<BusWrite> BusWrites() const {
    std::vector<BusWrite> out;
    for (const sim::BusCycle& cycle : Cycles(sim::BusCycleKind::kWrite)) {
      out.push_back({cycle.address, cycle.data});
    }
    return out;
  }
  // The flash address of every read cycle, in order.
  std::vector<uint32_t> BusReads() const {
    std::vector<uint32_t> out;
    for (const sim::BusCycle& cycle : Cycles(sim::BusCycleKind::kRead)) {
      out.push_back(cycle.address);
    }
    return out;
  }
  void ExpectNoViolations() {
    for (const sim::Violation& v : machine().Violations()) ADD_FAILURE() << v.text;
  }

  std::unique_ptr<sim::Rehearsal> rehearsal_;
  std::vector<uint8_t> content_;
};

// The console bytes that fn prints.
template <class Fn>
std::string ConsoleOf(Fn fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace kvtest
