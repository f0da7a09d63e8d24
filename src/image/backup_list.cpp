// The list of a folder's backups: its lines read and written, an entry
// found, and a listed file checked against its size and CRC-32.

#include "image/backup_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/durable_file.h"

// The list: a DOS-style 8.3 name, one line per backup in the order saved,
// its fields separated by tabs (chip names hold blanks), a comment line on
// top naming them. Size in decimal bytes, the CRC-32 in 8 uppercase hex
// digits, the state by its name. Every field is written escaped (a
// backslash, a tab, a line end or another control byte as \\, \t, \n, \r,
// \xHH), so that no file name or command can add a line or a field. The
// lists of the last release have the first eight fields, unescaped; they
// are read as they are and written anew in the new form.
const char* const kBackupListName = "KVBAK.LST";

namespace {

constexpr const char* kListHeader =
    "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand\tmodel\trevision\tserial\trestore\t"
    "whole backup\timage revision\trevision after\n";
constexpr const char* kOldListHeader = "# name\tsize\tCRC-32\tchip\tport\tdate\tstate\tcommand";
constexpr char kCommentMark = '#';
constexpr char kFieldSeparator = '\t';
constexpr char kEscape = '\\';
constexpr size_t kFieldCount = 15;
constexpr size_t kOldFieldCount = 8;
constexpr const char* kStateNames[] = {"unfinished", "finished", "failed", "restored"};
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;
constexpr size_t kCrcDigits = 8;
constexpr size_t kMaxSizeDigits = 10;
constexpr unsigned kMaxPort = 8;
// Longer lines are no entry: a line holds a few paths at most.
constexpr size_t kMaxLineLen = 16384;
constexpr size_t kReadChunkLen = 65536;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // reflected
constexpr uint32_t kCrcStart = 0xFFFFFFFF;
constexpr int kBitsPerByte = 8;
constexpr size_t kMeasureChunkLen = 4096;

const char* BaseName(const char* szFile) { return szFile + NameAt(szFile); }

std::string ListPath(const std::string& sFolder) { return sFolder + "/" + kBackupListName; }

bool IsControl(unsigned char c) { return c < kFirstPrintable || c == kDelete; }

std::string Escaped(const std::string& sField) {
  std::string sOut;
  for (char ch : sField) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == kEscape) {
      sOut += "\\\\";
    } else if (c == '\t') {
      sOut += "\\t";
    } else if (c == '\n') {
      sOut += "\\n";
    } else if (c == '\r') {
      sOut += "\\r";
    } else if (IsControl(c)) {
      char szHex[8];
      std::snprintf(szHex, sizeof szHex, "\\x%02X", c);
      sOut += szHex;
    } else {
      sOut += ch;
    }
  }
  return sOut;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The field as written before it was escaped; false for an escape that the
// writer never makes.
bool Unescaped(const std::string& sField, std::string& sOut) {
  sOut.clear();
  for (size_t i = 0; i < sField.size(); ++i) {
    if (sField[i] != kEscape) {
      sOut += sField[i];
      continue;
    }
    if (++i == sField.size()) return false;
    switch (sField[i]) {
      case '\\': sOut += kEscape; break;
      case 't': sOut += '\t'; break;
      case 'n': sOut += '\n'; break;
      case 'r': sOut += '\r'; break;
      case 'x': {
        const int iHigh = i + 1 < sField.size() ? HexDigit(sField[i + 1]) : -1;
        const int iLow = i + 2 < sField.size() ? HexDigit(sField[i + 2]) : -1;
        if (iHigh < 0 || iLow < 0) return false;
        sOut += static_cast<char>(iHigh * kHexBase + iLow);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool AllOf(const std::string& sText, const char* szChars, size_t nMaxLen) {
  return !sText.empty() && sText.size() <= nMaxLen && sText.find_first_not_of(szChars) == std::string::npos;
}

// The pieces of sText between the separators.
std::vector<std::string> Split(const std::string& sText, char cSeparator) {
  std::vector<std::string> pieces(1);
  for (char c : sText) {
    if (c == cSeparator) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// The restore field: empty (a list of the last release), or the operation
// and options that the program itself writes there; nothing else is ever
// offered as a command.
constexpr const char* kRestoreOperations[] = {"W", "SW"};
constexpr const char* kRestoreOptions[] = {"/U", "/ST", "/H"};

bool IsRestoreForm(const std::string& sText) {
  if (sText.empty()) return true;
  const std::vector<std::string> words = Split(sText, ' ');
  bool fKnown = false;
  for (const char* szOperation : kRestoreOperations) fKnown = fKnown || words[0] == szOperation;
  for (size_t i = 1; i < words.size() && fKnown; ++i) {
    fKnown = false;
    for (const char* szOption : kRestoreOptions) fKnown = fKnown || words[i] == szOption;
  }
  return fKnown;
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

// One line of the list (of this release, or of the last one); false for a
// line that is no entry: a wrong number of fields, a number that is none, a
// state the list does not have, a restore the program does not write, a
// control byte, a line too long.
bool ParseEntry(const std::string& sLine, BACKUP_ENTRY& entry) {
  if (sLine.size() > kMaxLineLen) return false;
  for (char c : sLine) {
    if (c != kFieldSeparator && IsControl(static_cast<unsigned char>(c))) return false;
  }
  std::vector<std::string> fields = Split(sLine, kFieldSeparator);
  if (fields.size() == kFieldCount) {
    for (std::string& sField : fields) {
      std::string sPlain;
      if (!Unescaped(sField, sPlain)) return false;
      sField = sPlain;
    }
  } else if (fields.size() == kOldFieldCount) {
    fields.resize(kFieldCount);
  } else {
    return false;
  }
  if (fields[0].empty() || fields[0].find('/') != std::string::npos ||
      !AllOf(fields[1], "0123456789", kMaxSizeDigits) || !AllOf(fields[2], "0123456789ABCDEFabcdef", kCrcDigits) ||
      fields[2].size() != kCrcDigits || !AllOf(fields[4], "0123456789", 1)) {
    return false;
  }
  const unsigned long long qwSize = std::strtoull(fields[1].c_str(), nullptr, kDecimalBase);
  const unsigned long uPort = std::strtoul(fields[4].c_str(), nullptr, kDecimalBase);
  if (qwSize > UINT32_MAX || uPort < 1 || uPort > kMaxPort || !IsRestoreForm(fields[11])) return false;
  entry = BACKUP_ENTRY{fields[0],
                       static_cast<uint32_t>(qwSize),
                       static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, kHexBase)),
                       fields[3],
                       static_cast<unsigned>(uPort),
                       fields[5],
                       BackupState::kUnfinished,
                       fields[7],
                       fields[8],
                       fields[9],
                       fields[10],
                       fields[11],
                       fields[12],
                       fields[13],
                       fields[14]};
  return ParseState(fields[6], entry.state);
}

std::string EntryLine(const BACKUP_ENTRY& entry) {
  char szSize[16];
  char szCrc[16];
  std::snprintf(szSize, sizeof szSize, "%lu", static_cast<unsigned long>(entry.dwSize));
  std::snprintf(szCrc, sizeof szCrc, "%08lX", static_cast<unsigned long>(entry.dwCrc));
  const std::string fields[kFieldCount] = {
      entry.sName,    szSize,         szCrc,          entry.sChip,     std::to_string(entry.uPort),
      entry.sDate,    BackupStateName(entry.state),   entry.sCommand,  entry.sModel,
      entry.sRevision, entry.sSerial, entry.sRestore, entry.sWholeBackup, entry.sImageRevision,
      entry.sRevisionAfter};
  std::string sLine;
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) sLine += kFieldSeparator;
    sLine += Escaped(fields[i]);
  }
  return sLine;
}

bool IsHeader(const std::string& sLine) {
  return sLine + "\n" == kListHeader || sLine == kOldListHeader;
}

// The list's lines, each without its line feed (a last line without one
// too). False, with the reason in sProblem, when a list is there that
// cannot be read: no regular file (a FIFO would hold the open), or a read
// that fails; a missing list has no lines.
bool ReadListLines(const std::string& sFolder, std::vector<std::string>& lines, bool& fPresent,
                   std::string& sProblem) {
  lines.clear();
  fPresent = false;
  FileKind kind = FileKind::kOther;
  const int iFd = OpenWithoutWaiting(ListPath(sFolder).c_str(), O_RDONLY, kind);
  if (iFd < 0) {
    if (errno == ENOENT) return true;
    fPresent = true;
    sProblem = std::strerror(errno);
    return false;
  }
  fPresent = true;
  if (kind != FileKind::kRegular) {
    close(iFd);
    sProblem = "not a regular file";
    return false;
  }
  std::string sText;
  char chunk[kReadChunkLen];
  ssize_t n = 0;
  while ((n = read(iFd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sProblem = std::strerror(errno);
      close(iFd);
      return false;
    }
    sText.append(chunk, static_cast<size_t>(n));
  }
  close(iFd);
  size_t nFrom = 0;
  while (nFrom < sText.size()) {
    size_t nEnd = sText.find('\n', nFrom);
    if (nEnd == std::string::npos) nEnd = sText.size();
    lines.push_back(sText.substr(nFrom, nEnd - nFrom));
    nFrom = nEnd + 1;
  }
  return true;
}

// True when the folder holds an entry spelled exactly szName.
bool FolderHoldsName(const std::string& sFolder, const char* szName) {
  DIR* pDir = opendir(sFolder.c_str());
  if (pDir == nullptr) return false;
  bool fHolds = false;
  for (const dirent* pEntry = readdir(pDir); pEntry != nullptr && !fHolds; pEntry = readdir(pDir)) {
    fHolds = std::strcmp(pEntry->d_name, szName) == 0;
  }
  closedir(pDir);
  return fHolds;
}

// Deliberate, docs/deliberate.md: "The list of backups".
// szFile (which exists) is the backup sName of its folder: the same device
// and inode; or, where the names differ only in case, a folder whose
// listing has no entry spelled as szFile was given although it opens: its
// file system folds case, and the name is the listed one.
bool IsListedFile(const char* szFile, const std::string& sFolder, const std::string& sName) {
  const FILE_ID given = FileIdOf(szFile);
  const FILE_ID listed = FileIdOf((sFolder + "/" + sName).c_str());
  const char* szBase = BaseName(szFile);
  if (!given.fExists) return sName == szBase;
  if (SameFile(given, listed)) return true;
  return listed.fExists && sName != szBase && strcasecmp(sName.c_str(), szBase) == 0 &&
         !FolderHoldsName(sFolder, szBase);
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

const char* BackupStateName(BackupState state) { return kStateNames[static_cast<int>(state)]; }

void ReadBackupList(const char* szFolder, BACKUP_LIST& list) {
  list = BACKUP_LIST{};
  std::vector<std::string> lines;
  if (!ReadListLines(szFolder, lines, list.fPresent, list.sProblem)) return;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty() && lines[i][0] == kCommentMark) continue;
    BACKUP_ENTRY entry{};
    if (ParseEntry(lines[i], entry)) {
      list.entries.push_back(entry);
    } else if (list.sProblem.empty()) {
      list.sProblem = "line " + std::to_string(i + 1) + " is no entry of the list";
    }
  }
}

bool FindBackupEntry(const char* szFile, BACKUP_ENTRY& entry) {
  const std::string sFolder = FolderOf(szFile);
  BACKUP_LIST list{};
  ReadBackupList(sFolder.c_str(), list);
  bool fFound = false;
  // The last line of a name counts: a name given again is a new backup.
  for (const BACKUP_ENTRY& line : list.entries) {
    if (IsListedFile(szFile, sFolder, line.sName)) {
      entry = line;
      fFound = true;
    }
  }
  return fFound;
}

bool BackupListWritable(const char* szFolder, std::string& sProblem) {
  std::vector<std::string> lines;
  bool fPresent = false;
  return ReadListLines(szFolder, lines, fPresent, sProblem);
}

// Deliberate, docs/deliberate.md: "Old content on disk first".
bool RecordBackupEntry(const char* szFolder, const BACKUP_ENTRY& entry) {
  std::vector<std::string> lines;
  bool fPresent = false;
  std::string sProblem;
  if (!ReadListLines(szFolder, lines, fPresent, sProblem)) {
    if (errno == 0) errno = EINVAL;
    return false;
  }
  std::string sText = kListHeader;
  bool fReplaced = false;
  for (const std::string& sLine : lines) {
    BACKUP_ENTRY line{};
    if (IsHeader(sLine)) continue;
    if (sLine.empty() || sLine[0] == kCommentMark || !ParseEntry(sLine, line)) {
      sText += sLine + "\n";
      continue;
    }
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

BackupFileState CheckBackupFile(const char* szPath, const BACKUP_ENTRY& entry) {
  FileKind kind = FileKind::kOther;
  const int iFd = OpenWithoutWaiting(szPath, O_RDONLY, kind);
  if (iFd < 0) return errno == ENOENT ? BackupFileState::kMissing : BackupFileState::kChanged;
  uint64_t qwSize = 0;
  uint32_t dwCrc = 0;
  bool fRead = kind == FileKind::kRegular;
  uint8_t chunk[kReadChunkLen];
  for (ssize_t n = 0; fRead && (n = read(iFd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    fRead = n > 0 && qwSize + static_cast<uint64_t>(n) <= UINT32_MAX;
    if (!fRead) break;
    dwCrc = Crc32(chunk, static_cast<size_t>(n), dwCrc);
    qwSize += static_cast<uint64_t>(n);
  }
  close(iFd);
  const bool fSame = fRead && qwSize == entry.dwSize && dwCrc == entry.dwCrc;
  return fSame ? BackupFileState::kWhole : BackupFileState::kChanged;
}
