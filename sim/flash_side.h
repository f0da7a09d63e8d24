// The drive's flash side: what the task-file registers reach while the drive
// is in flash mode (the parallel bus decoder or the serial engine, the chip
// behind it, the automatic page write). The ATAPI drive (ide_drive.h) owns
// the registers in normal mode and hands every access to its FlashSide while
// in flash mode, except command 0x81 (leave flash mode), which it keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class Machine;
struct Faults;
struct PartSpec;

class FlashSide {
 public:
  virtual ~FlashSide() = default;

  // Register accesses in flash mode; offset 0 to 7 from the task-file base.
  // Reading +7 is a status read (with the side effects a status read has);
  // PeekStatus is the alternate status, without side effects.
  virtual uint8_t ReadRegister(unsigned offset) = 0;
  virtual void WriteRegister(unsigned offset, uint8_t value) = 0;
  virtual uint8_t PeekStatus() = 0;
  // A 16-bit write to the data register in flash mode.
  virtual void WriteData16(uint16_t value) = 0;

  // The drive's firmware owns the flash until the 0xF4 packet is accepted and
  // again after flash mode is left: bus cycles pass, but a program or erase
  // started then does nothing and is a violation.
  virtual void SetHostOwnsFlash(bool hostOwns) = 0;
  // Flash mode starts (command 0x80 with 0x2A) or ends (command 0x81).
  virtual void EnterFlashMode() = 0;
  virtual void LeaveFlashMode() = 0;

  // The chip's array, for the content file and for tests.
  virtual std::vector<uint8_t>& Array() = 0;

  // The PC loses power now: what has finished by now is done (its deadline
  // ran), and an operation still running leaves its cells as a power cut
  // does (a block being erased a pseudo-random mix of its old bytes and
  // 0xFF, a byte being programmed a mix of its old and new bits, a page in
  // its write cycle a mix of old, 0xFF and loaded bytes), by seed.
  virtual void PowerCut(uint64_t seed) = 0;
};

// A program or erase started while the drive's firmware owns the flash does
// nothing and is a violation: false then, with the violation recorded.
bool HostMayAlter(Machine& machine, bool hostOwnsFlash, const char* what);

// Builds the flash side for a catalogued part.
std::unique_ptr<FlashSide> MakeFlashSide(const PartSpec& part, Machine& machine,
                                         const Faults& faults);

}  // namespace sim
