// Host speed of the virtual PC: port accesses per second through the port
// space with the drive in flash mode on the default part, trace off.
#include <benchmark/benchmark.h>

#include <memory>

#include "sim/catalogue.h"
#include "sim/faults.h"
#include "sim/flash_side.h"
#include "sim/ide_channel.h"
#include "sim/ide_drive.h"
#include "sim/machine.h"

namespace {

constexpr const char* kDefaultPart = "SST(SST39SF040)(+5.0V)";
constexpr uint16_t kBase = sim::kPrimaryIdeBase;

struct FlashModePc {
  FlashModePc()
      : flash(sim::MakeFlashSide(*sim::FindPart(kDefaultPart), machine, faults)),
        drive(machine, *flash, faults) {
    primary.Connect(&drive, false);
    machine.Out8(kBase + 6, 0xA0);
    machine.Out8(kBase + 3, 0x2A);
    machine.Out8(kBase + 7, 0x80);
  }
  sim::Machine machine;
  sim::Faults faults;
  std::unique_ptr<sim::FlashSide> flash;
  sim::IdeChannel primary{machine, kBase, sim::LegacyControlPort(kBase)};
  sim::AtapiDrive drive;
};

// One array read as a host does it: address bytes, the read strobes, the
// data and a status read; seven port accesses.
void BM_FlashModeReadCycle(benchmark::State& state) {
  FlashModePc pc;
  uint32_t address = 0;
  for (auto _ : state) {
    pc.machine.Out8(kBase + 1, static_cast<uint8_t>(address >> 17 & 7));
    pc.machine.Out8(kBase + 4, static_cast<uint8_t>(address));
    pc.machine.Out8(kBase + 5, static_cast<uint8_t>(address >> 8));
    pc.machine.Out8(kBase + 2, static_cast<uint8_t>(0x20 | (address >> 16 & 1) << 7));
    pc.machine.Out8(kBase + 2, static_cast<uint8_t>(0x08 | (address >> 16 & 1) << 7));
    benchmark::DoNotOptimize(pc.machine.In8(kBase + 3));
    benchmark::DoNotOptimize(pc.machine.In8(kBase + 7));
    address = (address + 1) & 0x7FFFF;
  }
  state.counters["port_accesses_per_s"] = benchmark::Counter(
      static_cast<double>(pc.machine.PortAccesses()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlashModeReadCycle);

// Status polling alone: the tightest loop a host runs.
void BM_FlashModeStatusPoll(benchmark::State& state) {
  FlashModePc pc;
  for (auto _ : state) benchmark::DoNotOptimize(pc.machine.In8(kBase + 7));
  state.counters["port_accesses_per_s"] = benchmark::Counter(
      static_cast<double>(pc.machine.PortAccesses()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlashModeStatusPoll);

}  // namespace

BENCHMARK_MAIN();
