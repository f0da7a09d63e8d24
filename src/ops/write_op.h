#pragma once
// W.
void WriteFilesToFlash();
