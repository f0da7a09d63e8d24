// The catalogue as kavordex-sim --model-parts prints it: one JSON object a line.
#include <cstdio>
#include <string>

#include "sim/catalogue.h"

namespace sim {
namespace {

// The name --model-parts gives an erase command: the code that selects it (a
// JEDEC block erase's confirm code, the ICE28LF010's setup code, the serial
// engine's command code), or "chip".
const char* CommandName(EraseKind kind) {
  switch (kind) {
    case EraseKind::kChip: return "chip";
    case EraseKind::kSector30: return "0x30";
    case EraseKind::kBlock50: return "0x50";
    case EraseKind::kSerial08: return "0x08";
    case EraseKind::kIceSector: return "0x20";
  }
  return "";
}

const char* FamilyName(Family family) {
  switch (family) {
    case Family::kJedecByte: return "jedec";
    case Family::kPageWrite: return "page";
    case Family::kSerial: return "serial";
    case Family::kIce28: return "ice28";
  }
  return "";
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Field(const char* name, const std::string& value) { return Quoted(name) + ":" + value; }
std::string Field(const char* name, uint32_t value) { return Field(name, std::to_string(value)); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string IdReads(const PartSpec& part) {
  std::string object;
  for (const IdRead& read : part.idReads) {
    if (!object.empty()) object += ",";
    object += Field(Hex(read.address).c_str(), read.value);
  }
  return "{" + object + "}";
}

std::string Blocks(const std::vector<SectorRun>& blocks) {
  std::string list;
  for (const SectorRun& run : blocks) {
    if (!list.empty()) list += ",";
    list += "[" + std::to_string(run.size) + "," + std::to_string(run.count) + "]";
  }
  return "[" + list + "]";
}

std::string Erase(const PartSpec& part) {
  std::string list;
  for (const EraseCommand& command : part.erase) {
    if (!list.empty()) list += ",";
    list += "{" + Field("command", Quoted(CommandName(command.kind))) + "," +
            Field("blocks", Blocks(command.blocks)) + "}";
  }
  return "[" + list + "]";
}

std::string Times(const PartTiming& t) {
  return "{" + Field("byte_program_us", t.byteProgramUs) + "," + Field("page_write_us", t.pageWriteUs) +
         "," + Field("byte_load_us", t.byteLoadUs) + "," + Field("sector_erase_us", t.sectorEraseUs) +
         "," + Field("chip_erase_us", t.chipEraseUs) + "," + Field("block_read_us", t.blockReadUs) +
         "," + Field("byte_load_timeout_us", t.byteLoadTimeoutUs) + "}";
}

std::string Describe(const PartSpec& part) {
  return "{" + Field("name", Quoted(ChipHandle(part))) + "," +
         Field("printed_name", Quoted(part.name)) + "," +
         Field("manufacturer_id", part.manufacturer) + "," + Field("device_id", part.device) + "," +
         Field("id_reads", IdReads(part)) + "," + Field("size", part.size) + "," +
         Field("family", Quoted(FamilyName(part.family))) + "," +
         Field("page_size", part.pageSize) + "," + Field("erase", Erase(part)) + "," +
         Field("typical", Times(part.timing)) + "," + Field("maximum", Times(part.maximum)) + "}";
}

}  // namespace

std::string PartListing() {
  std::string listing;
  for (const PartSpec& part : Catalogue()) listing += Describe(part) + "\n";
  return listing;
}

}  // namespace sim
