#include "sim/uhci_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Uhci, PresentControllersAreFoundWithTheirIoBaseAndAbsentOnesAreNot) {
  sim::Machine m;
  auto controllers = sim::InstallUhciControllers(m, {0x24C2, 0x24C7});
  uint16_t bdf = 0, word = 0;
  ASSERT_EQ(m.PciFindDevice(0x8086, 0x24C2, 0, &bdf), 0);
  ASSERT_EQ(m.PciReadConfigWord(bdf, 0x20, &word), 0);
  EXPECT_EQ(word, sim::kUhciIoBases[0] | 1);
  ASSERT_EQ(m.PciFindDevice(0x8086, 0x24C7, 0, &bdf), 0);
  ASSERT_EQ(m.PciReadConfigWord(bdf, 0x20, &word), 0);
  EXPECT_EQ(word, sim::kUhciIoBases[2] | 1);
  EXPECT_NE(m.PciFindDevice(0x8086, 0x24C4, 0, &bdf), 0);
  EXPECT_EQ(m.In8(sim::kUhciIoBases[1]), 0xFF);  // the absent one claims no ports
}

TEST(Uhci, RecordsSixteenBitWritesToInterruptEnableOnly) {
  sim::Machine m;
  auto controllers = sim::InstallUhciControllers(m, {0x24C4});
  const sim::UhciController& c = *controllers[0];
  uint16_t base = c.IoBase();
  m.Out16(static_cast<uint16_t>(base + 4), 0x000F);
  m.Out16(static_cast<uint16_t>(base + 4), 0x0000);
  m.Out16(static_cast<uint16_t>(base + 0), 0x0001);  // the command register
  m.Out8(static_cast<uint16_t>(base + 4), 0x05);     // a byte write is not a 16-bit write
  EXPECT_EQ(c.InterruptEnableWrites(), (std::vector<uint16_t>{0x000F, 0x0000}));
  EXPECT_EQ(m.In8(static_cast<uint16_t>(base + 0)), 0x01);  // its ports are claimed, all 32
  EXPECT_EQ(m.In8(static_cast<uint16_t>(base + 31)), 0x00);
  EXPECT_EQ(m.In8(static_cast<uint16_t>(base + 32)), 0xFF);
}

TEST(Uhci, RejectsAnIdThatIsNotAController) {
  sim::Machine m;
  EXPECT_THROW(sim::InstallUhciControllers(m, {0x24C3}), std::invalid_argument);
}

}  // namespace
