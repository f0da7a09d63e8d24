#pragma once
// R, SR and the C check.
void ReadFlashToFiles();
