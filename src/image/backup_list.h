// The list of a folder's backups: one plain text file beside them that
// records, for each backup a write saved, what it holds, the drive it came
// from and how the write that saved it went, so that a backup changed since
// can be told, a restore that fails again can name the content from before
// the first failed write, and a later run on that drive can say that its
// last write did not finish and how to put the old content back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The list's name in the backups' folder.
extern const char* const kBackupListName;

// What the list says of one backup: the write that saved it is under way
// or was stopped by something the program could not hold (unfinished), it
// finished, it failed, or a later write put this backup back (restored).
enum class BackupState : uint8_t { kUnfinished, kFinished, kFailed, kRestored };

struct BACKUP_ENTRY {
  std::string sName;  // the file's name in its folder
  uint32_t dwSize;
  uint32_t dwCrc;
  std::string sChip;
  unsigned uPort;
  std::string sDate;  // ISO 8601 with the offset from UTC (lists of the last release: their own text)
  BackupState state;
  std::string sCommand;  // the write that saved it, as typed
  // The drive as IDENTIFY PACKET DEVICE named it before the write; empty
  // where it gave none. (These fields have default values, so that an
  // entry can be given by the first eight.)
  std::string sModel{};
  std::string sRevision{};
  std::string sSerial{};
  // The restore of the way back, without the port and the file: "W", "W /U /H", "SW".
  std::string sRestore{};
  // For a backup of a chip that an earlier write left half-written: the
  // earlier whole backup (a name in this folder or an absolute path), the
  // way back; empty when this backup is the way back.
  std::string sWholeBackup{};
  // The firmware revision that the image names, where it names one.
  std::string sImageRevision{};
  // The revision the drive named at the first run after the write finished;
  // empty until then.
  std::string sRevisionAfter{};
};

// A folder's list as read: its entries in the list's order, and what could
// not be read (the list itself, or the first line that is no entry), for one
// note.
struct BACKUP_LIST {
  std::vector<BACKUP_ENTRY> entries;
  bool fPresent;         // a file of the list's name is there
  std::string sProblem;  // empty when every line was read
};

// The CRC-32 (IEEE 802.3, as zip and PNG use it) of the bytes; given the
// CRC-32 of the bytes before them, that of both.
uint32_t Crc32(const uint8_t* pbBytes, size_t nLen, uint32_t dwBefore = 0);
// The size and CRC-32 of what the open file holds from where it stands to
// its end; false when a read failed.
bool MeasureFile(FILE* fp, uint32_t& dwSize, uint32_t& dwCrc);

// Reads the list in szFolder, opened without waiting (a FIFO or a device of
// the list's name is not read); a missing list is an empty one.
void ReadBackupList(const char* szFolder, BACKUP_LIST& list);

// The entry of the file szFile (a path) in the list of its folder; false
// when the folder has no list or the list does not name it. The file is
// known by its device and inode, or, on a file system that folds the case
// of names (FAT), by its name in any case.
bool FindBackupEntry(const char* szFile, BACKUP_ENTRY& entry);

// True when the list in szFolder can be written: absent, or a regular file
// that can be read whole. Else false with the reason in sProblem.
bool BackupListWritable(const char* szFolder, std::string& sProblem);

// Adds the entry to the list in szFolder, or puts it in the place of the
// entry of that name: the list written whole into a temporary file and
// renamed over the old one; lines that are no entry are kept as they were.
// False (errno tells why) when it could not be written, or when a list is
// there that could not be read.
bool RecordBackupEntry(const char* szFolder, const BACKUP_ENTRY& entry);

// The state's name as the list writes it.
const char* BackupStateName(BackupState state);

// Whether the backup file at szPath still holds what the entry says was
// saved: its size and CRC-32, read without waiting from a regular file.
enum class BackupFileState : uint8_t { kWhole, kMissing, kChanged };
BackupFileState CheckBackupFile(const char* szPath, const BACKUP_ENTRY& entry);
