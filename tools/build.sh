#!/usr/bin/env bash
# Configures (once) and builds the cross build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-build/win}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_DEPS_DIR="${DEPS_DIR:-$root/build/deps}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
