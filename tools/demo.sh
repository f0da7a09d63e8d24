#!/usr/bin/env bash
# A whole rehearsal on the virtual drive, on the default part: back up the
# flash, write a new image with the timing report, read it back and compare.
# Usage: tools/demo.sh path/to/kavordex-sim
set -euo pipefail

sim=$(realpath "${1:?usage: demo.sh path/to/kavordex-sim}")
chip='SST(SST39SF040)(+5.0V)'
size=$((512 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/kavordex-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# size bytes of a repeated text: a known image.
pattern() { { yes "$1" || true; } | head -c "$size"; }

# One run of the program on the virtual drive, its console shown as it is.
run() {
  printf '\n$ kavordex-sim --chip "%s" --flash flash.bin %s\n' "$chip" "$*"
  "$sim" --stats --chip "$chip" --flash flash.bin "$@" 2>&1
}

same() {
  if cmp "$1" "$2"; then
    printf '\n>>> %s and %s are identical\n' "$1" "$2"
  else
    printf '\n>>> %s and %s differ\n' "$1" "$2"
    exit 1
  fi
}

printf '=== The drive carries the factory firmware (content file flash.bin, %d bytes)\n' "$size"
pattern "KAVORDEX demo: factory firmware 1.00" > factory.bin
cp factory.bin flash.bin

printf '\n=== 1. Back up the whole flash into one file (/M)\n'
run 1 R /M backup.bin
same backup.bin factory.bin

printf '\n=== 2. Write the new firmware, with the timing report (/T)\n'
pattern "KAVORDEX demo: new firmware 2.00" > new.bin
run --start 2024-06-03T09:30:00 1 W /T new.bin

printf '\n=== 3. Read the flash back and compare it with the new firmware\n'
run 1 R /M readback.bin
same readback.bin new.bin
