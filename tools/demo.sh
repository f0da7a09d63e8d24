#!/usr/bin/env bash
# A whole rehearsal on the virtual drive, on the default part: back up the
# flash, write a new image with the timing report, read it back and compare,
# then let the program verify the chip against the image (V).
# It prints each command as it runs it, then that command's own output.
# Usage: tools/demo.sh path/to/kavordex-sim
set -euo pipefail

sim=$(realpath "${1:?usage: demo.sh path/to/kavordex-sim}")
chip='SST(SST39SF040)(+5.0V)'
size=$((512 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/kavordex-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The commands below name the rehearsal tool as a user on its PATH would.
PATH="$(dirname "$sim"):$PATH"

# size bytes of a repeated text: a known image.
pattern() { { yes "$1" || true; } | head -c "$size"; }

# Prints a command as a shell would take it back, then runs it with its
# standard error joined to its standard output.
show_and_run() {
  local line='$' arg
  for arg in "$@"; do
    if [[ $arg =~ ^[A-Za-z0-9_./=:-]+$ ]]; then line+=" $arg"; else line+=" '$arg'"; fi
  done
  printf '\n%s\n' "$line"
  "$@" 2>&1
}

run() { show_and_run kavordex-sim --stats --chip "$chip" --flash flash.bin "$@"; }

same() {
  if show_and_run cmp "$1" "$2"; then
    printf '>>> %s and %s are identical\n' "$1" "$2"
  else
    printf '>>> %s and %s differ\n' "$1" "$2"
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
printf '\n=== The write kept the old content in its own backup, named on its console\n'
same KVBAK000.BIN factory.bin

printf '\n=== 3. Read the whole flash back and compare it with the new firmware\n'
run 1 R /M readback.bin
same readback.bin new.bin

printf '\n=== 4. Verify: the drive compares its flash with the file itself and writes nothing\n'
run 1 V new.bin
