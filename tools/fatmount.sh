#!/usr/bin/env bash
# A FAT file system on a FUSE mount, for the tests of names whose case FAT
# folds (the kernel that runs the tests may have no vfat): mkfs.fat makes
# IMAGE, fusefat mounts it read-write on DIR. fusefat and dosfstools are
# installed from Debian's packages when they are missing (as root).
# Usage: tools/fatmount.sh IMAGE DIR
# Exit status 0 when mounted; 77, with the reason on standard output, when
# it cannot be had here; 1 when mkfs.fat fails.
set -u
. "$(dirname "$0")/guest_common.sh"
unavailable() { echo "$*"; exit 77; }
broken() { echo "$*"; exit 1; }
image=${1:?usage: fatmount.sh IMAGE DIR} dir=${2:?usage: fatmount.sh IMAGE DIR}
FAT_KIB=4096
require_packages fusefat:fusefat dosfstools:mkfs.fat
[ -c /dev/fuse ] || unavailable "no /dev/fuse"
mkfs.fat -C "$image" "$FAT_KIB" >/dev/null || broken "mkfs.fat cannot make $image"
fusefat -o rw+ "$image" "$dir" >/dev/null 2>&1 || unavailable "fusefat cannot mount $image here"
