// The flash port opened with its notes, the drive's identity, the block
// read with its retries, and the console lines the operations share.

#include "ops/op_common.h"

#include <cstddef>
#include <cstdio>

#include "base/console.h"
#include "base/run_state.h"
#include "drive/drive_session.h"
#include "drive/error_exit.h"
#include "drive/ide_port.h"
#include "flash/read_verify.h"
#include "ops/write_history.h"

namespace {

constexpr uint8_t kReadTries = 11;  // the first read and 10 more

// What a floating bus reads: no device drives the lines.
constexpr uint8_t kFloatingBus = 0xFF;

// The drive as it named itself before flash mode, and whether it did.
DRIVE_IDENTITY namedDrive{};
bool fDriveNamed = false;

void NoteNoDevice() {
  NotePrint("no device answers at port %u (command block at 0x%03x, control at 0x%03x)", wPortNum,
            wIdeBase, wIdeControl);
}

// Why a drive did not come up on the flash bus, with the status that told.
constexpr size_t kWhyLen = 96;
void WhyNoFlashBus(int16_t wResult, char (&szWhy)[kWhyLen]) {
  const char* szFormat = "status 0x%02x after the flash-bus start command";
  if (wResult == kPortFlashModeRefused) szFormat = "status 0x%02x at the end of the enter-flash-mode packet";
  if (wResult == kPortPacketNotTaken) szFormat = "status 0x%02x: it never asked for the enter-flash-mode packet";
  std::snprintf(szWhy, sizeof szWhy, szFormat, FailedPortStatus());
}

// A drive that did not come up on the flash bus: taken out of flash mode
// again, then asked what it is.
void NoteNoFlashBus(int16_t wResult) {
  char szWhy[kWhyLen];
  WhyNoFlashBus(wResult, szWhy);
  LeaveFlashMode();
  DRIVE_IDENTITY identity{};
  switch (ProbeDevice(identity)) {
    case kProbeNoDevice:
      NoteNoDevice();
      return;
    case kProbeAtapi:
      NotePrint("the drive at port %u (%s) refused flash mode (%s)", wPortNum, identity.szModel, szWhy);
      return;
    default:
      NotePrint("the device at port %u is no ATAPI drive (it refused IDENTIFY PACKET DEVICE) and "
                "refused flash mode (%s)",
                wPortNum, szWhy);
      return;
  }
}

// The results of OpenFlashPort that leave a drive off the flash bus:
// error 1.
bool NoFlashBus(int16_t wResult) {
  return wResult == kPortNoFlashBus || wResult == kPortFlashModeRefused || wResult == kPortPacketNotTaken;
}

// The line on standard error that says why the port could not be opened.
// Deliberate, docs/deliberate.md: "Why the port did not open".
void NotePortFailure(int16_t wResult) {
  if (wResult == kPortNoChannel) {
    NotePrint("port %u is not a channel of this PC (kavordex --ports lists them)", wPortNum);
  } else if (NoFlashBus(wResult)) {
    NoteNoFlashBus(wResult);
  } else if (FailedPortStatus() == kFloatingBus) {
    NoteNoDevice();
  } else {
    NotePrint("the drive at port %u stays in flash mode (status 0x%02x even after the command that "
              "leaves it)",
              wPortNum, FailedPortStatus());
  }
}

// Deliberate, docs/deliberate.md: "The drive named first".
// The one line that names the drive before flash mode: who it says it is,
// or that it does not say. Nothing where no device answers: the port's
// opening says so next.
void NoteDriveIdentity() {
  DRIVE_IDENTITY& identity = namedDrive;
  const uint8_t bProbe = AskDriveIdentity(identity);
  fDriveNamed = bProbe == kProbeAtapi;
  switch (bProbe) {
    case kProbeAtapi:
      if (identity.szSerial[0] != '\0') {
        NotePrint("port %u: %s, firmware revision %s, serial number %s", wPortNum, identity.szModel,
                  identity.szRevision, identity.szSerial);
      } else {
        NotePrint("port %u: %s, firmware revision %s", wPortNum, identity.szModel,
                  identity.szRevision);
      }
      return;
    case kProbeOther:
      NotePrint("port %u: the drive does not answer IDENTIFY PACKET DEVICE: its model and firmware "
                "revision are not known",
                wPortNum);
      return;
    case kProbeInFlashMode:
      NotePrint("port %u: the drive is still in flash mode from an earlier run: not asked for its "
                "model and firmware revision",
                wPortNum);
      return;
    default:
      return;
  }
}

}  // namespace

// A port number that no channel has ends as an empty legacy channel does,
// with error 0.
// Deliberate, docs/deliberate.md: "A port number without a channel".
void OpenFlashPortOrExit() {
  EndOnStopSignal();
  NoteDriveIdentity();
  NoteLastWriteOnDrive(NamedDrive());
  BeginDriveSession();
  const int16_t wResult = OpenFlashPort();
  if (wResult == kPortOnFlashBus) return;
  NotePortFailure(wResult);
  ErrorExit(NoFlashBus(wResult) ? kErrPortCheck : kErrPortReboot);
}

const DRIVE_IDENTITY* NamedDrive() { return fDriveNamed ? &namedDrive : nullptr; }

void NoteFileChecksum(const char* szName, uint32_t dwSize, uint16_t wSum, uint32_t dwCrc) {
  NotePrint("%s: %u bytes, sum %04X, CRC-32 %08X", szName, dwSize, wSum, dwCrc);
}

uint16_t ByteSum(const uint8_t* pbBytes, uint32_t dwLen) {
  uint32_t dwSum = 0;
  for (uint32_t i = 0; i < dwLen; ++i) dwSum += pbBytes[i];
  return static_cast<uint16_t>(dwSum);
}

void NoteUnknownChip() {
  NotePrint("no known flash ID: the ICE28LF010 answers none; SR and SW read and write it");
}

bool ReadFlashBlockTried(uint32_t dwAddr) {
  for (uint8_t bTry = 0; bTry < kReadTries; ++bTry) {
    if (FlashReadBlock(dwAddr)) return true;
  }
  return false;
}

void ReadFlashBlockOrExit(uint32_t dwAddr) {
  if (!ReadFlashBlockTried(dwAddr)) ErrorExit(kErrReadFlash);
}
