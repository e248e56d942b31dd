#!/usr/bin/env bash
# Sourced by the test and demo scripts: a persistent, warmed wineserver for the run in the
# project's own prefix, stopped again when the script exits.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

zel_stop_wineserver() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

zel_start_wineserver() {
  wineserver -p >/dev/null 2>&1 </dev/null || true
  # Warm it detached, or Wine's services inherit our output pipe.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
