// The usage text as the user sees it, byte for byte: the lines of
// data/usage.txt, each padded to 77 columns (the first example line is 78
// long).
#pragma once

#include <fstream>
#include <string>

namespace kvtest {

inline std::string ExpectedUsageText() {
  constexpr size_t kUsageWidth = 77;
  std::ifstream file(KAVORDEX_TEST_DATA "/usage.txt");
  std::string text;
  for (std::string line; std::getline(file, line);) {
    if (line.size() < kUsageWidth) line.append(kUsageWidth - line.size(), ' ');
    text += line + "\n";
  }
  return text;
}

}  // namespace kvtest
