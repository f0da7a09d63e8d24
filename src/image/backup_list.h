// The list of a folder's backups: one plain text file beside them that
// records, for each backup a write saved, what it holds and whether the
// write that saved it finished, so that a backup changed since can be told
// and a restore that fails again can name the content from before the
// first failed write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The list's name in the backups' folder.
extern const char* const kBackupListName;

// What the list says of one backup.
enum class BackupState : uint8_t { kUnfinished, kFinished, kFailed };

struct BACKUP_ENTRY {
  std::string sName;  // the file's name in its folder
  uint32_t dwSize;
  uint32_t dwCrc;
  std::string sChip;
  unsigned uPort;
  std::string sDate;
  BackupState state;
  std::string sCommand;  // the write that saved it
};

// The CRC-32 (IEEE 802.3, as zip and PNG use it) of the bytes; given the
// CRC-32 of the bytes before them, that of both.
uint32_t Crc32(const uint8_t* pbBytes, size_t nLen, uint32_t dwBefore = 0);
// The size and CRC-32 of what the open file holds from where it stands to
// its end; false when a read failed.
bool MeasureFile(FILE* fp, uint32_t& dwSize, uint32_t& dwCrc);

// The entry of the file szFile (a path) in the list of its folder; false
// when the folder has no list or the list does not name it.
bool FindBackupEntry(const char* szFile, BACKUP_ENTRY& entry);

// Adds the entry to the list in szFolder, or puts the state of the entry of
// that name: the list written whole into a temporary file and renamed over
// the old one. False (errno tells why) when it could not be written.
bool RecordBackupEntry(const char* szFolder, const BACKUP_ENTRY& entry);
