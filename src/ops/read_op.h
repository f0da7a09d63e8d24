// R and SR: the chip read into dump files; C: the chip only identified.
#pragma once
// R, SR and the C check.
void ReadFlashToFiles();
// After a completed R or SR without /M that read less than the chip: a note
// on standard error saying how much it read and that /M reads it all.
void NoteBanksLeftOut();
