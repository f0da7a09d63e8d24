// The window in which the program works the flash as undisturbed as a
// Linux process can be. A Linux process cannot mask interrupts; the nearest
// it can get is the highest real-time priority with its memory locked, so
// that neither other processes nor paging come between two flash cycles,
// on one CPU of its own (an isolated one when the kernel keeps one), with
// the processor kept out of its deep idle states. The flash session (flash
// mode to the last cycle) and a write's interrupt window inside it nest:
// the outermost entry takes all of it, the matching leave gives it back.
#pragma once

#include <sched.h>

#include <string>
#include <vector>

// Where the kernel tells its CPUs and its real-time throttling.
constexpr const char* kIsolatedCpusFile = "/sys/devices/system/cpu/isolated";
constexpr const char* kOnlineCpusFile = "/sys/devices/system/cpu/online";
constexpr const char* kRtRuntimeFile = "/proc/sys/kernel/sched_rt_runtime_us";
constexpr const char* kRtPeriodFile = "/proc/sys/kernel/sched_rt_period_us";
constexpr const char* kDmaLatencyFile = "/dev/cpu_dma_latency";

// The CPUs of a kernel CPU list ("0-3,6", "" for none, a line end allowed),
// in rising order; empty on anything else.
std::vector<int> ParseCpuList(const std::string& szList);

// The CPU the session runs on: the first isolated CPU that is online,
// whatever affinity the process inherited (the kernel starts every process
// away from the isolated CPUs; root may move itself there), else the last
// online one that the inherited affinity allows; -1 when there is none.
int ChooseSessionCpu(const std::vector<int>& isolated, const std::vector<int>& online,
                     const cpu_set_t& allowed);

// The note on the kernel's real-time throttling, given the contents of
// sched_rt_runtime_us and sched_rt_period_us: empty when it is off (-1) or
// cannot be read.
std::string RtThrottlingNote(const std::string& szRuntime, const std::string& szPeriod);

// Takes what the window holds; what the kernel refuses is noted once per
// run on standard error and the run goes on.
void EnterInterruptWindow();

// Gives back what the matching EnterInterruptWindow took: the previous
// policy and priority, the memory lock, the CPUs, the latency request.
// Does nothing outside the window.
void LeaveInterruptWindow();
