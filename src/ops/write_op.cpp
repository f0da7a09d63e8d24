#include "ops/write_op.h"

#include <cstdio>
#include <cstdlib>

// Not built yet: say so and end outside the error statuses.
void WriteFilesToFlash() {
  std::printf("\nThis operation is not available in this build.\n");
  std::exit(2);
}
