#!/usr/bin/env bash
# Builds the frame-codec fuzz target natively with clang's libFuzzer and AddressSanitizer and
# runs it for a bounded time (FUZZ_SECONDS, default 60). Not part of the test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${FUZZ_SECONDS:-60}"
out="$root/build/fuzz"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: installing clang"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang >/dev/null
fi

mkdir -p "$out/corpus"
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -I"$root" \
        "$root/fuzz/frame_fuzzer.cpp" "$root/ipc/Message.cpp" "$root/ipc/IpcLog.cpp" \
        -o "$out/frame_fuzzer"

# A few seeds: whole frames, a frame with a bar in its payload, damaged heads.
id=ABCDEF0123456789AB000000000000000001
printf '\x05%s' "0000052|000|$id|abc" > "$out/corpus/seed_frame"
printf '\x21%s' "0000054|001|$id|a|b|c0000049|002|$id|" > "$out/corpus/seed_two"
printf '\x33%s' "xy0000000|000|$id|zz+000050|000|$id|q" > "$out/corpus/seed_damaged"

echo "fuzz: running frame_fuzzer for ${seconds}s"
"$out/frame_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=8192 \
                    -print_final_stats=1 "$out/corpus"

# The filter's condition expressions, built and run by their own script.
bash "$root/fuzz/filter_expression_fuzzer.sh"
