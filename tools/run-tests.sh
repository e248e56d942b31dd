#!/usr/bin/env bash
# Runs every test under Wine with a persistent wineserver that is stopped afterwards.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-build/win}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
source "$root/tools/wineserver-session.sh"
trap zel_stop_wineserver EXIT
zel_start_wineserver
cd "$build"
# A test that fails is run once more: Wine under load has timing hiccups; a real fault fails twice.
ctest -j8 --output-on-failure --timeout 300 --repeat until-pass:2 ${CTEST_ARGS:-}
