// The IDE port: device selection, reset, the ATAPI packets that put the drive
// into its vendor flash mode, and the commands that start and leave the flash
// bus.
#pragma once

#include <cstdint>

#include "base/run_state.h"
#include "drive/platform.h"

// Task-file registers, as offsets from wIdeBase.
constexpr uint16_t kRegData = 0;
constexpr uint16_t kRegFeatures = 1;      // written: features; read: error
constexpr uint16_t kRegSectorCount = 2;
constexpr uint16_t kRegSectorNumber = 3;
constexpr uint16_t kRegCylinderLow = 4;
constexpr uint16_t kRegCylinderHigh = 5;
constexpr uint16_t kRegDeviceHead = 6;
constexpr uint16_t kRegCommand = 7;       // written: command; read: status
constexpr uint16_t kRegStatus = 7;
// The control block's register (alternate status on reads, device control
// on writes): not an offset from wIdeBase but the port wIdeControl.
constexpr uint16_t kRegAltStatus = 0x206;
// Where a legacy channel's control register sits from its command block.
constexpr uint16_t kLegacyControlOffset = 0x206;

// Status bits.
constexpr uint8_t kStatusBusy = 0x80;
constexpr uint8_t kStatusDataRequest = 0x08;
constexpr uint8_t kStatusError = 0x01;
constexpr uint8_t kFlashModePattern = 0x70;  // DRDY, DF, DSC: the flash bus is up
constexpr uint8_t kFlashBusReady = 0x70;     // exact status of a ready flash bus

// Commands.
constexpr uint8_t kCmdDeviceReset = 0x08;
constexpr uint8_t kCmdPacket = 0xA0;
constexpr uint8_t kCmdIdentifyPacket = 0xA1;  // IDENTIFY PACKET DEVICE
constexpr uint8_t kCmdStartFlashBus = 0x80;
constexpr uint8_t kCmdLeaveFlashMode = 0x81;
constexpr uint8_t kCmdAutoPageWrite = 0x82;
constexpr uint8_t kStartFlashBusKey = 0x2A;  // sector number with kCmdStartFlashBus

// The 16-bit value that the drive's firmware checks in bytes 10 and 11 of the
// enter-flash-mode packet before it hands the flash to the host.
constexpr uint16_t kFlashModeSignature = 0x4B56;

// The port of a register of the selected channel.
inline uint16_t IdeReg(uint16_t wOffset) {
  return wOffset == kRegAltStatus ? wIdeControl : static_cast<uint16_t>(wIdeBase + wOffset);
}
// A task-file register of the selected channel, read and written: the one
// spelling of every register access.
inline uint8_t ReadReg(uint16_t wOffset) { return PortIn8(IdeReg(wOffset)); }
inline void WriteReg(uint16_t wOffset, uint8_t bValue) { PortOut8(IdeReg(wOffset), bValue); }

// The one register-poll loop: reads register wOffset until (value & bMask)
// equals bWant or fGiveUp() ends the wait, calling fBetween() between two
// reads. The drive's waits and the flash bus's waits differ only in those
// two. True when the value showed; the last value read is left in bLast.
template <typename GiveUp, typename Between>
bool AwaitRegister(uint16_t wOffset, uint8_t bMask, uint8_t bWant, GiveUp fGiveUp,
                   Between fBetween, uint8_t& bLast) {
  for (;;) {
    bLast = ReadReg(wOffset);
    if ((bLast & bMask) == bWant) return true;
    if (fGiveUp()) return false;
    fBetween();
  }
}

// Results of OpenFlashPort.
constexpr int16_t kPortOnFlashBus = 1;
constexpr int16_t kPortStuckInFlashMode = -1;  // the flash-mode pattern even after leaving
constexpr int16_t kPortNoFlashBus = -2;        // the start command brought no flash bus up
constexpr int16_t kPortNoChannel = -3;         // no channel has the port number: nothing sent
// The enter-flash-mode packet was not taken: the drive's firmware still owns
// the flash, so the flash bus is not started and nothing reaches the chip.
constexpr int16_t kPortPacketNotTaken = -4;    // the drive never asked for the packet (no DRQ)
constexpr int16_t kPortFlashModeRefused = -5;  // the packet ended with ERR (or never ended)

int16_t OpenFlashPort();
// The status that decided OpenFlashPort's last failure: the second status
// read of a stuck flash mode, the last read of the enter-flash-mode packet,
// or the last read after the start command.
uint8_t FailedPortStatus();
// True once OpenFlashPort has sent anything to the drive: before that, the
// error exit leaves the ports alone (a run refused before the drive is
// touched sends nothing).
bool FlashPortOpened();
uint8_t LeaveFlashMode();      // always 1
void AtapiSoftReset();
int16_t AtapiTestUnitReady();  // 0 done, -2 ERR at the end, -1 never ready for the packet
int16_t AtapiStopUnit();       // as AtapiTestUnitReady
// 0 taken: sent whole and ended without ERR; -2 ERR at the end, or BSY
// still set when the wait gave up; -1 never ready for the packet.
int16_t AtapiEnterFlashMode();


// Who a drive says it is (IDENTIFY PACKET DEVICE): its ATA strings, blanks
// taken off both ends, unprintable characters shown as '?'; empty where the
// drive gives none.
constexpr int kDeviceSerialLen = 20;   // IDENTIFY words 10 to 19
struct DRIVE_IDENTITY {
  char szModel[kDeviceModelLen + 1];
  char szRevision[kDeviceRevisionLen + 1];
  char szSerial[kDeviceSerialLen + 1];
};

// What answers at the selected device position (wIdeBase, wIdeControl,
// bDriveSel), found without putting anything into flash mode: the task
// file's echo of two test values tells a device from none, and IDENTIFY
// PACKET DEVICE an ATAPI device (its identity) from another device, which
// aborts it, and from none, which leaves the status at 0x00.
constexpr uint8_t kProbeNoDevice = 0;
constexpr uint8_t kProbeAtapi = 1;
constexpr uint8_t kProbeOther = 2;
constexpr uint8_t kProbeInFlashMode = 3;  // AskDriveIdentity: not asked
uint8_t ProbeDevice(DRIVE_IDENTITY& identity);
// The drive at the selected position asked who it is before a run puts it
// into flash mode: kProbeAtapi with its identity, kProbeOther when it does
// not answer (aborts, or never gives the data), kProbeNoDevice when nothing
// takes the command (a floating bus, an absent slave), kProbeInFlashMode
// when it still shows flash mode (the command would reach the flash bus).
uint8_t AskDriveIdentity(DRIVE_IDENTITY& identity);
