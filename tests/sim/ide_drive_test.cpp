/*
 * Tests the simulated ATAPI drive and the IDE channel through port accesses, much as a host driver
 * would reach them. A bench wires a machine, two channels, a drive and a stub flash side together
 * and selects the drive. The tests then write task file registers, send packets and move virtual
 * time, and check status bytes, recorded violations and what the stub logged. Time moves through
 * port accesses and explicit delays, so the timing bounds are exact enough to test both sides of a
 * deadline. A packet can go out once the drive raises DRQ, and the drive accepts the 0xF4 packet
 * when its medium is not running.
 */
#include "sim/ide_channel.h"
#include "sim/ide_drive.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "sim/flash_side.h"

namespace {

constexpr uint64_t kMs = 1000000;

// Stands in for the flash side: shows a ready bus and logs what reaches it.
class StubFlash : public sim::FlashSide {
 public:
  // The answers differ from the drive's own idle status of 0x50, so a test can tell from the value
  // alone which side served a read.
  uint8_t ReadRegister(unsigned offset) override {
    reads.push_back(offset);
    return offset == 7 ? 0x70 : 0x33;
  }
  void WriteRegister(unsigned offset, uint8_t value) override { writes.push_back({offset, value}); }
  // Leaves no entry in reads, so a test can tell a peek from a real register read.
  uint8_t PeekStatus() override { return 0x70; }
  void WriteData16(uint16_t value) override { words.push_back(value); }
  void SetHostOwnsFlash(bool owns) override { hostOwns = owns; }
  void EnterFlashMode() override { flashMode = true; }
  void LeaveFlashMode() override { flashMode = false; }
  std::vector<uint8_t>& Array() override { return array; }
  void PowerCut(uint64_t) override {}

  std::vector<unsigned> reads;
  std::vector<std::pair<unsigned, uint8_t>> writes;
  std::vector<uint16_t> words;
  std::vector<uint8_t> array;
  // Both flags start false, so a test that finds one true knows that the drive made the call.
  bool hostOwns = false;
  bool flashMode = false;
};

using Packet = std::array<uint8_t, 12>;
constexpr Packet kTestUnitReady = {};
constexpr Packet kStopUnit = {0x1B};
// The signature goes low byte first into bytes 10 and 11. SendPacket joins byte pairs the same
// way, so 0x4B56 is stored as 0x56, 0x4B and leaves as the last word 0x4B56.
constexpr Packet EnterFlash(uint16_t signature) {
  return {0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(signature),
          static_cast<uint8_t>(signature >> 8)};
}

// A PC with both channels and the drive on port 1 to 4, driven as a host
// driver would drive it.
class Bench {
 public:
  // Ports 1 and 2 are the primary master and slave, 3 and 4 the secondary ones. Port 4, for
  // example, gives the secondary base, select value 0xB0 and a slave connection.
  explicit Bench(int port = 1, const sim::Faults& faults = {},
                 uint16_t signature = sim::kDriveFlashModeSignature)
      : drive(m, flash, faults, signature),
        base(port <= 2 ? sim::kPrimaryIdeBase : sim::kSecondaryIdeBase),
        select(port % 2 == 0 ? 0xB0 : 0xA0) {
    (port <= 2 ? primary : secondary).Connect(&drive, port % 2 == 0);
    // The drive must be selected before its registers answer; with the other device selected, the
    // status reads 0x00.
    Out(6, select);
  }

  uint8_t In(unsigned offset) { return m.In8(static_cast<uint16_t>(base + offset)); }
  void Out(unsigned offset, uint8_t value) { m.Out8(static_cast<uint16_t>(base + offset), value); }
  void Word(uint16_t value) { m.Out16(base, value); }
  uint8_t Alt() { return m.In8(static_cast<uint16_t>(base + sim::kIdeControlOffset)); }

  // Polls the alternate status every millisecond until BSY clears; the
  // virtual time that took, or UINT64_MAX after limitMs.
  uint64_t WaitNotBusy(uint64_t limitMs = 10000) {
    uint64_t start = m.NowNs();
    // Polls before it waits, so even a limit of 0 looks once. A turn costs 1 ms plus one port
    // access, so the result can overshoot the real end by about one turn; callers allow for that
    // in their upper bounds.
    for (uint64_t i = 0; i <= limitMs; ++i) {
      if ((Alt() & 0x80) == 0) return m.NowNs() - start;
      m.DelayMs(1);
    }
    return UINT64_MAX;
  }

  // Issues PACKET; true once DRQ came and the six words went out.
  bool SendPacket(const Packet& packet) {
    Out(1, 0x00);
    // Registers 4 and 5 hold the byte count, low then high. It must be 12, the packet's length, or
    // the drive records a violation.
    Out(4, 0x0C);
    Out(5, 0x00);
    Out(7, 0xA0);
    WaitNotBusy(100);
    // 0x58 is the ready status 0x50 with DRQ (0x08) added. Any other value means no packet is
    // wanted, and no words are sent.
    if (In(7) != 0x58) return false;
    for (size_t k = 0; k < 12; k += 2) Word(static_cast<uint16_t>(packet[k] | packet[k + 1] << 8));
    return true;
  }

  // A packet run to its end: the final status.
  uint8_t RunPacket(const Packet& packet) {
    // These are EXPECT and not ASSERT because an ASSERT needs a function returning void; after a
    // failure the final status is still read and returned.
    EXPECT_TRUE(SendPacket(packet));
    EXPECT_NE(WaitNotBusy(), UINT64_MAX);
    return In(7);
  }

  // Command 0x80 starts the flash bus when the sector number register holds 0x2A; with another
  // number it aborts. This does not give the host ownership of the flash, which takes an accepted
  // 0xF4 packet.
  void StartFlashBus() {
    Out(3, 0x2A);
    Out(7, 0x80);
  }

  // Declaration order matters: the machine and the stub must exist before the drive that is built
  // on them, and members are constructed in this order whatever the initializer list says.
  sim::Machine m;
  StubFlash flash;
  sim::IdeChannel primary{m, sim::kPrimaryIdeBase, sim::LegacyControlPort(sim::kPrimaryIdeBase)};
  sim::IdeChannel secondary{m, sim::kSecondaryIdeBase, sim::LegacyControlPort(sim::kSecondaryIdeBase)};
  sim::AtapiDrive drive;
  uint16_t base;
  uint8_t select;
};

TEST(IdeDrive, IdleInNormalModeShowsReadyStatusOnBothStatusPorts) {
  Bench b;
  EXPECT_EQ(b.In(7), 0x50);
  EXPECT_EQ(b.Alt(), 0x50);
  b.Out(4, 0x0C);
  EXPECT_EQ(b.In(4), 0x0C);
  EXPECT_TRUE(b.m.Violations().empty());
}

TEST(IdeDrive, DeviceResetHoldsBsyForItsTimeThenShowsTheAtapiSignature) {
  Bench b;
  b.Out(7, 0x08);
  EXPECT_EQ(b.Alt(), 0x80);
  // The port accesses add only microseconds, so the next read falls just past 19 ms, still inside
  // the 20 ms reset, and the one after the further millisecond falls just past its end.
  b.m.AdvanceNs(19 * kMs);
  EXPECT_EQ(b.In(7), 0x80);
  b.m.AdvanceNs(1 * kMs);
  EXPECT_EQ(b.In(7), 0x00);
  EXPECT_EQ(b.In(4), 0x14);
  EXPECT_EQ(b.In(5), 0xEB);
}

TEST(IdeDrive, ResetTimeIsSettable) {
  Bench b;
  b.drive.Timing().resetNs = 3 * kMs;
  b.Out(7, 0x08);
  // At 1 us a port access the polls come 0.001, 1.002, 2.003 and 3.004 ms after the reset command,
  // so a 3 ms reset is measured as 3.004 ms.
  uint64_t took = b.WaitNotBusy();
  EXPECT_GE(took, 3 * kMs);
  EXPECT_LT(took, 5 * kMs);
}

TEST(IdeDrive, PacketAsksForSixWordsThenCompletes) {
  Bench b;
  b.Out(4, 0x0C);
  b.Out(5, 0x00);
  b.Out(7, 0xA0);
  EXPECT_NE(b.WaitNotBusy(), UINT64_MAX);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(b.In(7), 0x58) << "word " << k;
    b.Word(0);
  }
  EXPECT_EQ(b.Alt(), 0x58);
  b.Word(0);  // the sixth word: the command runs
  EXPECT_NE(b.WaitNotBusy(), UINT64_MAX);
  EXPECT_EQ(b.In(7), 0x50);
  EXPECT_TRUE(b.m.Violations().empty());
}

TEST(IdeDrive, UnknownOperationCodeEndsWithAbort) {
  Bench b;
  // 0x51 is the ready status with the error bit (0x01) set; bit 0x04 of the error register then
  // says the command was aborted.
  EXPECT_EQ(b.RunPacket(Packet{0x12}), 0x51);
  EXPECT_EQ(b.In(1) & 0x04, 0x04);
  EXPECT_EQ(b.RunPacket(kTestUnitReady), 0x50);  // the next command clears the error
  EXPECT_EQ(b.In(1), 0x00);
}

TEST(IdeDrive, TestUnitReadyFollowsTheMedium) {
  const std::pair<sim::Medium, uint8_t> cases[] = {
      {sim::Medium::kRunning, 0x50}, {sim::Medium::kStopped, 0x51}, {sim::Medium::kEmpty, 0x51}};
  for (const auto& [medium, status] : cases) {
    Bench b;
    b.drive.SetMedium(medium);
    // SendPacket and not RunPacket, because RunPacket would wait out a busy period. Here the first
    // status read after the sixth word must already be final.
    EXPECT_TRUE(b.SendPacket(kTestUnitReady));
    EXPECT_EQ(b.Alt(), status) << "completes at once";
  }
}

TEST(IdeDrive, StopUnitSpinsDownForItsTimeAndAStoppedDriveStopsAtOnce) {
  Bench b;
  ASSERT_TRUE(b.SendPacket(kStopUnit));
  uint64_t took = b.WaitNotBusy();
  EXPECT_GE(took, 2000 * kMs);
  // The upper bound also catches a timeout, since WaitNotBusy then returns UINT64_MAX.
  EXPECT_LT(took, 2002 * kMs);
  EXPECT_EQ(b.In(7), 0x50);
  EXPECT_EQ(b.drive.medium(), sim::Medium::kStopped);
  ASSERT_TRUE(b.SendPacket(kStopUnit));
  EXPECT_EQ(b.Alt(), 0x50);
  EXPECT_EQ(b.RunPacket(kTestUnitReady), 0x51);  // a stopped medium is not ready
}

TEST(IdeDrive, StopUnitOnAnEmptyDriveAndSettableSpinDown) {
  Bench empty;
  empty.drive.SetMedium(sim::Medium::kEmpty);
  ASSERT_TRUE(empty.SendPacket(kStopUnit));
  EXPECT_EQ(empty.Alt(), 0x50);
  Bench quick;
  quick.drive.Timing().spinDownNs = 10 * kMs;
  ASSERT_TRUE(quick.SendPacket(kStopUnit));
  EXPECT_LT(quick.WaitNotBusy(), 12 * kMs);
}

TEST(IdeDrive, EnterFlashModePacketNeedsTheSignatureAndAStoppedMedium) {
  struct Case {
    uint16_t drivesSignature;
    uint16_t sent;
    sim::Medium medium;
    bool accepted;
  };
  const Case cases[] = {
      {sim::kDriveFlashModeSignature, sim::kDriveFlashModeSignature, sim::Medium::kStopped, true},
      {sim::kDriveFlashModeSignature, sim::kDriveFlashModeSignature, sim::Medium::kEmpty, true},
      {sim::kDriveFlashModeSignature, 0x564B, sim::Medium::kStopped, false},  // bytes swapped
      {sim::kDriveFlashModeSignature, sim::kDriveFlashModeSignature, sim::Medium::kRunning, false},
      {0x1234, 0x1234, sim::Medium::kStopped, true},
      {0x1234, sim::kDriveFlashModeSignature, sim::Medium::kStopped, false},
  };
  for (const Case& c : cases) {
    Bench b(1, {}, c.drivesSignature);
    // The medium is set before the packet goes out, because a running one makes the drive refuse
    // even a matching signature.
    b.drive.SetMedium(c.medium);
    uint8_t status = b.RunPacket(EnterFlash(c.sent));
    EXPECT_EQ(status, c.accepted ? 0x50 : 0x51) << std::hex << c.sent;
    EXPECT_EQ(b.flash.hostOwns, c.accepted) << std::hex << c.sent;
  }
}

TEST(IdeDrive, DefaultSignatureIsTheFirmwaresOwn) {
  EXPECT_EQ(sim::kDriveFlashModeSignature, 0x4B56);
}

TEST(IdeDrive, FlashModeHandsTheTaskFileToTheFlashSideExceptSelectionAndLeave) {
  Bench b;
  b.StartFlashBus();
  ASSERT_TRUE(b.flash.flashMode);
  // Flash mode and ownership are separate states: the 0x80 command reaches EnterFlashMode but
  // leaves ownership as it was.
  EXPECT_FALSE(b.flash.hostOwns) << "no 0xF4 was accepted";
  EXPECT_EQ(b.In(7), 0x70);
  EXPECT_EQ(b.Alt(), 0x70);
  EXPECT_EQ(b.In(3), 0x33);
  b.Out(2, 0x20);
  // The device select write stays with the drive, so it is missing from the writes expected below.
  b.Out(6, 0xA0);
  b.Word(0xABCD);
  b.Out(7, 0x82);
  // The alternate status read is absent here because it was served without a call to ReadRegister.
  EXPECT_EQ(b.flash.reads, (std::vector<unsigned>{7, 3}));
  EXPECT_EQ(b.flash.writes,
            (std::vector<std::pair<unsigned, uint8_t>>{{2, 0x20}, {7, 0x82}}));
  EXPECT_EQ(b.flash.words, (std::vector<uint16_t>{0xABCD}));
  EXPECT_TRUE(b.drive.InFlashMode());
  b.Out(7, 0x81);
  EXPECT_FALSE(b.flash.flashMode);
  EXPECT_EQ(b.In(7), 0x50);
  EXPECT_TRUE(b.m.Violations().empty());
}

TEST(IdeDrive, ResetInFlashModeHoldsBsyAndKeepsFlashMode) {
  Bench b;
  b.StartFlashBus();
  b.Out(7, 0x08);
  EXPECT_EQ(b.In(7), 0x80);
  EXPECT_EQ(b.Alt(), 0x80);
  // This would leave flash mode on an idle drive. During the reset it is dropped and accounts for
  // the one violation counted below.
  b.Out(7, 0x81);  // ignored while BSY
  b.m.AdvanceNs(19 * kMs);
  EXPECT_EQ(b.In(7), 0x80);
  b.m.AdvanceNs(1 * kMs);
  EXPECT_TRUE(b.drive.InFlashMode());
  EXPECT_TRUE(b.flash.flashMode);
  EXPECT_EQ(b.In(7), 0x70) << "the flash bus shows its status again";
  EXPECT_TRUE(b.flash.writes.empty()) << "the reset is the drive's own command";
  ASSERT_EQ(b.m.Violations().size(), 1u);
  EXPECT_EQ(b.m.Violations()[0].kind, sim::ViolationKind::kCommandWhileBusy);
}

TEST(IdeDrive, LeavingFlashModeGivesTheFlashBackToTheFirmware) {
  Bench b;
  // The medium has to be stopped first, or the 0xF4 packet would be refused and the host would
  // never own the flash.
  ASSERT_TRUE(b.SendPacket(kStopUnit));
  b.WaitNotBusy();
  b.RunPacket(EnterFlash(sim::kDriveFlashModeSignature));
  ASSERT_TRUE(b.flash.hostOwns);
  b.StartFlashBus();
  b.Out(7, 0x81);
  EXPECT_FALSE(b.flash.hostOwns);
}

TEST(IdeDrive, OtherCommandsAbortAndLeaveNormalMode) {
  // The first two pairs have the right command with a wrong sector number, the last two the right
  // number with another command. 0x82 reaches the flash side in flash mode, but here it aborts.
  const std::pair<uint8_t, uint8_t> cases[] = {{0x80, 0x00}, {0x80, 0x2B}, {0xEC, 0x2A}, {0x82, 0x2A}};
  for (const auto& [command, sectorNumber] : cases) {
    Bench b;
    b.Out(3, sectorNumber);
    b.Out(7, command);
    EXPECT_EQ(b.In(7), 0x51) << std::hex << int{command};
    EXPECT_EQ(b.In(1), 0x04);
    EXPECT_FALSE(b.drive.InFlashMode());
  }
}

TEST(IdeDrive, CommandsWhileBusyAreIgnoredAndRecorded) {
  Bench b;
  b.Out(7, 0x08);
  b.Out(4, 0x0C);
  b.Out(7, 0xA0);
  b.StartFlashBus();
  // Two violations for four register writes after the reset: the commands 0xA0 and 0x80 count, the
  // writes to registers 4 and 3 do not.
  ASSERT_EQ(b.m.Violations().size(), 2u);
  EXPECT_EQ(b.m.Violations()[0].kind, sim::ViolationKind::kCommandWhileBusy);
  EXPECT_EQ(b.m.Violations()[1].kind, sim::ViolationKind::kCommandWhileBusy);
  EXPECT_FALSE(b.drive.InFlashMode());
  b.WaitNotBusy();
  EXPECT_EQ(b.In(7), 0x00) << "the reset ended; no PACKET was taken";
}

TEST(IdeDrive, WrongPacketLengthsAreViolations) {
  Bench b;
  b.Word(0x0000);  // no packet expected
  b.Out(4, 0x0C);
  b.Out(7, 0xA0);
  b.WaitNotBusy();
  b.Out(0, 0x00);  // a byte to the data register during the packet
  b.Word(0);
  // One word of six has been taken, so the drive still waits for five when this command arrives.
  b.Out(7, 0xA0);  // the packet was not complete
  ASSERT_EQ(b.m.Violations().size(), 3u);
  EXPECT_EQ(b.m.Violations()[0].kind, sim::ViolationKind::kDataWithoutTransfer);
  EXPECT_EQ(b.m.Violations()[1].kind, sim::ViolationKind::kDataWithoutTransfer);
  EXPECT_EQ(b.m.Violations()[2].kind, sim::ViolationKind::kCommandBeforeDataDone);
}

TEST(IdeDrive, PacketByteCountOtherThanTwelveIsAViolation) {
  Bench b;
  // The count is register 5 times 256 plus register 4, here 0x02 and 0x00, which makes 512.
  b.Out(4, 0x00);
  b.Out(5, 0x02);
  b.Out(7, 0xA0);
  ASSERT_EQ(b.m.Violations().size(), 1u);
  EXPECT_EQ(b.m.Violations()[0].kind, sim::ViolationKind::kPacketByteCount);
  EXPECT_EQ(b.m.Violations()[0].text, "PACKET with byte count 512") << "the text gives the count";
}

TEST(IdeChannel, TheAbsentDeviceReadsZeroAndAnEmptyChannelReadsFF) {
  Bench b(2);  // primary slave
  EXPECT_EQ(b.In(7), 0x50);
  b.Out(6, 0xA0);
  EXPECT_EQ(b.In(7), 0x00);
  EXPECT_EQ(b.Alt(), 0x00);
  b.Out(7, 0x08);  // to the absent master: nothing happens
  b.Out(6, 0xB0);
  // Still 0x50: had the reset reached this drive, it would show 0x80 now and 0x00 once done.
  EXPECT_EQ(b.In(7), 0x50);
  // The secondary channel has no device at all, so its ports read 0xFF, unlike the 0x00 of a
  // missing device beside a present one.
  for (uint16_t port = 0x170; port <= 0x177; ++port) EXPECT_EQ(b.m.In8(port), 0xFF);
  EXPECT_EQ(b.m.In8(0x376), 0xFF);
}

TEST(IdeChannel, SecondaryPortsServeDrivesThreeAndFour) {
  for (int port : {3, 4}) {
    Bench b(port);
    EXPECT_EQ(b.base, 0x170);
    EXPECT_EQ(b.m.In8(0x177), 0x50);
    EXPECT_EQ(b.m.In8(0x376), 0x50);
    EXPECT_EQ(b.m.In8(0x1F7), 0xFF);
    EXPECT_EQ(b.m.In8(0x3F6), 0xFF);
    // Selects the device that is not there: the slave when the drive is number 3, the master when
    // it is number 4.
    b.m.Out8(0x176, port == 3 ? 0xB0 : 0xA0);
    EXPECT_EQ(b.m.In8(0x177), 0x00);
  }
}

TEST(IdeDriveFaults, StuckInFlashModeIgnoresLeave) {
  sim::Faults faults;
  faults.stuckFlashMode = true;
  Bench b(1, faults);
  // No command was sent before this check; the fault alone puts the drive in flash mode from the
  // start.
  EXPECT_TRUE(b.flash.flashMode);
  EXPECT_EQ(b.In(7), 0x70);
  b.Out(7, 0x81);
  EXPECT_TRUE(b.drive.InFlashMode());
  EXPECT_EQ(b.In(7), 0x70);
}

TEST(IdeDriveFaults, LeftInFlashModeLeavesOnCommand) {
  sim::Faults faults;
  faults.leftInFlashMode = true;
  Bench b(1, faults);
  EXPECT_EQ(b.In(7), 0x70);
  b.Out(7, 0x81);
  EXPECT_FALSE(b.flash.flashMode);
  EXPECT_EQ(b.In(7), 0x50);
}

TEST(IdeDriveFaults, NoDrqNeverAsksForThePacketButStillStartsTheBus) {
  sim::Faults faults;
  faults.noDrq = true;
  Bench b(1, faults);
  EXPECT_FALSE(b.SendPacket(kTestUnitReady));
  b.m.DelayMs(1000);
  // The mask covers BSY (0x80) and DRQ (0x08): the drive has finished being busy, yet does not ask
  // for data.
  EXPECT_EQ(b.In(7) & 0x88, 0);
  b.StartFlashBus();
  EXPECT_TRUE(b.drive.InFlashMode());
}

TEST(IdeDriveFaults, TestUnitReadyAndStopFailTheirCountThenWork) {
  sim::Faults faults;
  faults.turErrors = 2;
  faults.stopErrors = 1;
  Bench b(1, faults);
  EXPECT_EQ(b.RunPacket(kTestUnitReady), 0x51);
  EXPECT_EQ(b.RunPacket(kTestUnitReady), 0x51);
  EXPECT_EQ(b.RunPacket(kTestUnitReady), 0x50);
  EXPECT_EQ(b.RunPacket(kStopUnit), 0x51);
  // A stop that fails leaves the medium running, so the host has to send it again before the drive
  // can be stopped.
  EXPECT_EQ(b.drive.medium(), sim::Medium::kRunning);
  EXPECT_EQ(b.RunPacket(kStopUnit), 0x50);
  EXPECT_EQ(b.drive.medium(), sim::Medium::kStopped);
}

}  // namespace
