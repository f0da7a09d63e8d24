#!/usr/bin/env bash
# The rescue stick on QEMU's PC, once with SeaBIOS and once with OVMF (UEFI):
# the image attached as a USB stick, QEMU's ATAPI CD-ROM on the primary IDE
# channel, QEMU's own emulation (TCG). Through the serial console, as a user
# would: kavordex 1 C against the CD-ROM, a rehearsal on the data partition
# (R /M, W, R /M again, compare), a look at /sys for an ATA driver and at the
# kernel's lockdown, at the CPU kept for kavordex and the real-time
# throttling, at the CPU, policy and priority of kavordex's flash session
# while it runs, then poweroff. SeaBIOS boots a PC with one CPU, OVMF one with
# two; kavordex runs on both. Then the files the guest wrote are read
# back from the image with mtools, the console is searched for a "busy" line
# of the unmount, and fsck.fat -n must find the data partition clean.
#
# Usage: tools/rescuetest.sh WORKDIR IMAGE
# Exits 0 with "rescuetest: skipped: <reason>" when its packages cannot be had.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mkdir -p "${1:?usage: rescuetest.sh WORKDIR IMAGE}" && cd "$1" && pwd)
IMAGE=${2:?usage: rescuetest.sh WORKDIR IMAGE}
BOOT_LIMIT=30          # seconds from power-on to the shell's prompt
PROMPT_TIMEOUT=120     # seconds to wait for it all the same, so that the steps still run
STEP_TIMEOUT=240       # seconds for the commands after the prompt
SHUTDOWN_TIMEOUT=60    # seconds for the guest to write back and power off
POLL=0.2               # seconds between two looks at the console
NS_PER_MS=1000000
MS_PER_S=1000
FLASH_BYTES=524288     # the default part's size (SST39SF040, 512 KB)
PROMPT='kavordex:/data# '
OVMF_DIR=/usr/share/OVMF
UNAVAILABLE_STATUS=2   # rescue.sh: a package cannot be had
SECTOR_BYTES=512

# shellcheck source=guest_common.sh
. "$ROOT/tools/guest_common.sh"
guest_test rescuetest

require_packages qemu-system-x86:qemu-system-x86_64 ovmf:$OVMF_DIR/OVMF_CODE_4M.fd mtools:mcopy fdisk:sfdisk \
  dosfstools:fsck.fat
set +e
"$ROOT/tools/rescue.sh" "$WORK/build" "$IMAGE" 2>"$WORK/rescue.err"
status=$?
set -e
[ "$status" = "$UNAVAILABLE_STATUS" ] && skip "$(sed -n 's/^rescue: cannot build the image: //p' "$WORK/rescue.err")"
[ "$status" = 0 ] || { cat "$WORK/rescue.err"; broken "make rescue failed"; }

# The data partition's byte offset, for mtools on the image file.
DATA_OFFSET=$(($(sfdisk --dump "$IMAGE" | awk '$1 ~ /1$/ && $3 == "start=" {print $4 + 0}') * SECTOR_BYTES))
DATA_SECTORS=$(sfdisk --dump "$IMAGE" | awk '$1 ~ /1$/ && $5 == "size=" {print $6 + 0}')

# The firmware files the user copies onto the stick before booting: the
# drive's content for the rehearsal and the new firmware.
head -c "$FLASH_BYTES" /dev/urandom >"$WORK/ORIG.BIN"
head -c "$FLASH_BYTES" /dev/urandom >"$WORK/NEWFW.BIN"

# The commands typed at the prompt. `run NAME COMMAND...` prints the
# command's output and status behind markers; a marker is only ever printed
# with NAME expanded, so the echo of a typed line never matches one.
GUEST_STEPS=(
  'run() { n=$1; shift; "$@" >/tmp/o 2>/tmp/e; s=$?; sed "s/^/rt: $n: out: /" /tmp/o; sed "s/^/rt: $n: err: /" /tmp/e; echo "rt: $n: status $s"; }'
  'run check kavordex 1 C'
  'for d in /sys/bus/pci/devices/*; do grep -q ^0x0101 $d/class && echo "rt: ide: ${d##*/} driver=$(readlink $d/driver)"; done'
  'test -e /sys/module/libata && echo "rt: libata: loaded" || echo "rt: libata: absent"'
  'run lockdown cat /sys/kernel/security/lockdown'
  'run isolated cat /sys/devices/system/cpu/isolated'
  'run throttling cat /proc/sys/kernel/sched_rt_runtime_us'
  'cp ORIG.BIN FLASH.BIN'
  'run backup kavordex-sim --flash FLASH.BIN 1 R /M BACKUP.BIN'
  'run write kavordex-sim --flash FLASH.BIN 1 W NEWFW.BIN'
  'run readback kavordex-sim --flash FLASH.BIN 1 R /M CHECK.BIN'
  'run compare cmp NEWFW.BIN CHECK.BIN'
  'sync'
)

# The flash session's CPU, policy and priority: three runs of kavordex 1 C
# against QEMU's drive (the session begins before the drive refuses flash
# mode), each watched by the shell through /proc/PID/stat (processor,
# rt_priority, policy) while it runs. With two CPUs the shell watches from
# CPU 0 while the session runs on the isolated CPU 1; with one CPU the
# real-time throttling is put on for the runs (10 ms of every 100 ms), so
# that the shell gets the CPU while the session is held, and off again.
SESSION_RUNS=3
SESSION_CPU_STEPS=(
  'sw() { m=session; n=0; while [ $n -lt '"$SESSION_RUNS"' ]; do kavordex 1 C >/dev/null 2>&1 & p=$!; k=0; c=; while read -r s </proc/$p/stat; do set -- $s; [ "$3" = Z ] && break; [ "${41}" = 0 ] && continue; k=$((k+1)); case " $c " in *" ${39}/${41}/${40} "*) ;; *) c="$c ${39}/${41}/${40}";; esac; done 2>/dev/null; wait $p; echo "rt: $m: run $n: samples $k seen$c status $?"; n=$((n+1)); done; }'
  'one=$(grep -c ^processor /proc/cpuinfo); if [ "$one" = 1 ]; then echo 100000 >/proc/sys/kernel/sched_rt_period_us; echo 10000 >/proc/sys/kernel/sched_rt_runtime_us; fi'
  'sw; echo -1 >/proc/sys/kernel/sched_rt_runtime_us; echo 1000000 >/proc/sys/kernel/sched_rt_period_us'
)
GUEST_STEPS+=("${SESSION_CPU_STEPS[@]}")

# check_session_cpu FIRMWARE CPU: every run of C ended as on QEMU's drive,
# the watch saw the flash session, and every sample of it shows the session
# on CPU at SCHED_FIFO (policy 1) priority 99.
check_session_cpu() {
  local name=$1 cpu=$2 runs seen
  runs=$(sed -n 's/^rt: session: //p' "$WORK/$1/console.txt")
  [ "$(printf '%s\n' "$runs" | grep -c ' status 254$')" = "$SESSION_RUNS" ] ||
    fail "$name: session: not every run of C ended with status 254: $(echo $runs)"
  seen=$(printf '%s\n' "$runs" | sed -n 's/.* seen\(.*\) status .*/\1/p' | tr ' ' '\n' | grep . | sort -u || true)
  if [ -z "$seen" ]; then
    # A session on the watching shell's CPU starves the shell.
    fail "$name: session: no sample of the flash session in $SESSION_RUNS runs (did it run on the shell's CPU?)"
  elif [ "$seen" != "$cpu/1/99" ]; then
    fail "$name: session: ran as $(echo $seen) (cpu/policy/priority), not on CPU $cpu at SCHED_FIFO 99"
  fi
  printf '%s\n' "$runs" | sed "s/^/rescuetest: $name: session: /"
}

# count_console FILE PATTERN: the number of FILE's lines that match.
count_console() { tr -d '\r' <"$1" | grep -cE -- "$2" || true; }

# wait_console FILE PATTERN SECONDS [COUNT]: true once more than COUNT
# (default 0) lines of FILE match.
wait_console() {
  local deadline=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(count_console "$1" "$2")" -gt "${4:-0}" ] && return 0
    sleep "$POLL"
  done
  return 1
}

# type_steps FILE STEP...: each step typed once the shell prompts for it (the
# program drops a key that waits on its terminal, so nothing is typed ahead).
type_steps() {
  local file=$1 step prompts deadline=$((SECONDS + STEP_TIMEOUT))
  shift
  for step in "$@"; do
    prompts=$(count_console "$file" "^$PROMPT")
    printf '%s\n' "$step" >&3
    wait_console "$file" "^$PROMPT" $((deadline - SECONDS)) "$prompts" || return 1
  done
}

# qemu_stick IMAGE SERIAL LOG QEMU-OPTION...: QEMU's PC with IMAGE as a USB
# stick, its serial line on the pipes SERIAL.in and SERIAL.out, QEMU's own
# messages in LOG. Run in the background, it becomes QEMU (exec), so that
# its process id is QEMU's own.
qemu_stick() {
  local image=$1 serial=$2 log=$3
  shift 3
  exec qemu-system-x86_64 -accel tcg -machine pc -m 512 -nodefaults -nographic -vga std \
    -monitor none -no-reboot -serial "pipe:$serial" "$@" \
    -drive if=none,id=stick,format=raw,file="$image" \
    -device qemu-xhci -device usb-storage,drive=stick,bootindex=0 \
    -drive if=ide,bus=0,unit=0,media=cdrom </dev/null >"$log" 2>&1
}

# boot FIRMWARE QEMU-OPTION...: one boot of a copy of the image, the steps
# typed on its serial line; leaves the console in WORK/FIRMWARE/console.txt
# and the image in WORK/FIRMWARE/stick.img.
boot() {
  local name=$1 dir=$WORK/$1 start elapsed step qemu reader
  shift
  rm -rf "$dir" && mkdir -p "$dir"
  cp --sparse=always "$IMAGE" "$dir/stick.img"
  mcopy -i "$dir/stick.img@@$DATA_OFFSET" "$WORK/ORIG.BIN" "$WORK/NEWFW.BIN" ::/
  mkfifo "$dir/serial.in" "$dir/serial.out"
  start=$(date +%s%N)
  qemu_stick "$dir/stick.img" "$dir/serial" "$dir/qemu.log" "$@" &
  qemu=$!
  # Both ends opened without waiting for QEMU, which may never open them.
  cat 0<>"$dir/serial.out" >"$dir/console.log" &
  reader=$!
  exec 3<>"$dir/serial.in"
  if wait_console "$dir/console.log" "^$PROMPT" "$PROMPT_TIMEOUT"; then
    elapsed=$((($(date +%s%N) - start) / NS_PER_MS))
    echo "rescuetest: $name: the prompt after $elapsed ms (limit $BOOT_LIMIT s)"
    [ "$elapsed" -lt $((BOOT_LIMIT * MS_PER_S)) ] ||
      fail "$name: the prompt came after the limit (the host's load: $(cut -d' ' -f1-3 /proc/loadavg))"
    type_steps "$dir/console.log" "${GUEST_STEPS[@]}" || fail "$name: the steps did not end within $STEP_TIMEOUT s"
    printf 'poweroff\n' >&3
    timeout "$SHUTDOWN_TIMEOUT" tail --pid="$qemu" -f /dev/null ||
      fail "$name: the guest did not power off within $SHUTDOWN_TIMEOUT s"
  else
    fail "$name: no prompt within $PROMPT_TIMEOUT s"
  fi
  exec 3>&-
  kill "$qemu" 2>/dev/null || true
  wait "$qemu" || true
  kill "$reader" && wait "$reader" || true
  tr -d '\r' <"$dir/console.log" >"$dir/console.txt"
}

# check FIRMWARE ISOLATED: what the guest printed (ISOLATED: the CPU list
# that the kernel isolated for kavordex), and the files it left on the stick.
check() {
  local name=$1 isolated=$2 dir=$WORK/$1 console=$WORK/$1/console.txt file bound
  lines() { sed -n "s/^rt: $1: //p" "$console"; }
  expect_status() { [ "$(lines "$1" | sed -n 's/^status //p')" = "$2" ] || fail "$name: $1: status not $2"; }
  expect_line() { lines "$1" | grep -F -- "$2" >/dev/null || fail "$name: $1: no line '$2'"; }
  expect_status check 254
  expect_line check "out: ERR:fail to initial IDE port, check the IDE port!"
  [ -n "$(lines ide)" ] || fail "$name: no IDE controller in /sys"
  bound=$(lines ide | grep -v 'driver=$' || true)
  [ -z "$bound" ] || fail "$name: an ATA driver is bound to the IDE controller: $bound"
  expect_line libata absent
  expect_status lockdown 0
  expect_line lockdown "out: [none]"
  expect_status isolated 0
  [ "$(lines isolated | sed -n 's/^out: //p')" = "$isolated" ] ||
    fail "$name: isolated CPUs '$(lines isolated | sed -n 's/^out: //p')', not '$isolated'"
  expect_line throttling "out: -1"
  expect_status backup 0
  expect_status write 0
  expect_line write "Finished!"
  expect_status readback 0
  expect_status compare 0
  mkdir -p "$dir/back"
  for file in BACKUP.BIN CHECK.BIN FLASH.BIN; do
    mcopy -n -i "$dir/stick.img@@$DATA_OFFSET" "::/$file" "$dir/back/$file" ||
      fail "$name: no $file on the stick"
  done
  cmp -s "$WORK/ORIG.BIN" "$dir/back/BACKUP.BIN" || fail "$name: BACKUP.BIN is not the drive's content"
  cmp -s "$WORK/NEWFW.BIN" "$dir/back/CHECK.BIN" || fail "$name: CHECK.BIN is not the new firmware"
  cmp -s "$WORK/NEWFW.BIN" "$dir/back/FLASH.BIN" || fail "$name: the rehearsal's flash is not the new firmware"
  # The power-off left the data partition unmounted cleanly, and said nothing
  # alarming on the way.
  ! grep -w busy "$console" >/dev/null || fail "$name: the power-off: $(grep -w busy "$console" | head -n 1)"
  dd if="$dir/stick.img" of="$dir/data.fat" bs=$SECTOR_BYTES skip=$((DATA_OFFSET / SECTOR_BYTES)) \
    count="$DATA_SECTORS" status=none
  fsck.fat -n "$dir/data.fat" >"$dir/fsck.txt" 2>&1 ||
    fail "$name: the data partition is not clean after the power-off: $(tr '\n' ' ' <"$dir/fsck.txt")"
  lines check | sed "s/^/rescuetest: $name: kavordex 1 C: /"
}

# power_cut_boot: the stick across a power cut. A rehearsal's W on the data
# partition is cut by the virtual drive's power-cut fault in the middle of
# its programming (half the port accesses of the same write, rehearsed
# first in /tmp); the moment the rehearsal ends, QEMU is killed, as the
# PC's power goes. The stick is booted again: the next run names the way
# back from KVBAK.LST, that command restores the chip byte for byte, and the
# run after it says no more. SeaBIOS, one CPU.
power_cut_boot() {
  local dir=$WORK/powercut boot qemu reader console
  local helper=${GUEST_STEPS[0]}
  local cut_steps=(
    "$helper"
    'cp ORIG.BIN FLASH.BIN && sync'
    'mkdir -p /tmp/ref && cp ORIG.BIN /tmp/ref/F.BIN && (cd /tmp/ref && kavordex-sim --stats --flash F.BIN 1 W /data/NEWFW.BIN >/dev/null 2>e)'
    'n=$(($(sed -n "s/.*ports=\([0-9]*\).*/\1/p" /tmp/ref/e) / 2))'
    'run cut kavordex-sim --fault power-cut=$n --flash FLASH.BIN 1 W NEWFW.BIN'
  )
  local next_steps=(
    "$helper"
    'run next kavordex-sim --flash FLASH.BIN 1 C'
    'w=$(sed -n "s/.*to put the old content back, run: kavordex //p" /tmp/e)'
    'run restore kavordex-sim --flash FLASH.BIN $w'
    'run compare cmp ORIG.BIN FLASH.BIN'
    'run after kavordex-sim --flash FLASH.BIN 1 C'
    'sync'
  )
  rm -rf "$dir" && mkdir -p "$dir"
  cp --sparse=always "$IMAGE" "$dir/stick.img"
  mcopy -i "$dir/stick.img@@$DATA_OFFSET" "$WORK/ORIG.BIN" "$WORK/NEWFW.BIN" ::/
  for boot in cut next; do
    rm -f "$dir/serial.in" "$dir/serial.out"
    mkfifo "$dir/serial.in" "$dir/serial.out"
    qemu_stick "$dir/stick.img" "$dir/serial" "$dir/qemu-$boot.log" -smp 1 &
    qemu=$!
    cat 0<>"$dir/serial.out" >"$dir/console-$boot.log" &
    reader=$!
    exec 3<>"$dir/serial.in"
    if ! wait_console "$dir/console-$boot.log" "^$PROMPT" "$PROMPT_TIMEOUT"; then
      fail "power cut: no prompt within $PROMPT_TIMEOUT s ($boot)"
    elif [ "$boot" = cut ]; then
      type_steps "$dir/console-$boot.log" "${cut_steps[@]}" || fail "power cut: the cut steps did not end"
      kill -KILL "$qemu"  # the power goes
      wait "$qemu" 2>/dev/null || true
    else
      type_steps "$dir/console-$boot.log" "${next_steps[@]}" || fail "power cut: the steps after it did not end"
      printf 'poweroff\n' >&3
      timeout "$SHUTDOWN_TIMEOUT" tail --pid="$qemu" -f /dev/null || fail "power cut: no power-off"
    fi
    exec 3>&-
    kill "$qemu" 2>/dev/null || true
    wait "$qemu" || true
    kill "$reader" && wait "$reader" || true
    tr -d '\r' <"$dir/console-$boot.log" >"$dir/console-$boot.txt"
  done
  console=$dir/console-next.txt
  lines() { sed -n "s/^rt: $1: //p" "$2"; }
  [ "$(lines cut "$dir/console-cut.txt" | sed -n 's/^status //p')" = 137 ] ||
    fail "power cut: the rehearsal was not ended by the power cut"
  for step in next restore compare after; do
    [ "$(lines "$step" "$console" | sed -n 's/^status //p')" = 0 ] || fail "power cut: $step: status not 0"
  done
  lines next "$console" | grep -F "did not finish: to put the old content back, run: kavordex 1 W /data/KVBAK000.BIN" \
    >/dev/null || fail "power cut: the next run named no way back"
  ! lines after "$console" | grep -F "to put the old content back" >/dev/null ||
    fail "power cut: the run after the restore still names a way back"
  lines next "$console" | sed "s/^/rescuetest: power cut: next run: /"
}

cp "$OVMF_DIR/OVMF_VARS_4M.fd" "$WORK/ovmf-vars.fd"
# SeaBIOS on a PC with one CPU (none isolated), OVMF on one with two (the
# second kept for kavordex).
boot seabios -smp 1
boot ovmf -smp 2 -drive if=pflash,format=raw,unit=0,readonly=on,file="$OVMF_DIR/OVMF_CODE_4M.fd" \
  -drive if=pflash,format=raw,unit=1,file="$WORK/ovmf-vars.fd"
check seabios ""
check ovmf 1
check_session_cpu seabios 0
check_session_cpu ovmf 1
power_cut_boot

if [ "$FAILED" = 0 ]; then
  echo "rescuetest: passed in $SECONDS s"
else
  echo "rescuetest: see $WORK/seabios/console.txt and $WORK/ovmf/console.txt"
  exit 1
fi
