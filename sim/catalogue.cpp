// The virtual drive's chip catalogue: each part as its datasheet describes it.
#include "sim/catalogue.h"

#include <cctype>
#include <initializer_list>

namespace sim {
namespace {

constexpr uint32_t kKB = 1024;
constexpr uint32_t k64K = 64 * kKB;
constexpr uint32_t k128K = 128 * kKB;
constexpr uint32_t k256K = 256 * kKB;
constexpr uint32_t k512K = 512 * kKB;
constexpr uint32_t k1M = 1024 * kKB;

// Typical times: byte program, page write, byte load, sector erase, chip
// erase, serial block read (microseconds).
constexpr PartTiming kAmdTiming = {9, 0, 0, 700000, 4000000, 0};          // AMD-style NOR: 64 KB class sectors
constexpr PartTiming kSuperFlashTiming = {20, 0, 0, 25000, 100000, 0};    // SST, PMC, Winbond small-sector parts
constexpr PartTiming kAtmelTiming = {30, 0, 0, 300000, 3000000, 0};       // AT49 family
constexpr PartTiming kPageTiming = {0, 5000, 150, 0, 50000, 0};           // software-protected page write
constexpr PartTiming kIce28Timing = {35, 0, 0, 3000, 20000, 0};           // SST28-style
constexpr PartTiming kSst25Timing = {0, 3000, 0, 18000, 0, 1000};         // SST25VF040 behind the serial engine
constexpr PartTiming kM25Timing = {0, 1400, 0, 1000000, 0, 1000};         // M25P40 behind the serial engine

constexpr uint32_t kSerialPageSize = 256;
constexpr uint32_t kIce28SectorSize = 128;

std::vector<SectorRun> Uniform(uint32_t size, uint32_t sector) { return {{sector, size / sector}}; }

// AMD-style boot-block layouts: a 16 KB boot block, two 8 KB parameter
// blocks and a 32 KB block at one end, 64 KB sectors for the rest.
std::vector<SectorRun> BottomBoot(uint32_t size) {
  return {{16 * kKB, 1}, {8 * kKB, 2}, {32 * kKB, 1}, {k64K, size / k64K - 1}};
}
std::vector<SectorRun> TopBoot(uint32_t size) {
  return {{k64K, size / k64K - 1}, {32 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}};
}

// AT49 and W49 parts: boot block, two parameter blocks, main memory blocks.
const std::vector<SectorRun> kAtmel040Sectors = {{16 * kKB, 1}, {496 * kKB, 1}};
const std::vector<SectorRun> kAtmel002Sectors = {{16 * kKB, 1}, {8 * kKB, 2}, {96 * kKB, 1}, {k128K, 1}};
const std::vector<SectorRun> kAtmel002TopSectors = {{k128K, 1}, {96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}};
const std::vector<SectorRun> kWinbond002TopSectors = kAtmel002TopSectors;
const std::vector<SectorRun> kAtmel001Sectors = {{16 * kKB, 1}, {8 * kKB, 2}, {96 * kKB, 1}};
const std::vector<SectorRun> kAtmel001TopSectors = {{96 * kKB, 1}, {8 * kKB, 2}, {16 * kKB, 1}};

PartSpec Jedec(const char* name, uint8_t manufacturer, uint8_t device, uint32_t size,
               std::vector<SectorRun> sectors, const PartTiming& timing, uint16_t quirks) {
  return {name, manufacturer, device, size, Family::kJedecByte, std::move(sectors), 0, timing, quirks};
}

// Page-write parts program a page as a whole; the page is their only sector.
PartSpec PageWrite(const char* name, uint8_t manufacturer, uint8_t device, uint32_t size,
                   uint32_t pageSize, uint16_t quirks) {
  return {name, manufacturer, device, size, Family::kPageWrite, Uniform(size, pageSize), pageSize,
          kPageTiming, quirks};
}

PartSpec Serial(const char* name, uint8_t device, uint32_t sectorSize, const PartTiming& timing,
                uint16_t quirks) {
  return {name, 0x00, device, k512K, Family::kSerial, Uniform(k512K, sectorSize), kSerialPageSize,
          timing, quirks};
}

std::vector<PartSpec> BuildCatalogue() {
  return {
      Serial("SST(SST25VF040)(Serial)", 0x01, 4 * kKB, kSst25Timing, quirk::kPowerUpProtected),
      Serial("ST (M25P40V6)(Serial)", 0x02, k64K, kM25Timing, 0),
      Jedec("SST(SST39LF/VF080)(+3.3V)", 0xBF, 0xD8, k1M, Uniform(k1M, 0x10000), kSuperFlashTiming, quirk::kSectorCode50),
      Jedec("MXIC(MX29LV081)(+3.3V)", 0xC2, 0x38, k1M, Uniform(k1M, 0x10000), kAmdTiming, 0),
      Jedec("MXIC(MX29LV008T)(+3.3V)", 0xC2, 0x3E, k1M, TopBoot(k1M), kAmdTiming, quirk::kNoSectorErase),
      Jedec("MXIC(MX29LV008B)(+3.3V)", 0xC2, 0x37, k1M, BottomBoot(k1M), kAmdTiming, quirk::kNoSectorErase),
      Jedec("AMD(AM29LV008BT)(+3.3V)", 0x01, 0x3E, k1M, TopBoot(k1M), kAmdTiming, quirk::kNoSectorErase | quirk::kStaleFirstRead),
      Jedec("AMD(AM29LV008BB)(+3.3V)", 0x01, 0x37, k1M, BottomBoot(k1M), kAmdTiming, quirk::kNoSectorErase | quirk::kStaleFirstRead),
      Jedec("FUJI(MBM29LV800BA)(+3.3V)", 0x04, 0x5B, k1M, BottomBoot(k1M), kAmdTiming, quirk::kByteModeX16),
      Jedec("HYNIX(HY29F040)(+5.0V)", 0xAD, 0xA4, k512K, Uniform(k512K, 0x10000), kAmdTiming, 0),
      Jedec("AMIC(A29L004T)(+3.3V)", 0x37, 0x34, k512K, TopBoot(k512K), kAmdTiming, quirk::kBusReadiness),
      Jedec("AMIC(A29L004U)(+3.3V)", 0x37, 0xB5, k512K, BottomBoot(k512K), kAmdTiming, quirk::kBusReadiness),
      Jedec("AMIC(AM29040A)(+5.0V)", 0x37, 0x86, k512K, Uniform(k512K, 0x10000), kAmdTiming, quirk::kBusReadiness),
      Jedec("ATMEL(AT49F040)(+5.0V)", 0x1F, 0x13, k512K, kAtmel040Sectors, kAtmelTiming, quirk::kNoSectorErase),
      Jedec("ATMEL(AT49BV/LV040T)(+3.3V)", 0x1F, 0x12, k512K, Uniform(k512K, 0x4000), kAtmelTiming, 0),
      Jedec("EON(EN29F040)(+5.0V)", 0x1C, 0x04, k512K, Uniform(k512K, 0x10000), kAmdTiming, 0),
      Jedec("IMT(IM29F004B)(+5.0V)", 0x7F, 0xAE, k512K, Uniform(k512K, 0x400), kAmdTiming, 0),
      Jedec("IMT(IM29F004T)(+5.0V)", 0x7F, 0xAF, k512K, Uniform(k512K, 0x400), kAmdTiming, quirk::kProtectionBit),
      Jedec("EFST(F49L040A)(+3.0V)", 0x8C, 0x4F, k512K, Uniform(k512K, 0x400), kAmdTiming, 0),
      Jedec("MXIC(MX29LV004B)(+3.3V)", 0xC2, 0xB6, k512K, BottomBoot(k512K), kAmdTiming, 0),
      Jedec("MXIC(MX29LV004T)(+3.3V)", 0xC2, 0xB5, k512K, TopBoot(k512K), kAmdTiming, 0),
      Jedec("MXIC(MX29LV040)(+3.3V)", 0xC2, 0x4F, k512K, Uniform(k512K, 0x10000), kAmdTiming, 0),
      Jedec("MXIC(MX29F040)(+5.0V)", 0xC2, 0xA4, k512K, Uniform(k512K, 0x10000), kAmdTiming, 0),
      Jedec("MXIC(MX29F004B)(+5.0V)", 0xC2, 0x46, k512K, BottomBoot(k512K), kAmdTiming, 0),
      Jedec("MXIC(MX29LV400T)(+3.3V)", 0xC2, 0xB9, k512K, TopBoot(k512K), kAmdTiming, quirk::kByteModeX16),
      Jedec("MXIC(MX29LV400B)(+3.3V)", 0xC2, 0xBA, k512K, BottomBoot(k512K), kAmdTiming, quirk::kByteModeX16),
      Jedec("SST(SST39LV/VF040)(+3.3V)", 0xBF, 0xD7, k512K, Uniform(k512K, 0x1000), kSuperFlashTiming, 0),
      Jedec("SST(SST39SF040)(+5.0V)", 0xBF, 0xB7, k512K, Uniform(k512K, 0x1000), kSuperFlashTiming, 0),
      Jedec("SST(SST39VF040)(+3.3V)", 0xBF, 0x87, k512K, Uniform(k512K, 0x1000), kSuperFlashTiming, 0),
      Jedec("ST(M29W400BB)(+3.3V)", 0x20, 0xEF, k512K, BottomBoot(k512K), kAmdTiming, quirk::kByteModeX16),
      Jedec("PMC(PM39LV040)(+3.3V)", 0x9D, 0x3E, k512K, Uniform(k512K, 0x10000), kSuperFlashTiming, quirk::kContinuationId),
      PageWrite("WINBOND(W29C040)(+5.0V)", 0xDA, 0x46, k512K, 0x100, quirk::kBootBlockLockout),
      Jedec("AMIC(A29002L)", 0x37, 0x8C, k256K, Uniform(k256K, 0x2000), kAmdTiming, quirk::kBusReadiness),
      Jedec("AMIC(A29002U)", 0x37, 0x0D, k256K, Uniform(k256K, 0x2000), kAmdTiming, quirk::kBusReadiness),
      Jedec("ATMEL(AT49F002(N))", 0x1F, 0x07, k256K, kAtmel002Sectors, kAtmelTiming, 0),
      Jedec("ATMEL(AT49F002(N)T)", 0x1F, 0x08, k256K, kAtmel002TopSectors, kAtmelTiming, 0),
      Jedec("EFST(F49B002UA)", 0x8C, 0x00, k256K, Uniform(k256K, 0x2000), kAmdTiming, quirk::kEfstConfirmation),
      Jedec("EON(EN29F002/EN29F002NT)", 0x1C, 0x92, k256K, TopBoot(k256K), kAmdTiming, 0),
      Jedec("EON(EN29F002/EN29F002NB)", 0x1C, 0x97, k256K, BottomBoot(k256K), kAmdTiming, 0),
      Jedec("HYUNDAI(HY29F002T)", 0xAD, 0xB0, k256K, Uniform(k256K, 0x10000), kAmdTiming, 0),
      Jedec("IMT(IM29002T)", 0x7F, 0xA1, k256K, Uniform(k256K, 0x200), kAmdTiming, 0),
      Jedec("IMT(IM29002B)", 0x7F, 0xA2, k256K, Uniform(k256K, 0x200), kAmdTiming, 0),
      // Reports the IDs of the IM29F004T, so it is erased with that part's
      // 1 KB stride: its 512-byte sectors pair up.
      Jedec("MOSEL(V29C51002T)/SYNCMOS(F29C51002T)", 0x7F, 0xAF, k256K, Uniform(k256K, 0x400), kAmdTiming, quirk::kProtectionBit),
      Jedec("MOSEL(V29C51002T)/SYNCMOS(F29C51002T)", 0x40, 0x02, k256K, Uniform(k256K, 0x200), kAmdTiming, quirk::kProtectionBit),
      Jedec("MOSEL(V29C51002B)/SYNCMOS(F29C51002B)", 0x40, 0xA2, k256K, Uniform(k256K, 0x200), kAmdTiming, 0),
      Jedec("MXIC(MX29F002T)", 0xC2, 0xB0, k256K, TopBoot(k256K), kAmdTiming, 0),
      Jedec("MXIC(MX29F002B)", 0xC2, 0x34, k256K, BottomBoot(k256K), kAmdTiming, 0),
      Jedec("PMC(PM29F002T)", 0x9D, 0x1D, k256K, Uniform(k256K, 0x20000), kSuperFlashTiming, quirk::kContinuationId),
      Jedec("SST(SST39SF020)", 0xBF, 0xB6, k256K, Uniform(k256K, 0x1000), kSuperFlashTiming, 0),
      Jedec("SST(SST39VF020)", 0xBF, 0xD6, k256K, Uniform(k256K, 0x1000), kSuperFlashTiming, 0),
      Jedec("WIBOND(W49F002U)", 0xDA, 0x0B, k256K, kWinbond002TopSectors, kSuperFlashTiming, quirk::kNoSectorErase),
      PageWrite("WINBOND(W29C020CP)", 0xDA, 0x45, k256K, 0x80, 0),
      Jedec("WINBOND(W39L020)", 0xDA, 0xB5, k256K, Uniform(k256K, 0x1000), kSuperFlashTiming, 0),
      Jedec("AMD(AM29F002BB)", 0x01, 0x34, k256K, BottomBoot(k256K), kAmdTiming, quirk::kStaleFirstRead),
      Jedec("AMD(AM29LV010)", 0x01, 0x6E, k128K, Uniform(k128K, 0x4000), kAmdTiming, quirk::kStaleFirstRead),
      Jedec("AMD(AM29F010)/NEX(NX29F010)", 0x01, 0x20, k128K, Uniform(k128K, 0x4000), kAmdTiming, quirk::kStaleFirstRead),
      Jedec("AMD(AM29LV001BT)", 0x01, 0xED, k128K, Uniform(k128K, 0x1000), kAmdTiming, quirk::kStaleFirstRead),
      Jedec("AMD(AM29LV001BB)", 0x01, 0x6D, k128K, Uniform(k128K, 0x1000), kAmdTiming, quirk::kStaleFirstRead),
      Jedec("PMC(PM39LV010R)", 0x9D, 0x1C, k128K, Uniform(k128K, 0x1000), kSuperFlashTiming, quirk::kContinuationId),
      Jedec("AMIC(A29001/290011)", 0x37, 0xA1, k128K, Uniform(k128K, 0x1000), kAmdTiming, quirk::kBusReadiness),
      Jedec("AMIC(A29001/290011U)", 0x37, 0x4C, k128K, Uniform(k128K, 0x1000), kAmdTiming, quirk::kBusReadiness),
      PageWrite("ATMEL(AT29C010A)", 0x1F, 0xD5, k128K, 0x80, 0),
      Jedec("ATMEL(AT49F001N)", 0x1F, 0x05, k128K, kAtmel001Sectors, kAtmelTiming, quirk::kNoSectorErase),
      Jedec("ATMEL(AT49F001NT)", 0x1F, 0x04, k128K, kAtmel001TopSectors, kAtmelTiming, quirk::kNoSectorErase),
      Jedec("MOSEL(V29C51001T)/SYNCMOS((F29C51001T)", 0x40, 0x01, k128K, Uniform(k128K, 0x200), kAmdTiming, 0),
      Jedec("MOSEL(V29C51001B)/SYNCMOS((F29C51001B)", 0x40, 0xA1, k128K, Uniform(k128K, 0x200), kAmdTiming, 0),
      Jedec("MXIC(MX29F001T)", 0xC2, 0x18, k128K, Uniform(k128K, 0x1000), kAmdTiming, 0),
      Jedec("MXIC(MX29F001B)", 0xC2, 0x19, k128K, Uniform(k128K, 0x1000), kAmdTiming, 0),
      Jedec("SST(SST27SF010)", 0xBF, 0x01, k128K, Uniform(k128K, 0x1000), kSuperFlashTiming, 0),
      PageWrite("SST(SST29EE010)", 0xBF, 0x07, k128K, 0x80, 0),
      Jedec("SST(SST39VF010)", 0xBF, 0xD5, k128K, Uniform(k128K, 0x1000), kSuperFlashTiming, 0),
      Jedec("SST(SST39SF010)", 0xBF, 0xB5, k128K, Uniform(k128K, 0x1000), kSuperFlashTiming, 0),
      Jedec("IMT(IM29001T)", 0x7F, 0xA0, k128K, Uniform(k128K, 0x200), kAmdTiming, 0),
      Jedec("IMT(IM29001B)", 0x7F, 0xA3, k128K, Uniform(k128K, 0x200), kAmdTiming, 0),
      PageWrite("WINBOND(W29C011A)", 0xDA, 0xC1, k128K, 0x80, 0),
      PageWrite("WINBOND(W29EE011P)", 0xDA, 0x06, k128K, 0x80, 0),
      Jedec("WINBOND(W39F010)", 0xDA, 0xA1, k128K, Uniform(k128K, 0x1000), kSuperFlashTiming, quirk::kSectorCode50),
      Jedec("ST (M29F010B)", 0x20, 0x20, k128K, Uniform(k128K, 0x4000), kAmdTiming, 0),
      Jedec("ATMEL(AT49F512)", 0x1F, 0x03, k64K, Uniform(k64K, 0x10000), kAtmelTiming, 0),
      PageWrite("ATMEL(AT29C512)", 0x1F, 0x5D, k64K, 0x80, 0),
      PageWrite("ATMEL(AT29LV512)", 0x1F, 0x3D, k64K, 0x80, 0),
      Jedec("MXIC(MX29F512T)", 0xC2, 0x17, k64K, Uniform(k64K, 0x1000), kAmdTiming, 0),
      PageWrite("SST(SST29EE512)", 0xBF, 0x5D, k64K, 0x80, 0),
      Jedec("SST(SST39SF512)", 0xBF, 0xB4, k64K, Uniform(k64K, 0x1000), kSuperFlashTiming, 0),
      Jedec("SST(SST39VF512)", 0xBF, 0xD4, k64K, Uniform(k64K, 0x1000), kSuperFlashTiming, 0),
      PageWrite("WINBOND(W29C512A/W29EE512)", 0xDA, 0xC8, k64K, 0x80, 0),
      // No ID mode; 0xFF/0xFF is what its bus reads when nothing answers.
      {"ICE28LF010", 0xFF, 0xFF, k128K, Family::kIce28, Uniform(k128K, kIce28SectorSize), 0,
       kIce28Timing, 0},
  };
}

// "MM:DD", two hexadecimal digits each.
bool ParseIds(const std::string& text, uint8_t& manufacturer, uint8_t& device) {
  if (text.size() != 5 || text[2] != ':') return false;
  for (size_t i : {0, 1, 3, 4}) {
    if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  manufacturer = static_cast<uint8_t>(std::stoul(text.substr(0, 2), nullptr, 16));
  device = static_cast<uint8_t>(std::stoul(text.substr(3, 2), nullptr, 16));
  return true;
}

}  // namespace

const std::vector<PartSpec>& Catalogue() {
  static const std::vector<PartSpec> catalogue = BuildCatalogue();
  return catalogue;
}

const PartSpec* FindPart(const std::string& nameOrIds) {
  for (const PartSpec& part : Catalogue()) {
    if (nameOrIds == part.name) return &part;
  }
  uint8_t manufacturer = 0;
  uint8_t device = 0;
  if (!ParseIds(nameOrIds, manufacturer, device)) return nullptr;
  for (const PartSpec& part : Catalogue()) {
    if (part.manufacturer == manufacturer && part.device == device) return &part;
  }
  return nullptr;
}

}  // namespace sim
