#include "sim/faults.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct GoodCase {
  const char* text;
  std::function<bool(const sim::Faults&)> holds;
};

TEST(ParseFault, EveryNameWithItsArgument) {
  const GoodCase cases[] = {
      {"no-drive", [](const sim::Faults& f) { return f.noDrive; }},
      {"stuck-flash-mode", [](const sim::Faults& f) { return f.stuckFlashMode; }},
      {"left-in-flash-mode", [](const sim::Faults& f) { return f.leftInFlashMode; }},
      {"no-drq", [](const sim::Faults& f) { return f.noDrq; }},
      {"tur-error=3", [](const sim::Faults& f) { return f.turErrors == 3; }},
      {"stop-error=0x10", [](const sim::Faults& f) { return f.stopErrors == 16; }},
      {"weak-byte=0x1234:2", [](const sim::Faults& f) { return f.weakBytes.at(0x1234) == 2; }},
      {"dead-byte=070", [](const sim::Faults& f) { return f.deadBytes.count(56) == 1; }},
      {"erase-fail=0x20000:1", [](const sim::Faults& f) { return f.eraseFails.at(0x20000) == 1; }},
      {"disturb=0x100:300",
       [](const sim::Faults& f) { return f.disturbs.at(0x100).after == 300 && !f.disturbs.at(0x100).always; }},
      {"disturb=0x100:2:always",
       [](const sim::Faults& f) { return f.disturbs.at(0x100).after == 2 && f.disturbs.at(0x100).always; }},
      {"toggle-forever", [](const sim::Faults& f) { return f.toggleForever; }},
      {"slow-page=12", [](const sim::Faults& f) { return f.slowPageMs == 12; }},
      {"worst-timing", [](const sim::Faults& f) { return f.worstTiming; }},
      {"serial-hang", [](const sim::Faults& f) { return f.serialHang; }},
      {"serial-protected", [](const sim::Faults& f) { return f.serialProtected; }},
      {"serial-locked", [](const sim::Faults& f) { return f.serialLocked; }},
      {"read-stall=11", [](const sim::Faults& f) { return f.readStalls == 11; }},
      {"bus-hang", [](const sim::Faults& f) { return f.busHang; }},
      {"bus-hang-after=0", [](const sim::Faults& f) { return f.busHangAfter == 0; }},
      {"efst-lookalike", [](const sim::Faults& f) { return f.efstLookalike; }},
      {"boot-locked=low", [](const sim::Faults& f) { return f.bootLock == sim::BootLock::kLow; }},
      {"boot-locked=top", [](const sim::Faults& f) { return f.bootLock == sim::BootLock::kTop; }},
      {"boot-locked=both", [](const sim::Faults& f) { return f.bootLock == sim::BootLock::kBoth; }},
      {"pause=2000:145",
       [](const sim::Faults& f) {
         const sim::HostPause& p = f.pauses.at(0);
         return p.kind == sim::PauseKind::kUniform && p.every == 2000 && p.us == 145 && p.seed == 1;
       }},
      {"pause=1:0x10:7",
       [](const sim::Faults& f) { return f.pauses.at(0).every == 1 && f.pauses.at(0).us == 16 && f.pauses.at(0).seed == 7; }},
      {"pause-random=5000:500:3",
       [](const sim::Faults& f) { return f.pauses.at(0).kind == sim::PauseKind::kRandom && f.pauses.at(0).seed == 3; }},
      {"pause-tick=1000:20",
       [](const sim::Faults& f) { return f.pauses.at(0).kind == sim::PauseKind::kTick && f.pauses.at(0).every == 1000; }},
      {"pause-burst=20000:150:4:30",
       [](const sim::Faults& f) {
         const sim::HostPause& p = f.pauses.at(0);
         return p.kind == sim::PauseKind::kBurst && p.us == 150 && p.count == 4 && p.apart == 30 && p.seed == 1;
       }},
      {"pause-clock=100:300",
       [](const sim::Faults& f) { return f.pauses.at(0).kind == sim::PauseKind::kAtClockRead; }},
  };
  for (const GoodCase& c : cases) {
    sim::Faults faults;
    std::string error;
    EXPECT_TRUE(sim::ParseFault(c.text, faults, error)) << c.text << ": " << error;
    EXPECT_TRUE(c.holds(faults)) << c.text;
  }
}

TEST(ParseFault, FaultsAccumulateAcrossCalls) {
  sim::Faults faults;
  std::string error;
  ASSERT_TRUE(sim::ParseFault("weak-byte=1:2", faults, error));
  ASSERT_TRUE(sim::ParseFault("weak-byte=5:1", faults, error));
  ASSERT_TRUE(sim::ParseFault("no-drq", faults, error));
  EXPECT_EQ(faults.weakBytes.size(), 2u);
  EXPECT_TRUE(faults.noDrq);
  // Pauses of several forms, the same form twice among them, all take part.
  ASSERT_TRUE(sim::ParseFault("pause=2000:145", faults, error));
  ASSERT_TRUE(sim::ParseFault("pause=5000:500", faults, error));
  ASSERT_TRUE(sim::ParseFault("pause-tick=1000:20", faults, error));
  EXPECT_EQ(faults.pauses.size(), 3u);
}

TEST(ParseFault, BadNamesAndArgumentsAreErrorsAndChangeNothing) {
  const char* bad[] = {
      "",                 "no-such-fault",  "no-drive=1",      "tur-error",
      "tur-error=",       "tur-error=-1",   "tur-error=x",     "tur-error=3x",
      "stop-error= 2",    "weak-byte=0x10", "weak-byte=:2",    "weak-byte=0x10:",
      "dead-byte=zz",     "erase-fail=1",   "slow-page",       "boot-locked=middle",
      "boot-locked",      "tur-error=99999999999", "dead-byte=0x100000000",
      "read-stall",       "bus-hang-after", "bus-hang-after=-1",
      "disturb=0x10",     "disturb=0x10:0", "disturb=0x10:2:never", "disturb=0x10:always",
      "pause",            "pause=100",      "pause=0:100",     "pause=100:0",
      "pause=100:5:",     "pause=100:5:x",  "pause=:5",        "pause=100:5:1:2",
      "pause-tick=1000:20:3", "pause-burst=100:5:2", "pause-burst=100:5:0:3", "pause-clock=0:5",
  };
  for (const char* text : bad) {
    sim::Faults faults;
    faults.turErrors = 7;
    std::string error;
    EXPECT_FALSE(sim::ParseFault(text, faults, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(faults.turErrors, 7) << text;
    EXPECT_TRUE(faults.weakBytes.empty()) << text;
  }
}

}  // namespace
