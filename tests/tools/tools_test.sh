#!/bin/sh
# The build tools' own scripts on made-up machines: what tools/deps.sh finds
# missing and what it then does (dry), and the skip reasons that
# tools/test_summary.sh takes from a JUnit report.
# Usage: tools_test.sh path/to/tools
set -u
tools=${1:?usage: tools_test.sh path/to/tools}
work=$(mktemp -d "${TMPDIR:-/tmp}/kavordex-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# expect NAME WANTED-STATUS WANTED-TEXT command...: the command's status and
# its joined output, which must hold the text ("" : must be empty).
expect() {
  name=$1 status=$2 text=$3
  shift 3
  out=$("$@" 2>&1)
  got=$?
  if [ "$got" != "$status" ]; then
    echo "FAIL $name: status $got, wanted $status: $out"; failed=1
  elif [ -z "$text" ] && [ -n "$out" ]; then
    echo "FAIL $name: wanted no output, got: $out"; failed=1
  elif [ -n "$text" ] && ! printf '%s' "$out" | grep -qF -- "$text"; then
    echo "FAIL $name: wanted \"$text\" in: $out"; failed=1
  fi
}

mkdir -p "$work/apt" "$work/all" "$work/noman" "$work/none" "$work/inc/gtest"
for tool in apt-get cmake g++; do ln -s /bin/true "$work/noman/$tool"; done
for tool in apt-get cmake g++ man; do ln -s /bin/true "$work/all/$tool"; done
ln -s /bin/true "$work/apt/apt-get"
: >"$work/inc/gtest/gtest.h"

expect "all there" 0 "" env KV_DEPS_PATH="$work/all" KV_DEPS_INCLUDE="$work/inc" "$tools/deps.sh" --dry-run
expect "root installs" 0 "would run: apt-get update && apt-get install -y cmake g++ libgtest-dev" \
  env KV_DEPS_PATH="$work/apt" KV_DEPS_INCLUDE="$work/none" KV_DEPS_UID=0 "$tools/deps.sh" --dry-run
expect "a user is told" 1 "install them with: sudo apt-get install libgtest-dev" \
  env KV_DEPS_PATH="$work/all" KV_DEPS_INCLUDE="$work/none" KV_DEPS_UID=1000 "$tools/deps.sh" --dry-run
expect "root adds man" 0 "would run: apt-get update && apt-get install -y man-db" \
  env KV_DEPS_PATH="$work/noman" KV_DEPS_INCLUDE="$work/inc" KV_DEPS_UID=0 "$tools/deps.sh" --dry-run
expect "a user goes on without man" 0 "" \
  env KV_DEPS_PATH="$work/noman" KV_DEPS_INCLUDE="$work/inc" KV_DEPS_UID=1000 "$tools/deps.sh" --dry-run
expect "no apt-get" 1 "missing here: cmake g++" \
  env KV_DEPS_PATH="$work/none" KV_DEPS_INCLUDE="$work/inc" KV_DEPS_UID=0 "$tools/deps.sh" --dry-run

cat >"$work/junit.xml" <<'XML'
<testsuite>
	<testcase name="Loader.HugeFile" classname="Loader.HugeFile" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Loader.HugeFile
/src/tests/image/loader_test.cpp:254: Skipped
no sparse file of 4 GB &amp; more here
[  SKIPPED ] Loader.HugeFile (0 ms)
</system-out>
	</testcase>
	<testcase name="Loader.Runs" classname="Loader.Runs" time="0.1" status="run">
		<system-out>[ RUN      ] Loader.Runs
</system-out>
	</testcase>
</testsuite>
XML
expect "skip reason" 0 "  Loader.HugeFile: no sparse file of 4 GB & more here" "$tools/test_summary.sh" "$work/junit.xml"
out=$("$tools/test_summary.sh" "$work/junit.xml")
case $out in *Loader.Runs*) echo "FAIL a test that ran is listed as skipped: $out"; failed=1 ;; esac
exit $failed
