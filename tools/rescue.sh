#!/usr/bin/env bash
# Builds the rescue stick: a disk image that boots on BIOS and on UEFI PCs
# into a shell with static 32-bit (i686) busybox, kavordex and kavordex-sim,
# under one of Debian's generic kernels with no ATA driver loaded, and a FAT
# data partition for firmware files and backups. The 32-bit userland runs
# under both kernels: the 686 kernel, for every processor from the Pentium
# Pro class on (BIOS boot), and the amd64 kernel (BIOS and UEFI boot). Made
# from files alone (sfdisk, mkfs.fat and mtools on image files): no loop
# device, no mount, no root once the packages are in.
#
# Layout (MBR partition table):
#   sector 0              GRUB's BIOS boot sector (the partition table kept)
#   sectors 1..           GRUB's BIOS core image, in the gap before partition 1
#   partition 1 KAVORDEX  data partition, FAT16: the user's files, mounted at
#                         /data in the booted system; first, because older
#                         Windows shows only the first partition of a stick
#   partition 2 KVBOOT    EFI system partition, FAT16, active: the two
#                         kernels, the initramfs (the userland, and each
#                         kernel's modules apart), grub.cfg, GRUB's UEFI
#                         image as the removable-media loader
#
# Besides IMAGE it writes IMAGE.gz, the same image compressed, for passing
# on and for the image writers that take it as it is (gzip: every system can
# unpack it, macOS and Windows included), and the SHA-256 of each beside it
# (IMAGE.sha256, IMAGE.gz.sha256, as sha256sum -c reads them). WORKDIR keeps
# only what a rebuild reuses: the kernels and the modules the stick carries,
# the i386 busybox and the static build.
#
# Usage: tools/rescue.sh WORKDIR IMAGE
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mkdir -p "${1:?usage: rescue.sh WORKDIR IMAGE}" && cd "$1" && pwd)
IMAGE=${2:?usage: rescue.sh WORKDIR IMAGE}
FILES=$ROOT/tools/rescue

# Debian's generic kernels, every PC's drivers as modules: the stick's two
# flavours and the metapackage of each. The 686 kernel needs no PAE.
KERNEL_FLAVOURS="amd64 686"
declare -A KERNEL_META=([amd64]=linux-image-amd64 [686]=linux-image-686:i386)
USERLAND_ARCH=i386              # Debian's architecture of the 32-bit userland
BUSYBOX_PACKAGE=busybox-static:$USERLAND_ARCH
TOOLCHAIN=$ROOT/tools/i686-linux-gnu.cmake
BUILD_JOBS=4                    # parallel jobs of the static build
SECTOR_BYTES=512
MIB_SECTORS=2048                # sectors in one MiB
GAP_MIB=1                       # before partition 1: the boot sector and GRUB's core image
DATA_MIB=64                     # partition 1
BOOT_MIB=32                     # partition 2: two kernels (some 14 MB) and their initramfs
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
KEPT_MODULES_STAMP=.modules-kept # in a kernel's folder: the module list its pruned tree holds
# GRUB's modules, built into both loaders: the partition table, FAT, the
# search for partition 2, the menu and its tests, the Linux loader, the
# serial terminal; on BIOS the BIOS disks, the 16-bit Linux loader and the
# processor test that picks the default kernel.
GRUB_MODULES="part_msdos fat search normal test linux serial terminal"
GRUB_BIOS_MODULES="biosdisk linux16 cpuid"
GRUB_EFI_MODULES="efi_gop efi_uga"

unavailable() { echo "rescue: cannot build the image: $*" >&2; exit "$UNAVAILABLE_STATUS"; }
progress() { echo "rescue: $*"; }
broken() { echo "rescue: FAILED: $*" >&2; exit 1; }
# shellcheck source=guest_common.sh
. "$ROOT/tools/guest_common.sh"

case "$(uname -s)/$(uname -m)" in
  Linux/x86_64) ;;
  *) unavailable "the stick is built on x86-64 Linux only (its i686 cross compiler, its tools)" ;;
esac

# The build's packages, installed when missing (the host's busybox runs
# depmod for each kernel's modules).
RESCUE_PACKAGES=(busybox-static:/bin/busybox cpio:cpio zstd:zstd fdisk:sfdisk dosfstools:mkfs.fat
  mtools:mcopy grub-common:grub-mkimage grub-pc-bin:$GRUB_DIR/i386-pc/boot.img
  grub-efi-amd64-bin:$GRUB_DIR/x86_64-efi/linux.mod gzip:gzip coreutils:sha256sum "${I686_BUILD_PACKAGES[@]}")
progress "the build's packages"
require_packages "${RESCUE_PACKAGES[@]}"
command -v dpkg-deb >/dev/null || unavailable "no dpkg-deb to unpack the kernel package"
# The 686 kernel and the 32-bit busybox are packages of Debian's i386
# architecture: its package lists are added once.
if ! dpkg --print-foreign-architectures | grep -qx "$USERLAND_ARCH"; then
  [ "$(id -u)" = 0 ] || unavailable "no $USERLAND_ARCH package lists and not root to add them" \
    "(dpkg --add-architecture $USERLAND_ARCH && apt-get update)"
  dpkg --add-architecture "$USERLAND_ARCH"
  apt-get update >/dev/null 2>&1 || unavailable "cannot fetch the $USERLAND_ARCH package lists"
fi

if [ ! -x "$WORK/busybox/bin/busybox" ]; then
  progress "busybox ($BUSYBOX_PACKAGE)"
  fetch_package "$WORK/busybox" echo "$BUSYBOX_PACKAGE"
fi
progress "static kavordex and kavordex-sim for i686"
build_static --toolchain "$TOOLCHAIN" "$ROOT" "$WORK/static-i686" "$BUILD_JOBS" kavordex kavordex-sim

# --- Each kernel and the modules it carries ---------------------------------
MODULE_LIST=$(echo $BOOT_MODULES $DISK_MODULES)
declare -A VMLINUZ_OF
KERNEL_VERSIONS=""
# Modules by name (dashes and underscores alike) in MODDIR, the module tree
# of the kernel at hand, each copied into TREEDIR with what it depends on.
module_file() { awk -v n="${1//-/_}" '$1 == n {print $2; exit}' "$WORK/module-index"; }
built_in() { tr '-' '_' <"$MODDIR/modules.builtin" | grep -q "/${1//-/_}\.ko$"; }
module_depends() { tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | head -n 1 | tr ',' ' '; }
add_module() {
  local file=$1 target=$TREEDIR/${1#"$MODDIR"/} dep
  [ -e "$target" ] && return 0
  mkdir -p "$(dirname "$target")" && cp "$file" "$target"
  for dep in $(module_depends "$file"); do
    add_module "$(module_file "$dep")"
  done
}

# kernel_modules FLAVOUR: the flavour's kernel fetched (VMLINUZ_OF,
# KERNEL_VERSIONS) and WORK/modules-FLAVOUR.img made, an initramfs of the
# modules of the list and what they depend on (a module the kernel has built
# in is skipped). A kernel kept from an earlier build holds only the modules
# of its list; a changed list takes the whole package again.
kernel_modules() {
  local flavour=$1 kdir=$WORK/kernel-$1 tree=$WORK/modules-$1 name file
  if [ -e "$kdir/$KEPT_MODULES_STAMP" ] && [ "$(cat "$kdir/$KEPT_MODULES_STAMP")" != "$MODULE_LIST" ]; then
    rm -rf "$kdir"
  fi
  progress "the kernel (${KERNEL_META[$flavour]})"
  fetch_kernel "${KERNEL_META[$flavour]}" "$kdir"
  VMLINUZ_OF[$flavour]=$VMLINUZ
  KERNEL_VERSIONS="$KERNEL_VERSIONS $KVER"
  MODDIR=$kdir/lib/modules/$KVER
  TREEDIR=$tree/lib/modules/$KVER
  rm -rf "$tree" && mkdir -p "$TREEDIR"
  find "$MODDIR/kernel" -name '*.ko' | awk -F/ '{n = $NF; sub(/\.ko$/, "", n); gsub(/-/, "_", n); print n, $0}' \
    >"$WORK/module-index"
  for name in $MODULE_LIST; do
    file=$(module_file "$name")
    if [ -n "$file" ]; then
      add_module "$file"
    else
      built_in "$name" || broken "the kernel $KVER has no module $name"
    fi
  done
  cp "$MODDIR/modules.builtin" "$MODDIR/modules.order" "$TREEDIR/"
  /bin/busybox depmod -b "$tree" "$KVER"
  (cd "$tree" && find . | cpio -o -H newc --quiet | $INITRD_COMPRESS) >"$WORK/modules-$flavour.img"
  # The kernel's tree keeps only the modules the stick carries: a rebuild
  # needs no more, and the whole tree is some 400 MB.
  rm -rf "$MODDIR/kernel" && cp -a "$TREEDIR/kernel" "$MODDIR/kernel"
  echo "$MODULE_LIST" >"$kdir/$KEPT_MODULES_STAMP"
  rm -rf "$tree" "$WORK/module-index"
}
for flavour in $KERNEL_FLAVOURS; do
  kernel_modules "$flavour"
done

# --- The userland's initramfs, the same under both kernels ------------------
progress "the initramfs"
RAMFS=$WORK/initramfs
rm -rf "$RAMFS" && mkdir -p "$RAMFS"/{bin,etc,dev,proc,sys,tmp,run,data}
cp "$WORK/busybox/bin/busybox" "$RAMFS/bin/"
strip -o "$RAMFS/bin/kavordex" "$WORK/static-i686/kavordex"
strip -o "$RAMFS/bin/kavordex-sim" "$WORK/static-i686/kavordex-sim"
cp "$FILES/init" "$RAMFS/init"
cp "$FILES/inittab" "$FILES/profile" "$FILES/welcome" "$FILES/shutdown" "$RAMFS/etc/"
echo "$DATA_LABEL" >"$RAMFS/etc/data-label"
echo $BOOT_MODULES | tr ' ' '\n' >"$RAMFS/etc/boot-modules"
(cd "$RAMFS" && find . | cpio -o -H newc --quiet | $INITRD_COMPRESS) >"$WORK/initrd.img"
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
mcopy -i "$WORK/boot.fat" "$WORK/initrd.img" ::/boot/initrd.img
for flavour in $KERNEL_FLAVOURS; do
  mcopy -i "$WORK/boot.fat" "${VMLINUZ_OF[$flavour]}" "::/boot/vmlinuz-$flavour"
  mcopy -i "$WORK/boot.fat" "$WORK/modules-$flavour.img" "::/boot/modules-$flavour.img"
done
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
progress "the compressed copy and the checksums"
$IMAGE_COMPRESS "$IMAGE" >"$IMAGE.gz.new"
mv "$IMAGE.gz.new" "$IMAGE.gz"
# write_checksum FILE: FILE.sha256, one line that sha256sum -c checks in
# FILE's folder.
write_checksum() {
  (cd "$(dirname "$1")" && sha256sum "$(basename "$1")") >"$1.sha256.new"
  mv "$1.sha256.new" "$1.sha256"
}
write_checksum "$IMAGE"
write_checksum "$IMAGE.gz"
echo "rescue: $IMAGE ($((TOTAL_SECTORS / MIB_SECTORS)) MiB; data partition $DATA_MIB MiB," \
  "$(du -k "$WORK/initrd.img" | cut -f1) KB initramfs, kernels$KERNEL_VERSIONS)"
echo "rescue: $IMAGE.gz ($(du -k "$IMAGE.gz" | cut -f1) KB, the same image compressed)"
echo "rescue: SHA-256 $(cut -d' ' -f1 "$IMAGE.sha256") (in $IMAGE.sha256; the compressed copy's in $IMAGE.gz.sha256)"
