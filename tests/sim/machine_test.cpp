#include "sim/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// A device that answers a fixed byte and logs what it is given.
class LoggingDevice : public sim::PortDevice {
 public:
  uint8_t In8(uint16_t port) override {
    // 0x100 marks a read, since no written byte can have that value.
    log.push_back({port, 0x100});
    return 0x5A;
  }
  void Out8(uint16_t port, uint8_t value) override { log.push_back({port, value}); }
  std::vector<std::pair<uint16_t, unsigned>> log;
};

TEST(Machine, UnclaimedPortsReadFFAndEveryAccessCountsAndCosts) {
  sim::Machine m;
  m.SetPortCostNs(250);
  EXPECT_EQ(m.In8(0x0000), 0xFF);
  EXPECT_EQ(m.In8(0xFFFF), 0xFF);
  m.Out8(0x80, 0x12);
  m.Out16(0x1F0, 0x1234);
  EXPECT_EQ(m.In8(0x80), 0xFF);  // the write went nowhere
  EXPECT_EQ(m.PortAccesses(), 5u);
  // Five accesses at 250 ns each. The 16-bit write counts as one access, and unclaimed ports cost
  // the same as any other.
  EXPECT_EQ(m.NowNs(), 1250u);
}

TEST(Machine, AttachedDeviceGetsItsPortsOnlyAndSixteenBitWritesAsLowByte) {
  sim::Machine m;
  LoggingDevice device;
  m.Attach(0x300, 4, &device);
  EXPECT_EQ(m.In8(0x303), 0x5A);
  EXPECT_EQ(m.In8(0x304), 0xFF);
  EXPECT_EQ(m.In8(0x2FF), 0xFF);
  m.Out16(0x301, 0xBEEF);
  // The read at 0x303 and the write at 0x301. The reads at 0x304 and 0x2FF lie just outside the
  // four claimed ports and never reach the device.
  ASSERT_EQ(device.log.size(), 2u);
  EXPECT_EQ(device.log[1], (std::pair<uint16_t, unsigned>{0x301, 0xEF}));
}

TEST(Machine, DelayAdvancesVirtualTimeWithoutSleeping) {
  sim::Machine m;
  m.SetCalendarStart(1700000000);
  auto hostStart = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) m.DelayMs(1000);
  auto hostMs = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - hostStart);
  // Ten virtual seconds must pass in under a tenth of a real one, which a delay that slept could
  // not manage.
  EXPECT_LT(hostMs.count(), 100);
  EXPECT_EQ(m.NowNs(), 10000000000u);
  EXPECT_EQ(m.MillisecondCounter(), 10000u);
  EXPECT_EQ(m.CalendarSeconds(), 1700000010);
}

// The host's pauses: the clock jumps before an access, after gaps of
// pseudo-random length that average the given number of accesses; the
// same seed gives the same gaps, another seed others.
TEST(Machine, HostPausesAverageTheirGapAndFollowTheirSeed) {
  constexpr int kAccesses = 200000;
  const auto pauseTimes = [](uint32_t seed) {
    sim::Machine m;
    // With free accesses the clock moves for a pause alone, so a changed time marks exactly the
    // accesses that had one.
    m.SetPortCostNs(0);
    m.SetHostPause(100, 7, seed);
    std::vector<uint64_t> at;
    for (int i = 0; i < kAccesses; ++i) {
      const uint64_t before = m.NowNs();
      m.In8(0x80);
      if (m.NowNs() != before) {
        // The pause is given in microseconds: 7 becomes 7000 ns.
        EXPECT_EQ(m.NowNs() - before, 7000u);
        at.push_back(static_cast<uint64_t>(i));
      }
    }
    EXPECT_EQ(m.Pauses(), at.size());
    return at;
  };
  const std::vector<uint64_t> first = pauseTimes(1);
  // 200000 accesses at an average gap of 100 make about 2000 pauses; 5 percent allows 1900 to
  // 2100.
  EXPECT_NEAR(static_cast<double>(first.size()), kAccesses / 100.0, kAccesses / 100.0 * 0.05);
  EXPECT_EQ(pauseTimes(1), first);
  EXPECT_NE(pauseTimes(2), first);
  // A gap never exceeds twice the average.
  for (size_t i = 1; i < first.size(); ++i) EXPECT_LT(first[i] - first[i - 1], 200u);
}

// The other forms: a timer's tick every period of virtual time, arrivals
// at random, bursts of pauses a few accesses apart, pauses at the
// program's clock reads; several forms at once each keep their own pace.
TEST(Machine, PauseFormsKeepTheirOwnPaceAndCombine) {
  uint64_t pauses = 0;
  const auto pauseAt = [&pauses](const std::vector<sim::HostPause>& forms, int accesses, int clockReadEvery) {
    sim::Machine m;
    for (const sim::HostPause& form : forms) m.AddHostPause(form);
    std::vector<int> at;
    for (int i = 0; i < accesses; ++i) {
      const uint64_t before = m.NowNs();
      if (clockReadEvery != 0 && i % clockReadEvery == 0) m.HostClockRead();
      m.In8(0x80);
      if (m.NowNs() - before > 1000) at.push_back(i);
    }
    pauses = m.Pauses();
    return at;
  };
  sim::HostPause tick;
  tick.kind = sim::PauseKind::kTick;
  tick.every = 100;  // us: every 100 accesses of 1 us, and the pauses' own time
  tick.us = 10;
  const std::vector<int> ticks = pauseAt({tick}, 9100, 0);
  EXPECT_EQ(ticks.size(), 100u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 100 - 10) << i;

  sim::HostPause random;
  random.kind = sim::PauseKind::kRandom;
  random.every = 100;
  random.us = 7;
  const std::vector<int> arrivals = pauseAt({random}, 200000, 0);
  EXPECT_NEAR(static_cast<double>(arrivals.size()), 2000.0, 100.0);
  int longGaps = 0;  // random arrivals leave gaps far beyond twice the mean
  for (size_t i = 1; i < arrivals.size(); ++i) longGaps += arrivals[i] - arrivals[i - 1] > 300;
  EXPECT_GT(longGaps, 0);

  sim::HostPause burst;
  burst.kind = sim::PauseKind::kBurst;
  burst.every = 1000;
  burst.us = 50;
  burst.count = 3;
  burst.apart = 4;
  const std::vector<int> bursts = pauseAt({burst}, 100000, 0);
  ASSERT_EQ(bursts.size() % 3, 0u);
  for (size_t i = 0; i + 2 < bursts.size(); i += 3) {
    EXPECT_EQ(bursts[i + 1] - bursts[i], 4);
    EXPECT_EQ(bursts[i + 2] - bursts[i + 1], 4);
  }

  sim::HostPause clock;
  clock.kind = sim::PauseKind::kAtClockRead;
  clock.every = 1;
  clock.us = 30;
  EXPECT_TRUE(pauseAt({clock}, 1000, 0).empty());       // no clock read, no pause
  EXPECT_EQ(pauseAt({clock}, 1000, 10).size(), 100u);   // a pause at every clock read
  pauseAt({burst}, 100000, 10);
  const uint64_t burstPauses = pauses;
  pauseAt({clock, burst}, 100000, 10);
  EXPECT_EQ(pauses, burstPauses + 10000u);
}

TEST(Machine, OnePauseComesBeforeTheAccessAfterTheGivenCount) {
  sim::Machine m;
  m.PauseOnceAfter(3, 50);
  for (int i = 0; i < 3; ++i) m.In8(0x80);
  EXPECT_EQ(m.NowNs(), 3000u);
  m.In8(0x80);
  // The fourth access pays the 50 us pause first and then its own 1000 ns, 54000 ns in all. The
  // ten after it bring no second pause.
  EXPECT_EQ(m.NowNs(), 3000u + 50000u + 1000u);
  for (int i = 0; i < 10; ++i) m.In8(0x80);
  EXPECT_EQ(m.Pauses(), 1u);
}

TEST(Machine, KeyboardDrainTakesOneKeyAtATime) {
  sim::Machine m;
  m.QueueKey('a');
  m.QueueKey('b');
  EXPECT_TRUE(m.TakeKey());
  EXPECT_EQ(m.PendingKeys(), 1u);
  EXPECT_TRUE(m.TakeKey());
  EXPECT_FALSE(m.TakeKey());
}

class MachinePci : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::PciFunction f{};
    f.vendor = 0x8086;
    f.device = 0x24C4;
    f.busDevFn = 0x00E9;
    // The configuration space is an array of 16-bit words, so a byte register number is halved:
    // register 0x20 is element 0x10.
    f.config[0x20 / 2] = 0xE021;
    m.AddPciFunction(f);
  }
  sim::Machine m;
};

TEST_F(MachinePci, FindAndReadWithInterruptsOnIsClean) {
  uint16_t bdf = 0, word = 0;
  EXPECT_EQ(m.PciFindDevice(0x8086, 0x24C4, 0, &bdf), 0);
  EXPECT_EQ(bdf, 0x00E9);
  EXPECT_EQ(m.PciReadConfigWord(bdf, 0x20, &word), 0);
  EXPECT_EQ(word, 0xE021);
  // The third argument counts matching devices from 0, so 1 asks for a second one. 0x86 is the PCI
  // BIOS code for device not found, and 0x87 the one for a bad register number.
  EXPECT_EQ(m.PciFindDevice(0x8086, 0x24C4, 1, &bdf), 0x86);  // only one such device
  EXPECT_EQ(m.PciFindDevice(0x8086, 0x24C2, 0, &bdf), 0x86);
  EXPECT_EQ(m.PciReadConfigWord(bdf, 0x21, &word), 0x87);     // odd register
  EXPECT_EQ(m.PciReadConfigWord(0x0008, 0x00, &word), 0);     // no such function: all ones
  EXPECT_EQ(word, 0xFFFF);
  EXPECT_TRUE(m.Violations().empty());
}

TEST_F(MachinePci, EachCallWithInterruptsOffIsAViolationAtItsTime) {
  uint16_t bdf = 0, word = 0;
  m.DelayMs(3);
  m.SetInterrupts(false);
  EXPECT_EQ(m.PciFindDevice(0x8086, 0x24C4, 0, &bdf), 0);
  EXPECT_EQ(m.PciReadConfigWord(bdf, 0x20, &word), 0);
  ASSERT_EQ(m.Violations().size(), 2u);
  EXPECT_EQ(m.Violations()[0].kind, sim::ViolationKind::kPciBiosWithInterruptsOff);
  EXPECT_EQ(m.Violations()[0].ns, 3000000u);
  m.SetInterrupts(true);
  m.PciFindDevice(0x8086, 0x24C4, 0, &bdf);
  EXPECT_EQ(m.Violations().size(), 2u);
}

TEST(MachineTrace, MemoryTraceKeepsEachAccessWithTimeWidthAndValue) {
  sim::Machine m;
  m.Out8(0x1F6, 0xA0);  // not traced yet
  m.SetTrace(true);
  m.Out16(0x1F0, 0x00F4);
  m.In8(0x1F7);
  ASSERT_EQ(m.Trace().size(), 2u);
  // The untraced write had already cost 1000 ns, and an entry carries the time after its own
  // access, hence 2000.
  EXPECT_EQ(m.Trace()[0].ns, 2000u);
  EXPECT_EQ(m.Trace()[0].access, sim::Access::kWrite16);
  EXPECT_EQ(m.Trace()[0].value, 0x00F4);
  EXPECT_EQ(m.Trace()[1].access, sim::Access::kRead);
  EXPECT_EQ(m.Trace()[1].value, 0xFF);
}

TEST(MachineTrace, FileTraceIsOneLinePerAccessAndFillsNoMemory) {
  sim::Machine m;
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  m.SetTraceFile(file);
  m.Out8(0x1F6, 0xA0);
  m.In8(0x3F6);
  m.Out16(0x170, 0x4B56);
  m.Out8(0x1F3, 0x0A);
  // The stream was last written, and C requires a repositioning call before it may be read.
  std::rewind(file);
  std::string text;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  EXPECT_EQ(text, "1000 W 01F6 A0\n2000 R 03F6 FF\n3000 W16 0170 4B56\n4000 W 01F3 0A\n");
  EXPECT_TRUE(m.Trace().empty());
}

TEST(MachineViolations, KeptInOrderWithVirtualTime) {
  sim::Machine m;
  m.AddViolation(sim::ViolationKind::kStrobeBeforeReady, "first");
  m.AdvanceNs(500);
  m.AddViolation(sim::ViolationKind::kLateByteLoad, "second");
  ASSERT_EQ(m.Violations().size(), 2u);
  EXPECT_EQ(m.Violations()[0].kind, sim::ViolationKind::kStrobeBeforeReady);
  EXPECT_EQ(m.Violations()[1].kind, sim::ViolationKind::kLateByteLoad);
  EXPECT_EQ(m.Violations()[1].text, "second");
  EXPECT_EQ(m.Violations()[1].ns, 500u);
}

// A device with one busy period: a write starts it for the value in
// microseconds, and a read shows 1 while it runs; each end is logged with
// the time it was due and the machine's clock as it ran.
class BusyDevice : public sim::PortDevice {
 public:
  explicit BusyDevice(sim::Machine& machine)
      : machine_(machine), ends_(machine, [this](uint64_t dueNs) {
          busy_ = false;
          ended.push_back({dueNs, machine_.NowNs()});
        }) {}
  uint8_t In8(uint16_t) override { return busy_ ? 1 : 0; }
  void Out8(uint16_t, uint8_t us) override {
    busy_ = true;
    ends_.Arm(machine_.NowNs() + uint64_t{us} * 1000);
  }
  std::vector<std::pair<uint64_t, uint64_t>> ended;

 private:
  sim::Machine& machine_;
  sim::Deadline ends_;
  bool busy_ = false;
};

TEST(MachineDeadlines, ABusyPeriodEndsByTheClockWithNoCatchingUpInTheDevice) {
  sim::Machine m;  // 1 us a port access
  BusyDevice device(m);
  m.Attach(0x300, 1, &device);
  m.Out8(0x300, 3);  // at 1 us: busy until 4 us
  EXPECT_EQ(m.In8(0x300), 1);  // 2 us
  EXPECT_EQ(m.In8(0x300), 1);  // 3 us
  EXPECT_EQ(m.In8(0x300), 0) << "ended before the access at its own time reached the device";
  EXPECT_EQ(device.ended, (std::vector<std::pair<uint64_t, uint64_t>>{{4000, 4000}}));

  m.Out8(0x300, 0);  // at 5 us, over at once: ended before the access returns
  EXPECT_EQ(device.ended.back(), (std::pair<uint64_t, uint64_t>{5000, 5000}));

  m.Out8(0x300, 10);  // at 6 us: a delay passes its end, told the time it was due
  m.DelayMs(1);
  EXPECT_EQ(device.ended.back(), (std::pair<uint64_t, uint64_t>{16000, 1006000}));

  m.Out8(0x300, 10);  // armed again before it ends: the later time holds
  m.Out8(0x300, 20);
  m.AdvanceNs(15000);
  EXPECT_EQ(m.In8(0x300), 1);
  m.AdvanceNs(10000);
  EXPECT_EQ(m.In8(0x300), 0);
  EXPECT_EQ(device.ended.size(), 4u) << "one end for the two armings";
}

// Deadlines run earliest first, those due together in the order they were
// armed; one that an expiry arms runs too when it is due by then; a
// disarmed one never runs.
TEST(MachineDeadlines, RunInTimeOrderAndChainWithinOneRun) {
  sim::Machine m;
  std::vector<std::string> ran;
  sim::Deadline late(m, [&](uint64_t due) { ran.push_back("late@" + std::to_string(due)); });
  sim::Deadline chained(m, [&](uint64_t due) { ran.push_back("chained@" + std::to_string(due)); });
  sim::Deadline first(m, [&](uint64_t due) {
    ran.push_back("first@" + std::to_string(due));
    chained.Arm(due + 5);
  });
  sim::Deadline same(m, [&](uint64_t due) { ran.push_back("same@" + std::to_string(due)); });
  sim::Deadline dropped(m, [&](uint64_t) { ran.push_back("dropped"); });
  late.Arm(30);
  first.Arm(10);
  same.Arm(10);
  dropped.Arm(20);
  dropped.Disarm();
  m.AdvanceNs(29);
  EXPECT_EQ(ran, (std::vector<std::string>{"first@10", "same@10", "chained@15"}));
  EXPECT_TRUE(late.Armed());
  m.RunDeadlines(30);
  EXPECT_EQ(ran.back(), "late@30");
  EXPECT_FALSE(late.Armed());
}

}  // namespace
