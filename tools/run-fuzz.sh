#!/usr/bin/env bash
# Builds the fuzz targets natively (fuzz/CMakeLists.txt: clang's libFuzzer, AddressSanitizer
# and UBSan) and runs them.
#   tools/run-fuzz.sh           each target for FUZZ_SECONDS (default 60) on FUZZ_JOBS workers
#                               (default 1), its corpus kept in build/fuzz/corpus/<target>
#   tools/run-fuzz.sh --smoke   each target over its seeds, then for FUZZ_SMOKE_SECONDS
#                               (default 3) from a fresh copy of them, all at once; part of
#                               `make test`, so a target that no longer builds or crashes fails
# FUZZ_TARGETS picks targets by name. A crash leaves its input in build/fuzz/artifacts.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/fuzz"
targets=(${FUZZ_TARGETS:-frame_fuzzer json_fuzzer filter_expression_fuzzer})

# Per target: the longest input worth trying, from the coverage of a 10-minute corpus cut at
# several lengths. Conditions: every edge is reached by inputs of at most 128 bytes, and longer
# ones only repeat loops, at a higher cost per input. Frames and JSON texts still gain edges
# up to 4096 and past 2048 bytes.
max_len() {
  case "$1" in
    frame_fuzzer) echo 4096 ;;
    filter_expression_fuzzer) echo 128 ;;
    json_fuzzer) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

smoke=0
[ "${1:-}" = "--smoke" ] && smoke=1

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (tools/setup.sh installs it)" >&2
  exit 1
fi

cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >"$out.configure.log" 2>&1 ||
  { cat "$out.configure.log"; echo "fuzz: configuring the targets failed" >&2; exit 1; }
if ! cmake --build "$out" -j "${FUZZ_BUILD_JOBS:-4}" -- "${targets[@]}" >"$out/build.log" 2>&1; then
  grep -v '^\[' "$out/build.log" | head -60
  echo "fuzz: building the targets failed" >&2
  exit 1
fi

mkdir -p "$out/artifacts"
common=(-rss_limit_mb=2048 -timeout=10 -artifact_prefix="$out/artifacts/")

run_smoke() {
  local t=$1 work="$out/smoke/$1"
  rm -rf "$work" && mkdir -p "$work"
  cp "$root/fuzz/seeds/$t"/* "$work/"
  # Each seed once, then a few seconds of mutations from them.
  "$out/$t" "${common[@]}" -max_len="$(max_len "$t")" "$root/fuzz/seeds/$t"/* \
      >"$out/smoke/$t.log" 2>&1 &&
    "$out/$t" "${common[@]}" -max_len="$(max_len "$t")" \
      -max_total_time="${FUZZ_SMOKE_SECONDS:-3}" -print_final_stats=1 "$work" \
      >>"$out/smoke/$t.log" 2>&1
}

status=0
if [ $smoke -eq 1 ]; then
  mkdir -p "$out/smoke"
  pids=()
  for t in "${targets[@]}"; do
    run_smoke "$t" &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/smoke/$t.log")
      echo "fuzz: $t ok (${runs:-?} inputs)"
    else
      grep -E -A25 'ERROR:|runtime error|deadly signal|Test unit written' "$out/smoke/$t.log" | head -40
      echo "fuzz: $t FAILED (log: $out/smoke/$t.log)"
      status=1
    fi
  done
  exit $status
fi

for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  cp -n "$root/fuzz/seeds/$t"/* "$corpus/"
  echo "fuzz: running $t for ${FUZZ_SECONDS:-60}s on ${FUZZ_JOBS:-1} worker(s)"
  jobs=()
  [ "${FUZZ_JOBS:-1}" -gt 1 ] && jobs=(-fork="${FUZZ_JOBS}")
  "$out/$t" "${common[@]}" "${jobs[@]}" -max_len="$(max_len "$t")" \
      -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 "$corpus" || status=1
done
exit $status
