// V: the chip compared with the files, without a write.
#pragma once
// V: compares the chip with the files, by the file rules of W, and never
// sends an erase or a program command.
void VerifyFilesWithFlash();
