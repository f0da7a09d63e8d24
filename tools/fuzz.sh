#!/usr/bin/env bash
# Builds the fuzz targets (the image loader and the command-line parser) with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# for a bounded time: half of SECONDS apiece.
#   tools/fuzz.sh SECONDS [OUTPUT_DIR]
# OUTPUT_DIR (default build-fuzz) receives the binaries, the working corpora
# and any crash input.
set -euo pipefail

seconds=${1:?usage: tools/fuzz.sh SECONDS [OUTPUT_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
each=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))

build() {  # NAME SOURCES...
  local name=$1
  shift
  "$cxx" -std=c++17 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$root/src" -I "$root" "$@" -o "$out/$name"
}

# The targets' own notes on standard error (a refused command line, a HEX
# file's faulty record) are closed off; libFuzzer's lines and the sanitizers'
# reports keep a copy of it.
run() {  # NAME MAX_LEN
  "$out/$1" "$out/corpus-$1" \
    -max_total_time="$each" -max_len="$2" -timeout=10 -rss_limit_mb=1024 -close_fd_mask=2 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$1-"
}

mkdir -p "$out/corpus-image_loader_fuzz" "$out/corpus-command_line_fuzz" "$out/artifacts"

# Both end through the program's own error exit and the run's end.
exit_path=("$root/src/drive/error_exit.cpp" "$root/src/drive/posix/stop_signals.cpp" \
  "$root/src/base/run_end.cpp" "$root/src/base/console.cpp" "$root/src/base/run_state.cpp")
build image_loader_fuzz "$root/fuzz/image_loader_fuzz.cpp" "${exit_path[@]}" \
  "$root/src/image/image_window.cpp" "$root/src/image/hex_format.cpp"
build command_line_fuzz "$root/fuzz/command_line_fuzz.cpp" "${exit_path[@]}" \
  "$root/src/app/command_line.cpp" "$root/src/app/numbered_names.cpp" "$root/src/app/usage.cpp" \
  "$root/src/base/chip_table.cpp" "$root/src/drive/ide_channels.cpp"

# Loader seeds: the first byte picks the mode (bit 0 HEX, bit 1 keep the
# window), and a binary file just over one 64 KB chunk.
cp -f "$root"/tests/data/image_fuzz_seeds/* "$out/corpus-image_loader_fuzz/"
{ printf '\0'; head -c 65600 /dev/zero | tr '\0' 'K'; } >"$out/corpus-image_loader_fuzz/binary_two_chunks"

# Parser seeds: command lines, the arguments separated by NUL bytes.
seed=0
for line in "1 C" "1 R A.BIN" "2 W /T /A1 FW.BIN" "3 R /M /H A.HEX" "4 W /M3 FW.BIN" \
            "1 W /O 1F000 1000 /U FW.BIN" "1 SR /ST A.BIN" "1 SW A.BIN B.BIN" "1 r /c /sst x"; do
  printf '%s' "$line" | tr ' ' '\0' >"$out/corpus-command_line_fuzz/seed$seed"
  seed=$((seed + 1))
done

# Inputs a little over 64 KB reach the binary loader's second chunk.
run image_loader_fuzz 70000
run command_line_fuzz 512
