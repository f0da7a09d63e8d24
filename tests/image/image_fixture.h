// A scratch directory and a clean image state for the loader and writer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "image/hex_format.h"
#include "image/image_window.h"
#include "support/test_support.h"

namespace kvimage {

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFileState();
    fHexFile = 0;
    dwInFileSize = 0;
    dwInFileOffset = 0;
    dwStartAddr = 0;
    wMethod = kMethodByteProgram;
  }

  void TearDown() override {
    ReleaseImageWindow();
    CloseInput();
    if (fpOut != nullptr) fclose(fpOut);
    fpOut = nullptr;
  }

  // Opens the file as the write operations do: text mode for HEX, binary
  // mode otherwise, with a fresh size and offset.
  void OpenInputFile(const std::string& path, bool hex) {
    CloseInput();
    fHexFile = hex ? 1 : 0;
    fpIn = fopen(path.c_str(), hex ? "r" : "rb");
    ASSERT_NE(fpIn, nullptr) << path;
    dwInFileSize = 0;
    dwInFileOffset = 0;
  }

  void OpenInput(const std::string& content, bool hex) {
    const std::string path = dir.File(hex ? "in.hex" : "in.bin");
    kvtest::WriteText(path, content);
    OpenInputFile(path, hex);
  }

  void OpenInput(const std::vector<uint8_t>& content) {
    const std::string path = dir.File("in.bin");
    kvtest::WriteBytes(path, content);
    OpenInputFile(path, false);
  }

  void CloseInput() {
    if (fpIn != nullptr) fclose(fpIn);
    fpIn = nullptr;
  }

  // The 64 KB window as one array.
  static std::vector<uint8_t> Window() {
    std::vector<uint8_t> bytes(kWindowLen);
    for (uint32_t a = 0; a < kWindowLen; ++a) bytes[a] = WindowByte(a);
    return bytes;
  }

  // Slots 0 and 1 hold the window, slots 2 and 3 stay empty.
  static void ExpectWindowSlots() {
    EXPECT_NE(lpImage[0], nullptr);
    EXPECT_NE(lpImage[1], nullptr);
    EXPECT_EQ(lpImage[2], nullptr);
    EXPECT_EQ(lpImage[3], nullptr);
  }

  static void ExpectNoSlots() {
    for (int i = 0; i < kImageSlots; ++i) EXPECT_EQ(lpImage[i], nullptr) << "slot " << i;
  }

  // Runs LoadImageChunk in a child process and expects the error exit with
  // the code, its status and its message on standard output.
  void ExpectLoadEndsWith(int16_t wCode) {
    const std::string out = dir.File("stdout.txt");
    EXPECT_EXIT(
        {
          if (freopen(out.c_str(), "w", stdout) == nullptr) abort();
          LoadImageChunk();
        },
        ::testing::ExitedWithCode(255 - wCode), "");
    EXPECT_EQ(kvtest::ReadText(out), std::string("\nERR:") + lpErrMsg[wCode] + "\n");
  }

  kvtest::TempDir dir;
};

}  // namespace kvimage
