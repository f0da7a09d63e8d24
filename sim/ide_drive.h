// The ATAPI drive on one IDE channel. In normal mode
// the drive answers the task file as an ATAPI device: DEVICE RESET,
// IDENTIFY PACKET DEVICE (its model, firmware revision and serial number),
// PACKET
// with the three packets it knows (TEST UNIT READY, START STOP UNIT and the
// vendor enter-flash-mode packet), the flash-bus start (0x80) and leave
// (0x81) commands. In flash mode it hands its task-file accesses to the
// FlashSide, except its own commands: leave flash mode, and DEVICE RESET,
// which holds BSY and keeps flash mode. Busy periods end on a deadline
// (machine.h) that the machine runs as virtual time passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/faults.h"
#include "sim/machine.h"
#include "sim/task_file.h"

namespace sim {

class FlashSide;

// The 16-bit value the drive's firmware expects in bytes 10-11 of the
// enter-flash-mode packet.
constexpr uint16_t kDriveFlashModeSignature = 0x4B56;

// What IDENTIFY PACKET DEVICE gives: the ATA strings of the model, the
// firmware revision and the serial number (each blank-padded to its field),
// or, on a drive that does not answer it, an abort.
constexpr const char* kDriveModel = "KV1198 VIRTUAL DVD-ROM";
constexpr const char* kDriveFirmware = "1.00";
constexpr const char* kDriveSerial = "KV0000000001";
constexpr size_t kModelFieldChars = 40;     // words 27 to 46
constexpr size_t kFirmwareFieldChars = 8;   // words 23 to 26
constexpr size_t kSerialFieldChars = 20;    // words 10 to 19
struct DriveIdentity {
  std::string model = kDriveModel;
  std::string firmware = kDriveFirmware;
  std::string serial = kDriveSerial;
  bool answers = true;
  // Set by --identity; else the drive answers with the names its firmware
  // carries, read when it powers on (sample_firmware.h).
  bool given = false;
};

// Times of the drive's busy periods, in virtual nanoseconds.
struct DriveTiming {
  uint64_t resetNs = 20000000;       // DEVICE RESET
  uint64_t packetAcceptNs = 50000;   // PACKET until DRQ for the packet bytes
  uint64_t handOverNs = 100000;      // the accepted enter-flash-mode packet
  uint64_t spinDownNs = 2000000000;  // START STOP UNIT on a running medium
};

enum class Medium : uint8_t {
  kRunning,  // present and spinning: ready
  kStopped,  // present, stopped
  kEmpty,    // no disc
};

class AtapiDrive {
 public:
  AtapiDrive(Machine& machine, FlashSide& flash, const Faults& faults,
             uint16_t signature = kDriveFlashModeSignature,
             const DriveIdentity& identity = DriveIdentity());

  DriveTiming& Timing() { return timing_; }
  void SetMedium(Medium medium) { medium_ = medium; }
  Medium medium() const { return medium_; }
  bool InFlashMode() const { return flashMode_; }

  // The task file, offsets 0 to 7; alternate status; a 16-bit data write.
  // The channel calls these only while this drive is selected, except
  // WriteDeviceHead, which every device sees.
  uint8_t Read(unsigned offset);
  void Write(unsigned offset, uint8_t value);
  void WriteData16(uint16_t value);
  uint16_t ReadData16();
  uint8_t AlternateStatus();
  void WriteDeviceHead(uint8_t value) { deviceHead_ = value; }

 private:
  // What the drive is doing between accesses.
  enum class Phase : uint8_t {
    kIdle,          // status as set by the last command
    kResetBusy,     // DEVICE RESET running
    kPacketAccept,  // PACKET taken, DRQ for the packet bytes follows
    kPacketBytes,   // DRQ: the six packet words are expected
    kCommandBusy,   // a packet or a spin-down running
    kIdentifyData,  // DRQ: the IDENTIFY PACKET DEVICE words are read
  };

  void StartBusy(Phase phase, uint64_t ns);
  void EndBusy();
  void Command(uint8_t command);
  void Finish(bool ok);
  void RunPacket();
  void StartIdentify();
  bool TestUnitReady();
  bool StartStopUnit(uint64_t& busyNs);
  bool EnterFlashModePacket();
  void EnterFlashMode();
  void LeaveFlashMode();
  uint8_t Status() const;
  bool Busy() const;
  bool KeepsInFlashMode(unsigned offset, uint8_t value) const;

  Machine& machine_;
  FlashSide& flash_;
  const Faults faults_;  // the faults as given
  uint16_t signature_;
  DriveIdentity identity_;
  DriveTiming timing_;
  Medium medium_ = Medium::kRunning;
  bool flashMode_ = false;

  Phase phase_ = Phase::kIdle;
  Deadline busyEnds_;  // the end of a busy phase
  bool doneOk_ = true;  // the running packet's result, shown when its busy period ends
  uint8_t status_;
  uint8_t error_ = 0;
  uint8_t taskFile_[kIdeTaskFileRegisters] = {};  // +2 to +5 as written, or as the drive set them
  uint8_t deviceHead_ = 0;
  uint8_t packet_[12] = {};
  unsigned packetWords_ = 0;
  uint16_t identify_[256] = {};
  unsigned identifyWords_ = 0;  // words of identify_ read so far
  int turErrorsLeft_;   // TEST UNIT READY commands still to end with ERR
  int stopErrorsLeft_;  // START STOP UNIT commands still to end with ERR
};

}  // namespace sim
