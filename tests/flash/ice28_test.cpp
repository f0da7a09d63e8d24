// The ICE28LF010 commands against the virtual chip: the protection read
// sequences, the erase in its two forms with its progress line and waits,
// the byte program, and what a protected chip does with all of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/chip_ops_fixture.h"
#include "flash/ice28.h"
#include "support/test_support.h"

namespace kvtest {
namespace {

const std::string kIceStart = "\nErasing.....00%";
const std::string kIceEnd = "\rErasing.....100%";

// The SW operation does not identify the chip: the record stays Unknown.
class IceTest : public ChipOpsTest {
 protected:
  void StartIce(const sim::Faults& faults = {}) {
    Start("ICE28LF010", faults);
    machine().ClearTrace();
  }
};

TEST_F(IceTest, ProtectionReadSequences) {
  StartIce();
  IceSoftProtect(0);
  EXPECT_EQ(BusReads(), (std::vector<uint32_t>{0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A}));
  machine().ClearTrace();
  IceSoftProtect(1);
  EXPECT_EQ(BusReads(), (std::vector<uint32_t>{0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x040A}));
  EXPECT_EQ(WriteCycles(), 0u);
  ExpectNoViolations();
}

class IceSectorEraseTest : public IceTest, public ::testing::WithParamInterface<uint32_t> {};

// The 512 sectors of a bank, each after a command cycle at 0xFFFF (bit 16
// clear), 200 ms apart.
TEST_P(IceSectorEraseTest, ErasesTheBankSectorBySector) {
  const uint32_t dwStartAddr = GetParam();
  const FLASH_SPAN bank{dwStartAddr, dwStartAddr + 0x10000};
  StartIce();
  IceSoftProtect(0);
  std::vector<uint8_t>& array = flash();
  std::fill(array.begin(), array.end(), 0x00);
  machine().ClearTrace();
  const uint32_t dwStartMs = MillisecondCounter();
  uint8_t bResult = 0;
  const std::string out = ConsoleOf([&] { bResult = IceEraseSpans(&bank, 1); });
  ASSERT_EQ(bResult, 1);

  std::string expected = kIceStart;
  for (uint32_t i = 0; i < 512; ++i) {
    char figure[8];
    std::snprintf(figure, sizeof figure, "%02u", i * 0x80 * 100 / 0x10000);
    expected += std::string("\b\b\b") + figure + "%";
  }
  EXPECT_EQ(out, expected + kIceEnd);

  const std::vector<BusWrite> writes = BusWrites();
  ASSERT_EQ(writes.size(), 1024u);
  for (uint32_t i = 0; i < 512; ++i) {
    ASSERT_EQ(writes[2 * i].dwAddr, 0xFFFFu);
    ASSERT_EQ(writes[2 * i].bData, 0x20);
    ASSERT_EQ(writes[2 * i + 1].dwAddr, dwStartAddr + i * 0x80);
    ASSERT_EQ(writes[2 * i + 1].bData, 0xD0);
  }
  EXPECT_GE(MsSince(dwStartMs), 512u * 200u);
  Settle();
  for (uint32_t i = 0; i < array.size(); ++i) {
    const bool fIn = i >= dwStartAddr && i < dwStartAddr + 0x10000;
    ASSERT_EQ(array[i], fIn ? 0xFF : 0x00) << std::hex << i;
  }
  ExpectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Banks, IceSectorEraseTest, ::testing::Values(0x00000u, 0x10000u));

TEST_F(IceTest, WholeChipErase) {
  StartIce();
  IceSoftProtect(0);
  std::fill(flash().begin(), flash().end(), 0x00);
  machine().ClearTrace();
  const uint32_t dwStartMs = MillisecondCounter();
  uint8_t bResult = 0;
  const std::string out = ConsoleOf([&] { bResult = IceEraseWhole(); });
  ASSERT_EQ(bResult, 1);
  EXPECT_EQ(out, kIceStart + kIceEnd);
  const std::vector<BusWrite> writes = BusWrites();
  ASSERT_EQ(writes.size(), 2u);
  for (const BusWrite& w : writes) {
    EXPECT_EQ(w.dwAddr, 0xFFFFu);
    EXPECT_EQ(w.bData, 0x30);
  }
  EXPECT_EQ(MsSince(dwStartMs), 200u);
  Settle();
  EXPECT_TRUE(std::all_of(flash().begin(), flash().end(), [](uint8_t b) { return b == 0xFF; }));
  ExpectNoViolations();
}

TEST_F(IceTest, FailedFirstChipEraseCycleSendsNoSecond) {
  sim::Faults faults;
  faults.busHang = true;
  StartIce(faults);
  uint8_t bResult = 1;
  const std::string out = ConsoleOf([&] { bResult = IceEraseWhole(); });
  EXPECT_EQ(bResult, 0);
  EXPECT_EQ(out, kIceStart);
  EXPECT_EQ(WriteCycles(), 0u);
  size_t nStarts = 0;
  for (const RegAccess& a : Accesses()) nStarts += a.fWrite && a.wOffset == kRegSectorCount;
  EXPECT_EQ(nStarts, 1u);  // the start code of the first cycle, and no further one
}

TEST_F(IceTest, BlockTakesTwoCyclesAndOneMillisecondPerByte) {
  StartIce();
  IceSoftProtect(0);
  SetContent({0xFF});
  machine().ClearTrace();
  const uint32_t dwStartMs = MillisecondCounter();
  ASSERT_EQ(IceProgramBlock(0x10080, Content()), 1);
  const uint32_t elapsedMs = MsSince(dwStartMs);
  EXPECT_GE(elapsedMs, 128u);
  EXPECT_LT(elapsedMs, 133u);  // the waits, the idle checks and the port accesses, nothing more
  EXPECT_EQ(wBlockSum, 0x7F80);  // every byte sent, 0xFF included
  const std::vector<BusWrite> writes = BusWrites();
  ASSERT_EQ(writes.size(), 256u);
  for (uint32_t i = 0; i < 128; ++i) {
    ASSERT_EQ(writes[2 * i].dwAddr, 0xFFFFu);
    ASSERT_EQ(writes[2 * i].bData, 0x10);
    ASSERT_EQ(writes[2 * i + 1].dwAddr, 0x10080u + i);
    ASSERT_EQ(writes[2 * i + 1].bData, 0xFF);
  }
  ExpectNoViolations();
}

// A block that reaches past the content's end sends nothing.
TEST_F(IceTest, BlockPastTheContentsEndIsRefusedBeforeTheBus) {
  StartIce();
  SetContent({0x00});
  const uint64_t accesses0 = machine().PortAccesses();
  EXPECT_EQ(IceProgramBlock(Content().dwLen - dwBlockLen, {content_.data(), Content().dwLen - 1}), 0);
  EXPECT_EQ(machine().PortAccesses(), accesses0);
}

class IceContentTest : public IceTest, public ::testing::WithParamInterface<bool> {};

// Unprotected, erase and program leave the image in the chip; protected,
// the chip keeps what it held.
TEST_P(IceContentTest, WholeBankWrite) {
  const bool fUnprotect = GetParam();
  StartIce();
  const std::vector<uint8_t> before = PseudoRandom(flash().size(), 21);
  flash() = before;
  SetContent(PseudoRandom(flash().size(), 22));
  if (fUnprotect) IceSoftProtect(0);
  uint8_t bErased = 0;
  const FLASH_SPAN bank{0, kWindowLen};
  ConsoleOf([&] { bErased = IceEraseSpans(&bank, 1); });
  ASSERT_EQ(bErased, 1);
  for (uint32_t dwAddr = 0; dwAddr < kWindowLen; dwAddr += dwBlockLen) {
    ASSERT_EQ(IceProgramBlock(dwAddr, Content()), 1);
  }
  if (fUnprotect) IceSoftProtect(1);
  Settle();
  for (uint32_t i = 0; i < flash().size(); ++i) {
    const uint8_t bWant = (fUnprotect && i < kWindowLen) ? content_[i] : before[i];
    ASSERT_EQ(flash()[i], bWant) << std::hex << i;
  }
  ExpectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Protection, IceContentTest, ::testing::Values(true, false));

}  // namespace
}  // namespace kvtest
