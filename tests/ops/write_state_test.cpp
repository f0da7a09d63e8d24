// The write operations in the program's own process on a virtual PC: what
// they leave behind in the machine (the interrupt flag, the chip's
// protection) where the console and the flash file cannot show it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/flash_bus.h"
#include "drive/platform.h"
#include "flash/ice28.h"
#include "ops/ice_write_op.h"
#include "ops/write_op.h"
#include "sim/flash_side.h"
#include "sim/rehearsal.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kBank = 0x10000;
constexpr int kInterruptsOn = 10;
constexpr int kInterruptsOff = 11;

class WriteState : public ::testing::Test {
 protected:
  // The run state of "KAVORDEX 1 <op> IMG.BIN" on the part, erased, IMG.BIN
  // being one bank of known bytes (no firmware that the drive's names could
  // be checked in).
  void Start(const std::string& chip, uint8_t bOp, const sim::Faults& faults = {}) {
    sim::ModelOptions options;
    options.chip = chip;
    options.faults = faults;
    rehearsal_ = std::make_unique<sim::Rehearsal>(options);
    std::vector<uint8_t>& array = rehearsal_->flash().Array();
    array.assign(array.size(), 0xFF);
    image_ = kvtest::PseudoRandom(kBank, 17);
    image_[0x100] = 0x00;
    path_ = dir_.File("IMG.BIN");
    kvtest::WriteBytes(path_, image_);
    wIdeBase = 0x1F0;
    wIdeControl = 0x3F6;
    bDriveSel = 0xA0;
    bOperation = bOp;
    bFlashIdx = kUnknownFlashIdx;
    dwBlockLen = 128;
    dwStartAddr = 0;
    bFileCount = 1;
    lpFileName[0] = path_.c_str();
    fInterruptsOff = 0;
    InitFileState();
    // The write's backup goes into the current folder.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    rehearsal_.reset();
    std::filesystem::current_path(previous_);
  }

  kvtest::TempDir dir_;
  std::unique_ptr<sim::Rehearsal> rehearsal_;
  std::vector<uint8_t> image_;
  std::string path_;
  std::filesystem::path previous_;
};

// Tells the parent whether the virtual PC's interrupts were on at the exit.
void ReportInterrupts() {
  std::_Exit(sim::CurrentMachine().InterruptsEnabled() ? kInterruptsOn : kInterruptsOff);
}

TEST_F(WriteState, FailedWriteEndsWithInterruptsEnabled) {
  sim::Faults faults;
  faults.deadBytes.insert(0x100);
  Start("SST(SST39SF040)(+5.0V)", kOpWrite, faults);
  EXPECT_EXIT(
      {
        std::atexit(ReportInterrupts);
        WriteFilesToFlash();
      },
      ::testing::ExitedWithCode(kInterruptsOn), "");
}

TEST_F(WriteState, FinishedWriteLeavesInterruptsEnabled) {
  Start("SST(SST39SF040)(+5.0V)", kOpWrite);
  WriteFilesToFlash();
  EXPECT_TRUE(sim::CurrentMachine().InterruptsEnabled());
  EXPECT_EQ(fInterruptsOff, 0);
  EXPECT_EQ(std::vector<uint8_t>(rehearsal_->flash().Array().begin(),
                                 rehearsal_->flash().Array().begin() + kBank),
            image_);
}

// After SW the chip is protected again: a byte program sent without the
// unprotect sequence changes nothing, while one sent after it does.
TEST_F(WriteState, IceChipEndsProtected) {
  Start("ICE28LF010", kOpIceWrite);
  WriteIceFlash();
  std::vector<uint8_t>& array = rehearsal_->flash().Array();
  ASSERT_EQ(std::vector<uint8_t>(array.begin(), array.begin() + kBank), image_);

  auto programZeroAt = [](uint32_t dwAddr) {
    bData = 0x10;
    FlashWriteByte(0xFFFF);
    bData = 0x00;
    FlashWriteByte(dwAddr);
    DelayMs(1);
    FlashReadByte(dwAddr);  // the chip settles its operation on the next access
  };
  uint32_t dwAddr = 0x200;
  ASSERT_NE(array[dwAddr], 0x00);
  uint8_t bBefore = array[dwAddr];
  programZeroAt(dwAddr);
  EXPECT_EQ(array[dwAddr], bBefore);
  IceSoftProtect(0);
  programZeroAt(dwAddr);
  EXPECT_EQ(array[dwAddr], 0x00);
}

}  // namespace
