#!/usr/bin/env bash
# Builds the rescue stick: a disk image that boots on BIOS and on UEFI PCs
# into a shell with static kavordex and kavordex-sim, under Debian's generic
# kernel with no ATA driver loaded, and a FAT data partition for firmware
# files and backups. Made from files alone (sfdisk, mkfs.fat and mtools on
# image files): no loop device, no mount, no root once the packages are in.
#
# Layout (MBR partition table):
#   sector 0              GRUB's BIOS boot sector (the partition table kept)
#   sectors 1..           GRUB's BIOS core image, in the gap before partition 1
#   partition 1 KAVORDEX  data partition, FAT16: the user's files, mounted at
#                         /data in the booted system; first, because older
#                         Windows shows only the first partition of a stick
#   partition 2 KVBOOT    EFI system partition, FAT16, active: kernel,
#                         initramfs, grub.cfg, GRUB's UEFI image as the
#                         removable-media loader
#
# Besides IMAGE it writes IMAGE.gz, the same image compressed, for passing
# on and for the image writers that take it as it is (gzip: every system can
# unpack it, macOS and Windows included). WORKDIR keeps only what
# a rebuild reuses: the kernel and the modules the stick carries, and the
# static build.
#
# Usage: tools/rescue.sh WORKDIR IMAGE
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mkdir -p "${1:?usage: rescue.sh WORKDIR IMAGE}" && cd "$1" && pwd)
IMAGE=${2:?usage: rescue.sh WORKDIR IMAGE}
FILES=$ROOT/tools/rescue

KERNEL_META=linux-image-amd64   # Debian's generic kernel: every PC's drivers, as modules
BUILD_JOBS=4                    # parallel jobs of the static build
SECTOR_BYTES=512
MIB_SECTORS=2048                # sectors in one MiB
GAP_MIB=1                       # before partition 1: the boot sector and GRUB's core image
DATA_MIB=64                     # partition 1
BOOT_MIB=24                     # partition 2
BOOT_LABEL=KVBOOT
DATA_LABEL=KAVORDEX
BOOT_VOLUME_ID=4B56424F         # partition 2's FAT serial number, which GRUB searches for
BOOT_UUID=${BOOT_VOLUME_ID:0:4}-${BOOT_VOLUME_ID:4}  # the same serial as GRUB writes it
ESP_TYPE=ef                     # MBR partition types: EFI system partition,
FAT16_LBA_TYPE=0e               # and FAT16 addressed by LBA
FAT_BITS=16
MBR_CODE_BYTES=440              # the boot code before the disk signature and partition table
GRUB_DIR=/usr/lib/grub
UNAVAILABLE_STATUS=2            # the exit status when a package cannot be had
# Loaded at boot, in this order: the stick's drivers and the data
# partition's file system first, so that the stick is taken (and its settling
# time runs) while the USB host controllers and the keyboard's drivers load.
BOOT_MODULES="usb_storage uas sd_mod vfat nls_cp437 nls_ascii xhci_pci ehci_pci ohci_pci uhci_hcd
  usbhid hid_generic"
# On the stick but never loaded unless the user asks: the ATA drivers of the
# common disk controllers (SATA in AHCI mode, Intel's and the usual IDE
# chipsets).
DISK_MODULES="ahci ata_piix ata_generic pata_amd pata_via pata_atiixp pata_jmicron"
# The initramfs's compression: zstd, about as small as xz and much quicker
# to unpack on a slow processor.
INITRD_COMPRESS="zstd -19 -q"
IMAGE_COMPRESS="gzip -9 -n -c"  # the compressed copy of the image
KEPT_MODULES_STAMP=.modules-kept # in the kernel's folder: the module list its pruned tree holds
# GRUB's modules, built into both loaders: the partition table, FAT, the
# search for partition 2, the menu and its tests, the Linux loader, the
# serial terminal; on BIOS the BIOS disks and the 16-bit Linux loader.
GRUB_MODULES="part_msdos fat search normal test linux serial terminal"
GRUB_BIOS_MODULES="biosdisk linux16"
GRUB_EFI_MODULES="efi_gop efi_uga"

unavailable() { echo "rescue: cannot build the image: $*" >&2; exit "$UNAVAILABLE_STATUS"; }
progress() { echo "rescue: $*"; }
broken() { echo "rescue: FAILED: $*" >&2; exit 1; }
# shellcheck source=guest_common.sh
. "$ROOT/tools/guest_common.sh"

case "$(uname -s)/$(uname -m)" in
  Linux/x86_64) ;;
  *) unavailable "the stick's kavordex builds on x86-64 Linux only" ;;
esac

# The build's packages, installed when missing.
RESCUE_PACKAGES=(busybox-static:/bin/busybox cpio:cpio zstd:zstd fdisk:sfdisk dosfstools:mkfs.fat
  mtools:mcopy grub-common:grub-mkimage grub-pc-bin:$GRUB_DIR/i386-pc/boot.img
  grub-efi-amd64-bin:$GRUB_DIR/x86_64-efi/linux.mod gzip:gzip)
progress "the build's packages"
require_packages "${RESCUE_PACKAGES[@]}"
command -v dpkg-deb >/dev/null || unavailable "no dpkg-deb to unpack the kernel package"

# A kernel kept from an earlier build holds only the modules of its list; a
# changed list takes the whole package again.
MODULE_LIST=$(echo $BOOT_MODULES $DISK_MODULES)
if [ -e "$WORK/kernel/$KEPT_MODULES_STAMP" ] &&
  [ "$(cat "$WORK/kernel/$KEPT_MODULES_STAMP")" != "$MODULE_LIST" ]; then
  rm -rf "$WORK/kernel"
fi
progress "the kernel ($KERNEL_META)"
fetch_kernel "$KERNEL_META" "$WORK/kernel"
MODDIR=$WORK/kernel/lib/modules/$KVER
progress "static kavordex and kavordex-sim"
build_static "$ROOT" "$WORK/static" "$BUILD_JOBS" kavordex kavordex-sim
progress "the initramfs"

# --- Initramfs --------------------------------------------------------------
RAMFS=$WORK/initramfs
RAMFS_MODDIR=$RAMFS/lib/modules/$KVER
rm -rf "$RAMFS" && mkdir -p "$RAMFS"/{bin,etc,dev,proc,sys,tmp,run,data} "$RAMFS_MODDIR"
cp /bin/busybox "$RAMFS/bin/"
strip -o "$RAMFS/bin/kavordex" "$WORK/static/kavordex"
strip -o "$RAMFS/bin/kavordex-sim" "$WORK/static/kavordex-sim"
cp "$FILES/init" "$RAMFS/init"
cp "$FILES/inittab" "$FILES/profile" "$FILES/welcome" "$FILES/shutdown" "$RAMFS/etc/"
echo "$DATA_LABEL" >"$RAMFS/etc/data-label"
echo $BOOT_MODULES | tr ' ' '\n' >"$RAMFS/etc/boot-modules"

# Modules by name (dashes and underscores alike), each with what it depends on.
find "$MODDIR/kernel" -name '*.ko' | awk -F/ '{n = $NF; sub(/\.ko$/, "", n); gsub(/-/, "_", n); print n, $0}' \
  >"$WORK/module-index"
module_file() { awk -v n="${1//-/_}" '$1 == n {print $2; exit}' "$WORK/module-index"; }
module_depends() { tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | head -n 1 | tr ',' ' '; }
add_module() {
  local file=$1 target=$RAMFS_MODDIR/${1#"$MODDIR"/} dep
  [ -e "$target" ] && return 0
  mkdir -p "$(dirname "$target")" && cp "$file" "$target"
  for dep in $(module_depends "$file"); do
    add_module "$(module_file "$dep")"
  done
}
for name in $BOOT_MODULES $DISK_MODULES; do
  file=$(module_file "$name")
  [ -n "$file" ] || broken "the kernel $KVER has no module $name"
  add_module "$file"
done
cp "$MODDIR/modules.builtin" "$MODDIR/modules.order" "$RAMFS_MODDIR/"
/bin/busybox depmod -b "$RAMFS" "$KVER"
(cd "$RAMFS" && find . | cpio -o -H newc --quiet | $INITRD_COMPRESS) >"$WORK/initrd.img"
# The kernel's tree keeps only the modules the stick carries: a rebuild needs
# no more, and the whole tree is some 400 MB.
rm -rf "$MODDIR/kernel" && cp -a "$RAMFS_MODDIR/kernel" "$MODDIR/kernel"
echo "$MODULE_LIST" >"$WORK/kernel/$KEPT_MODULES_STAMP"
rm -rf "$RAMFS"
progress "GRUB and the disk image"

# --- GRUB: the BIOS core image and the UEFI image ---------------------------
printf 'search --no-floppy --fs-uuid --set=root %s\nset prefix=($root)/boot/grub\n' "$BOOT_UUID" \
  >"$WORK/grub-early.cfg"
# shellcheck disable=SC2086  # one word per module
grub-mkimage -O i386-pc -d "$GRUB_DIR/i386-pc" -c "$WORK/grub-early.cfg" -p /boot/grub \
  -o "$WORK/core.img" $GRUB_MODULES $GRUB_BIOS_MODULES
# shellcheck disable=SC2086
grub-mkimage -O x86_64-efi -d "$GRUB_DIR/x86_64-efi" -c "$WORK/grub-early.cfg" -p /boot/grub \
  -o "$WORK/BOOTX64.EFI" $GRUB_MODULES $GRUB_EFI_MODULES
GAP_BYTES=$(((GAP_MIB * MIB_SECTORS - 1) * SECTOR_BYTES))
[ "$(stat -c %s "$WORK/core.img")" -le "$GAP_BYTES" ] || broken "GRUB's core image does not fit the gap"

# --- The two FAT file systems, filled with mtools ---------------------------
DATA_START=$((GAP_MIB * MIB_SECTORS))
DATA_SECTORS=$((DATA_MIB * MIB_SECTORS))
BOOT_START=$((DATA_START + DATA_SECTORS))
BOOT_SECTORS=$((BOOT_MIB * MIB_SECTORS))
TOTAL_SECTORS=$((BOOT_START + BOOT_SECTORS))
# make_fat FILE MIB LABEL START [mkfs.fat options]: a FAT16 file system of
# its own, as partition starting at sector START will hold it.
make_fat() {
  local file=$1 mib=$2 label=$3 start=$4
  shift 4
  rm -f "$file"
  mkfs.fat -C -F "$FAT_BITS" -n "$label" -h "$start" "$@" "$file" $((mib * 1024)) >/dev/null
}
make_fat "$WORK/boot.fat" "$BOOT_MIB" "$BOOT_LABEL" "$BOOT_START" -i "$BOOT_VOLUME_ID"
mmd -i "$WORK/boot.fat" ::/boot ::/boot/grub ::/EFI ::/EFI/BOOT
mcopy -i "$WORK/boot.fat" "$VMLINUZ" ::/boot/vmlinuz
mcopy -i "$WORK/boot.fat" "$WORK/initrd.img" ::/boot/initrd.img
mcopy -i "$WORK/boot.fat" "$FILES/grub.cfg" ::/boot/grub/grub.cfg
mcopy -i "$WORK/boot.fat" "$WORK/BOOTX64.EFI" ::/EFI/BOOT/BOOTX64.EFI
make_fat "$WORK/data.fat" "$DATA_MIB" "$DATA_LABEL" "$DATA_START"
mcopy -t -i "$WORK/data.fat" "$FILES/welcome" ::/README.TXT

# --- The disk: partition table, partitions, GRUB's boot sector and core ----
DISK=$WORK/disk.img
rm -f "$DISK" && truncate -s $((TOTAL_SECTORS * SECTOR_BYTES)) "$DISK"
sfdisk --quiet "$DISK" <<EOF
label: dos
start=$DATA_START, size=$DATA_SECTORS, type=$FAT16_LBA_TYPE
start=$BOOT_START, size=$BOOT_SECTORS, type=$ESP_TYPE, bootable
EOF
dd if="$WORK/boot.fat" of="$DISK" bs=$SECTOR_BYTES seek="$BOOT_START" conv=notrunc,sparse status=none
dd if="$WORK/data.fat" of="$DISK" bs=$SECTOR_BYTES seek="$DATA_START" conv=notrunc,sparse status=none
dd if="$GRUB_DIR/i386-pc/boot.img" of="$DISK" bs=$MBR_CODE_BYTES count=1 conv=notrunc status=none
dd if="$WORK/core.img" of="$DISK" bs=$SECTOR_BYTES seek=1 conv=notrunc status=none
rm -f "$WORK/boot.fat" "$WORK/data.fat"
mkdir -p "$(dirname "$IMAGE")"
mv "$DISK" "$IMAGE"
progress "the compressed copy"
$IMAGE_COMPRESS "$IMAGE" >"$IMAGE.gz.new"
mv "$IMAGE.gz.new" "$IMAGE.gz"
echo "rescue: $IMAGE ($((TOTAL_SECTORS / MIB_SECTORS)) MiB; data partition $DATA_MIB MiB," \
  "$(du -k "$WORK/initrd.img" | cut -f1) KB initramfs, kernel $KVER)"
echo "rescue: $IMAGE.gz ($(du -k "$IMAGE.gz" | cut -f1) KB, the same image compressed)"
