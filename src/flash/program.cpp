// Block programming from the caller's content by the part's method (page
// write, automatic page write, byte program, serial program), each checked as
// it goes; and the rewrite of a page that the final check found wrong.

#include "flash/program.h"

#include "base/chip_table.h"
#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "drive/wait_bounds.h"
#include "flash/page_timing.h"
#include "flash/read_verify.h"
#include "flash/serial_protocol.h"
#include "image/image_window.h"

namespace {

// Passes or byte repeats after the first, shared by the whole call.
constexpr uint8_t kMaxProgramRetries = 10;

// Page write: the settle time before the poll.
constexpr uint16_t kPagePollSettleMs = 5;
// A load that a pause broke has closed for certain this long after the
// read that ends it: longer than the longest byte-load time-out of the
// page-write parts' datasheets (SST's 200 us), for a part that takes no
// read as the load's end.
constexpr uint16_t kBrokenLoadClosedMs = 1;
// A page still busy when its poll's bound passed: the further wait for its
// write cycle to end, ten times the longest of the datasheets.
constexpr uint32_t kPageStillBusyBoundMs = 10 * kPageWriteCycleMaxMs;
// How often one page may be written again because the PC paused its load
// before the write gives up on this PC: a busy PC that pauses a process
// about once per page load still gets each page through well within it.
constexpr uint16_t kMaxPausedPageRewrites = 200;

// Automatic page write.
constexpr uint16_t kAutoWriteSettleMs = 1;
constexpr uint16_t kAutoWriteDoneMs = 10;

// Serial program.
constexpr uint32_t kSerialPagesPerChunk = kSerialReadLen / kSerialPageLen;
constexpr uint16_t kSerialPageMs = 2;
constexpr uint16_t kSerialBlockDoneMs = 5;
// Written over the transfer buffer before the read-back.
constexpr uint8_t kSerialClearByte = 0x00;

// One call of FlashProgramBlock: the block, the bytes it is to hold, where
// the pass is and the retries spent so far.
struct BLOCK_PASS {
  uint32_t dwStart;      // the block's flash address
  CHIP_CONTENT content;  // the caller's content, the block's bytes at its address
  uint8_t bH;            // strobe high bit of the block
  uint32_t dwAddr;       // current flash address
  uint32_t dwCount;      // bytes of this pass
  uint8_t bRetries;
};

void StartPass(BLOCK_PASS& pass) {
  pass.dwCount = 0;
  pass.dwAddr = pass.dwStart;
  pass.bH = StrobeHigh(pass.dwStart);
  WriteReg(kRegDeviceHead, bDriveSel);
  SelectFlashWindow(AddressWindow(pass.dwStart));
  wBlockSum = 0;
}

// The first pass of a call; a failure stops at its block unless a byte
// tells more.
BLOCK_PASS FirstPass(uint32_t dwAddr, const CHIP_CONTENT& content) {
  BLOCK_PASS pass{};
  pass.dwStart = dwAddr;
  pass.content = content;
  StartPass(pass);
  dwFailAddr = dwAddr;
  return pass;
}

// False once the call has used up its retries; else counts one more.
bool TakeRetry(BLOCK_PASS& pass) {
  if (pass.bRetries == kMaxProgramRetries) return false;
  ++pass.bRetries;
  return true;
}

// A retry on the parallel bus starts with the reset command: a part whose
// program operation failed (DQ5 on the AMD-style parts) ignores every other
// command until it is reset.
// Deliberate, docs/deliberate.md: "Reset before a retry".
bool TakeRetryAfterReset(BLOCK_PASS& pass) {
  if (!TakeRetry(pass)) return false;
  FlashCommand(kChipReset);
  return true;
}

// The byte the pass is to program next.
uint8_t ImageByte(const BLOCK_PASS& pass) { return pass.content.pbBytes[pass.dwAddr]; }

// The last byte of the block, once the pass has moved past it.
uint8_t LastImageByte(const BLOCK_PASS& pass) { return pass.content.pbBytes[pass.dwAddr - 1]; }

// The pass's read-back of its whole block.
uint8_t VerifyPassBlock(const BLOCK_PASS& pass) { return FlashVerifyBlock(pass.dwStart, dwBlockLen, pass.content); }

void Advance(BLOCK_PASS& pass) { ++pass.dwAddr; }

// ---- Page write -------------------------------------------------------

enum class PageResult : uint8_t { kWritten, kPollRanOut, kBusFailed, kIdle, kStillBusy, kPaused };

// Polls the page's last byte until two reads agree and the next read shows
// the byte that was written.
// Deliberate, docs/deliberate.md: "Bounded waits".
PageResult PollPageEnd(const BLOCK_PASS& pass) {
  if (!OpenCycle(pass.dwAddr - 1, pass.bH)) return PageResult::kBusFailed;
  uint8_t bPrevious = ReadStrobe(pass.bH);
  DelayMs(kPagePollSettleMs);
  const uint8_t bLast = LastImageByte(pass);
  WaitBound bound(kPagePollBoundMs);
  do {
    const uint8_t bNew = ReadStrobe(pass.bH);
    // A stale data register can show the byte: the status tells.
    // Deliberate, docs/deliberate.md: "A bus that stopped answering".
    if (bNew == bPrevious && ReadDataRegister() == bLast) {
      return WaitBusAnswers() ? PageResult::kWritten : PageResult::kBusFailed;
    }
    bPrevious = bNew;
  } while (!bound.Expired());
  return PageResult::kPollRanOut;
}

// After the poll's bound: waits, with the page's last byte still addressed,
// until two reads agree (the write cycle has ended, whatever it wrote).
// Deliberate, docs/deliberate.md: "No write to a busy chip".
PageResult WaitPageIdle(const BLOCK_PASS& pass) {
  uint8_t bPrevious = ReadStrobe(pass.bH);
  WaitBound bound(kPageStillBusyBoundMs);
  do {
    const uint8_t bNew = ReadStrobe(pass.bH);
    if (bNew == bPrevious) return PageResult::kIdle;
    bPrevious = bNew;
  } while (!bound.Expired());
  return PageResult::kStillBusy;
}

// Two reads of the page's address that differ: the part is writing.
bool PageBeingWritten(const BLOCK_PASS& pass) {
  const uint8_t bFirst = ReadStrobe(pass.bH);
  return ReadStrobe(pass.bH) != bFirst;
}

// The PC paused the load past the bound: a read ends the load (the part then
// writes what it took), and the write cycle is waited out before the page
// is written again. Once the load has closed for certain, a part that is
// not writing (the pause broke the command or came before the first byte,
// so the part took no page) is written again at once; else the settle time
// runs from the soonest moment its write cycle can have begun, the clock
// read before the pause, since the pause itself let the cycle run.
PageResult StopPausedLoad(const BLOCK_PASS& pass, const LOAD_CLOCK& clock) {
  if (!OpenCycle(pass.dwStart, pass.bH)) return PageResult::kBusFailed;
  ReadStrobe(pass.bH);
  DelayMs(kBrokenLoadClosedMs);
  if (!PageBeingWritten(pass)) return PageResult::kPaused;
  DelayMs(SettleLeftMs(clock, kPagePollSettleMs));
  return WaitPageIdle(pass) == PageResult::kIdle ? PageResult::kPaused : PageResult::kStillBusy;
}

// One clock read per load: before the command, at its last cycle's write
// enable, just before each byte's write strobes (a byte past the bound is
// held back there), and once after the last byte, which closes the page.
// Each read is checked against the read two before it, so every pause
// falls between two reads checked: a late byte already sent makes its
// page torn, and the page is written again.
// Deliberate, docs/deliberate.md: "A paused page load".
PageResult WritePage(BLOCK_PASS& pass) {
  LOAD_CLOCK clock = StartLoadClock();
  if (!FlashCommandHeld(kChipProgram)) return PageResult::kBusFailed;
  const bool fCommandInTime = NextLoadInTime(clock);
  ReleaseWrite(kCommandHigh);
  if (!fCommandInTime) return StopPausedLoad(pass, clock);
  for (; pass.dwCount < dwBlockLen; ++pass.dwCount) {
    if (!OpenCycle(pass.dwAddr, pass.bH)) return PageResult::kBusFailed;
    WriteDataRegister(ImageByte(pass));
    if (!NextLoadInTime(clock)) return StopPausedLoad(pass, clock);
    WriteStrobes(pass.bH);
    wBlockSum = static_cast<uint16_t>(wBlockSum + ImageByte(pass));
    Advance(pass);
  }
  if (!NextLoadInTime(clock)) return StopPausedLoad(pass, clock);
  return PollPageEnd(pass);
}

// A PC that keeps pausing the load of one page: the write cannot get
// through on it, and starting over would meet the same pauses.
[[noreturn]] void EndPausedWrite(const BLOCK_PASS& pass) {
  NotePrint("the write failed because the PC kept pausing it: the load of the page at 0x%05X was "
            "paused %u times in a row; /U (where the drive has it) or a quieter PC (the rescue "
            "stick) avoids that",
            static_cast<unsigned>(pass.dwStart), static_cast<unsigned>(kMaxPausedPageRewrites) + 1);
  ErrorExit(kErrWriteFlash);
}

// A part that is still writing takes no further cycle, neither a rewrite
// nor a restart's: the write ends at once. A page whose load the PC paused
// is written again at once, on a budget of its own: the pause is the PC's,
// not a fault of the part. A page whose poll confirmed its last byte is
// read back by the whole-chip check after the write (one read of what was
// written); one whose poll ran out is read back here and written again
// silently when it differs.
// Deliberate, docs/deliberate.md: "No write to a busy chip", "One read of
// what was written".
uint8_t PageWrite(BLOCK_PASS& pass) {
  uint16_t wPausedRewrites = 0;
  for (;;) {
    const PageResult result = WritePage(pass);
    if (result == PageResult::kBusFailed) return 0;
    if (result == PageResult::kPaused) {
      if (wPausedRewrites == kMaxPausedPageRewrites) EndPausedWrite(pass);
      ++wPausedRewrites;
      ++dwPausedPageRewrites;
      StartPass(pass);
      continue;
    }
    if (result == PageResult::kWritten) return 1;
    if (WaitPageIdle(pass) == PageResult::kStillBusy) ErrorExit(kErrWriteFlash);
    if (VerifyPassBlock(pass)) return 1;
    if (!TakeRetryAfterReset(pass)) return 0;
    ++dwReadBackPageRewrites;
    StartPass(pass);
  }
}

// ---- Automatic page write ---------------------------------------------

// Reads the status until (status AND bMask) equals bWant; false when the
// bound passed first.
bool WaitAutoWriteStatus(uint8_t bMask, uint8_t bWant) {
  WaitBound bound(kAutoWriteBoundMs);
  uint8_t bLast = 0;
  return AwaitRegister(
      kRegStatus, bMask, bWant, [&bound] { return bound.Expired(); }, [] {}, bLast);
}

bool WaitWhileBusy() { return WaitAutoWriteStatus(kStatusBusy, 0); }

bool WaitDataRequest() { return WaitAutoWriteStatus(kStatusDataRequest, kStatusDataRequest); }

// The drive takes the page in one data transfer and writes it itself; a
// single pass. Once the last byte reads back, the whole page is compared
// with the image: the last byte alone would pass a page with a byte inside
// it that did not take.
// Deliberate, docs/deliberate.md: "Automatic page write read back".
uint8_t AutoPageWrite(BLOCK_PASS& pass) {
  if (!FlashCommand(kChipProgram)) return 0;
  WriteReg(kRegFeatures, static_cast<uint8_t>(dwBlockLen - 1));
  StartCycle(pass.dwStart, pass.bH);
  if (!WaitWhileBusy()) return 0;
  WriteReg(kRegCommand, kCmdAutoPageWrite);
  if (!WaitDataRequest()) return 0;
  for (; pass.dwCount < dwBlockLen; ++pass.dwCount) {
    const uint8_t bByte = ImageByte(pass);
    wBlockSum = static_cast<uint16_t>(wBlockSum + bByte);
    WriteReg(kRegData, bByte);
    Advance(pass);
  }
  DelayMs(kAutoWriteSettleMs);
  if (!WaitWhileBusy()) return 0;
  DelayMs(kAutoWriteDoneMs);
  if (!OpenCycle(pass.dwAddr - 1, pass.bH)) return 0;
  const uint8_t bLast = LastImageByte(pass);
  for (uint32_t dwPoll = 0; dwPoll < kAutoWritePolls; ++dwPoll) {
    if (ReadStrobe(pass.bH) == bLast) {
      return VerifyPassBlock(pass);
    }
    DelayMs(kAutoWritePollMs);
  }
  // Deliberate, docs/deliberate.md: "No write to a busy chip".
  if (WaitPageIdle(pass) == PageResult::kStillBusy) ErrorExit(kErrWriteFlash);
  return VerifyPassBlock(pass);
}

// ---- Byte program -----------------------------------------------------

// The last write strobe, which also opens a read, then the latch; +3 then
// holds the chip's status (or, once it is done, the byte).
uint8_t PollStrobe(uint8_t bH) {
  Strobe(bH, kCycleWe3Poll);
  Strobe(bH, kCycleLatch);
  return ReadDataRegister();
}

// AMIC parts hold the bus until its status has been read after the address.
void AmicReadBusStatus() {
  if (CurrentChipHas(kChipReadsBusStatus)) ReadReg(kRegStatus);
}

// AMD parts answer the first read after the command with stale data.
uint8_t AmdSkipStaleRead(uint8_t bH, uint8_t bRead) {
  if (!CurrentChipHas(kChipStaleProgramRead)) return bRead;
  return PollStrobe(bH);
}

// MXIC parts: flip the cylinder-high register away from the byte's address
// and back before the read-back.
void MxicFlipAddressHigh(uint32_t dwAddr) {
  if (!CurrentChipHas(kChipFlipsAddressHigh)) return;
  const uint8_t bHigh = static_cast<uint8_t>(dwAddr >> 8);
  WriteReg(kRegCylinderHigh, static_cast<uint8_t>(~bHigh));
  WriteReg(kRegCylinderHigh, bHigh);
}

// Waits until DQ6 stops toggling between reads. False when the bound passed.
bool WaitByteToggle(uint8_t bH, uint8_t bRead) {
  return WaitToggleStops(bRead, kByteProgramBoundMs, [bH](uint8_t& bNext) {
    bNext = PollStrobe(bH);
    return true;
  });
}

enum class ByteResult : uint8_t { kConfirmed, kMismatch, kBusFailed };

// Programs one byte and reads it back. A toggle wait that runs out counts as
// a mismatch.
ByteResult ProgramByte(uint32_t dwAddr, uint8_t bByte) {
  if (!FlashCommand(kChipProgram)) return ByteResult::kBusFailed;
  const uint8_t bH = StrobeHigh(dwAddr);
  StartCycle(dwAddr, bH);
  AmicReadBusStatus();
  WriteDataRegister(bByte);
  Strobe(bH, kCycleWe1);
  Strobe(bH, kCycleWe2);
  const uint8_t bRead = AmdSkipStaleRead(bH, PollStrobe(bH));
  if (!WaitByteToggle(bH, bRead)) return ByteResult::kMismatch;
  MxicFlipAddressHigh(dwAddr);
  return ReadDataRegister() == bByte ? ByteResult::kConfirmed : ByteResult::kMismatch;
}

uint8_t ByteProgram(BLOCK_PASS& pass) {
  while (pass.dwCount < dwBlockLen) {
    const uint8_t bByte = ImageByte(pass);
    if (bByte != kErasedByte) {
      const ByteResult result = ProgramByte(pass.dwAddr, bByte);
      if (result == ByteResult::kBusFailed) return 0;
      if (result == ByteResult::kMismatch) {
        if (!TakeRetryAfterReset(pass)) return 0;
        ++dwRetryCount;
        continue;
      }
    }
    wBlockSum = static_cast<uint16_t>(wBlockSum + bByte);
    Advance(pass);
    ++pass.dwCount;
  }
  return 1;
}

// ---- Serial program ---------------------------------------------------

uint8_t SerialHostAddressHigh(uint32_t dwAddr) {
  return static_cast<uint8_t>(SerialAddressUpper(dwAddr) | kSerialHostFlags);
}

void SerialBufferToStart() { SetCylinder(0); }

// Commits the chunk in the transfer buffer to the flash, page by page.
bool CommitChunk(uint32_t dwChunk) {
  for (uint32_t dwPage = 0; dwPage < kSerialPagesPerChunk; ++dwPage) {
    const uint32_t dwAddr = dwChunk + dwPage * kSerialPageLen;
    SetSerialAddress(SerialHostAddressHigh(dwAddr), dwAddr);
    SerialCommand(kSerialProgramPage);
    if (!WaitSectorCountClear(kSerialProgramPage)) return false;
    DelayMs(kSerialPageMs);
  }
  return true;
}

enum class ChunkResult : uint8_t { kConfirmed, kMismatch, kBusFailed };

ChunkResult ProgramChunk(BLOCK_PASS& pass, uint32_t dwChunk) {
  const uint8_t* lpChunk = pass.content.pbBytes + dwChunk;
  SerialBufferToStart();
  for (uint32_t dwByte = 0; dwByte < kSerialReadLen; ++dwByte) {
    WriteDataRegister(lpChunk[dwByte]);
    wBlockSum = static_cast<uint16_t>(wBlockSum + lpChunk[dwByte]);
    ++pass.dwCount;
  }
  if (!CommitChunk(dwChunk)) return ChunkResult::kBusFailed;
  SerialBufferToStart();
  for (uint32_t dwByte = 0; dwByte < kSerialReadLen; ++dwByte) WriteDataRegister(kSerialClearByte);
  SetSerialAddress(SerialHostAddressHigh(dwChunk), dwChunk);
  SerialCommand(kSerialRead);
  if (!WaitSectorCountClear(kSerialRead)) return ChunkResult::kBusFailed;
  SerialBufferToStart();
  for (uint32_t dwByte = 0; dwByte < kSerialReadLen; ++dwByte) {
    if (ReadDataRegister() != lpChunk[dwByte]) return ChunkResult::kMismatch;
  }
  return ChunkResult::kConfirmed;
}

ChunkResult SerialPass(BLOCK_PASS& pass) {
  SerialCommand(kSerialNone);
  if (CurrentChipHas(kChipSerialUnprotect)) SerialCommand(kSerialUnprotect);
  SetSerialAddress(SerialAddressUpper(pass.dwStart), pass.dwStart);
  SerialCommand(kSerialEraseSector);
  if (!WaitSectorCountClear(kSerialEraseSector)) return ChunkResult::kBusFailed;
  for (uint32_t dwChunk = pass.dwStart; pass.dwCount < dwBlockLen; dwChunk += kSerialReadLen) {
    const ChunkResult result = ProgramChunk(pass, dwChunk);
    if (result != ChunkResult::kConfirmed) return result;
  }
  return ChunkResult::kConfirmed;
}

uint8_t SerialProgram(BLOCK_PASS& pass) {
  for (;;) {
    const ChunkResult result = SerialPass(pass);
    if (result == ChunkResult::kConfirmed) break;
    if (result == ChunkResult::kBusFailed || !TakeRetry(pass)) return 0;
    ++dwRetryCount;
    StartPass(pass);
  }
  DelayMs(kSerialBlockDoneMs);
  return 1;
}

// One note on the pages written again for one reason: szOne for a single
// page, szMany (with the count) for more; nothing for none.
void NoteRewrites(uint32_t dwPages, const char* szOne, const char* szMany) {
  if (dwPages == 1) NotePrint("%s", szOne);
  if (dwPages > 1) NotePrint(szMany, static_cast<unsigned>(dwPages));
}

}  // namespace

void NotePageRewrites() {
  NoteRewrites(dwPausedPageRewrites, "1 page written again: the PC paused the write during its load",
               "%u pages written again: the PC paused the write during their load");
  NoteRewrites(dwReadBackPageRewrites, "1 page written again: it did not read back as written",
               "%u pages written again: they did not read back as written");
}

uint8_t FlashRewritePage(uint32_t dwAddr, const CHIP_CONTENT& content) {
  if (!InContent(content, dwAddr, dwBlockLen)) return 0;
  BLOCK_PASS pass = FirstPass(dwAddr, content);
  for (;;) {
    if (!TakeRetryAfterReset(pass)) return 0;
    ConsolePrint("www fail %d \n", pass.bRetries);
    ++dwReadBackPageRewrites;
    StartPass(pass);
    if (!PageWrite(pass)) return 0;
    if (VerifyPassBlock(pass)) return 1;
  }
}

uint8_t FlashProgramBlock(uint32_t dwAddr, const CHIP_CONTENT& content) {
  if (!InContent(content, dwAddr, dwBlockLen)) return 0;
  BLOCK_PASS pass = FirstPass(dwAddr, content);
  switch (wMethod) {
    case kMethodPageWrite:
      return fAutoWrite ? AutoPageWrite(pass) : PageWrite(pass);
    case kMethodByteProgram:
      if (ByteProgram(pass)) return 1;
      dwFailAddr = pass.dwAddr;
      return 0;
    case kMethodSerial:
      return SerialProgram(pass);
    default:
      return 0;
  }
}
