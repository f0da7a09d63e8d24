// The plan of a write (W and SW), made before anything is erased: the flash
// the files fill, what the erase takes out, the erased bytes that no file
// covers (read before the first erase and programmed back afterwards), and
// the final read-back of all of it before the write reports success.
#pragma once

#include <cstdint>

#include "flash/erase_blocks.h"
#include "ops/input_check.h"

constexpr int kMaxPlanSpans = 2 * kMaxFileNames + 2;

struct SPAN_LIST {
  FLASH_SPAN Spans[kMaxPlanSpans];
  uint8_t bCount;
};

// How an attempt erases.
enum class EraseForm : uint8_t {
  kStride,      // the record's own sequence, which erases exactly the banks written
  kWholeChip,   // once, the whole chip, with the rest of the chip kept
  kEraseBlocks  // once, the part's erase blocks that hold written banks
};

struct WRITE_PLAN {
  INPUT_PLAN input;
  SPAN_LIST written;  // the banks the files fill
  SPAN_LIST erased;   // kEraseBlocks: the blocks to erase
  SPAN_LIST kept;     // erased bytes that no file covers
  EraseForm form;
};

// The plan of a W on the identified chip, from the files' read-through.
void BuildWritePlan(WRITE_PLAN& plan);
// The plan of an SW on the ICE28LF010 (128-byte sectors).
void BuildIcePlan(WRITE_PLAN& plan);

// Refuses a W that would change a locked W29C040 boot block, before
// anything is erased (error 8, naming the block).
void CheckLockedBootBlocks(const WRITE_PLAN& plan);

// Reads the kept bytes once, before the first erase ("Saving" line).
void SaveKeptBytes(const WRITE_PLAN& plan);
// True when a bank continuation of this plan erases nothing.
bool PlanErasedNextBank(const WRITE_PLAN& plan, bool fStrideErased);
// Programs the kept bytes back into the erased flash ("Restoring" line);
// 0 when a block failed.
uint8_t RestoreKeptBytes(const WRITE_PLAN& plan);
// Reads back every written bank and every kept byte and compares them with
// the files and the saved bytes ("Checking" line); 0 at a difference.
uint8_t CheckWrittenFlash(const WRITE_PLAN& plan);

// The OPC area of /O: saved once before the first erase, and put into every
// window programmed into the bank that holds it.
void SaveOpcArea();
void RestoreOpcArea(uint32_t dwBankAddr);

// The serial parts: the drive shows a serial part but not which one, and the
// SST record (4 KB blocks) is the default. Called after each block that the
// write programmed at dwBlockAddr: on the ST part each block's erase clears
// its whole 64 KB sector, so the block before it in the same sector reads
// erased. Then the record becomes the ST part's, with one line, and the
// result is true: the write starts over.
bool SerialPartSwitched(uint32_t dwBlockAddr);
