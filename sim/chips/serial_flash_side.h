// The drive's serial-flash command engine in flash mode: a 2,048-byte
// transfer buffer reached through the task-file registers, and commands that
// move data between it and the SPI part behind the drive.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/catalogue.h"
#include "sim/chips/flash_part.h"
#include "sim/faults.h"
#include "sim/flash_side.h"
#include "sim/machine.h"

namespace sim {

class SerialFlashSide : public FlashSide, private FlashPart {
 public:
  SerialFlashSide(const PartSpec& part, Machine& machine, const Faults& faults);

  uint8_t ReadRegister(unsigned offset) override;
  void WriteRegister(unsigned offset, uint8_t value) override;
  uint8_t PeekStatus() override;
  void WriteData16(uint16_t value) override;
  void SetHostOwnsFlash(bool hostOwns) override { hostOwnsFlash_ = hostOwns; }
  void EnterFlashMode() override {}
  void LeaveFlashMode() override {}
  std::vector<uint8_t>& Array() override { return array_; }
  void PowerCut(uint64_t seed) override;

  bool Protected() const { return protected_; }
  const std::vector<uint8_t>& Buffer() const { return buffer_; }

 private:
  void Command(uint8_t code);
  void ReadBlock(uint32_t address);
  void ProgramPage(uint32_t address);
  void EraseSector(uint32_t address);
  void SetPositionFromAddress();

  std::vector<uint8_t> buffer_;
  // The cells the running program or erase changes, as they were before it
  // (the array holds them changed at once), for a power cut meanwhile.
  uint32_t changedFirst_ = 0;
  std::vector<uint8_t> changedBefore_;
  uint32_t position_ = 0;
  uint8_t addressUpper_ = 0;
  uint8_t addressHigh_ = 0;
  uint8_t addressLow_ = 0;
  uint8_t runningCode_ = 0;  // the busy bits: the running command's code, 0 when idle
  // The running command's end; unarmed with serial-hang and while a read stalls.
  Deadline commandEnds_;
  int readStallsLeft_;        // read commands still to stall
  bool readStalled_ = false;  // the running read never completes; the next command cancels it
  bool protected_;
  bool hostOwnsFlash_ = false;
};

}  // namespace sim
