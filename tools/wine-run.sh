#!/usr/bin/env bash
# Runs a Windows executable under Wine in the project's own prefix.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Without address-space randomization: with it, now and then (about one start in 5,000 under
# load) a mapping lands where Wine puts the shared user data, and the process ends at start
# with exit code 1 ("failed to map the shared user data: c0000018", an error that
# WINEDEBUG=-all hides). Processes a test starts inherit the setting.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R wine "$@"
fi
exec wine "$@"
