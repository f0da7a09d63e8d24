#!/usr/bin/env bash
# A whole rehearsal on the virtual drive, on the default part, with its
# sample firmware: back up the flash, make a new revision of the firmware,
# let --inspect and P say what W would do, see another drive's firmware
# refused, write the new one with the timing report, read it back and
# compare, let the program verify the chip against the image (V), and let
# the drive name the revision it runs afterwards.
# It prints each command as it runs it, then that command's own output.
# Usage: tools/demo.sh path/to/kavordex-sim
set -euo pipefail

sim=$(realpath "${1:?usage: demo.sh path/to/kavordex-sim}")
chip='SST(SST39SF040)(+5.0V)'
model='KV1198 VIRTUAL DVD-ROM'

work=$(mktemp -d "${TMPDIR:-/tmp}/kavordex-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The commands below name the rehearsal tool as a user on its PATH would.
PATH="$(dirname "$sim"):$PATH"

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

# A sample firmware for the drive named "$1,$2" (model, revision) in file $3.
firmware() { show_and_run kavordex-sim --chip "$chip" --identity "$1,$2" --sample-firmware "$3"; }

printf '=== The drive carries its factory firmware, revision 1.00 (content file flash.bin)\n'
firmware "$model" 1.00 flash.bin
cp flash.bin factory.bin

printf '\n=== 1. Back up the whole flash into one file (/M); the drive names itself first\n'
run 1 R /M backup.bin
same backup.bin factory.bin

printf '\n=== 2. The new firmware, revision 1.10: what W would take from it, with no drive\n'
firmware "$model" 1.10 new.bin
show_and_run kavordex-sim --inspect new.bin

printf '\n=== 3. The plan only (P): every check of W is made and said, nothing is written\n'
run 1 P new.bin

printf '\n=== 4. Another drive'"'"'s firmware is refused before anything is erased\n'
firmware 'ACME DVD-RW AD-7200' 1.05 other.bin
status=0
run 1 W other.bin || status=$?
printf '>>> refused with status %d; the flash is unchanged\n' "$status"
same flash.bin factory.bin

printf '\n=== 5. Write the new firmware, with the timing report (/T)\n'
run --start 2024-06-03T09:30:00 1 W /T new.bin
printf '\n=== The write kept the old content in its own backup, named on its console\n'
same KVBAK000.BIN factory.bin

printf '\n=== 6. Read the whole flash back and compare it with the new firmware\n'
run 1 R /M readback.bin
same readback.bin new.bin

printf '\n=== 7. Verify: the drive compares its flash with the file itself and writes nothing\n'
run 1 V new.bin

printf '\n=== 8. After the reboot the drive names the firmware it runs\n'
run 1 C > check.txt
cat check.txt
identity=$(sed -n 's/^kavordex: port 1: .*, firmware revision \([^,]*\).*/\1/p' check.txt)
printf '>>> the drive now runs firmware revision %s\n' "$identity"
