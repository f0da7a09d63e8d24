// A flash side on its own, driven through its registers the way a host
// driver drives the drive's flash bus: each helper issues the register
// accesses of one bus cycle or one datasheet command, one virtual port
// access time apiece.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/catalogue.h"
#include "sim/faults.h"
#include "sim/flash_side.h"
#include "sim/machine.h"

namespace flashtest {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint64_t kPortNs = 1000;

// The kinds of the violations a bench saw, in order.
using Kinds = std::vector<sim::ViolationKind>;

constexpr unsigned kData = 0;
constexpr unsigned kFeatures = 1;
constexpr unsigned kCycle = 2;
constexpr unsigned kDataByte = 3;
constexpr unsigned kAddressLow = 4;
constexpr unsigned kAddressHigh = 5;
constexpr unsigned kStatus = 7;

class FlashBench {
 public:
  explicit FlashBench(const std::string& partName, const sim::Faults& faults = {},
                      bool hostOwns = true)
      : part(*Find(partName)), side(sim::MakeFlashSide(part, machine, faults)) {
    side->EnterFlashMode();
    side->SetHostOwnsFlash(hostOwns);
  }

  static const sim::PartSpec* Find(const std::string& name) {
    const sim::PartSpec* found = sim::FindPart(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  uint8_t In(unsigned offset) {
    machine.AdvanceNs(kPortNs);
    return side->ReadRegister(offset);
  }
  void Out(unsigned offset, uint8_t value) {
    machine.AdvanceNs(kPortNs);
    side->WriteRegister(offset, value);
  }
  void Pass(uint64_t ns) { machine.AdvanceNs(ns); }

  static uint8_t High(uint32_t address) { return (address & 0x10000) != 0 ? uint8_t{0x80} : uint8_t{0x00}; }

  // The address phase of a cycle: window, start code, cylinder registers,
  // and the status reads until the bus shows ready.
  void AddressPhase(uint32_t address) {
    Out(kFeatures, static_cast<uint8_t>((address >> 17) & 7));
    Out(kCycle, static_cast<uint8_t>(High(address) | 0x15));
    Out(kAddressHigh, static_cast<uint8_t>(address >> 8));
    Out(kAddressLow, static_cast<uint8_t>(address));
    for (int i = 0; i < 4 && In(kStatus) != 0x70; ++i) {
    }
  }
  uint8_t Read(uint32_t address) {
    AddressPhase(address);
    Out(kCycle, static_cast<uint8_t>(High(address) | 0x20));
    Out(kCycle, static_cast<uint8_t>(High(address) | 0x08));
    return In(kDataByte);
  }
  void Write(uint32_t address, uint8_t data) {
    AddressPhase(address);
    Out(kDataByte, data);
    Out(kCycle, static_cast<uint8_t>(High(address) | 0x60));
    Out(kCycle, static_cast<uint8_t>(High(address) | 0x42));
    Out(kCycle, static_cast<uint8_t>(High(address) | 0x01));
  }

  // JEDEC commands: unlock at U1/U2, then the command.
  uint32_t U1() const { return alt ? 0xAAAA : 0x5555; }
  uint32_t U2() const { return alt ? 0x5555 : 0x2AAA; }
  void CommandAt(uint32_t address, uint8_t command) {
    Write(U1(), 0xAA);
    Write(U2(), 0x55);
    Write(address, command);
  }
  void Command(uint8_t command) { CommandAt(U1(), command); }
  void Program(uint32_t address, uint8_t data) {
    Command(0xA0);
    Write(address, data);
  }
  void SectorErase(uint32_t address, uint8_t code = 0x30) {
    Command(0x80);
    CommandAt(address, code);
  }
  void ChipErase() {
    Command(0x80);
    Command(0x10);
  }

  std::vector<uint8_t>& Array() { return side->Array(); }
  std::vector<sim::ViolationKind> Violations() const {
    std::vector<sim::ViolationKind> kinds;
    for (const sim::Violation& v : machine.Violations()) kinds.push_back(v.kind);
    return kinds;
  }

  const sim::PartSpec& part;
  sim::Machine machine;
  std::unique_ptr<sim::FlashSide> side;
  bool alt = false;
};

inline sim::Faults Fault(const std::string& text) {
  sim::Faults faults;
  std::string error;
  EXPECT_TRUE(sim::ParseFault(text, faults, error)) << text << ": " << error;
  return faults;
}

}  // namespace flashtest
