// Chip identification, the check report and the W29C040 boot-block unlock.
#pragma once

#include <cstdint>

uint8_t IdentifyFlash();
