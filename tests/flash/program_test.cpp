// Block programming against the virtual drive: every method writes the
// new content byte for byte, each block from its own address in it; the
// retries and their limits; the register steps that the drive relies on.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "flash/chip_ops_fixture.h"
#include "flash/program.h"
#include "sim/catalogue.h"
#include "support/test_support.h"

namespace kvtest {
namespace {

class ProgramTest : public ChipOpsTest {
 protected:
  // Programs dwLen bytes from flash address dwFlash, block by block, from
  // the content as the write operation does.
  uint8_t ProgramRange(uint32_t dwFlash, uint32_t dwLen) {
    for (uint32_t dwAddr = dwFlash; dwAddr < dwFlash + dwLen; dwAddr += dwBlockLen) {
      if (!FlashProgramBlock(dwAddr, Content())) return 0;
    }
    return 1;
  }
  // The flash from dwFlash on holds the content's dwLen bytes there; the
  // rest of the chip is still blank.
  void ExpectWritten(uint32_t dwFlash, uint32_t dwLen) {
    for (uint32_t i = 0; i < flash().size(); ++i) {
      const bool fIn = i >= dwFlash && i < dwFlash + dwLen;
      ASSERT_EQ(flash()[i], fIn ? content_[i] : 0xFF) << std::hex << "at " << i;
    }
  }
  void Blank() { std::fill(flash().begin(), flash().end(), 0xFF); }
  // The part identified and blank, the content pseudo-random from seed over
  // the whole chip, so that no two banks hold the same bytes.
  void StartBlank(const std::string& chip, uint32_t seed, const sim::Faults& faults = {}) {
    StartIdentified(chip, faults);
    Blank();
    SetContent(PseudoRandom(flash().size(), seed));
  }
};

struct WriteCase {
  const char* chip;
  uint8_t fAuto;
  uint8_t fSt;
  uint32_t dwLen;  // bytes written from 0x10000 on
};

class MethodTest : public ProgramTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(MethodTest, WritesTheImageByteForByte) {
  const WriteCase& c = GetParam();
  fStSerial = c.fSt;
  StartIdentified(c.chip);
  fAutoWrite = c.fAuto;
  Blank();
  std::vector<uint8_t> image = PseudoRandom(flash().size(), 7);
  image[0x10005] = 0xFF;  // a byte that the byte program skips
  SetContent(image);
  ASSERT_EQ(ProgramRange(0x10000, c.dwLen), 1);
  ExpectWritten(0x10000, c.dwLen);
  EXPECT_EQ(dwRetryCount, 0u);
  ExpectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(
    Methods, MethodTest,
    ::testing::Values(WriteCase{"SST(SST39SF040)(+5.0V)", 0, 0, 0x1000},        // byte program
                      WriteCase{"AMD(AM29F010)/NEX(NX29F010)", 0, 0, 0x1000},   // stale first read
                      WriteCase{"AMIC(A29L004T)(+3.3V)", 0, 0, 0x1000},         // bus readiness
                      WriteCase{"MXIC(MX29F040)(+5.0V)", 0, 0, 0x1000},         // address flip
                      WriteCase{"SST(SST29EE010)", 0, 0, 0x1000},               // 128-byte pages
                      WriteCase{"WINBOND(W29C040)(+5.0V)", 0, 0, 0x1000},       // 256-byte pages
                      WriteCase{"WINBOND(W29C040)(+5.0V)", 1, 0, 0x1000},       // automatic
                      WriteCase{"SST(SST25VF040)(Serial)", 0, 0, 0x4000},
                      WriteCase{"ST (M25P40V6)(Serial)", 0, 1, 0x10000}));

// A block that reaches past the content's end is refused before any port
// access, and so is the rewrite of a page there.
TEST_P(MethodTest, BlockPastTheContentsEndIsRefusedBeforeTheBus) {
  const WriteCase& c = GetParam();
  fStSerial = c.fSt;
  StartIdentified(c.chip);
  fAutoWrite = c.fAuto;
  SetContent({0x00});
  const CHIP_CONTENT shorter{content_.data(), Content().dwLen - 1};
  const uint32_t dwLastBlock = Content().dwLen - dwBlockLen;
  const uint64_t accesses0 = machine().PortAccesses();
  EXPECT_EQ(FlashProgramBlock(dwLastBlock, shorter), 0);
  EXPECT_EQ(FlashRewritePage(dwLastBlock, shorter), 0);
  EXPECT_EQ(machine().PortAccesses(), accesses0);
}

struct ByteStepsCase {
  const char* chip;
  bool fStatusRead;  // the bus status read before the data (AMIC)
  bool fHighFlip;    // cylinder high flipped before the read-back (MXIC)
};

class ByteStepsTest : public ProgramTest, public ::testing::WithParamInterface<ByteStepsCase> {};

// The register steps of one programmed byte after its program command, with
// each run of toggle reads (0x05, 0x08, read) shown once as T.
TEST_P(ByteStepsTest, RegisterStepsOfOneByte) {
  const ByteStepsCase& c = GetParam();
  StartIdentified(c.chip);
  Blank();
  SetContent({0x5A});
  dwBlockLen = 1;
  ASSERT_EQ(FlashProgramBlock(0x11234, Content()), 1);
  const std::vector<RegAccess> acc = Accesses();
  const RegAccess toggle[] = {W(kRegSectorCount, 0x85), W(kRegSectorCount, 0x88), R(kRegSectorNumber)};
  auto at = std::find(acc.begin(), acc.end(), W(kRegSectorNumber, kChipProgram));
  at = std::find(at, acc.end(), W(kRegSectorCount, 0x01));
  ASSERT_NE(at, acc.end());
  std::vector<RegAccess> steps;
  const RegAccess kToggleRun = R(0xFF);
  for (++at; at != acc.end();) {
    if (acc.end() - at >= 3 && std::equal(toggle, toggle + 3, at)) {
      if (steps.empty() || !(steps.back() == kToggleRun)) steps.push_back(kToggleRun);
      at += 3;
    } else {
      if (!(at->wOffset == kRegStatus && !at->fWrite && !c.fStatusRead)) steps.push_back(*at);
      ++at;
    }
  }
  std::vector<RegAccess> expected = {W(kRegSectorCount, 0x95), W(kRegCylinderHigh, 0x12),
                                     W(kRegCylinderLow, 0x34)};
  if (c.fStatusRead) expected.push_back(R(kRegStatus));
  for (const RegAccess& a : {W(kRegSectorNumber, 0x5A), W(kRegSectorCount, 0xE0),
                             W(kRegSectorCount, 0xC2), kToggleRun}) {
    expected.push_back(a);
  }
  if (c.fHighFlip) {
    expected.push_back(W(kRegCylinderHigh, 0xED));
    expected.push_back(W(kRegCylinderHigh, 0x12));
  }
  expected.push_back(R(kRegSectorNumber));
  ASSERT_EQ(steps.size(), expected.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_TRUE(steps[i] == expected[i]) << "step " << i << ": " << steps[i].wOffset << " "
                                         << int{steps[i].bValue};
  }
  EXPECT_EQ(flash()[0x11234], 0x5A);
  ExpectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Manufacturers, ByteStepsTest,
                         ::testing::Values(ByteStepsCase{"SST(SST39SF040)(+5.0V)", false, false},
                                           ByteStepsCase{"AMD(AM29F010)/NEX(NX29F010)", false, false},
                                           ByteStepsCase{"AMIC(A29L004T)(+3.3V)", true, false},
                                           ByteStepsCase{"MXIC(MX29F040)(+5.0V)", false, true}));

// The ST part's 64 KB block, the longest of any part, is taken whole from
// its own address in the content; its sum is that of those bytes.
TEST_F(ProgramTest, SerialBlockOf64KbTakesItsBytesFromItsAddress) {
  fStSerial = 1;
  StartIdentified("ST (M25P40V6)(Serial)");
  ASSERT_EQ(dwBlockLen, 0x10000u);
  SetContent(PseudoRandom(flash().size(), 3));
  const uint16_t wSum = static_cast<uint16_t>(
      std::accumulate(content_.begin() + 0x20000, content_.begin() + 0x30000, 0u));
  ASSERT_EQ(FlashProgramBlock(0x20000, Content()), 1);
  EXPECT_EQ(wBlockSum, wSum);
  for (uint32_t i = 0x20000; i < 0x30000; ++i) ASSERT_EQ(flash()[i], content_[i]) << i;
  // One erase and 256 page commands.
  size_t nErase = 0, nPages = 0;
  for (const RegAccess& a : Accesses()) {
    if (!a.fWrite || a.wOffset != kRegSectorCount) continue;
    nErase += a.bValue == 0x08;
    nPages += a.bValue == 0x02;
  }
  EXPECT_EQ(nErase, 1u);
  EXPECT_EQ(nPages, 256u);
  ExpectNoViolations();
}

TEST_F(ProgramTest, BlankBlockCostsNoFlashCycle) {
  StartIdentified("SST(SST39SF040)(+5.0V)");
  SetContent({0xFF});
  ASSERT_EQ(FlashProgramBlock(0x100, Content()), 1);
  EXPECT_EQ(CountWrites(kRegSectorCount), 0u);
  EXPECT_EQ(wBlockSum, 0x7F80);
}

struct WeakCase {
  int iFirst;   // failures of the block's first byte
  int iSecond;  // and of its last byte
  uint8_t bResult;
  uint32_t dwRetries;
};

class ByteRetryTest : public ProgramTest, public ::testing::WithParamInterface<WeakCase> {};

// The retries are shared by the whole block: ten in all, whichever bytes
// they fall on.
TEST_P(ByteRetryTest, RetriesSharedAcrossTheBlock) {
  const WeakCase& c = GetParam();
  sim::Faults faults;
  faults.weakBytes[0x200] = c.iFirst;
  faults.weakBytes[0x27F] = c.iSecond;
  StartIdentified("SST(SST39SF040)(+5.0V)", faults);
  Blank();
  SetContent({0x12, 0x34, 0x00, 0x5A});
  EXPECT_EQ(FlashProgramBlock(0x200, Content()), c.bResult);
  EXPECT_EQ(dwRetryCount, c.dwRetries);
  if (c.bResult) {
    for (uint32_t i = 0x200; i < 0x280; ++i) ASSERT_EQ(flash()[i], content_[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ByteRetryTest,
                         ::testing::Values(WeakCase{2, 0, 1, 2}, WeakCase{5, 5, 1, 10},
                                           WeakCase{6, 5, 0, 10}, WeakCase{0, 11, 0, 10}));

// Every retry starts with the reset command: a part whose program failed
// takes no other command until it is reset. One reset per retry, each right
// before the byte's next program command.
TEST_F(ProgramTest, EachByteRetryStartsWithTheResetCommand) {
  sim::Faults faults;
  faults.weakBytes[0x200] = 3;
  StartIdentified("AMD(AM29F010)/NEX(NX29F010)", faults);
  Blank();
  SetContent({0x12});
  ASSERT_EQ(FlashProgramBlock(0x200, Content()), 1);
  std::vector<uint8_t> commands;  // third cycles at the unlock address, up to the first byte's success
  for (const BusWrite& w : BusWrites()) {
    if (w.dwAddr == 0x5555 && (w.bData == kChipReset || w.bData == kChipProgram)) commands.push_back(w.bData);
  }
  commands.resize(7);
  const std::vector<uint8_t> expected = {kChipProgram, kChipReset, kChipProgram, kChipReset, kChipProgram,
                                         kChipReset, kChipProgram};
  EXPECT_EQ(commands, expected);
}

// The page write reads nothing back of a page whose poll confirmed its
// last byte: the whole-chip check does. A page that check finds wrong is
// written again and read back, ten times at most, each after its "www
// fail" line; the pages are counted, the retries are not.
TEST_F(ProgramTest, PageThatKeepsFailingItsReadBack) {
  sim::Faults faults;
  faults.deadBytes.insert(0x400);  // the page's first byte never programs
  StartIdentified("SST(SST29EE010)", faults);
  SetContent({0x00, 0x11, 0x22});
  dwReadBackPageRewrites = 0;
  EXPECT_EQ(ConsoleOf([&] { EXPECT_EQ(FlashProgramBlock(0x400, Content()), 1); }), "");
  uint8_t bResult = 1;
  const std::string out = ConsoleOf([&] { bResult = FlashRewritePage(0x400, Content()); });
  EXPECT_EQ(bResult, 0);
  std::string expected;
  for (int i = 1; i <= 10; ++i) expected += "www fail " + std::to_string(i) + " \n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(dwReadBackPageRewrites, 10u);
  EXPECT_EQ(dwRetryCount, 0u);  // page retries are not counted
}

// A page slower than the poll's bound is waited for, not written again: no
// write cycle goes to a part that is still writing.
TEST_F(ProgramTest, SlowPageIsWaitedForAndWrittenOnce) {
  sim::Faults faults;
  faults.slowPageMs = 30;  // longer than the settle time and the poll's bound
  StartBlank("SST(SST29EE010)", 11, faults);
  uint8_t bResult = 0;
  const std::string out = ConsoleOf([&] { bResult = ProgramRange(0, 0x100); });
  EXPECT_EQ(bResult, 1);
  EXPECT_EQ(out, "");
  ExpectWritten(0, 0x100);
  // One pass per page: the start code of the program command (0xAA at
  // 0x5555) comes once per page.
  size_t nPasses = 0;
  for (const BusWrite& w : BusWrites()) nPasses += w.bData == kChipProgram && w.dwAddr == 0x5555;
  EXPECT_EQ(nPasses, 2u);
}

// One pause of the PC of 1 ms inside the load of the second of three pages
// (W29C512A), after the first `accesses` port accesses of that page: that
// page alone is written again, the part sees no write during a write cycle,
// and the pages read right. The bus writes of the second page from its
// first command on are returned.
class PausedPageTest : public ProgramTest {
 protected:
  static constexpr uint32_t kPauseUs = 1000;
  std::vector<sim::BusCycle> WriteWithPauseAfter(uint64_t accesses) {
    StartBlank("WINBOND(W29C512A/W29EE512)", 13);
    dwPausedPageRewrites = 0;
    EXPECT_EQ(FlashProgramBlock(0, Content()), 1);
    const uint64_t pageStartNs = machine().NowNs();
    machine().PauseOnceAfter(accesses, kPauseUs);
    const std::string out = ConsoleOf([&] { EXPECT_EQ(ProgramRange(0x80, 0x100), 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(machine().Pauses(), 1u);
    EXPECT_EQ(dwPausedPageRewrites, 1u);
    EXPECT_TRUE(machine().Violations().empty());
    for (uint32_t i = 0; i < 0x180; ++i) EXPECT_EQ(flash()[i], content_[i]) << i;
    std::vector<sim::BusCycle> writes;
    for (const sim::BusCycle& c : machine().BusCycles()) {
      if (c.ns > pageStartNs && c.kind == sim::BusCycleKind::kWrite) writes.push_back(c);
    }
    return writes;
  }
  // The bus writes of the program command's first cycle (0xAA at 0x5555).
  static std::vector<uint64_t> CommandStarts(const std::vector<sim::BusCycle>& writes) {
    std::vector<uint64_t> starts;
    for (const sim::BusCycle& w : writes) {
      if (w.address == 0x5555 && w.data == 0xAA) starts.push_back(w.ns);
    }
    return starts;
  }
  static uint64_t Us(uint32_t us) { return uint64_t{us} * 1000; }
};

// The pause before the 41st byte: the load stops there and the part writes
// the 40 bytes it took. The page is written again once that write cycle
// has ended, and no later than the polls after it: the settle time runs
// from before the pause, which the write cycle ran through, not from the
// read that stopped the load.
TEST_F(PausedPageTest, TornPageIsWrittenAgainAsItsWriteCycleEnds) {
  // The device and window, the command's three cycles, forty bytes of
  // seven accesses each, then the start code of the next.
  const std::vector<sim::BusCycle> writes = WriteWithPauseAfter(2 + 3 * 7 + 40 * 7 + 1);
  const std::vector<uint64_t> starts = CommandStarts(writes);
  ASSERT_EQ(starts.size(), 3u);  // page 1, page 1 again, page 2
  size_t loaded = 0;
  uint64_t lastLoadNs = 0;
  for (const sim::BusCycle& w : writes) {
    if (w.ns > starts[1]) break;
    if (w.address >= 0x80 && w.address < 0x100) {
      ++loaded;
      lastLoadNs = w.ns;
    }
  }
  EXPECT_EQ(loaded, 40u);
  const sim::PartTiming& timing = rehearsal_->part().timing;
  const uint64_t cycleEndNs = lastLoadNs + Us(timing.LoadClosesUs() + timing.pageWriteUs);
  EXPECT_GE(starts[1], cycleEndNs);
  EXPECT_LT(starts[1], cycleEndNs + Us(50));
}

// The pause before the command's second cycle: the part drops the command
// and takes no page, so it has nothing to write; the page is written again
// without a write cycle's wait.
TEST_F(PausedPageTest, BrokenCommandIsSentAgainWithoutAWriteCycle) {
  const std::vector<sim::BusCycle> writes = WriteWithPauseAfter(2 + 7 + 1);
  const std::vector<uint64_t> starts = CommandStarts(writes);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_LT(starts[1] - starts[0], Us(kPauseUs + rehearsal_->part().timing.pageWriteUs / 2));
  size_t page1Loads = 0;
  for (const sim::BusCycle& w : writes) page1Loads += w.address >= 0x80 && w.address < 0x100;
  EXPECT_EQ(page1Loads, 0x80u);
}

// A PC that grows busy only once the page write has begun (the read before
// it let it through) and then pauses every page load: the write ends on the
// page's own budget, with the reason and the ways round it.
TEST_F(ProgramTest, PageThatThePcKeepsPausingEndsTheWriteWithTheReason) {
  StartBlank("WINBOND(W29C512A/W29EE512)", 14);
  dwPausedPageRewrites = 0;
  machine().SetHostPause(200, 1000, 1);
  EXPECT_EXIT(
      {
        FlashProgramBlock(0, Content());
        std::exit(0);
      },
      ::testing::ExitedWithCode(255 - kErrWriteFlash),
      "kavordex: the write failed because the PC kept pausing it: the load of the page at 0x00000 was "
      "paused 201 times in a row; /U \\(where the drive has it\\) or a quieter PC \\(the rescue stick\\) "
      "avoids that\n");
}

// A page that takes the longest write cycle of the datasheets (10 ms, the
// AT29C010A) is polled to its end: one pass, no rewrite.
TEST_F(ProgramTest, PageAtTheDatasheetMaximumIsWrittenOnce) {
  sim::Faults faults;
  faults.slowPageMs = 10;
  StartBlank("ATMEL(AT29C010A)", 12, faults);
  ASSERT_EQ(FlashProgramBlock(0, Content()), 1);
  size_t nPasses = 0;
  for (const BusWrite& w : BusWrites()) nPasses += w.bData == kChipProgram && w.dwAddr == 0x5555;
  EXPECT_EQ(nPasses, 1u);
  ExpectWritten(0, 0x80);
}

// The chip's last page, the content's last bytes: the poll addresses its
// last byte with H.
TEST_F(ProgramTest, LastPagePollAddressesTheLastByteWithH) {
  StartBlank("SST(SST29EE010)", 5);
  ASSERT_EQ(Content().dwLen, 0x20000u);
  ASSERT_EQ(FlashProgramBlock(0x1FF80, Content()), 1);
  const std::vector<RegAccess> acc = Accesses();
  const std::vector<RegAccess> poll = {W(kRegSectorCount, 0x95), W(kRegCylinderHigh, 0xFF),
                                       W(kRegCylinderLow, 0xFF), W(kRegSectorCount, 0xA0),
                                       W(kRegSectorCount, 0x88), R(kRegSectorNumber)};
  EXPECT_NE(std::search(acc.begin(), acc.end(), poll.begin(), poll.end()), acc.end());
  for (uint32_t i = 0x1FF80; i < 0x20000; ++i) ASSERT_EQ(flash()[i], content_[i]) << i;
  ExpectNoViolations();
}

TEST_F(ProgramTest, AutomaticPageWriteHandsOverThePage) {
  StartIdentified("WINBOND(W29C040)(+5.0V)");
  ASSERT_EQ(dwBlockLen, 256u);
  fAutoWrite = 1;
  Blank();
  SetContent(PseudoRandom(flash().size(), 9));
  ASSERT_EQ(FlashProgramBlock(0x30000, Content()), 1);
  const std::vector<RegAccess> acc = Accesses();
  const auto command = std::find(acc.begin(), acc.end(), W(kRegCommand, kCmdAutoPageWrite));
  ASSERT_NE(command, acc.end());
  EXPECT_EQ(std::count(acc.begin(), command, W(kRegFeatures, 0xFF)), 1);
  EXPECT_EQ(CountWrites(kRegData), 256u);
  // Every data write comes after the command and before the next bus step.
  const auto next = std::find_if(command, acc.end(), [](const RegAccess& a) {
    return a.fWrite && a.wOffset == kRegSectorCount;
  });
  EXPECT_EQ(std::count_if(command, next, [](const RegAccess& a) {
              return a.fWrite && a.wOffset == kRegData;
            }),
            256);
  for (uint32_t i = 0x30000; i < 0x30100; ++i) ASSERT_EQ(flash()[i], content_[i]) << i;
  ExpectNoViolations();
}

// The last byte reads back, but a byte inside the page did not take: the
// page fails, so that the write starts over instead of finishing.
TEST_F(ProgramTest, AutomaticPageWriteFailsAPageWithAByteThatDidNotTake) {
  sim::Faults faults;
  faults.deadBytes.insert(0x30010);
  StartIdentified("WINBOND(W29C040)(+5.0V)", faults);
  fAutoWrite = 1;
  Blank();
  std::vector<uint8_t> image = PseudoRandom(flash().size(), 9);
  image[0x30010] = 0x5A;
  SetContent(image);
  EXPECT_EQ(FlashProgramBlock(0x30000, Content()), 0);
  EXPECT_EQ(flash()[0x300FF], image[0x300FF]);
  EXPECT_EQ(CountWrites(kRegData), 256u);  // one pass: the drive is handed the page once
}

TEST_F(ProgramTest, UnknownMethodIssuesNoFlashCycle) {
  StartIdentified("SST(SST39SF040)(+5.0V)");
  SetContent({0x00});
  wMethod = 3;
  EXPECT_EQ(FlashProgramBlock(0, Content()), 0);
  EXPECT_EQ(CountWrites(kRegSectorCount), 0u);
}

}  // namespace
}  // namespace kvtest
