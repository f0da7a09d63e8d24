// The loader of the input files: each opened once (a listed backup held to
// its size and CRC-32 in the list), loaded into the plan's new content and
// closed; the binary files shorter than their banks, noted after the run.

#include "ops/input_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/run_end.h"
#include "drive/error_exit.h"
#include "image/backup_list.h"
#include "image/durable_file.h"
#include "image/image_window.h"

namespace {

constexpr const char* kHexReadMode = "r";
constexpr const char* kBinaryReadMode = "rb";
constexpr const char* kSkippedFileLine = "\nSkipped File : %s\n";
constexpr const char* kNotRegularFileLine = "\nNot a regular file : %s\n";
// Whose bytes a file must fit in: before the drive is touched, then once the
// chip is known.
constexpr const char* kLargestChip = "the largest chip's";
constexpr const char* kThisChip = "the chip's";
constexpr const char* kNoteChangedBackup = "%s is not the backup that was saved (size or CRC-32 differ)";
constexpr const char* kNoteInputIsLog = "%s is the run's log (--log): the log is written into no input";
constexpr const char* kNoteInputIsList = "%s is the list of backups that this write keeps: it is no input";
constexpr const char* kNoteChangedWhileRead =
    "%s changed while it was read (its size or time of change is not what it was when it was opened)";
// The error of a V that was given a file it could not read: the file could
// not be opened, so the chip was not compared with it.
constexpr int16_t kErrFileNotCompared = kErrOpenInput;

// The binary files shorter than the banks they fill, told once the run has
// ended (after its last line) when the write finished: a write that ended
// before wrote no such rest.
struct SHORT_FILE {
  const char* szName;
  uint32_t dwBytes;
};
SHORT_FILE ShortFiles[kMaxFileNames];
uint8_t bShortFiles = 0;

// V compares where W writes.
void ShowShortFileNotes() {
  const char* szDone = bOperation == kOpVerify ? "compared with" : "written as";
  for (uint8_t i = 0; i < bShortFiles; ++i) {
    NotePrint("%s gave %u bytes; the rest of its last bank was %s 0xFF", ShortFiles[i].szName,
              ShortFiles[i].dwBytes, szDone);
  }
}

void NoteShortFile(uint8_t bFile) {
  if (fHexFile || dwInFileSize % kBankSize == 0) return;
  ShortFiles[bShortFiles++] = {lpFileName[bFile], dwInFileSize};
}

// What the open input file was when it was opened: a file whose size, time
// of change or file number differ after its read changed while it was read.
struct stat InputStamp {};

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Error 5, with a note, when the open input file is not as it was opened.
// Deliberate, docs/deliberate.md: "Input read once".
void CheckInputUnchanged(uint8_t bFile) {
  struct stat now {};
  if (fstat(fileno(fpIn), &now) == 0 && SameStamp(now, InputStamp)) return;
  NotePrint(kNoteChangedWhileRead, lpFileName[bFile]);
  ErrorExit(kErrReadInput);
}

// The note for an input that is another file of the run: the log (which is
// then closed with nothing more written into it) or the list of backups
// that W and SW write in the current folder; nullptr for none.
// Deliberate, docs/deliberate.md: "Files of a run kept apart".
const char* RunFileNote(const FILE_ID& id) {
  if (SameFile(id, RunLogId)) {
    DropRunLog();
    return kNoteInputIsLog;
  }
  if (bOperation != kOpVerify && SameFile(id, FileIdOf(kBackupListName))) return kNoteInputIsList;
  return nullptr;
}

// Takes the stamp of the input open on iFd; error 5 when it cannot be
// taken or the input is another file of the run.
void TakeInputStamp(int iFd, uint8_t bFile) {
  if (fstat(iFd, &InputStamp) == 0) {
    const char* szNote = RunFileNote(OpenFileId(iFd));
    if (szNote == nullptr) return;
    NotePrint(szNote, lpFileName[bFile]);
  } else {
    NoteFileError(lpFileName[bFile]);
  }
  close(iFd);
  ErrorExit(kErrReadInput);
}

// Opens lpFileName[bFile] into fpIn without waiting and starts its chunks
// from the beginning. Only a regular file is read: a pipe (read through once
// it would be empty for the write), a device or a folder ends the run with
// error 5, its type taken from the open file. The first file must open
// (error 3); for a later one the result is 0 and the caller skips it. Either
// way a note gives the system's reason.
// Deliberate, docs/deliberate.md: "Input read once".
uint8_t OpenInputFile(uint8_t bFile) {
  lpInFileName = lpFileName[bFile];
  FileKind kind = FileKind::kOther;
  const int iFd = OpenWithoutWaiting(lpFileName[bFile], O_RDONLY, kind);
  if (iFd >= 0 && kind != FileKind::kRegular) {
    close(iFd);
    ConsolePrint(kNotRegularFileLine, lpFileName[bFile]);
    ErrorExit(kErrReadInput);
  }
  if (iFd >= 0) TakeInputStamp(iFd, bFile);
  fpIn = iFd < 0 ? nullptr : fdopen(iFd, fHexFile ? kHexReadMode : kBinaryReadMode);
  if (fpIn == nullptr) {
    NoteFileError(lpFileName[bFile]);
    if (iFd >= 0) close(iFd);
    if (bFile == 0) ErrorExit(kErrOpenInput);
    return 0;
  }
  dwInFileSize = 0;
  dwInFileOffset = 0;
  return 1;
}

// The size and CRC-32 of what fpIn holds from its start; fpIn is put back
// at its start. False when it cannot be read.
bool MeasureOpenFile(uint32_t& dwSize, uint32_t& dwCrc) {
  return MeasureFile(fpIn, dwSize, dwCrc) && std::fseek(fpIn, 0, SEEK_SET) == 0;
}

// A file that the list of backups names, as it was saved, checked on the
// open file that the loader reads next (a name swapped after the check
// cannot slip through); the one file of a restore is named in plan with the
// chip the list names for it, when the write that saved it did not finish.
// Deliberate, docs/deliberate.md: "The list of backups".
void CheckListedBackup(INPUT_PLAN& plan, uint8_t bFile) {
  BACKUP_ENTRY entry{};
  if (!FindBackupEntry(lpFileName[bFile], entry)) return;
  uint32_t dwSize = 0;
  uint32_t dwCrc = 0;
  if (!MeasureOpenFile(dwSize, dwCrc) || dwSize != entry.dwSize || dwCrc != entry.dwCrc) {
    NotePrint(kNoteChangedBackup, lpFileName[bFile]);
    ErrorExit(kErrInputFormat);
  }
  if (bFileCount != 1) return;
  plan.sListedChip = entry.sChip;
  if (entry.state != BackupState::kFinished) plan.szUnfinishedBackup = lpFileName[bFile];
}

// Loads the next window of fpIn: kChunkLast or kChunkMore; a bad file ends
// the program with error 5 (unreadable or empty) or 6 (format).
int16_t LoadWindowOrExit(uint8_t bFile) {
  errno = 0;
  const int16_t wResult = LoadImageChunk();
  if (wResult == kChunkReadError) {
    if (errno != 0) {
      NoteFileError(lpFileName[bFile]);
    } else {
      NotePrint("%s: the file is empty or too large to load", lpFileName[bFile]);
    }
    ErrorExit(kErrReadInput);
  }
  if (wResult == kChunkFormatError) ErrorExit(kErrInputFormat);
  return wResult;
}

void CloseInputFile() {
  if (fpIn == nullptr) return;
  std::fclose(fpIn);
  fpIn = nullptr;
}

// Error 13 unless the banks of file bFile lie inside the dwLimit bytes of
// flash, szWhat ("the chip's", "the largest chip's"), with a note on what the
// file holds and what the chip has.
// Deliberate, docs/deliberate.md: "Range inside the chip".
void CheckFileFits(const INPUT_PLAN& plan, uint8_t bFile, uint32_t dwLimit, const char* szWhat) {
  const unsigned long long qwFrom = plan.dwFirstBank[bFile];
  if (qwFrom + uint64_t{plan.dwBanks[bFile]} * kBankSize <= dwLimit) return;
  if (plan.dwBytes[bFile] == 0) {
    NotePrint("%s: %u banks or more from 0x%llX do not fit in %s %u bytes", lpFileName[bFile],
              plan.dwBanks[bFile], qwFrom, szWhat, dwLimit);
  } else {
    NotePrint("%s: %u bytes from 0x%llX do not fit in %s %u bytes", lpFileName[bFile], plan.dwBytes[bFile],
              qwFrom, szWhat, dwLimit);
  }
  ErrorExit(kErrFlashTooSmall);
}

// Loads every window of the open file bFile from its first bank on into
// pbFlash, counting its banks in plan. The snapshot holds at most dwLimit
// bytes; a file that changed while it was read (grown, cut short,
// rewritten) is refused, error 5, never taken as it stood.
void LoadFile(INPUT_PLAN& plan, uint8_t bFile, uint8_t* pbFlash, uint32_t dwLimit, const char* szLimit) {
  for (int16_t wResult = kChunkMore; wResult == kChunkMore;) {
    wResult = LoadWindowOrExit(bFile);
    const uint64_t qwBank = plan.dwFirstBank[bFile] + plan.dwBanks[bFile] * static_cast<uint64_t>(kBankSize);
    ++plan.dwBanks[bFile];
    plan.dwBytes[bFile] = fHexFile ? 0 : dwInFileSize;
    CheckFileFits(plan, bFile, dwLimit, szLimit);
    for (uint8_t bSlot = 0; bSlot < kWindowSlots; ++bSlot) {
      std::memcpy(pbFlash + qwBank + bSlot * kImageBufLen, lpImage[bSlot], kImageBufLen);
    }
    ReleaseImageWindow();
  }
  CheckInputUnchanged(bFile);
  NoteShortFile(bFile);
}

}  // namespace

void TellShortFilesAtExit() {
  if (bShortFiles > 0) SetEndStep(kEndNotes, ShowShortFileNotes);
}

// Deliberate, docs/deliberate.md: "Input read once".
void LoadInputFiles(INPUT_PLAN& plan, uint8_t* pbFlash, uint32_t dwLimit, bool fChipKnown) {
  bShortFiles = 0;
  plan.szUnfinishedBackup = nullptr;
  plan.sListedChip.clear();
  uint64_t qwSlot = 0;  // banks from dwStartAddr to the current file's first
  for (uint8_t i = 0; i < bFileCount; ++i) {
    const uint64_t qwBank = dwStartAddr + qwSlot * kBankSize;
    plan.dwBanks[i] = 0;
    plan.dwBytes[i] = 0;
    plan.dwFirstBank[i] = static_cast<uint32_t>(qwBank);
    ++qwSlot;
    if (!OpenInputFile(i)) {
      ConsolePrint(kSkippedFileLine, lpFileName[i]);
      continue;
    }
    CheckListedBackup(plan, i);
    LoadFile(plan, i, pbFlash, dwLimit, fChipKnown ? kThisChip : kLargestChip);
    qwSlot += plan.dwBanks[i] - 1;
    CloseInputFile();
  }
}

void CheckFilesInChip(const INPUT_PLAN& plan, uint32_t dwChipSize) {
  for (uint8_t i = 0; i < bFileCount; ++i) CheckFileFits(plan, i, dwChipSize, kThisChip);
}

void CheckEveryFileRead(const INPUT_PLAN& plan) {
  for (uint8_t i = 0; i < bFileCount; ++i) {
    if (plan.dwBanks[i] != 0) continue;
    NotePrint("%s was not read, so the chip cannot be compared with it", lpFileName[i]);
    ErrorExit(kErrFileNotCompared);
  }
}

int FileAt(const INPUT_PLAN& plan, uint32_t dwAddr) {
  for (uint8_t i = 0; i < bFileCount; ++i) {
    if (dwAddr >= plan.dwFirstBank[i] && dwAddr - plan.dwFirstBank[i] < plan.dwBanks[i] * kBankSize) return i;
  }
  return kNoFile;
}

bool BankFilled(const INPUT_PLAN& plan, uint32_t dwBank) { return FileAt(plan, dwBank) != kNoFile; }
