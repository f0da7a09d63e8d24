// Whether standard output is a terminal, for both backends.
#include <unistd.h>

#include "drive/platform.h"

uint8_t StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) ? 1 : 0; }
