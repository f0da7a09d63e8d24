// The window in which the write runs with the processor's interrupts masked.
// A Linux process cannot mask interrupts; the nearest it can get is to run
// at the highest real-time priority with its memory locked, so that neither
// other processes nor paging come between two flash cycles.
#pragma once

// Takes the highest SCHED_FIFO priority and locks all memory. What the
// kernel refuses is noted once on standard error and the run goes on.
void EnterInterruptWindow();

// Gives back what EnterInterruptWindow took: the previous policy and
// priority, and the memory lock. Does nothing outside the window.
void LeaveInterruptWindow();
