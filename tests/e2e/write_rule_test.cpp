// The rule of every write, on every catalogued part: after a W (SW on the
// ICE28LF010) that prints "Finished!" and exits 0, the bytes the files
// cover hold the image and every other byte of the chip holds what it held
// before the run. Each part starts from random old content and is written
// in the shapes that reach its erase layout: the first bank, the second,
// the last, two files whose second has two banks, an OPC area in a bank
// that is not written, and a later file that is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "sim/catalogue.h"
#include "support/test_support.h"

namespace {

using e2e::kBank;

struct Shape {
  const char* what;
  std::vector<std::string> options;  // before the file names
  std::vector<std::string> files;    // FW64 (one bank), FW128 (two), MISSING
  uint32_t firstBank;
  uint32_t minBanks;                 // the chip's banks that the shape needs
  bool opc;                          // the shape passes /O (W only)
};

const Shape kShapes[] = {
    {"FirstBank", {}, {"FW64"}, 0, 1, false},
    {"SecondBank", {"/A1"}, {"FW64"}, 1, 2, false},
    {"LastBank", {}, {"FW64"}, 0xFFFFFFFF, 3, false},
    {"SecondFileOfTwoBanks", {}, {"FW64", "FW128"}, 0, 3, false},
    {"OpcInABankNotWritten", {"/O", "1000", "1000", "/A1"}, {"FW64"}, 1, 2, true},
    {"MissingLaterFile", {}, {"FW64", "MISSING"}, 0, 1, false},
};

// The banks each named file fills.
uint32_t BanksOf(const std::string& file) { return file == "FW128" ? 2 : file == "FW64" ? 1 : 0; }

class WriteRule : public ::testing::TestWithParam<const sim::PartSpec*> {};

TEST_P(WriteRule, EveryShapeChangesExactlyTheBanksWritten) {
  const sim::PartSpec& part = *GetParam();
  const bool ice = part.family == sim::Family::kIce28;
  const uint32_t banks = part.size / kBank;
  // Two parts share a name; the IDs name each one.
  char ids[8];
  std::snprintf(ids, sizeof ids, "%02X:%02X", part.manufacturer, part.device);
  const std::string chip = ice ? part.name : ids;
  uint32_t seed = 100;
  for (const Shape& shape : kShapes) {
    if (banks < shape.minBanks || (ice && shape.opc)) continue;
    SCOPED_TRACE(shape.what);
    kvtest::TempDir dir;
    const std::vector<uint8_t> before = kvtest::PseudoRandom(part.size, ++seed);
    kvtest::WriteBytes(dir.File("flash.bin"), before);
    const std::vector<uint8_t> fw64 = kvtest::PseudoRandom(kBank, ++seed);
    const std::vector<uint8_t> fw128 = kvtest::PseudoRandom(2 * kBank, ++seed);
    kvtest::WriteBytes(dir.File("FW64"), fw64);
    kvtest::WriteBytes(dir.File("FW128"), fw128);

    const uint32_t first = shape.firstBank == 0xFFFFFFFF ? banks - 1 : shape.firstBank;
    std::vector<std::string> args{"--stats", "--chip", chip, "--flash", dir.File("flash.bin"), "1",
                                  ice ? "SW" : "W"};
    args.insert(args.end(), shape.options.begin(), shape.options.end());
    if (shape.firstBank == 0xFFFFFFFF) args.push_back("/A" + std::to_string(first));
    args.insert(args.end(), shape.files.begin(), shape.files.end());
    const kvtest::RunResult run = kvtest::RunSim(args, dir.path());

    std::vector<uint8_t> expected = before;
    std::vector<uint8_t> written;
    uint32_t bank = first;
    for (const std::string& file : shape.files) {
      const std::vector<uint8_t>& image = file == "FW128" ? fw128 : fw64;
      const uint32_t n = BanksOf(file);
      if (n > 0) {
        std::copy(image.begin(), image.end(), expected.begin() + bank * kBank);
        written.insert(written.end(), image.begin(), image.end());
      }
      bank += n > 0 ? n : 1;
    }
    const std::string end = e2e::Finished(e2e::Sum16(written)) + e2e::kReboot;
    EXPECT_EQ(run.status, 0) << kvtest::Tail(run.out, 400);
    EXPECT_EQ(kvtest::Tail(run.out, end.size()), end);
    const std::vector<uint8_t> after = kvtest::ReadBytes(dir.File("flash.bin"));
    ASSERT_EQ(after.size(), expected.size());
    size_t wrong = 0;
    while (wrong < after.size() && after[wrong] == expected[wrong]) ++wrong;
    EXPECT_EQ(wrong, after.size()) << "first wrong byte at 0x" << std::hex << wrong;
    EXPECT_TRUE(kvtest::ViolationLines(run.err).empty()) << run.err;
  }
}

// Every part of the catalogue but two that the drive cannot write as
// themselves: the 0x7F/0xAF MOSEL part answers with the IDs of the
// IM29F004T and is written as that part, and the SST27SF010 takes no
// command in the drive (W refuses it as unknown).
std::vector<const sim::PartSpec*> Parts() {
  std::vector<const sim::PartSpec*> parts;
  for (const sim::PartSpec& part : sim::Catalogue()) {
    const bool sharesIds = part.manufacturer == 0x7F && part.device == 0xAF && part.size != 0x80000;
    if (!sharesIds && !part.Has(sim::quirk::kProgrammerOnly)) parts.push_back(&part);
  }
  return parts;
}

std::string PartName(const ::testing::TestParamInfo<const sim::PartSpec*>& info) {
  std::string name;
  for (const char* c = info.param->name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(EveryPart, WriteRule, ::testing::ValuesIn(Parts()), PartName);

}  // namespace
