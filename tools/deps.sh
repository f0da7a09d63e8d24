#!/bin/sh
# What `make demo` and `make test` need before they build: CMake, a C++17
# compiler and GoogleTest. Quiet when all are there. On a Debian or Ubuntu
# machine the missing ones are installed with apt-get when this runs as
# root; otherwise it names the packages to install and fails. man (for the
# test of the man pages, which skips without it) is installed with them by
# root, and otherwise left out without a word.
# Usage: tools/deps.sh [--dry-run]   (--dry-run: says what it would do)
# KV_DEPS_PATH, KV_DEPS_INCLUDE and KV_DEPS_UID replace the command search
# path, the header folders it looks in and the user ID (for a test of the
# detection).
set -u

dry_run=0
[ "${1:-}" = "--dry-run" ] && dry_run=1
search_path=${KV_DEPS_PATH:-$PATH}
include_dirs=${KV_DEPS_INCLUDE:-/usr/include /usr/local/include}

have() { PATH="$search_path" command -v "$1" >/dev/null 2>&1; }

have_gtest() {
  for dir in $include_dirs; do
    [ -f "$dir/gtest/gtest.h" ] && return 0
  done
  return 1
}

# The Debian and Ubuntu package of each missing tool.
missing=""
have cmake || missing="$missing cmake"
have c++ || have g++ || missing="$missing g++"
have_gtest || missing="$missing libgtest-dev"
optional=""
have man || optional="man-db"
is_root=0
[ "${KV_DEPS_UID:-$(id -u)}" = 0 ] && is_root=1
# Only man is missing: root installs it where apt-get is; else it is left out.
if [ -z "$missing" ] && { [ -z "$optional" ] || [ "$is_root" = 0 ] || ! have apt-get; }; then
  exit 0
fi
missing=${missing# }

if ! have apt-get; then
  echo "kavordex: the build needs CMake, a C++17 compiler and GoogleTest; missing here: $missing" >&2
  exit 1
fi
if [ "$is_root" = 0 ]; then
  echo "kavordex: the build needs these packages: $missing" >&2
  echo "kavordex: install them with: sudo apt-get install $missing" >&2
  exit 1
fi
missing=$(echo $missing $optional)
command="apt-get update && apt-get install -y $missing"
echo "kavordex: installing what the build needs: $missing"
if [ "$dry_run" = 1 ]; then
  echo "kavordex: would run: $command"
  exit 0
fi
DEBIAN_FRONTEND=noninteractive sh -c "$command"
