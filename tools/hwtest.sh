#!/usr/bin/env bash
# Smoke test of the real-PC backend against a peer written elsewhere: QEMU's
# PIIX IDE controller with its ATAPI CD-ROM on the primary channel, then a
# second machine (q35) with QEMU's isa-ide at 0xd000/0xd012 standing in for
# a native-mode channel (a sysfs fixture gives it its PCI function) and a
# CD-ROM on q35's AHCI controller. A static kavordex boots in a tiny
# initramfs under a Debian kernel (fetched as a package and unpacked, not
# installed); QEMU's IDE trace shows what the drive answered, and the
# console shows how the program ended.
#
# Usage: tools/hwtest.sh [WORKDIR]   (default: build/hwtest)
# Exits 0 with "hwtest: skipped: <reason>" when its tools cannot be had.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mkdir -p "${1:-$ROOT/build/hwtest}" && cd "${1:-$ROOT/build/hwtest}" && pwd)
KERNEL_META=linux-image-cloud-amd64   # a small kernel with the ATA drivers as modules
BOOT_TIMEOUT=120                      # seconds for the whole guest run
MODULES="scsi_common scsi_mod libata ata_piix"
BUILD_JOBS=4                          # parallel jobs of the static build

# shellcheck source=guest_common.sh
. "$ROOT/tools/guest_common.sh"
guest_test hwtest

case "$(uname -s)/$(uname -m)" in
  Linux/x86_64 | Linux/i?86) ;;
  *) skip "kavordex's real-PC backend builds on x86 Linux only" ;;
esac

# --- Tools: QEMU, a static busybox, cpio, the package tools -----------------
require_packages qemu-system-x86:qemu-system-x86_64 busybox-static:/bin/busybox cpio:cpio
command -v dpkg-deb >/dev/null || skip "no dpkg-deb to unpack the kernel package"

# --- The native-mode function's stand-in ------------------------------------
# QEMU's x86 targets have no native-mode PCI IDE controller (their PIIX
# fixes the legacy mode; the native-capable ones are not built for x86), so
# the second machine's isa-ide gets a PCI function from a fixture that is
# mounted over the guest's /sys/bus/pci/devices: class 0x01018f, BAR0
# 0xd000 (command block), BAR1 0xd010 (control block, its register at
# 0xd012), I/O decoding on, the kernel's resource lines, no driver.
NATIVE_FUNCTION=0000:00:05.0
NATIVE_IDS="197b 2368"
# le16 VALUE: two bytes, low first, as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 0xff)) $(($1 >> 8)); }
native_fixture() {
  local dir=$1 config
  mkdir -p "$dir"
  set -- $NATIVE_IDS
  printf '0x%s\n' "$1" >"$dir/vendor"
  printf '0x%s\n' "$2" >"$dir/device"
  printf '0x01018f\n' >"$dir/class"
  # vendor, device, command (I/O on), status, revision, class; BAR0, BAR1.
  config="$(le16 0x$1)$(le16 0x$2)$(le16 0x0005)$(le16 0)\\x01\\x8f\\x01\\x01"
  config="$config$(printf '\\x00%.0s' $(seq 4))$(le16 0xd001)$(le16 0)$(le16 0xd011)$(le16 0)"
  config="$config$(printf '\\x00%.0s' $(seq 40))"
  printf "$config" >"$dir/config"
  {
    printf '0x%016x 0x%016x 0x%016x\n' 0xd000 0xd007 0x101 0xd010 0xd013 0x101
    for _ in 1 2 3 4 5 6 7 8 9 10 11; do printf '0x%016x 0x%016x 0x%016x\n' 0 0 0; done
  } >"$dir/resource"
}

# --- Kernel: the package behind the metapackage, unpacked in WORK ----------
KDIR=$WORK/kernel
fetch_kernel "$KERNEL_META" "$KDIR"

# --- A static kavordex ------------------------------------------------------
build_static "$ROOT" "$WORK/static" "$BUILD_JOBS" kavordex

# --- Initramfs: busybox, kavordex, the init script, the ATA modules --------
RAMFS=$WORK/initramfs
rm -rf "$RAMFS" && mkdir -p "$RAMFS"/{bin,dev,proc,sys,tmp,modules}
cp /bin/busybox "$WORK/static/kavordex" "$RAMFS/bin/"
cp "$ROOT/tools/hwtest/init" "$RAMFS/init"
cp "$ROOT/tools/hwtest/native" "$RAMFS/native"
native_fixture "$RAMFS/fixture/pci_devices/$NATIVE_FUNCTION"
for m in $MODULES; do
  find "$KDIR/lib/modules" -name "$m.ko" -exec cp {} "$RAMFS/modules/" \;
done
(cd "$RAMFS" && find . | cpio -o -H newc --quiet | gzip -1) >"$WORK/initramfs.gz"

# --- Boot ------------------------------------------------------------------
# QEMU's own emulation (TCG) throughout: the guest boots in seconds, and the
# result does not hang on whether this machine can nest KVM.
# boot NAME MACHINE APPEND QEMU-DEVICE-ARGS...: the guest's console in
# WORK/NAME-console.log.txt, QEMU's IDE trace in WORK/NAME-ide-trace.log.
boot() {
  local name=$1 machine=$2 append=$3 console status
  shift 3
  console=$WORK/$name-console.log
  rm -f "$console" "$WORK/$name-ide-trace.log"
  set +e
  timeout "$BOOT_TIMEOUT" qemu-system-x86_64 -accel tcg -machine "$machine" -m 256 \
    -nodefaults -nographic -no-reboot -monitor none -serial "file:$console" \
    -kernel "$VMLINUZ" -initrd "$WORK/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet $append" "$@" \
    -trace "enable=ide_*" -D "$WORK/$name-ide-trace.log" </dev/null >"$WORK/$name-qemu.log" 2>&1
  status=$?
  set -e
  tr -d '\r' <"$console" >"$console.txt"
  [ "$status" = 124 ] && fail "$name: the guest did not finish within ${BOOT_TIMEOUT} s"
  grep -q '^hwtest: done' "$console.txt" || fail "$name: the guest's init did not run to its end"
}
boot legacy pc "" -drive if=ide,bus=0,unit=0,media=cdrom
boot native q35 hwtest=native \
  -device isa-ide,iobase=0xd000,iobase2=0xd012,irq=15,id=nat \
  -drive if=none,id=cd0,media=cdrom -device ide-cd,bus=nat.0,unit=0,drive=cd0 \
  -drive if=none,id=cd1,media=cdrom -device ide-cd,bus=ide.0,drive=cd1
CONSOLE=$WORK/legacy-console.log
TRACE=$WORK/legacy-ide-trace.log

# --- What the peer answered -------------------------------------------------
PEER=$WORK/peer-answers.txt
awk -f "$ROOT/tools/hwtest/peer_answers.awk" "$TRACE" >"$PEER"
echo "hwtest: what QEMU's ATAPI CD-ROM was sent and answered (primary master):"
cat "$PEER"
echo "hwtest: guest console (pc):"
grep '^hwtest: ' "$CONSOLE.txt"
echo "hwtest: guest console (q35, native channel and AHCI):"
grep '^hwtest: ' "$WORK/native-console.log.txt"

# The console of one run, without the markers (the first machine's, or the
# second's for the runs of tools/hwtest/native).
run_lines() {
  case $1 in
    ahci | ports | native) sed -n "s/^hwtest: $1: //p" "$WORK/native-console.log.txt" ;;
    *) sed -n "s/^hwtest: $1: //p" "$CONSOLE.txt" ;;
  esac
}
expect_status() {
  local got
  got=$(run_lines "$1" | sed -n 's/^status //p')
  [ "$got" = "$2" ] || fail "$1: status '$got', expected $2"
}
expect_line() {
  run_lines "$1" | grep -qF -- "$2" || fail "$1: no line with '$2'"
}

expect_status usage 1
expect_status check 254
expect_line check "err: kavordex: port 1: QEMU DVD-ROM, firmware revision 2.5+"
expect_line check "out: ERR:fail to initial IDE port, check the IDE port!"
expect_status read 254
expect_line read "out: ERR:fail to initial IDE port, check the IDE port!"
expect_line read "err: kavordex: the drive at port 1 (QEMU DVD-ROM) refused flash mode (status 0x41 at the end of the enter-flash-mode packet)"
grep -q 'hwtest: read: dump file left behind' "$CONSOLE.txt" && fail "read: a dump file was left behind"
expect_status claimed 3
expect_line claimed 'err: kavordex: the kernel'"'"'s driver "ata_piix" holds the ports'
expect_status listed 0
expect_line listed 'out:    1 0000:00:01.1 8086:7010 primary master   1f0  3f6  legacy ata_piix     ATAPI "QEMU DVD-ROM" firmware 2.5+ (the driver'"'"'s listing)'
expect_line listed 'out:    3 0000:00:01.1 8086:7010 secondary master 170  376  legacy ata_piix     not asked: the driver holds the channel'
expect_status released 254

# The peer's answers: no medium for TEST UNIT READY, the stop accepted, the
# vendor packet (with the signature in bytes 10 and 11) refused as an invalid
# operation code, and the flash-bus start command of the C runs aborted
# (0x41: DRDY, ERR).
expect_peer() { grep -qF -- "$1" "$PEER" || fail "the peer's answers have no '$1'"; }
expect_peer "packet 00 00 00 00 00 00 00 00 00 00 00 00, refused: sense=0x2 asc=0x3a"
expect_peer "packet 1b 00 00 00 00 00 00 00 00 00 00 00 -> status 0x50"
expect_peer "packet f4 00 00 00 00 00 00 00 00 00 56 4b, refused: sense=0x5 asc=0x20"
expect_peer "command 0x80 -> status 0x41"
# One vendor packet (the read run; C sends none) and one start command for
# each of the two C runs that had the channel: the read run, its vendor
# packet refused, starts no flash bus; the refused run sent nothing.
count_peer() { grep -cF -- "$1" "$PEER" || true; }
[ "$(count_peer "packet f4 ")" = 1 ] || fail "expected exactly one vendor packet"
[ "$(count_peer "command 0x80 ")" = 2 ] || fail "expected exactly two flash-bus start commands"

# The second machine: the AHCI function named unusable with its reason; the
# stand-in native function's port 5 at d000 with the CD-ROM's model, asked
# directly as no driver holds it; and a C run there that reaches the drive
# and, as on the legacy channel, is refused flash mode.
expect_status ahci 0
expect_line ahci "AHCI function"
expect_line ahci "cannot be used: AHCI: no task-file registers by port I/O"
expect_status ports 0
expect_line ports "out:    5 $NATIVE_FUNCTION ${NATIVE_IDS% *}:${NATIVE_IDS#* } primary master   d000 d012 native -            ATAPI \"QEMU DVD-ROM\""
expect_status native 254
expect_line native "out: ERR:fail to initial IDE port, check the IDE port!"
expect_line native "err: kavordex: the drive at port 5 (QEMU DVD-ROM) refused flash mode"
NATIVE_PEER=$WORK/native-peer-answers.txt
awk -f "$ROOT/tools/hwtest/peer_answers.awk" "$WORK/native-ide-trace.log" >"$NATIVE_PEER"
grep -qF -- "command 0x80 -> status 0x41" "$NATIVE_PEER" ||
  fail "native: the flash-bus start command did not reach the isa-ide CD-ROM"

if [ "$FAILED" = 0 ]; then
  echo "hwtest: passed"
else
  echo "hwtest: see $WORK/*-console.log.txt and $WORK/*-ide-trace.log"
  exit 1
fi
