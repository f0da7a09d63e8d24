#!/usr/bin/env bash
# The whole test suite built and run for 32-bit x86 (i686), so that no size
# or width assumption of the program survives unseen: Debian's i686 cross
# compiler, every executable static (the rescue stick's build), GoogleTest
# built from Debian's sources with the same compiler. This x86-64 machine
# runs the 32-bit programs itself. Ends, like make test, with each skipped
# test and the reason it gave.
#
# Usage: tools/test_i686.sh BUILDDIR JOBS
# Exits 0 with "test-i686: skipped: <reason>" when its packages cannot be had.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: test_i686.sh BUILDDIR JOBS}
JOBS=${2:?usage: test_i686.sh BUILDDIR JOBS}
TOOLCHAIN=$ROOT/tools/i686-linux-gnu.cmake

# shellcheck source=guest_common.sh
. "$ROOT/tools/guest_common.sh"
guest_test test-i686

case "$(uname -s)/$(uname -m)" in
  Linux/x86_64 | Linux/i?86) ;;
  *) skip "the i686 programs run on an x86 Linux machine only" ;;
esac
require_packages "${I686_BUILD_PACKAGES[@]}"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS"
cd "$BUILD"
set +e
ctest --output-on-failure -j "$JOBS" --output-junit ctest-junit.xml
status=$?
set -e
"$ROOT/tools/test_summary.sh" ctest-junit.xml
exit "$status"
