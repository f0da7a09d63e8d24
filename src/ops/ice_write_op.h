// SW: the write of the ICE28LF010, the part that answers no flash ID.
#pragma once
// SW.
void WriteIceFlash();
