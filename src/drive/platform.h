// The platform operations. Every access to the drive, the USB controllers,
// the timer and the console goes through these; everything above this header
// is platform-free. Two backends implement it: the virtual PC (sim/) and the
// real PC under Linux (drive/linux/).
#pragma once

#include <cstdint>

// Port input and output. PortOut16 is one 16-bit access (the IDE data
// register takes the word whole: bits 0-7 on data lines 0-7, 8-15 on 8-15).
uint8_t PortIn8(uint16_t wPort);
uint16_t PortIn16(uint16_t wPort);
void PortOut8(uint16_t wPort, uint8_t bValue);
void PortOut16(uint16_t wPort, uint16_t wValue);

// Waits at least wMs milliseconds by busy-waiting; works with interrupts off.
void DelayMs(uint16_t wMs);

// Drops one waiting keystroke, if any; returns at once otherwise.
void DrainKeyboard();

// PCI BIOS services. Status 0 is success. A bus/device/function is packed as
// bus << 8 | device << 3 | function.
uint8_t PciFindDevice(uint16_t wVendor, uint16_t wDevice, uint16_t wIndex,
                      uint16_t* pwBusDevFn);
// The wIndex-th function (from 0, in bus/device/function order) whose base
// class and subclass are wClass (class << 8 | subclass), whatever its
// programming interface: unlike the BIOS's own class search, which matches
// the interface byte as well, one call sweeps every IDE function, native or
// legacy.
uint8_t PciFindClass(uint16_t wClass, uint16_t wIndex, uint16_t* pwBusDevFn);
uint8_t PciReadConfigWord(uint16_t wBusDevFn, uint8_t bRegister,
                          uint16_t* pwValue);

// What the system the program runs under knows of one device position of
// an IDE channel (command block wCommand, control port wControl; on the PCI
// function wBusDevFn, kNoPciFunction for none, as its bChannel-th channel),
// for the port listing. On a PC where no other system drives the channels
// (the virtual PC) everything is empty.
constexpr uint16_t kNoPciFunction = 0xFFFF;
constexpr int kDriverNameLen = 31;
constexpr int kDeviceModelLen = 40;     // IDENTIFY words 27 to 46
constexpr int kDeviceRevisionLen = 8;   // IDENTIFY words 23 to 26
constexpr int kNoAccessTextLen = 255;
struct CHANNEL_HOLDER {
  char szDriver[kDriverNameLen + 1];  // the driver holding the channel; empty: none
  char szModel[kDeviceModelLen + 1];  // the model that driver lists for the device; empty: none
  char szRevision[kDeviceRevisionLen + 1];  // its firmware revision there; empty: none
  uint8_t fSataLink;                  // the system reports the channel's link as SATA
  uint8_t fNoPortAccess;              // no port access, or who holds the ports is hidden
  // Why, in the words a run that needs the ports ends with (without the
  // program's name in front); empty when there is access.
  char szNoAccess[kNoAccessTextLen + 1];
};
void FindChannelHolder(uint16_t wBusDevFn, uint8_t bChannel, uint8_t fSlave, uint16_t wCommand,
                       uint16_t wControl, CHANNEL_HOLDER* pHolder);

// The processor's maskable-interrupt flag.
void DisableInterrupts();
void EnableInterrupts();

// The flash session: from the drive's flash-mode entry to its last flash
// cycle, the program runs as undisturbed as the system under it lets it
// (on a real PC under Linux: the highest real-time priority, its memory
// locked, one CPU of its own, no deep idle states), the write's window with
// interrupts off inside it. What the system refuses is a note on standard
// error, never an error. A run that ends without EndFlashSession gives it
// back as the process ends.
void BeginFlashSession();
void EndFlashSession();

// Calendar time in whole seconds since 1970-01-01 00:00 UTC, unsigned so
// that it holds the years 1970 to 2106; works with interrupts off.
// Deliberate, docs/deliberate.md: "Calendar past 2038".
uint32_t CalendarTime();

// A free-running millisecond counter (wraps at 2^32) for bounded waits;
// works with interrupts off.
uint32_t MillisecondCounter();

// A free-running microsecond counter on the monotonic clock (wraps at 2^32,
// so differences of unsigned readings hold up to 71 minutes); for timing
// the steps that a part's own clock limits. Works with interrupts off.
uint32_t MicrosecondCounter();

// The stop signals: those that end a process unless it handles them
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT and the like). Both backends take them
// from drive/posix/stop_signals.cpp: from PlatformStart on, a stop signal
// is only recorded, and the program ends the run at its next check
// (EndOnStopSignal). Between HoldStopSignals and ReleaseStopSignals (the
// erase and programming of a write) a stop signal is held: it is noted once
// on standard error, and acted on after the release.
void HoldStopSignals();
void ReleaseStopSignals();
// The first stop signal that arrived, while none is held; 0 otherwise.
int StopSignalToActOn();
// "SIGINT" and the like, for a stop signal's number.
const char* StopSignalName(int iSignal);

// Whether standard output is a terminal, where the console's progress
// figures are rewritten in place.
uint8_t StandardOutputIsTerminal();

// The argument vector: called first by main. A backend may take its own
// leading options off the vector (the virtual PC's model options) and set
// itself up; it ends the process itself when those options are wrong. The
// program's own options among them stay on the vector:
// fnProgramOptionArgs tells how many arguments each takes (0: none of the
// program's).
void PlatformStart(int* pArgc, char*** pArgv, int (*fnProgramOptionArgs)(const char* szArg));

// The words that run the program again on this PC, for the way back that a
// failed write prints, ending with a null pointer: none on a real PC, where
// the program's own name serves; on the virtual PC kavordex-sim and the
// model options that build the same machine.
const char* const* RunAgainWords();
