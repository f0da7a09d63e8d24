// The platform operations on a real PC under Linux: the processor's port
// instructions (after iopl), the monotonic clock, the terminal, and the
// kernel's PCI device directory.
#include "drive/platform.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/console.h"
#include "base/run_state.h"
#include "drive/linux/interrupt_window.h"
#include "drive/linux/pci_sysfs.h"
#include "drive/linux/port_access.h"
#include "drive/posix/stop_signals.h"

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerUs = 1000;

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond +
         static_cast<uint64_t>(now.tv_nsec);
}

bool KeyWaiting(int fd) {
  pollfd request{fd, POLLIN, 0};
  return poll(&request, 1, 0) == 1 && (request.revents & POLLIN) != 0;
}

}  // namespace

uint8_t PortIn8(uint16_t wPort) {
  EnsurePortAccess();
  uint8_t bValue;
  __asm__ __volatile__("inb %1, %0" : "=a"(bValue) : "Nd"(wPort));
  return bValue;
}

uint16_t PortIn16(uint16_t wPort) {
  EnsurePortAccess();
  uint16_t wValue;
  __asm__ __volatile__("inw %1, %0" : "=a"(wValue) : "Nd"(wPort));
  return wValue;
}

void PortOut8(uint16_t wPort, uint8_t bValue) {
  EnsurePortAccess();
  __asm__ __volatile__("outb %0, %1" : : "a"(bValue), "Nd"(wPort));
}

void PortOut16(uint16_t wPort, uint16_t wValue) {
  EnsurePortAccess();
  __asm__ __volatile__("outw %0, %1" : : "a"(wValue), "Nd"(wPort));
}

void DelayMs(uint16_t wMs) {
  const uint64_t qwEnd = MonotonicNs() + wMs * kNsPerMs;
  while (MonotonicNs() < qwEnd) {
  }
}

// A waiting keystroke on a terminal is only visible once the terminal is out
// of line mode, so it is switched to single keys without echo for the look,
// and put back as it was. A run in the background leaves the terminal alone:
// changing its mode from there would stop the process (SIGTTOU).
void DrainKeyboard() {
  if (!isatty(STDIN_FILENO)) return;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground != -1 && foreground != getpgrp()) return;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios keys = saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return;
  if (KeyWaiting(STDIN_FILENO)) {
    char cKey;
    const ssize_t iDropped = read(STDIN_FILENO, &cKey, 1);
    static_cast<void>(iDropped);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

uint8_t PciFindDevice(uint16_t wVendor, uint16_t wDevice, uint16_t wIndex,
                      uint16_t* pwBusDevFn) {
  return PciFindInDirectory(szPciRoot, wVendor, wDevice, wIndex,
                            pwBusDevFn);
}

uint8_t PciReadConfigWord(uint16_t wBusDevFn, uint8_t bRegister,
                          uint16_t* pwValue) {
  return PciReadConfigInDirectory(szPciRoot, wBusDevFn, bRegister,
                                  pwValue);
}

uint8_t PciFindClass(uint16_t wClass, uint16_t wIndex, uint16_t* pwBusDevFn) {
  return PciFindClassInDirectory(szPciRoot, wClass, wIndex, pwBusDevFn);
}

// The driver from the function's binding or /proc/ioports, the model and
// the link from libata's listing of the function's ATA ports.
void FindChannelHolder(uint16_t wBusDevFn, uint8_t bChannel, uint8_t fSlave, uint16_t wCommand,
                       uint16_t wControl, CHANNEL_HOLDER* pHolder) {
  *pHolder = CHANNEL_HOLDER{};
  const std::string szDriver = ChannelHolderDriver(wBusDevFn, wCommand, wControl);
  std::snprintf(pHolder->szDriver, sizeof pHolder->szDriver, "%s", szDriver.c_str());
  if (wBusDevFn != kNoPciFunction) {
    const KERNEL_ATA_VIEW view = KernelAtaView(szPciRoot, wBusDevFn, bChannel, fSlave != 0);
    std::snprintf(pHolder->szModel, sizeof pHolder->szModel, "%s", view.szModel.c_str());
    std::snprintf(pHolder->szRevision, sizeof pHolder->szRevision, "%s", view.szRevision.c_str());
    pHolder->fSataLink = view.fSata ? 1 : 0;
  }
  const std::string szRefusal = PortAccessRefusal();
  pHolder->fNoPortAccess = szRefusal.empty() ? 0 : 1;
  // The message less the program's name in front and its line end.
  const size_t nFrom = szRefusal.rfind(kMessagePrefix, 0) == 0 ? std::strlen(kMessagePrefix) : 0;
  const size_t nLen = szRefusal.empty() ? 0 : szRefusal.size() - nFrom - 1;
  std::snprintf(pHolder->szNoAccess, sizeof pHolder->szNoAccess, "%.*s", static_cast<int>(nLen),
                szRefusal.c_str() + nFrom);
}

void DisableInterrupts() { EnterInterruptWindow(); }

void EnableInterrupts() { LeaveInterruptWindow(); }

// The ports are taken first: a run that cannot have them ends with that
// reason alone, before any note on what the window could not take.
void BeginFlashSession() {
  if (wIdeBase != kNoChannel) EnsurePortAccess();
  EnterInterruptWindow();
}

void EndFlashSession() { LeaveInterruptWindow(); }

uint32_t CalendarTime() { return static_cast<uint32_t>(std::time(nullptr)); }

uint32_t MillisecondCounter() {
  return static_cast<uint32_t>(MonotonicNs() / kNsPerMs);
}

uint32_t MicrosecondCounter() {
  return static_cast<uint32_t>(MonotonicNs() / kNsPerUs);
}

// Nothing of this backend's own is on the command line.
void PlatformStart(int*, char***, int (*)(const char*)) { InstallStopSignals(kProgramName); }

// The program's own name serves on the real PC.
const char* const* RunAgainWords() {
  static const char* const kNoWords[] = {nullptr};
  return kNoWords;
}
