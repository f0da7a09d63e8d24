#include "image/backup_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/durable_file.h"

// The list: a DOS-style 8.3 name, one line per backup in the order saved,
// its fields separated by tabs (chip names hold blanks), a comment line on
// top naming them:
//   name  size  CRC-32  chip  port  date  state  command
// size in decimal bytes, the CRC-32 in 8 uppercase hex digits, the state
// "unfinished" (saved, its write not ended: stopped by something the
// program could not hold), "finished" or "failed".
const char* const kBackupListName = "KVBAK.LST";

namespace {

constexpr const char* kListHeader = "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand\n";
constexpr char kCommentMark = '#';
constexpr char kFieldSeparator = '\t';
constexpr int kFieldCount = 8;
constexpr const char* kStateNames[] = {"unfinished", "finished", "failed"};
constexpr int kHexBase = 16;

constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // reflected
constexpr uint32_t kCrcStart = 0xFFFFFFFF;
constexpr int kBitsPerByte = 8;
constexpr size_t kMeasureChunkLen = 4096;

const char* BaseName(const char* szFile) {
  const char* pSlash = std::strrchr(szFile, '/');
  return pSlash == nullptr ? szFile : pSlash + 1;
}

std::string ListPath(const std::string& sFolder) { return sFolder + "/" + kBackupListName; }

// The list's lines, each without its line feed; empty when it cannot be read.
std::vector<std::string> ReadListLines(const std::string& sFolder) {
  std::vector<std::string> lines;
  FILE* fp = std::fopen(ListPath(sFolder).c_str(), "rb");
  if (fp == nullptr) return lines;
  std::string sLine;
  for (int c = std::fgetc(fp); c != EOF; c = std::fgetc(fp)) {
    if (c != '\n') {
      sLine += static_cast<char>(c);
      continue;
    }
    lines.push_back(sLine);
    sLine.clear();
  }
  std::fclose(fp);
  return lines;
}

bool ParseState(const std::string& sText, BackupState& state) {
  for (size_t i = 0; i < sizeof kStateNames / sizeof kStateNames[0]; ++i) {
    if (sText == kStateNames[i]) {
      state = static_cast<BackupState>(i);
      return true;
    }
  }
  return false;
}

// One line of the list; false for a comment or a line that is none.
bool ParseEntry(const std::string& sLine, BACKUP_ENTRY& entry) {
  if (sLine.empty() || sLine[0] == kCommentMark) return false;
  std::vector<std::string> fields;
  size_t nFrom = 0;
  for (int i = 0; i < kFieldCount - 1; ++i) {
    const size_t nTab = sLine.find(kFieldSeparator, nFrom);
    if (nTab == std::string::npos) return false;
    fields.push_back(sLine.substr(nFrom, nTab - nFrom));
    nFrom = nTab + 1;
  }
  fields.push_back(sLine.substr(nFrom));
  entry.sName = fields[0];
  entry.dwSize = static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  entry.dwCrc = static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, kHexBase));
  entry.sChip = fields[3];
  entry.uPort = static_cast<unsigned>(std::strtoul(fields[4].c_str(), nullptr, 10));
  entry.sDate = fields[5];
  entry.sCommand = fields[7];
  return ParseState(fields[6], entry.state);
}

std::string EntryLine(const BACKUP_ENTRY& entry) {
  char szNumbers[64];
  std::snprintf(szNumbers, sizeof szNumbers, "%lu\t%08lX", static_cast<unsigned long>(entry.dwSize),
                static_cast<unsigned long>(entry.dwCrc));
  const std::string sTab(1, kFieldSeparator);
  return entry.sName + sTab + szNumbers + sTab + entry.sChip + sTab + std::to_string(entry.uPort) + sTab +
         entry.sDate + sTab + kStateNames[static_cast<int>(entry.state)] + sTab + entry.sCommand;
}

}  // namespace

uint32_t Crc32(const uint8_t* pbBytes, size_t nLen, uint32_t dwBefore) {
  uint32_t dwCrc = dwBefore ^ kCrcStart;
  for (size_t i = 0; i < nLen; ++i) {
    dwCrc ^= pbBytes[i];
    for (int b = 0; b < kBitsPerByte; ++b) dwCrc = (dwCrc >> 1) ^ ((dwCrc & 1) ? kCrcPolynomial : 0);
  }
  return ~dwCrc;
}

bool MeasureFile(FILE* fp, uint32_t& dwSize, uint32_t& dwCrc) {
  uint8_t bChunk[kMeasureChunkLen];
  dwSize = 0;
  dwCrc = 0;
  for (size_t n; (n = std::fread(bChunk, 1, sizeof bChunk, fp)) > 0;) {
    dwCrc = Crc32(bChunk, n, dwCrc);
    dwSize += static_cast<uint32_t>(n);
  }
  return !std::ferror(fp);
}

bool FindBackupEntry(const char* szFile, BACKUP_ENTRY& entry) {
  bool fFound = false;
  // The last line of a name counts: a name given again is a new backup.
  for (const std::string& sLine : ReadListLines(FolderOf(szFile))) {
    BACKUP_ENTRY line{};
    if (ParseEntry(sLine, line) && line.sName == BaseName(szFile)) {
      entry = line;
      fFound = true;
    }
  }
  return fFound;
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
bool RecordBackupEntry(const char* szFolder, const BACKUP_ENTRY& entry) {
  std::string sText = kListHeader;
  bool fReplaced = false;
  for (const std::string& sLine : ReadListLines(szFolder)) {
    BACKUP_ENTRY line{};
    if (!ParseEntry(sLine, line)) continue;
    if (line.sName == entry.sName) {
      line = entry;
      fReplaced = true;
    }
    sText += EntryLine(line) + "\n";
  }
  if (!fReplaced) sText += EntryLine(entry) + "\n";
  std::string sTemp;
  if (!WriteTemporaryFile(szFolder, reinterpret_cast<const uint8_t*>(sText.data()),
                          static_cast<uint32_t>(sText.size()), sTemp)) {
    return false;
  }
  return ReplaceWithTemporaryFile(sTemp, ListPath(szFolder).c_str());
}
