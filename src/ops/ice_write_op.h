#pragma once
// SW.
void WriteIceFlash();
