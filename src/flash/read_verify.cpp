// Block read from the parallel or serial part into BlockBuf with its sum,
// and the verify of a block against the caller's content.

#include "flash/read_verify.h"

#include "base/chip_table.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "drive/flash_bus.h"
#include "drive/ide_port.h"
#include "drive/platform.h"
#include "flash/page_timing.h"
#include "flash/serial_protocol.h"

namespace {

constexpr uint32_t kSerialPositionStep = 0x100;  // the buffer position is set anew every 256 bytes
constexpr uint16_t kSerialReadSettleMs = 10;     // before the completion poll
constexpr uint16_t kSerialReadTailMs = 5;        // twice, after the buffer is read out

// The bus check comes after the block's cycles: a bus that stopped answering
// anywhere in the block fails that block, whose data register kept showing
// the last byte read.
uint8_t ReadParallelBlock(uint32_t dwAddr) {
  WriteReg(kRegDeviceHead, bDriveSel);
  SelectFlashWindow(AddressWindow(dwAddr));
  const uint8_t bHigh = StrobeHigh(dwAddr);
  const bool fMetered = PauseMeterOn();
  if (fMetered) MeterBlockStart();
  for (uint32_t n = 0; n < kParallelReadLen; ++n) {
    if (fMetered) MeterRead();
    if (!ReadCycle(dwAddr + n, bHigh, BlockBuf[n])) return 0;
    wBlockSum = static_cast<uint16_t>(wBlockSum + BlockBuf[n]);
  }
  return WaitBusAnswers();
}

// The drive's serial engine reads 2,048 bytes into its transfer buffer; the
// buffer is then read out through the sector-number register.
uint8_t ReadSerialBlock(uint32_t dwAddr) {
  SerialCommand(kSerialNone);
  SerialCommand(kSerialNone);
  SetCylinder(0);
  SetSerialAddress(SerialAddressUpper(dwAddr), dwAddr);
  SerialCommand(kSerialRead);
  DelayMs(kSerialReadSettleMs);
  if (!WaitSectorCountClear(kSerialRead)) return 0;
  WriteReg(kRegFeatures, 0);
  SetCylinder(0);
  for (uint32_t n = 0; n < kSerialReadLen; ++n) {
    if (n % kSerialPositionStep == 0) SetCylinder(n);
    BlockBuf[n] = ReadDataRegister();
    wBlockSum = static_cast<uint16_t>(wBlockSum + BlockBuf[n]);
  }
  DelayMs(kSerialReadTailMs);
  DelayMs(kSerialReadTailMs);
  return 1;
}

}  // namespace

uint8_t FlashReadBlock(uint32_t dwAddr) {
  EndOnStopSignal();
  wBlockSum = 0;
  return wMethod == kMethodSerial ? ReadSerialBlock(dwAddr) : ReadParallelBlock(dwAddr);
}

// Deliberate, docs/deliberate.md: "Buffers and numbers in range".
uint8_t FlashVerifyBlock(uint32_t dwAddr, uint32_t dwLen, const CHIP_CONTENT& content) {
  if (!InContent(content, dwAddr, dwLen)) return 0;
  const uint8_t* pbWant = content.pbBytes + dwAddr;
  const uint8_t bHigh = StrobeHigh(dwAddr);
  for (uint32_t i = 0; i < dwLen; ++i) {
    uint8_t bFlash = 0;
    if (!ReadCycle(dwAddr + i, bHigh, bFlash)) return 0;
    if (bFlash != pbWant[i]) return 0;
  }
  // A stale data register can match the image: the status tells.
  return WaitBusAnswers();
}
