// The platform operations. Every access to the drive, the USB controllers,
// the timer and the console goes through these; everything above this header
// is platform-free. Two backends implement it: the virtual PC (sim/) and the
// real PC under Linux (drive/linux/).
#pragma once

#include <cstdint>

// Port input and output. PortOut16 is one 16-bit access (the IDE data
// register takes the word whole: bits 0-7 on data lines 0-7, 8-15 on 8-15).
uint8_t PortIn8(uint16_t wPort);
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
uint8_t PciReadConfigWord(uint16_t wBusDevFn, uint8_t bRegister,
                          uint16_t* pwValue);

// The processor's maskable-interrupt flag.
void DisableInterrupts();
void EnableInterrupts();

// Calendar time in whole seconds since 1970-01-01 00:00 UTC, unsigned so
// that it holds the years 1970 to 2106; works with interrupts off.
// Deliberate, docs/deliberate.md: "Calendar past 2038".
uint32_t CalendarTime();

// A free-running millisecond counter (wraps at 2^32) for bounded waits;
// works with interrupts off.
uint32_t MillisecondCounter();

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

// The argument vector: called first by main. A backend may take its own
// leading options off the vector (the virtual PC's model options) and set
// itself up; it ends the process itself when those options are wrong.
void PlatformStart(int* pArgc, char*** pArgv);
