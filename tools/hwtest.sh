#!/usr/bin/env bash
# Smoke test of the real-PC backend against a peer written elsewhere: QEMU's
# PIIX IDE controller with its ATAPI CD-ROM on the primary channel. A static
# kavordex boots in a tiny initramfs under a Debian kernel (fetched as a
# package and unpacked, not installed); QEMU's IDE trace shows what the
# drive answered, and the console shows how the program ended.
#
# Usage: tools/hwtest.sh [WORKDIR]   (default: build-hwtest)
# Exits 0 with "hwtest: skipped: <reason>" when its tools cannot be had.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mkdir -p "${1:-$ROOT/build-hwtest}" && cd "${1:-$ROOT/build-hwtest}" && pwd)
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
for m in $MODULES; do
  find "$KDIR/lib/modules" -name "$m.ko" -exec cp {} "$RAMFS/modules/" \;
done
(cd "$RAMFS" && find . | cpio -o -H newc --quiet | gzip -1) >"$WORK/initramfs.gz"

# --- Boot -------------------------------------------------------------------
# QEMU's own emulation (TCG) throughout: the guest boots in seconds, and the
# result does not hang on whether this machine can nest KVM.
CONSOLE=$WORK/console.log
TRACE=$WORK/ide-trace.log
rm -f "$CONSOLE" "$TRACE"
set +e
timeout "$BOOT_TIMEOUT" qemu-system-x86_64 -accel tcg -machine pc -m 256 \
  -nodefaults -nographic -no-reboot -monitor none -serial "file:$CONSOLE" \
  -kernel "$VMLINUZ" -initrd "$WORK/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet" \
  -drive if=ide,bus=0,unit=0,media=cdrom \
  -trace "enable=ide_*" -D "$TRACE" </dev/null >"$WORK/qemu.log" 2>&1
QEMU_STATUS=$?
set -e
tr -d '\r' <"$CONSOLE" >"$CONSOLE.txt"
[ "$QEMU_STATUS" = 124 ] && fail "the guest did not finish within ${BOOT_TIMEOUT} s"
grep -q '^hwtest: done' "$CONSOLE.txt" || fail "the guest's init did not run to its end"

# --- What the peer answered -------------------------------------------------
PEER=$WORK/peer-answers.txt
awk -f "$ROOT/tools/hwtest/peer_answers.awk" "$TRACE" >"$PEER"
echo "hwtest: what QEMU's ATAPI CD-ROM was sent and answered (primary master):"
cat "$PEER"
echo "hwtest: guest console:"
grep '^hwtest: ' "$CONSOLE.txt"

# The console of one run, without the markers.
run_lines() { sed -n "s/^hwtest: $1: //p" "$CONSOLE.txt"; }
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
expect_line check "out: ERR:fail to initial IDE port, check the IDE port!"
expect_status read 254
expect_line read "out: ERR:fail to initial IDE port, check the IDE port!"
grep -q 'hwtest: read: dump file left behind' "$CONSOLE.txt" && fail "read: a dump file was left behind"
expect_status claimed 3
expect_line claimed 'err: kavordex: the kernel'"'"'s driver "ata_piix" holds the ports'
expect_status released 254

# The peer's answers: no medium for TEST UNIT READY, the stop accepted, the
# vendor packet (with the signature in bytes 10 and 11) refused as an invalid
# operation code, and the flash-bus start command aborted (0x41: DRDY, ERR).
expect_peer() { grep -qF -- "$1" "$PEER" || fail "the peer's answers have no '$1'"; }
expect_peer "packet 00 00 00 00 00 00 00 00 00 00 00 00, refused: sense=0x2 asc=0x3a"
expect_peer "packet 1b 00 00 00 00 00 00 00 00 00 00 00 -> status 0x50"
expect_peer "packet f4 00 00 00 00 00 00 00 00 00 56 4b, refused: sense=0x5 asc=0x20"
expect_peer "command 0x80 -> status 0x41"
# One vendor packet (the read run; C sends none) and one start command for
# each of the three runs that had the channel; the refused run sent nothing.
count_peer() { grep -cF -- "$1" "$PEER" || true; }
[ "$(count_peer "packet f4 ")" = 1 ] || fail "expected exactly one vendor packet"
[ "$(count_peer "command 0x80 ")" = 3 ] || fail "expected exactly three flash-bus start commands"

if [ "$FAILED" = 0 ]; then
  echo "hwtest: passed"
else
  echo "hwtest: see $CONSOLE.txt and $TRACE"
  exit 1
fi
