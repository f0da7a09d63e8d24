// The IDE port: the drive selected and reset, its identity, the ATAPI
// packets into flash mode, and the flash bus opened and left.

#include "drive/ide_port.h"

#include <initializer_list>

#include "base/chip_table.h"
#include "base/console.h"
#include "drive/error_exit.h"
#include "drive/platform.h"
#include "drive/wait_bounds.h"

namespace {

// Results of the packet steps.
constexpr int16_t kPacketDone = 0;       // completed without ERR
constexpr int16_t kPacketSent = 1;       // sent; RunPacket awaits its end
constexpr int16_t kPacketNotReady = -1;  // the drive never took the packet
constexpr int16_t kPacketError = -2;     // ERR at the end

constexpr uint16_t kFlashModeSettleMs = 1000;    // after the enter-flash-mode packet

// Task-file values around a packet.
constexpr uint8_t kFeaturesNone = 0x00;
constexpr uint8_t kPacketLenLow = 0x0C;  // a byte count of 12
constexpr uint8_t kPacketLenHigh = 0x00;
constexpr uint8_t kBusyOrDataRequest = kStatusBusy | kStatusDataRequest;

// The flash-mode status of a drive with a serial chip: the pattern with the
// error bit, BSY clear (identification tells a serial chip by the same bit).
constexpr uint8_t kSerialSignMask = kStatusBusy | kFlashModePattern | kStatusError;
constexpr uint8_t kSerialSign = kFlashModePattern | kStatusError;

// Task-file values when leaving flash mode (parallel chips only).
constexpr uint8_t kLeaveSectorCount = 0x08;
constexpr uint8_t kLeaveFeatures = 0x00;

// Packet operation codes.
constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpStartStopUnit = 0x1B;  // byte 4 = 0: stop the medium
constexpr uint8_t kOpEnterFlashMode = 0xF4;
constexpr int kPacketWords = 6;

// Set while the drive, since it last entered flash mode, has shown the status
// of a serial chip. Its command engine takes a 0x08 in the sector-count
// register as a sector erase, so leaving flash mode must not send the
// parallel chips' 0x08 then, even before identification has set wMethod.
uint8_t fSerialChipShown = 0;

uint8_t bFailedStatus = 0;  // FailedPortStatus
uint8_t bPacketStatus = 0;  // the last status read by a packet step
bool fPortOpened = false;   // FlashPortOpened

// The presence test: values written to the sector count and sector number
// registers, read back from a device that is there; a floating bus or an
// absent device gives something else. Written three times over so that no
// charge left on the lines passes for an echo.
constexpr uint8_t kEchoA = 0x55;
constexpr uint8_t kEchoB = 0xAA;

// IDENTIFY PACKET DEVICE data: 256 words, the serial number in words 10 to
// 19, the firmware revision in 23 to 26, the model in 27 to 46, two
// characters a word, the first in the high byte.
constexpr int kIdentifyWords = 256;
constexpr int kSerialFirstWord = 10;
constexpr int kRevisionFirstWord = 23;
constexpr int kModelFirstWord = 27;
constexpr char kModelPad = ' ';
constexpr char kNoCharacter = '\0';
// What a floating bus reads: no device drives the lines.
constexpr uint8_t kFloatingStatus = 0xFF;
constexpr char kUnprintable = '?';
constexpr int kByteBits = 8;

// Deliberate, docs/deliberate.md: "No parallel codes to the serial engine".
void NoteStatus(uint8_t bStatus) {
  if ((bStatus & kSerialSignMask) == kSerialSign) fSerialChipShown = 1;
}

// Reads the register until (value & bMask) == bWant, pausing wPauseMs between
// reads, at most kWaitPauses pauses. True when the value showed. The last
// value read is left in bLast.
bool WaitRegister(uint16_t wOffset, uint8_t bMask, uint8_t bWant, uint16_t wPauseMs,
                  uint8_t& bLast) {
  uint16_t wPauses = 0;
  return AwaitRegister(
      wOffset, bMask, bWant, [&wPauses] { return wPauses++ == kWaitPauses; },
      [wPauseMs] {
        EndOnStopSignal();
        DelayMs(wPauseMs);
      },
      bLast);
}

bool WaitRegister(uint16_t wOffset, uint8_t bMask, uint8_t bWant, uint16_t wPauseMs) {
  uint8_t bLast = 0;
  return WaitRegister(wOffset, bMask, bWant, wPauseMs, bLast);
}

bool ShowsFlashMode() {
  const uint8_t bStatus = ReadReg(kRegStatus);
  NoteStatus(bStatus);
  bFailedStatus = bStatus;
  return (bStatus & kFlashModePattern) == kFlashModePattern;
}

// Sends one 12-byte packet: operation code in byte 0, wTail in bytes 10 and
// 11, zero elsewhere. kPacketSent, or kPacketNotReady when the drive never
// became idle or never asked for the packet.
int16_t SendPacket(uint8_t bOpCode, uint16_t wTail) {
  if (!WaitRegister(kRegAltStatus, kBusyOrDataRequest, 0, kPollPauseMs, bPacketStatus)) return kPacketNotReady;
  WriteReg(kRegFeatures, kFeaturesNone);
  WriteReg(kRegCylinderLow, kPacketLenLow);
  WriteReg(kRegCylinderHigh, kPacketLenHigh);
  WriteReg(kRegCommand, kCmdPacket);
  if (!WaitRegister(kRegStatus, kBusyOrDataRequest, kStatusDataRequest, kPollPauseMs, bPacketStatus)) {
    return kPacketNotReady;
  }
  const uint16_t wPacket[kPacketWords] = {bOpCode, 0, 0, 0, 0, wTail};
  for (uint16_t wWord : wPacket) PortOut16(IdeReg(kRegData), wWord);
  return kPacketSent;
}

// A packet that is awaited: BSY is polled with wPauseMs pauses (the wait has
// no result of its own), then ERR decides.
int16_t RunPacket(uint8_t bOpCode, uint16_t wTail, uint16_t wPauseMs) {
  if (SendPacket(bOpCode, wTail) != kPacketSent) return kPacketNotReady;
  WaitRegister(kRegAltStatus, kStatusBusy, 0, wPauseMs);
  bPacketStatus = ReadReg(kRegStatus);
  return (bPacketStatus & kStatusError) ? kPacketError : kPacketDone;
}

bool DeviceEchoes() {
  WriteReg(kRegSectorCount, kEchoA);
  WriteReg(kRegSectorNumber, kEchoB);
  WriteReg(kRegSectorCount, kEchoB);
  WriteReg(kRegSectorNumber, kEchoA);
  WriteReg(kRegSectorCount, kEchoA);
  WriteReg(kRegSectorNumber, kEchoB);
  return ReadReg(kRegSectorCount) == kEchoA && ReadReg(kRegSectorNumber) == kEchoB;
}

// The ATA string of iChars characters from word iFirst of the IDENTIFY
// data, blanks taken off both ends and unprintable characters shown as '?'.
void TakeAtaString(const uint16_t (&wData)[kIdentifyWords], int iFirst, int iChars, char* szOut) {
  int iLen = 0;
  for (int w = 0; w < iChars / 2; ++w) {
    const uint16_t wWord = wData[iFirst + w];
    for (char c : {static_cast<char>(wWord >> kByteBits), static_cast<char>(wWord)}) {
      if (c == kNoCharacter) c = kModelPad;  // a field left zero, as some drives leave it
      if (iLen == 0 && c == kModelPad) continue;
      szOut[iLen++] = IsPrintableAscii(c) ? c : kUnprintable;
    }
  }
  while (iLen > 0 && szOut[iLen - 1] == kModelPad) --iLen;
  szOut[iLen] = '\0';
}

// IDENTIFY PACKET DEVICE to the selected device: kProbeAtapi with its
// identity, kProbeNoDevice when nothing took the command, kProbeOther when
// it aborted or never became ready.
uint8_t ReadIdentity(DRIVE_IDENTITY& identity) {
  identity = DRIVE_IDENTITY{};
  if (!WaitRegister(kRegAltStatus, kStatusBusy, 0, kPollPauseMs)) return kProbeOther;
  WriteReg(kRegCommand, kCmdIdentifyPacket);
  if (!WaitRegister(kRegAltStatus, kStatusBusy, 0, kPollPauseMs)) return kProbeOther;
  switch (ReadReg(kRegStatus) & (kStatusDataRequest | kStatusError)) {
    case kStatusDataRequest:
      break;
    case 0:
      // Nothing took the command: an absent slave, whose status the master
      // answers with 0x00 (and whose task file it may echo).
      return kProbeNoDevice;
    default:
      return kProbeOther;  // aborted: no packet device (an ATA disk)
  }
  uint16_t wData[kIdentifyWords];
  for (uint16_t& wWord : wData) wWord = PortIn16(IdeReg(kRegData));
  TakeAtaString(wData, kModelFirstWord, kDeviceModelLen, identity.szModel);
  TakeAtaString(wData, kRevisionFirstWord, kDeviceRevisionLen, identity.szRevision);
  TakeAtaString(wData, kSerialFirstWord, kDeviceSerialLen, identity.szSerial);
  return kProbeAtapi;
}

}  // namespace

uint8_t ProbeDevice(DRIVE_IDENTITY& identity) {
  identity = DRIVE_IDENTITY{};
  WriteReg(kRegDeviceHead, bDriveSel);
  if (!DeviceEchoes()) return kProbeNoDevice;
  return ReadIdentity(identity);
}

uint8_t AskDriveIdentity(DRIVE_IDENTITY& identity) {
  identity = DRIVE_IDENTITY{};
  if (wIdeBase == kNoChannel) return kProbeNoDevice;
  WriteReg(kRegDeviceHead, bDriveSel);
  const uint8_t bStatus = ReadReg(kRegStatus);
  if (bStatus == kFloatingStatus) return kProbeNoDevice;
  if ((bStatus & kFlashModePattern) == kFlashModePattern) return kProbeInFlashMode;
  return ReadIdentity(identity);
}

uint8_t FailedPortStatus() { return bFailedStatus; }

bool FlashPortOpened() { return fPortOpened; }

// Deliberate, docs/deliberate.md: "No flash bus", "Flash mode only when
// taken", "A port number without a channel".
int16_t OpenFlashPort() {
  if (wIdeBase == kNoChannel) return kPortNoChannel;
  fPortOpened = true;
  WriteReg(kRegDeviceHead, bDriveSel);
  if (ShowsFlashMode()) {
    LeaveFlashMode();
    if (ShowsFlashMode()) return kPortStuckInFlashMode;
  }
  AtapiSoftReset();
  if (!(fCheck && fCheckOnly)) {
    AtapiTestUnitReady();
    if (AtapiStopUnit() == kPacketError) AtapiStopUnit();
    // Only a packet that was taken hands the flash over; otherwise the
    // drive's firmware still runs from it, and no flash cycle may follow.
    const int16_t wEntered = AtapiEnterFlashMode();
    if (wEntered != kPacketDone) {
      bFailedStatus = bPacketStatus;
      return wEntered == kPacketNotReady ? kPortPacketNotTaken : kPortFlashModeRefused;
    }
    DelayMs(kFlashModeSettleMs);
  }
  WriteReg(kRegSectorNumber, kStartFlashBusKey);
  WriteReg(kRegCommand, kCmdStartFlashBus);
  // A drive that is not on a flash bus now (absent, or refused the packets)
  // would take every later flash cycle for nothing.
  uint8_t bStatus = 0;
  const bool fOnFlashBus =
      WaitRegister(kRegAltStatus, kFlashModePattern, kFlashModePattern, kPollPauseMs, bStatus);
  NoteStatus(bStatus);
  bFailedStatus = bStatus;
  return fOnFlashBus ? kPortOnFlashBus : kPortNoFlashBus;
}

// Deliberate, docs/deliberate.md: "A port number without a channel".
uint8_t LeaveFlashMode() {
  if (wIdeBase == kNoChannel) return 1;  // nothing was ever sent
  if (wMethod != kMethodSerial && !fSerialChipShown) {
    WriteReg(kRegSectorCount, kLeaveSectorCount);
    WriteReg(kRegFeatures, kLeaveFeatures);
  }
  WriteReg(kRegCommand, kCmdLeaveFlashMode);
  fSerialChipShown = 0;
  ReadReg(kRegStatus);
  return 1;
}

void AtapiSoftReset() {
  WriteReg(kRegCommand, kCmdDeviceReset);
  WaitRegister(kRegAltStatus, kStatusBusy, 0, kPollPauseMs);
}

int16_t AtapiTestUnitReady() { return RunPacket(kOpTestUnitReady, 0, kTestUnitReadyPauseMs); }

int16_t AtapiStopUnit() { return RunPacket(kOpStartStopUnit, 0, kStopUnitPauseMs); }

// Deliberate, docs/deliberate.md: "Flash mode only when taken".
int16_t AtapiEnterFlashMode() {
  const int16_t wResult = RunPacket(kOpEnterFlashMode, kFlashModeSignature, kEnterFlashModePauseMs);
  // A packet still running when the wait gave up was not taken either.
  if (wResult == kPacketDone && (bPacketStatus & kStatusBusy)) return kPacketError;
  return wResult;
}
