#!/usr/bin/env bash
# Builds the image loader's fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time.
#   tools/fuzz.sh SECONDS [OUTPUT_DIR]
# OUTPUT_DIR (default build-fuzz) receives the binary, the working corpus and
# any crash input.
set -euo pipefail

seconds=${1:?usage: tools/fuzz.sh SECONDS [OUTPUT_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}

mkdir -p "$out/corpus" "$out/artifacts"
"$cxx" -std=c++17 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I "$root/src" -I "$root" \
  "$root/fuzz/image_loader_fuzz.cpp" \
  "$root/src/image/image_window.cpp" \
  "$root/src/app/run_state.cpp" \
  -o "$out/image_loader_fuzz"

# Seeds: the first byte picks the mode (bit 0 HEX, bit 1 keep the window).
cp -f "$root"/tests/data/image_fuzz_seeds/* "$out/corpus/"
# and a binary file just over one 64 KB chunk.
{ printf '\0'; head -c 65600 /dev/zero | tr '\0' 'K'; } >"$out/corpus/binary_two_chunks"

# Inputs a little over 64 KB reach the binary loader's second chunk.
"$out/image_loader_fuzz" "$out/corpus" \
  -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/"
