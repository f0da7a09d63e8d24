// Block read and verify on the virtual drive: the register sequences of
// both paths, the contents and sums, the cost at the protocol's floor, and
// the verify against the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/wait_bounds.h"
#include "flash/identify.h"
#include "flash/read_verify.h"
#include "sim/flash_side.h"
#include "sim/rehearsal.h"
#include "support/flash_mode.h"
#include "support/test_support.h"

namespace {

using kvtest::TaskFileStep;
const char* const kSst = "SST(SST39SF040)(+5.0V)";
const char* const kSerialSst = "SST(SST25VF040)(Serial)";

uint16_t Sum(const uint8_t* p, size_t n) {
  return static_cast<uint16_t>(std::accumulate(p, p + n, 0u));
}

class ReadVerifyTest : public ::testing::Test {
 protected:
  // The chip, identified, with pseudo-random content (or blank) in flash mode.
  void Start(const std::string& chip, bool blank = false, sim::Faults faults = {},
             uint32_t portNs = 1000) {
    fAltAddr = 0;
    fCheck = 0;
    fCheckOnly = 0;
    fStSerial = 0;
    ASSERT_NO_FATAL_FAILURE(kvtest::StartOnFlashBus(rehearsal_, chip, faults, portNs));
    std::vector<uint8_t>& array = rehearsal_->flash().Array();
    if (blank) {
      std::fill(array.begin(), array.end(), 0xFF);
    } else {
      array = kvtest::PseudoRandom(array.size(), 7);
    }
    ASSERT_EQ(IdentifyFlash(), 1);
    ASSERT_STREQ(FlashTable[bFlashIdx].szName, chip.c_str());
    machine().ClearTrace();
    machine().SetTrace(true);
  }
  sim::Machine& machine() { return rehearsal_->machine(); }
  const std::vector<uint8_t>& Array() { return rehearsal_->flash().Array(); }
  std::unique_ptr<sim::Rehearsal> rehearsal_;
};

// The parallel read: device, window once, then one read cycle per byte with
// H from bit 16 of the block's address.
TEST_F(ReadVerifyTest, ParallelBlockRegisterSequence) {
  struct Case {
    uint32_t dwAddr;
    unsigned window, high, cylHigh;
  };
  for (const Case& c : {Case{0x1FF00, 0, 0x80, 0xFF}, Case{0x60000, 3, 0x00, 0x00}}) {
    SCOPED_TRACE(c.dwAddr);
    ASSERT_NO_FATAL_FAILURE(Start(kSst));
    ASSERT_EQ(FlashReadBlock(c.dwAddr), 1);
    // The status read once a block tells a bus that stopped answering.
    std::vector<std::string> expected = {"W 01F6 A0", TaskFileStep(false, 1, c.window)};
    for (unsigned n = 0; n < kParallelReadLen; ++n) {
      for (const std::string& a :
           {TaskFileStep(false, 2, c.high | 0x15), TaskFileStep(false, 5, c.cylHigh),
            TaskFileStep(false, 4, n), TaskFileStep(false, 2, c.high | 0x20),
            TaskFileStep(false, 2, c.high | 0x08), TaskFileStep(true, 3)}) {
        expected.push_back(a);
      }
    }
    // The status read after the block tells a bus that stopped answering.
    expected.push_back(TaskFileStep(true, 7));
    EXPECT_EQ(kvtest::PortSteps(machine().Trace()), expected);
    EXPECT_EQ(std::memcmp(BlockBuf, &Array()[c.dwAddr], kParallelReadLen), 0);
    EXPECT_EQ(wBlockSum, Sum(&Array()[c.dwAddr], kParallelReadLen));
    EXPECT_TRUE(machine().Violations().empty());
  }
}

// The serial read: the command with the address, the completion poll, the
// buffer read out with its position set every 256 bytes.
TEST_F(ReadVerifyTest, SerialBlockRegisterSequence) {
  ASSERT_NO_FATAL_FAILURE(Start(kSerialSst));
  const uint64_t t0 = machine().NowNs();
  ASSERT_EQ(FlashReadBlock(0x7F800), 1);
  const uint64_t elapsed = machine().NowNs() - t0;
  std::vector<std::string> a = kvtest::PortSteps(machine().Trace());
  const std::vector<std::string> command = {"W 01F2 00", "W 01F2 00", "W 01F5 00", "W 01F4 00",
                                            "W 01F1 07", "W 01F5 F8", "W 01F4 00", "W 01F2 01"};
  ASSERT_GT(a.size(), command.size());
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 8), command);
  size_t i = command.size();
  size_t polls = 0;
  while (i < a.size() && a[i] == "R 01F2") ++i, ++polls;
  EXPECT_GE(polls, 1u);
  std::vector<std::string> expected = {"W 01F1 00", "W 01F5 00", "W 01F4 00"};
  for (unsigned n = 0; n < kSerialReadLen; ++n) {
    if (n % 256 == 0) {
      expected.push_back(TaskFileStep(false, 5, n >> 8));
      expected.push_back("W 01F4 00");
    }
    expected.push_back("R 01F3");
  }
  EXPECT_EQ(std::vector<std::string>(a.begin() + static_cast<long>(i), a.end()), expected);
  EXPECT_EQ(std::memcmp(BlockBuf, &Array()[0x7F800], kSerialReadLen), 0);
  EXPECT_EQ(wBlockSum, Sum(&Array()[0x7F800], kSerialReadLen));
  // The fixed waits are the whole of the time beyond the accesses.
  const uint64_t floorNs = 20000000 + uint64_t{a.size() - polls + 1} * 1000;
  EXPECT_GE(elapsed, floorNs);
  EXPECT_LE(elapsed, floorNs + floorNs / 100);
  EXPECT_TRUE(machine().Violations().empty());
}

TEST_F(ReadVerifyTest, BlankBlocksAndRepeatedReads) {
  struct Case {
    const char* chip;
    uint32_t dwAddr;
    uint16_t wSum;
  };
  for (const Case& c : {Case{kSst, 0x10000, 0xFF00}, Case{kSerialSst, 0x800, 0xF800}}) {
    SCOPED_TRACE(c.chip);
    ASSERT_NO_FATAL_FAILURE(Start(c.chip, true));
    ASSERT_EQ(FlashReadBlock(c.dwAddr), 1);
    EXPECT_EQ(wBlockSum, c.wSum);
    ASSERT_EQ(FlashReadBlock(c.dwAddr), 1);
    EXPECT_EQ(wBlockSum, c.wSum) << "the sum carried over";
  }
}

// A whole chip read block by block equals the virtual flash, at six port
// accesses a byte and two a block.
TEST_F(ReadVerifyTest, WholeParallelChipAtTheProtocolFloor) {
  ASSERT_NO_FATAL_FAILURE(Start(kSst));
  machine().SetTrace(false);
  const uint64_t accesses0 = machine().PortAccesses();
  std::vector<uint8_t> dump;
  for (uint32_t dwAddr = 0; dwAddr < Array().size(); dwAddr += ReadBlockLen()) {
    ASSERT_EQ(FlashReadBlock(dwAddr), 1);
    dump.insert(dump.end(), BlockBuf, BlockBuf + ReadBlockLen());
  }
  EXPECT_EQ(dump, Array());
  const uint64_t blocks = Array().size() / kParallelReadLen;
  EXPECT_EQ(machine().PortAccesses() - accesses0, Array().size() * 6 + blocks * 3);
}

// A serial command that never completes fails the block at the bound.
TEST_F(ReadVerifyTest, SerialHangFailsTheBlockAtTheBound) {
  sim::Faults faults;
  faults.serialHang = true;
  ASSERT_NO_FATAL_FAILURE(Start(kSerialSst, false, faults, 100000));
  machine().SetTrace(false);
  const uint64_t t0 = machine().NowNs();
  EXPECT_EQ(FlashReadBlock(0), 0);
  const uint64_t elapsed = machine().NowNs() - t0;
  const uint64_t bound = (uint64_t{kSerialCommandBoundMs} + 10) * 1000000;
  EXPECT_GE(elapsed, bound - 1000000);
  EXPECT_LE(elapsed, bound + 2000000);
}

// A bus that stops answering in the middle of a read keeps showing the last
// byte in its data register: no block that holds such bytes passes as read.
TEST_F(ReadVerifyTest, ABusThatStopsAnsweringFailsTheBlockItStoppedIn) {
  sim::Faults faults;
  faults.busHangAfter = 2000;
  ASSERT_NO_FATAL_FAILURE(Start(kSst, false, faults));
  machine().SetTrace(false);
  uint32_t dwAddr = 0;
  while (FlashReadBlock(dwAddr) == 1) {
    ASSERT_EQ(std::memcmp(BlockBuf, &Array()[dwAddr], kParallelReadLen), 0) << dwAddr;
    dwAddr += kParallelReadLen;
    ASSERT_LT(dwAddr, 2000u * kParallelReadLen) << "the hang was never noticed";
  }
  EXPECT_LT(dwAddr, 2000u);
  EXPECT_EQ(FlashReadBlock(dwAddr + kParallelReadLen), 0) << "the bus stays hung";
}

class VerifyTest : public ReadVerifyTest {
 protected:
  // The content, the chip's size, holds the flash bytes of the wLen bytes
  // at dwAddr and 0 everywhere else.
  void Load(uint32_t dwAddr, uint32_t wLen) {
    content_.assign(Array().size(), 0);
    std::copy(&Array()[dwAddr], &Array()[dwAddr] + wLen, content_.begin() + dwAddr);
  }
  CHIP_CONTENT Content() const { return {content_.data(), static_cast<uint32_t>(content_.size())}; }
  std::vector<uint8_t> content_;
};

// The run is compared with the content's bytes at its own flash address.
TEST_F(VerifyTest, EqualRunPassesAndAnyDifferenceFails) {
  ASSERT_NO_FATAL_FAILURE(Start(kSst));
  constexpr uint32_t kAddr = 0x10300;
  constexpr uint32_t kLen = 0x200;
  Load(kAddr, kLen);
  EXPECT_EQ(FlashVerifyBlock(kAddr, kLen, Content()), 1);
  content_[kAddr + kLen - 1] ^= 0x01;
  EXPECT_EQ(FlashVerifyBlock(kAddr, kLen, Content()), 0) << "last byte differs";
  content_[kAddr + kLen - 1] ^= 0x01;
  content_[kAddr] ^= 0x80;
  EXPECT_EQ(FlashVerifyBlock(kAddr, kLen, Content()), 0) << "first byte differs";
  EXPECT_TRUE(machine().Violations().empty());
}

// After the bus stopped answering, a stale data register that matches the
// image must not pass the verify.
TEST_F(VerifyTest, AStaleDataRegisterThatMatchesTheImageFails) {
  sim::Faults faults;
  faults.busHangAfter = 300;
  ASSERT_NO_FATAL_FAILURE(Start(kSst, true, faults));
  Load(0, 0x400);  // blank content against the blank chip
  ASSERT_EQ(FlashVerifyBlock(0, 0x100, Content()), 1);
  EXPECT_EQ(FlashVerifyBlock(0x100, 0x200, Content()), 0) << "the bus stopped answering within this run";
}

// A run that would reach past the content's end, or no content, is a
// mismatch found before any bus cycle, never a read beyond the content; a
// run that ends at the content's last byte is compared.
TEST_F(VerifyTest, RunPastTheContentsEndFailsWithoutTouchingTheBus) {
  ASSERT_NO_FATAL_FAILURE(Start(kSst));
  const uint32_t dwEnd = static_cast<uint32_t>(Array().size());
  Load(dwEnd - 16, 16);
  SelectFlashWindow(AddressWindow(dwEnd - 16));  // as the block's program leaves it
  const uint64_t accesses0 = machine().PortAccesses();
  for (const CHIP_CONTENT& content : {CHIP_CONTENT{content_.data(), dwEnd - 8}, CHIP_CONTENT{nullptr, dwEnd}}) {
    EXPECT_EQ(FlashVerifyBlock(dwEnd - 16, 16, content), 0);
  }
  EXPECT_EQ(FlashVerifyBlock(0xFFFFFFF8u, 16, Content()), 0) << "a run whose end wraps past 4 GB";
  EXPECT_EQ(machine().PortAccesses(), accesses0);
  EXPECT_EQ(FlashVerifyBlock(dwEnd - 16, 16, Content()), 1);
}

}  // namespace
