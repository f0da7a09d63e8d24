# Shared pieces of the scripts that put the program into a Linux guest, and
# of the 32-bit test build: Debian's packages installed when missing, a
# Debian package (a kernel, a busybox) fetched and unpacked (not installed),
# and a static build of the program.
#
# Sourced, not run. The caller defines `unavailable REASON`, called when a
# package cannot be had (a test skips, a build fails), and `broken REASON`,
# called when the project's own part fails; a test takes both from
# guest_test.

# The i686 cross compiler and GoogleTest's sources (tools/i686-linux-gnu.cmake),
# as require_packages takes them: the 32-bit test build and the rescue
# stick's programs.
I686_BUILD_PACKAGES=(g++-i686-linux-gnu:i686-linux-gnu-g++ googletest:/usr/src/googletest/CMakeLists.txt)

# guest_test NAME: the messages of a test that boots a guest, each line
# starting with NAME: skip (exit 0), fail (the test goes on and ends failed,
# FAILED=1), unavailable (a package cannot be had: skip) and broken (the
# project's part fails: exit 1).
guest_test() {
  TEST_NAME=$1
  FAILED=0
  skip() { echo "$TEST_NAME: skipped: $*"; exit 0; }
  fail() { echo "$TEST_NAME: FAILED: $*"; FAILED=1; }
  unavailable() { skip "$@"; }
  broken() { echo "$TEST_NAME: FAILED: $*"; exit 1; }
}

# is_static FILE: true when FILE is an executable needing no shared library.
is_static() { ! ldd "$1" >/dev/null 2>&1; }

# probe_ok PROBE: a command name must be on the PATH; an absolute path must
# exist, and be static when it is an executable (a dynamic busybox is no use
# inside a guest).
probe_ok() {
  case "$1" in
    /*) [ -e "$1" ] && { [ ! -x "$1" ] || is_static "$1"; } ;;
    *) command -v "$1" >/dev/null ;;
  esac
}

# missing_packages PACKAGE:PROBE...: the packages whose probe fails.
missing_packages() {
  local entry
  for entry in "$@"; do
    probe_ok "${entry#*:}" || echo "${entry%%:*}"
  done
}

# require_packages PACKAGE:PROBE...: installs the packages whose probe fails,
# from the package lists as they are and once more after refreshing them.
require_packages() {
  local missing
  missing=$(missing_packages "$@" | tr '\n' ' ')
  [ -z "$missing" ] && return 0
  command -v apt-get >/dev/null || unavailable "no $missing and no apt-get"
  [ "$(id -u)" = 0 ] || unavailable "$missing missing and not root to install them"
  # shellcheck disable=SC2086  # one word per package
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >/dev/null 2>&1 ||
    { apt-get update >/dev/null 2>&1 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >/dev/null 2>&1; } ||
    unavailable "cannot install $missing(no package registry?)"
  missing=$(missing_packages "$@" | tr '\n' ' ')
  [ -z "$missing" ] || unavailable "the installed packages do not provide what $missing should"
}

# fetch_package DIR NAMER...: the package that the command NAMER... names
# (NAME or NAME:ARCH) downloaded and unpacked into DIR, not installed. When
# the download fails, the package lists are refreshed and the package named
# again (a kernel's name changes with each new version).
fetch_package() {
  local dir=$1 pkg
  shift
  download() { [ -n "$pkg" ] && (cd "$dir.deb" && apt-get download "$pkg" >/dev/null 2>&1); }
  rm -rf "$dir.deb" "$dir" && mkdir -p "$dir.deb"
  pkg=$("$@")
  if ! download; then
    apt-get update >/dev/null 2>&1 || true
    pkg=$("$@")
    download || unavailable "cannot download the package ${pkg:-named by $*}"
  fi
  dpkg-deb -x "$dir.deb"/*.deb "$dir"
  rm -rf "$dir.deb"
}

# fetch_kernel METAPACKAGE DIR: the kernel package that METAPACKAGE depends
# on, downloaded and unpacked into DIR unless DIR already holds it. Sets
# VMLINUZ (the kernel image) and KVER (its module directory's name).
fetch_kernel() {
  local meta=$1 dir=$2
  if ! ls "$dir"/boot/vmlinuz-* >/dev/null 2>&1; then
    kernel_package() { apt-cache depends "$meta" 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}'; }
    if [ -z "$(kernel_package)" ]; then
      apt-get update >/dev/null 2>&1 || true
      [ -n "$(kernel_package)" ] || unavailable "no $meta in the package lists"
    fi
    fetch_package "$dir" kernel_package
  fi
  VMLINUZ=$(ls "$dir"/boot/vmlinuz-* | head -n 1)
  KVER=${VMLINUZ##*/vmlinuz-}
}

# build_static [--toolchain FILE] SOURCE BUILDDIR JOBS TARGET...: a static
# Release build of the targets, for this machine or with a CMake toolchain
# file's compiler; each must come out static.
build_static() {
  local toolchain=() source build jobs target
  if [ "$1" = --toolchain ]; then
    toolchain=("-DCMAKE_TOOLCHAIN_FILE=$2")
    shift 2
  fi
  source=$1 build=$2 jobs=$3
  shift 3
  cmake -S "$source" -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
  cmake --build "$build" --target "$@" -j "$jobs" >"$build/static-build.log" 2>&1 ||
    { tail -n 30 "$build/static-build.log"; broken "static $* does not build"; }
  for target in "$@"; do
    is_static "$build/$target" || broken "$target is not static"
  done
}
