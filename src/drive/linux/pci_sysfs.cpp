// The PCI BIOS services read from /sys/bus/pci/devices: the functions, their
// configuration, their bound drivers and the ATA devices libata made of them.

#include "drive/linux/pci_sysfs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

const char* szPciRoot = kPciDeviceRoot;

namespace {

constexpr unsigned kBusShift = 8;
constexpr unsigned kDeviceShift = 3;
constexpr unsigned kMaxDevice = 31;
constexpr unsigned kMaxFunction = 7;

namespace fs = std::filesystem;

// The class file "0x010185": base class, subclass, programming interface.
constexpr unsigned kProgIfBits = 8;
constexpr unsigned long kMaxClassCode = 0xFFFFFF;
constexpr unsigned kIoResource = 0x100;  // IORESOURCE_IO in a resource line's flags
constexpr int kResourceLines = 6;        // the BARs

// libata's listing of an ATA device: its class, and its IDENTIFY data as
// 256 hexadecimal words; the model in words 27 to 46, first character in
// the high byte, the firmware revision in words 23 to 26.
constexpr const char* kAtapiClass = "atapi";
constexpr int kIdentifyWords = 256;
constexpr int kModelFirstWord = 27;
constexpr int kModelWords = 20;
constexpr int kRevisionFirstWord = 23;
constexpr int kRevisionWords = 4;
constexpr const char* kSataSpeedUnit = "Gbps";
constexpr const char* kLinkSpeedFiles[] = {"sata_spd", "hw_sata_spd_limit"};

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string szLine;
  std::getline(in, szLine);
  return szLine;
}

// The entries of dir named prefix + a number, in number order.
std::vector<fs::path> NumberedEntries(const fs::path& dir, const std::string& szPrefix) {
  std::vector<std::pair<unsigned long, fs::path>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string szName = entry.path().filename().string();
    if (szName.size() <= szPrefix.size() || szName.compare(0, szPrefix.size(), szPrefix) != 0 ||
        szName.find_first_not_of("0123456789", szPrefix.size()) != std::string::npos) {
      continue;
    }
    found.emplace_back(std::stoul(szName.substr(szPrefix.size())), entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (const auto& item : found) paths.push_back(item.second);
  return paths;
}

// The ATA string of iWords words from word iFirst of libata's hexadecimal
// IDENTIFY listing, blanks (and a field left zero) trimmed.
std::string AtaStringOfIdentify(const fs::path& idFile, int iFirst, int iWords) {
  std::ifstream in(idFile);
  std::string szText;
  unsigned uWord = 0;
  for (int w = 0; w < iFirst + iWords && in >> std::hex >> uWord; ++w) {
    if (w < iFirst) continue;
    for (const unsigned uChar : {uWord >> 8 & 0xFF, uWord & 0xFF}) {
      szText += uChar == 0 ? ' ' : static_cast<char>(uChar);
    }
  }
  const size_t uFirst = szText.find_first_not_of(' ');
  if (uFirst == std::string::npos) return "";
  return szText.substr(uFirst, szText.find_last_not_of(' ') - uFirst + 1);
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
        std::filesystem::path(szRoot) / PciFunctionName(wBusDevFn);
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
      std::filesystem::path(szRoot) / PciFunctionName(wBusDevFn) / "config";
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

std::string PciFunctionName(uint16_t wBusDevFn) {
  char szName[16];
  std::snprintf(szName, sizeof szName, "0000:%02x:%02x.%x",
                static_cast<unsigned>(wBusDevFn >> kBusShift),
                static_cast<unsigned>(wBusDevFn >> kDeviceShift & kMaxDevice),
                static_cast<unsigned>(wBusDevFn & kMaxFunction));
  return szName;
}

uint8_t PciFindClassInDirectory(const std::string& szRoot, uint16_t wClass, uint16_t wIndex,
                                uint16_t* pwBusDevFn) {
  uint16_t wSeen = 0;
  for (uint16_t wBusDevFn : ListFunctions(szRoot)) {
    std::ifstream in(fs::path(szRoot) / PciFunctionName(wBusDevFn) / "class");
    unsigned long ulClass = 0;
    if (!(in >> std::hex >> ulClass) || ulClass > kMaxClassCode ||
        ulClass >> kProgIfBits != wClass) {
      continue;
    }
    if (wSeen++ == wIndex) {
      *pwBusDevFn = wBusDevFn;
      return kPciSuccessful;
    }
  }
  return kPciDeviceNotFound;
}

std::string BoundDriver(const std::string& szRoot, uint16_t wBusDevFn) {
  std::error_code error;
  const fs::path target =
      fs::read_symlink(fs::path(szRoot) / PciFunctionName(wBusDevFn) / "driver", error);
  return error ? "" : target.filename().string();
}

bool FindFunctionOfPort(const std::string& szRoot, uint16_t wPort, uint16_t* pwBusDevFn,
                        uint16_t* pwFirst, uint16_t* pwLast) {
  for (uint16_t wBusDevFn : ListFunctions(szRoot)) {
    std::ifstream in(fs::path(szRoot) / PciFunctionName(wBusDevFn) / "resource");
    unsigned long long ullFirst = 0, ullLast = 0, ullFlags = 0;
    for (int i = 0; i < kResourceLines && in >> std::hex >> ullFirst >> ullLast >> ullFlags; ++i) {
      if ((ullFlags & kIoResource) != 0 && ullFirst <= wPort && wPort <= ullLast) {
        *pwBusDevFn = wBusDevFn;
        *pwFirst = static_cast<uint16_t>(ullFirst);
        *pwLast = static_cast<uint16_t>(ullLast);
        return true;
      }
    }
  }
  return false;
}

KERNEL_ATA_VIEW KernelAtaView(const std::string& szRoot, uint16_t wBusDevFn, uint8_t bAtaPort,
                              bool fSlave) {
  KERNEL_ATA_VIEW view{"", "", false};
  const std::vector<fs::path> ports =
      NumberedEntries(fs::path(szRoot) / PciFunctionName(wBusDevFn), "ata");
  if (bAtaPort >= ports.size()) return view;
  const std::string szNumber = ports[bAtaPort].filename().string().substr(3);
  const fs::path link = ports[bAtaPort] / ("link" + szNumber);
  for (const char* szFile : kLinkSpeedFiles) {
    const std::string szSpeed = ReadFirstLine(link / "ata_link" / ("link" + szNumber) / szFile);
    if (szSpeed.find(kSataSpeedUnit) != std::string::npos) view.fSata = true;
  }
  const std::string szDevice = "dev" + szNumber + (fSlave ? ".1" : ".0");
  const fs::path device = link / szDevice / "ata_device" / szDevice;
  if (ReadFirstLine(device / "class") != kAtapiClass) return view;
  view.szModel = AtaStringOfIdentify(device / "id", kModelFirstWord, kModelWords);
  view.szRevision = AtaStringOfIdentify(device / "id", kRevisionFirstWord, kRevisionWords);
  return view;
}
