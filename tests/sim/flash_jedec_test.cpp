// JEDEC byte-program parts through the drive's parallel bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_test_bench.h"
#include "support/trace_reader.h"

namespace {

using flashtest::Fault;
using flashtest::FlashBench;
using flashtest::Kinds;
using flashtest::kMs;
using flashtest::kUs;

constexpr const char* kSst040 = "BF:B7";     // SST39SF040, 4 KB sectors
constexpr const char* kAmd010 = "01:20";     // AM29F010, AMD
constexpr const char* kMx400T = "C2:B9";     // MX29LV400T, x16 in byte mode, top boot
constexpr const char* kMx004T = "C2:B5";     // MX29LV004T, top boot
constexpr const char* kW39F010 = "DA:A1";    // sector erase code 0x50
constexpr const char* kAt49F040 = "1F:13";   // erased whole only
constexpr const char* kAmic040 = "37:86";    // AM29040A, 35 us byte program

// Two reads while busy: DQ6 differs, DQ7 is as given.
void ExpectBusy(FlashBench& b, uint8_t dq7) {
  const uint8_t first = b.Read(0);
  const uint8_t second = b.Read(0);
  EXPECT_EQ(first & 0x80, dq7);
  EXPECT_EQ(second & 0x80, dq7);
  EXPECT_NE(first & 0x40, second & 0x40);
}

TEST(FlashJedec, ByteProgramShowsDataPollingThenTheArray) {
  FlashBench b(kAmic040);  // 35 us: long enough for two status reads
  b.Program(0x12345, 0x5A);
  ExpectBusy(b, 0x80);  // complement of 0x5A's bit 7
  b.Pass(b.part.timing.byteProgramUs * kUs);
  EXPECT_EQ(b.Read(0x12345), 0x5A);
  EXPECT_EQ(b.Array()[0x12345], 0x5A);
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashJedec, ProgrammingOnlyClearsBits) {
  FlashBench b(kSst040);
  b.Program(0x10, 0xF0);
  b.Pass(kMs);
  b.Program(0x10, 0x3C);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(0x10), 0x30);
}

TEST(FlashJedec, ProgramNeedsBothUnlockCyclesAtTheirAddresses) {
  FlashBench b(kSst040);
  b.Write(0x5555, 0xAA);
  b.Write(0x2AAB, 0x55);  // wrong second address
  b.Write(0x5555, 0xA0);
  b.Write(0x100, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(0x100), 0xFF);
  // Only bits 0-14 of the unlock addresses count.
  b.Write(0x45555, 0xAA);
  b.Write(0x32AAA, 0x55);
  b.Write(0x5555, 0xA0);
  b.Write(0x100, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(0x100), 0x00);
}

struct IdCase {
  const char* part;
  const char* faults;
  bool alt;
  uint32_t address;
  uint8_t expected;
};

class FlashAutoselect : public ::testing::TestWithParam<IdCase> {};

TEST_P(FlashAutoselect, ReadsTheIdAtEachAddress) {
  const IdCase& c = GetParam();
  FlashBench b(c.part, c.faults[0] != 0 ? Fault(c.faults) : sim::Faults{});
  b.alt = c.alt;
  b.Command(0x90);
  EXPECT_EQ(b.Read(c.address), c.expected) << c.part << " at " << c.address;
  EXPECT_TRUE(b.Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Parts, FlashAutoselect,
    ::testing::Values(
        IdCase{kSst040, "", false, 0, 0xBF}, IdCase{kSst040, "", false, 1, 0xB7},
        IdCase{kSst040, "", false, 0x20000, 0xBF},
        IdCase{kMx400T, "", true, 0, 0xC2}, IdCase{kMx400T, "", true, 2, 0xB9},
        IdCase{kMx400T, "", true, 1, 0x00},
        IdCase{kMx400T, "", false, 0, 0xFF},  // x8 unlock addresses: not a command
        IdCase{"20:EF", "", true, 2, 0xEF}, IdCase{"04:5B", "", true, 2, 0x5B},
        IdCase{"9D:3E", "", false, 0, 0x9D}, IdCase{"9D:3E", "", false, 1, 0x3E},
        IdCase{"8C:00", "", false, 0, 0x8C}, IdCase{"8C:00", "", false, 1, 0x00},
        IdCase{"8C:00", "", false, 4, 0x7F}, IdCase{"8C:00", "", false, 8, 0x7F},
        IdCase{"8C:00", "", false, 12, 0x7F},
        IdCase{"8C:00", "efst-lookalike", false, 4, 0x8C},
        IdCase{"8C:00", "efst-lookalike", false, 12, 0x8C},
        IdCase{"40:02", "", false, 2, 0x00}, IdCase{"40:02", "boot-locked=top", false, 2, 0x01},
        IdCase{"7F:AF", "", false, 2, 0x00}, IdCase{"7F:AF", "boot-locked=both", false, 2, 0x01}));

TEST(FlashJedec, ResetLeavesIdMode) {
  struct Exit {
    const char* how;
    void (*run)(FlashBench&);
  };
  const Exit exits[] = {
      {"lone 0xF0 anywhere", [](FlashBench& b) { b.Write(0x1234, 0xF0); }},
      {"three-cycle 0xF0", [](FlashBench& b) { b.Command(0xF0); }},
      {"unknown command", [](FlashBench& b) { b.Command(0x77); }},
  };
  for (const Exit& e : exits) {
    FlashBench b(kSst040);
    b.Array()[0] = 0x12;
    b.Command(0x90);
    ASSERT_EQ(b.Read(0), 0xBF);
    e.run(b);
    EXPECT_EQ(b.Read(0), 0x12) << e.how;
    EXPECT_TRUE(b.Violations().empty()) << e.how;
  }
}

TEST(FlashJedec, SectorEraseErasesThePhysicalSectorOnly) {
  FlashBench b(kSst040);
  b.Array().assign(b.part.size, 0x00);
  b.SectorErase(0x3123);
  ExpectBusy(b, 0x00);  // DQ7 is 0 while erasing
  b.Pass(b.part.timing.sectorEraseUs * kUs / 2);
  ExpectBusy(b, 0x00);
  b.Pass(b.part.timing.sectorEraseUs * kUs);
  EXPECT_EQ(b.Read(0x2FFF), 0x00);
  EXPECT_EQ(b.Read(0x3000), 0xFF);
  EXPECT_EQ(b.Read(0x3FFF), 0xFF);
  EXPECT_EQ(b.Read(0x4000), 0x00);
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashJedec, BootBlockLayoutDecidesWhatASectorEraseTakes) {
  FlashBench b(kMx004T);
  b.Array().assign(b.part.size, 0x00);
  b.SectorErase(0x7A100);  // second 8 KB parameter block
  b.Pass(2 * b.part.timing.sectorEraseUs * kUs);
  EXPECT_EQ(b.Array()[0x79FFF], 0x00);
  EXPECT_EQ(b.Array()[0x7A000], 0xFF);
  EXPECT_EQ(b.Array()[0x7BFFF], 0xFF);
  EXPECT_EQ(b.Array()[0x7C000], 0x00);
  b.SectorErase(0x10);  // 64 KB main sector
  b.Pass(2 * b.part.timing.sectorEraseUs * kUs);
  EXPECT_EQ(b.Array()[0xFFFF], 0xFF);
  EXPECT_EQ(b.Array()[0x10000], 0x00);
}

TEST(FlashJedec, ChipErase) {
  FlashBench b(kSst040);
  b.Array().assign(b.part.size, 0x00);
  b.ChipErase();
  ExpectBusy(b, 0x00);
  b.Pass(b.part.timing.chipEraseUs * kUs);
  for (uint8_t v : b.Array()) ASSERT_EQ(v, 0xFF);
}

TEST(FlashJedec, SectorEraseCodeIsThePartsOwn) {
  FlashBench b(kW39F010);
  b.Array().assign(b.part.size, 0x00);
  b.SectorErase(0x1000, 0x30);  // not a command on this part
  EXPECT_EQ(b.Read(0x1000), 0x00);
  b.SectorErase(0x1000, 0x50);
  b.Pass(b.part.timing.sectorEraseUs * kUs);
  EXPECT_EQ(b.Read(0x1000), 0xFF);
  EXPECT_EQ(b.Read(0x2000), 0x00);
}

TEST(FlashJedec, WholeChipPartsTakeNoSectorErase) {
  FlashBench b(kAt49F040);
  b.Array().assign(b.part.size, 0x00);
  b.SectorErase(0x4000);
  b.Pass(2 * b.part.timing.sectorEraseUs * kUs);
  EXPECT_EQ(b.Read(0x4000), 0x00);
  b.ChipErase();
  b.Pass(b.part.timing.chipEraseUs * kUs);
  EXPECT_EQ(b.Read(0x4000), 0xFF);
}

TEST(FlashJedec, AmdPartsAnswerTheFirstReadWithStaleData) {
  FlashBench b(kAmd010);
  b.Array()[0x10] = 0x5A;
  b.SectorErase(0x10);
  EXPECT_EQ(b.Read(0x10), 0x5A);  // the array as it was
  ExpectBusy(b, 0x00);
  b.Pass(b.part.timing.sectorEraseUs * kUs);
  EXPECT_EQ(b.Read(0x10), 0xFF);
  b.Program(0x10, 0x00);
  EXPECT_EQ(b.Read(0x10), 0xFF);  // stale again after a program command
}

// How each family ends a failed program or erase: the AMD-style parts hold
// DQ5 with DQ6 toggling until reset; the SST parts (no DQ5) just end, and
// the cells keep what they held.
struct FailingFamily {
  const char* part;
  bool holdsDq5;
};
constexpr FailingFamily kFailingFamilies[] = {{"C2:A4", true}, {"01:20", true}, {kSst040, false}};

// The status a failed operation leaves: on the AMD-style parts DQ5 set and
// DQ6 toggling on each read (DQ7 as data polling gives it); else the array.
// The AMD parts' stale first read is passed over.
void ExpectFailed(FlashBench& b, const FailingFamily& family, uint32_t address, uint8_t cell,
                  uint8_t dq7) {
  b.Read(address);
  const uint8_t first = b.Read(address);
  const uint8_t second = b.Read(address);
  if (!family.holdsDq5) {
    EXPECT_EQ(first, cell);
    EXPECT_EQ(second, cell);
    return;
  }
  EXPECT_EQ(first & 0xA0, 0x20 | dq7);
  EXPECT_EQ(second & 0xA0, 0x20 | dq7);
  EXPECT_NE(first & 0x40, second & 0x40) << "DQ6 stopped toggling";
}

TEST(FlashJedecFaults, AFailedProgramStaysFailedUntilResetOnTheAmdStyleParts) {
  for (const FailingFamily& family : kFailingFamilies) {
    SCOPED_TRACE(family.part);
    FlashBench b(family.part, Fault("weak-byte=0x1000:1"));
    b.Array()[0x2000] = 0x11;
    b.Program(0x1000, 0x42);
    b.Pass(kMs);
    ExpectFailed(b, family, 0x1000, 0xFF, 0x80);
    // Other commands meanwhile: ignored by a part that holds the failure.
    b.Program(0x2000, 0x00);
    b.Pass(kMs);
    b.SectorErase(0x2000);
    b.Pass(10000 * kMs);
    ExpectFailed(b, family, 0x1000, 0xFF, 0x80);
    EXPECT_EQ(b.Array()[0x2000], family.holdsDq5 ? 0x11 : 0xFF);
    b.Write(0x1234, 0xF0);
    EXPECT_EQ(b.Read(0x1000), 0xFF);
    b.Program(0x1000, 0x42);  // the weak byte's one failure is used up
    b.Pass(kMs);
    EXPECT_EQ(b.Read(0x1000), 0x42);
    EXPECT_TRUE(b.Violations().empty());
  }
}

// The reset that ends a held failure is a command the chip took, like any
// other reset.
TEST(FlashJedecFaults, TheResetAfterAFailureIsRecordedAsACommand) {
  for (const FailingFamily& family : kFailingFamilies) {
    SCOPED_TRACE(family.part);
    FlashBench b(family.part, Fault("weak-byte=0x1000:1"));
    b.Program(0x1000, 0x42);
    b.Pass(kMs);
    b.machine.SetTrace(true);
    b.Write(0x1234, 0xF0);
    EXPECT_EQ(kvtest::CycleTexts(b.machine.BusCycles(), sim::BusCycleKind::kCommand),
              std::vector<std::string>{"C 01234 F0"});
  }
}

TEST(FlashJedecFaults, AOneOverAZeroFailsOnlyOnTheAmdStyleParts) {
  for (const FailingFamily& family : kFailingFamilies) {
    SCOPED_TRACE(family.part);
    FlashBench b(family.part);
    b.Array()[0x10] = 0x0F;
    b.Program(0x10, 0x0C);  // clears bits only: programs
    b.Pass(kMs);
    EXPECT_EQ(b.Read(0x10), 0x0C);
    b.Program(0x10, 0x3C);  // raises bits 4 and 5
    b.Pass(kMs);
    ExpectFailed(b, family, 0x10, 0x0C, 0x80);
    b.Command(0xF0);  // the three-cycle reset serves too
    EXPECT_EQ(b.Read(0x10), 0x0C);
  }
}

TEST(FlashJedecFaults, DeadByteNeverPrograms) {
  for (const FailingFamily& family : kFailingFamilies) {
    SCOPED_TRACE(family.part);
    FlashBench b(family.part, Fault("dead-byte=0x77"));
    for (int attempt = 0; attempt < 5; ++attempt) {
      b.Program(0x77, 0x00);
      b.Pass(kMs);
      ExpectFailed(b, family, 0x77, 0xFF, 0x80);
      b.Write(0, 0xF0);
    }
    EXPECT_EQ(b.Read(0x77), 0xFF);
    b.Program(0x78, 0x00);
    b.Pass(kMs);
    EXPECT_EQ(b.Read(0x78), 0x00);
  }
}

TEST(FlashJedecFaults, EraseFailHitsTheSectorAndChipErase) {
  for (const FailingFamily& family : kFailingFamilies) {
    SCOPED_TRACE(family.part);
    FlashBench b(family.part, Fault("erase-fail=0x5010:2"));
    const uint64_t sectorNs = b.part.timing.sectorEraseUs * kUs;
    b.Array().assign(b.part.size, 0x00);
    b.SectorErase(0x5000);
    b.Pass(sectorNs);
    ExpectFailed(b, family, 0x5000, 0x00, 0x00);
    b.Write(0, 0xF0);
    EXPECT_EQ(b.Read(0x5000), 0x00);
    b.SectorErase(0x10000 + 0x6000);  // another sector erases
    b.Pass(sectorNs);
    EXPECT_EQ(b.Read(0x16000), 0xFF);
    b.ChipErase();  // holds the failing sector: its second failure
    b.Pass(b.part.timing.chipEraseUs * kUs);
    ExpectFailed(b, family, 0x5000, 0x00, 0x00);
    b.Write(0, 0xF0);
    b.SectorErase(0x5000);
    b.Pass(sectorNs);
    EXPECT_EQ(b.Read(0x5000), 0xFF);
  }
}

// The disturbed byte reads erased after the Nth program that follows its
// own, once; with :always again after each new program of it.
TEST(FlashJedecFaults, DisturbErasesTheByteAfterTheNthLaterProgram) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always ? "always" : "once");
    FlashBench b(kSst040, Fault(always ? "disturb=0x40:3:always" : "disturb=0x40:3"));
    const auto program = [&b](uint32_t address) {
      b.Program(address, 0x00);
      b.Pass(kMs);
    };
    program(0x41);  // before the byte's own program: counts nothing
    program(0x40);
    program(0x41);
    program(0x42);
    EXPECT_EQ(b.Read(0x40), 0x00);
    program(0x43);
    EXPECT_EQ(b.Read(0x40), 0xFF);
    program(0x40);
    for (uint32_t next = 0x50; next < 0x53; ++next) program(next);
    EXPECT_EQ(b.Read(0x40), always ? 0xFF : 0x00);
  }
}

// With worst-timing every operation takes the datasheet maximum: a moment
// before the maximum the part is busy with the fault and done without it.
TEST(FlashJedecFaults, WorstTimingTakesTheDatasheetMaxima) {
  struct Case {
    const char* part;
    uint64_t programMaxUs, sectorMaxMs;
  };
  const Case cases[] = {{kSst040, 20, 25}, {"C2:A4", 300, 15000}};
  constexpr uint64_t kReadNs = 10 * kUs;  // a bus read's own port accesses and more
  for (const Case& c : cases) {
    for (bool worst : {false, true}) {
      SCOPED_TRACE(std::string(c.part) + (worst ? " worst" : " typical"));
      FlashBench b(c.part, worst ? Fault("worst-timing") : sim::Faults{});
      b.Program(0x1000, 0x00);
      b.Pass(c.programMaxUs * kUs - kReadNs);
      EXPECT_EQ(b.Read(0x1000) == 0x00, !worst);
      b.Pass(kMs);
      EXPECT_EQ(b.Read(0x1000), 0x00);
      b.SectorErase(0x1000);
      b.Pass(c.sectorMaxMs * kMs - kMs);
      EXPECT_EQ(b.Read(0x1000) == 0xFF, !worst);
      b.Pass(2 * kMs);
      EXPECT_EQ(b.Read(0x1000), 0xFF);
    }
  }
}

TEST(FlashJedecFaults, ToggleForeverKeepsTheChipBusy) {
  FlashBench b(kSst040, Fault("toggle-forever"));
  b.Program(0x10, 0x00);
  b.Pass(3600 * 1000 * kMs);
  ExpectBusy(b, 0x80);
}

TEST(FlashJedecFaults, LockedBootBlockIgnoresProgramAndErase) {
  FlashBench b("7F:AF", Fault("boot-locked=top"));
  b.Program(b.part.size - 1, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(b.part.size - 1), 0xFF);
  b.Program(0, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(0), 0x00);
}

// The SST27SF010 is programmed and erased only with 12 V in a programmer:
// in the drive no command reaches it, and it shows no ID mode.
TEST(FlashJedec, AProgrammerOnlyPartTakesNoCommand) {
  FlashBench b("SST(SST27SF010)");
  b.Array()[0] = 0x12;
  b.Array()[1] = 0x34;
  b.Command(0x90);
  EXPECT_EQ(b.Read(0), 0x12);
  EXPECT_EQ(b.Read(1), 0x34);
  b.Program(0x100, 0x00);
  b.ChipErase();
  b.SectorErase(0);
  b.Pass(1000 * kMs);
  EXPECT_EQ(b.Read(0x100), 0xFF);
  EXPECT_EQ(b.Read(0), 0x12);
  EXPECT_TRUE(b.Violations().empty());
}

TEST(FlashJedec, WriteWhileBusyIsAViolation) {
  FlashBench b(kSst040);
  b.Program(0x10, 0x00);
  b.Write(0x5555, 0xAA);
  EXPECT_EQ(b.Violations(), Kinds{sim::ViolationKind::kWriteCycleWhileChipBusy});
}

TEST(FlashJedec, FirmwareOwnedFlashPassesCommandsButNoProgramOrErase) {
  FlashBench b(kSst040, {}, /*hostOwns=*/false);
  b.Command(0x90);
  EXPECT_EQ(b.Read(1), 0xB7);
  b.Command(0xF0);
  b.Program(0x10, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(0x10), 0xFF);
  ASSERT_EQ(b.Violations(), Kinds{sim::ViolationKind::kAlterWhileFirmwareOwns});
  b.SectorErase(0x10);
  EXPECT_EQ(b.Violations(), (Kinds{sim::ViolationKind::kAlterWhileFirmwareOwns, sim::ViolationKind::kAlterWhileFirmwareOwns}));
  b.side->SetHostOwnsFlash(true);
  b.Program(0x10, 0x00);
  b.Pass(kMs);
  EXPECT_EQ(b.Read(0x10), 0x00);
  EXPECT_EQ(b.Violations().size(), 2u);
}

}  // namespace
