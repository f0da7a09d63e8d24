// The plan of a write (W and SW), made once before anything is erased, from
// one snapshot of the input files and one of the chip: what the chip must
// hold afterwards, which of its units (what the part erases and programs as
// one) that changes, whether the flash has been changed (the line after an
// ERR line), and the final read-back of the whole chip.
#pragma once

#include <cstdint>

#include "flash/chip_content.h"
#include "flash/erase_blocks.h"
#include "flash/page_timing.h"
#include "ops/input_loader.h"

// The largest chip of the table, and the smallest unit of any part (the
// 128-byte pages and the ICE28LF010's sectors).
constexpr uint32_t kMaxChipSize = 0x100000;
constexpr uint32_t kMinUnitLen = 0x80;
constexpr uint32_t kMaxUnits = kMaxChipSize / kMinUnitLen;

// How an attempt erases the changed units.
enum class EraseForm : uint8_t {
  kBlocks,     // by the part's block erase (the whole chip when every block changes)
  kWholeChip,  // a part erased only whole: the whole chip is one unit
  kByProgram   // none here: the serial program erases each block, a page write needs none
};

struct WRITE_PLAN {
  INPUT_PLAN input;
  uint32_t dwChipSize;
  const char* szChip;  // the chip's name for the list of backups; nullptr: the identified record's
  bool fChipListed;    // the chip is worked as the record the list names for the restored backup
  uint8_t* pbOld;  // the chip as the write found it
  uint8_t* pbNew;  // what the chip must hold afterwards
  // The units from address 0 up, and the state of each (kUnit... bits).
  FLASH_SPAN* pUnits;
  uint8_t* pbUnitState;
  uint32_t dwUnits;
  EraseForm form;
  uint16_t wSum;  // the sum of the bytes of the banks the files fill, as the chip must now hold them
};

// Unit states.
constexpr uint8_t kUnitChanged = 0x01;  // erased and programmed by every attempt from now on
constexpr uint8_t kUnitDone = 0x02;     // programmed by the current attempt

// An empty plan for a chip of dwChipSize bytes, its snapshots allocated.
void StartWritePlan(WRITE_PLAN& plan, uint32_t dwChipSize);
// Once the chip is known: the plan made for the largest chip fitted to this
// one. Error 13, with a note, when a file's banks or (with /O) the OPC area
// do not lie inside it.
void FitPlanToChip(WRITE_PLAN& plan, uint32_t dwChipSize);
// Reads the whole chip once, before anything is erased ("Saving" line).
void ReadOldContent(WRITE_PLAN& plan);
// Puts the old content where no file fills a bank and, when fKeepOpc, over
// the OPC area of /O; then the units of the identified part (SW: the
// ICE28LF010's sectors) and which of them change.
void BuildWritePlan(WRITE_PLAN& plan, bool fKeepOpc);
void BuildIcePlan(WRITE_PLAN& plan);

// Refuses a W that would change a locked W29C040 boot block, before
// anything is erased (error 8, naming the block).
void CheckLockedBootBlocks(const WRITE_PLAN& plan);

// From the start of a W or SW: the line after an ERR line, which says
// whether the flash was changed and, if so, the command that puts the old
// content back (with the options its restore needs, the backup by its
// absolute path; for a restore from the backup of a write that did not
// finish, that backup, the content from before the first failed write).
// The backup's list entry then says the write failed.
void FollowErrorsWithFlashState(const char* szOperation);
// Called when an attempt starts to change the flash.
void NoteFlashChanged();
// True when an erase or program has been sent to the chip and no read of
// the whole chip has found it since holding its old content byte for byte.
bool FlashChanged();
// After a failed verify: the whole chip read once more, without a progress
// line; a chip that still holds its old content byte for byte was not
// changed, and the line after the ERR line says "Flash unchanged.". A read
// that fails leaves the flash taken as changed.
void ReadBackFlashState(const WRITE_PLAN& plan);

// The changed units merged into spans, for the erase; the count.
uint32_t ChangedSpans(const WRITE_PLAN& plan, FLASH_SPAN* pSpans);
// The bytes of the changed units.
uint32_t ChangedLen(const WRITE_PLAN& plan);
// True when every unit changes.
bool AllUnitsChanged(const WRITE_PLAN& plan);

// The chip's name as the list of backups gives it: szChip, or the
// identified record's.
const char* PlanChipName(const WRITE_PLAN& plan);

// The new content as the block operations take it: the plan's one copy of
// what the chip must hold, over the chip's bytes.
CHIP_CONTENT NewContent(const WRITE_PLAN& plan);

// The page write is about to start: the pauses of the PC measured during
// the read of the old content say whether its page loads get through;
// when they do not, the write is refused (error 8, "Flash unchanged.") with
// what was measured and the ways round it. Nothing to write, nothing
// refused.
void CheckPageWriteGetsThrough(const WRITE_PLAN& plan, const PAUSE_FIGURES& figures);

// How the whole-chip check ended: every byte as the new content says, a
// unit that differs (marked changed), or a page written again that still
// did not read back.
enum class ChipCheck : uint8_t { kSame, kDiffers, kRewriteFailed };
// Writes the page at dwAddr again from its bytes in content and reads it
// back: 1 once it reads back right.
using PageRewrite = uint8_t (*)(uint32_t dwAddr, const CHIP_CONTENT& content);
// Reads the whole chip back and compares it with the new content
// ("Checking" line). With fnRewritePage (the page write's: each page that
// differs written again and read back) a wrong page is mended on the spot;
// without it every unit that differs is marked changed, and a chip that
// then holds its old content byte for byte is taken as unchanged.
ChipCheck CheckWholeChip(WRITE_PLAN& plan, PageRewrite fnRewritePage);

// The serial parts: the drive shows a serial part but not which one, and the
// SST record (4 KB blocks) is the default. Called after each unit that the
// write programmed on the SST record: on the ST part a block's erase clears
// its whole 64 KB sector, so a block of that sector that must hold bytes
// other than 0xFF reads erased. Then the record becomes the ST part's, with
// one line, the units are made again, and the result is true: the write
// starts over.
bool SerialPartSwitched(WRITE_PLAN& plan, uint32_t dwUnit);
