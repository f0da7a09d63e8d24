// The drive taken for a run's flash work: the flash session from before the
// port is opened to the last flash cycle, and what the run's end puts right
// of it whichever way the run ends.
#pragma once

// Begins the flash session and gives the run's end its first step: enable
// interrupts again if the write had disabled them, take the drive out of
// flash mode once the port has been opened (a run that ends before it sends
// nothing to any port), and give the session back.
// Deliberate, docs/deliberate.md: "Interrupts on after an error".
void BeginDriveSession();
// The end of the flash work: the drive out of flash mode, the session given
// back; the run's end has nothing of the drive left to put right.
void EndDriveSession();
