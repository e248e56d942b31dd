#!/usr/bin/env bash
# Shows what was built: the DLL, its version and export table.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-build/win}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
source "$root/tools/wineserver-session.sh"
trap zel_stop_wineserver EXIT
zel_start_wineserver
dll="$build/bin/ZelSDKCore.dll"
echo "Built: $dll ($(stat -c %s "$dll") bytes)"
wine "$build/bin/ZelDemoHost.exe" "$(winepath -w "$dll")" </dev/null
echo "Export table:"
x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'
echo "Imports:"
x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: /  /p'
bash "$root/tools/client_service/run-ipc-demo.sh" "$build"
