#include "drive/linux/pci_sysfs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr unsigned kBusShift = 8;
constexpr unsigned kDeviceShift = 3;
constexpr unsigned kMaxDevice = 31;
constexpr unsigned kMaxFunction = 7;

std::string FunctionName(uint16_t wBusDevFn) {
  char szName[16];
  std::snprintf(szName, sizeof szName, "0000:%02x:%02x.%x",
                static_cast<unsigned>(wBusDevFn >> kBusShift),
                static_cast<unsigned>(wBusDevFn >> kDeviceShift & kMaxDevice),
                static_cast<unsigned>(wBusDevFn & kMaxFunction));
  return szName;
}

// Reads an ID file of the kernel's form "0x8086\n".
bool ReadIdFile(const std::filesystem::path& path, uint16_t* pwId) {
  std::ifstream in(path);
  unsigned long ulId = 0;
  if (!(in >> std::hex >> ulId) || ulId > UINT16_MAX) return false;
  *pwId = static_cast<uint16_t>(ulId);
  return true;
}

// The packed addresses of all domain-0 functions under szRoot, in order.
std::vector<uint16_t> ListFunctions(const std::string& szRoot) {
  std::vector<uint16_t> functions;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(szRoot, error)) {
    unsigned uDomain = 0;
    uint16_t wBusDevFn = 0;
    if (ParsePciFunctionName(entry.path().filename().string(), &uDomain,
                             &wBusDevFn) &&
        uDomain == 0) {
      functions.push_back(wBusDevFn);
    }
  }
  std::sort(functions.begin(), functions.end());
  return functions;
}

}  // namespace

bool ParsePciFunctionName(const std::string& szName, unsigned* puDomain,
                          uint16_t* pwBusDevFn) {
  unsigned uBus = 0, uDevice = 0, uFunction = 0;
  char cEnd = 0;
  if (std::sscanf(szName.c_str(), "%4x:%2x:%2x.%1x%c", puDomain, &uBus,
                  &uDevice, &uFunction, &cEnd) != 4) {
    return false;
  }
  if (uDevice > kMaxDevice || uFunction > kMaxFunction) {
    return false;
  }
  *pwBusDevFn = static_cast<uint16_t>(uBus << kBusShift |
                                      uDevice << kDeviceShift | uFunction);
  return true;
}

uint8_t PciFindInDirectory(const std::string& szRoot, uint16_t wVendor,
                           uint16_t wDevice, uint16_t wIndex,
                           uint16_t* pwBusDevFn) {
  uint16_t wSeen = 0;
  for (uint16_t wBusDevFn : ListFunctions(szRoot)) {
    const std::filesystem::path dir =
        std::filesystem::path(szRoot) / FunctionName(wBusDevFn);
    uint16_t wFoundVendor = 0, wFoundDevice = 0;
    if (!ReadIdFile(dir / "vendor", &wFoundVendor) ||
        !ReadIdFile(dir / "device", &wFoundDevice) ||
        wFoundVendor != wVendor || wFoundDevice != wDevice) {
      continue;
    }
    if (wSeen++ == wIndex) {
      *pwBusDevFn = wBusDevFn;
      return kPciSuccessful;
    }
  }
  return kPciDeviceNotFound;
}

uint8_t PciReadConfigInDirectory(const std::string& szRoot, uint16_t wBusDevFn,
                                 uint8_t bRegister, uint16_t* pwValue) {
  if (bRegister % 2 != 0) return kPciBadRegisterNumber;
  const std::filesystem::path config =
      std::filesystem::path(szRoot) / FunctionName(wBusDevFn) / "config";
  std::ifstream in(config, std::ios::binary);
  if (!in) return kPciDeviceNotFound;
  unsigned char bytes[2];
  if (!in.seekg(bRegister) ||
      !in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    return kPciBadRegisterNumber;
  }
  // Configuration space is little-endian.
  *pwValue = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  return kPciSuccessful;
}
