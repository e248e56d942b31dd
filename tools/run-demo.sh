#!/usr/bin/env bash
# The demo: shows the built DLL (size, its debug file, export table, imports), then a host linked
# against it runs twice, once with the stand-in client service running and once without, and
# prints every reply with its code's name and, in the order they were made, where its events
# went. It starts from an empty data folder, as on a fresh machine.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-build/win}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
source "$root/tools/wineserver-session.sh"

service_pid=""
finish() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  zel_stop_wineserver
}
trap finish EXIT
zel_start_wineserver

dll="$build/bin/ZelSDKCore.dll"
echo "Built: $dll ($(stat -c %s "$dll") bytes, stripped), its debug information" \
     "$dll.debug ($(stat -c %s "$dll.debug") bytes), import library $build/bin/ZelSDKCore.lib," \
     "header include/ZelSDKCore.h"
echo "Export table:"
x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'
echo "Imports:"
x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: /  /p'
host="$build/bin/demo_host/ZelDemoHost.exe"

# The library's data folder in this prefix: the stand-in is given its central event folder.
local_win=$(wine cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d '\r')
data_win="$local_win\\Veridane\\ZELSDK"
data=$(winepath -u "$data_win" 2>/dev/null)
case "$data" in */Veridane/ZELSDK) rm -rf "$data" ;; *) echo "no data folder: '$data'"; exit 1 ;; esac
mkdir -p "$data/JSON"
# The stand-in writes the consent files the library reads, as the client service does.
echo '{"lifetimeMs": 60000, "consent": "write"}' > "$data/cs_control.json"
echo
echo "Data folder: $data_win"

echo
echo "=== With the stand-in client service running ==="
wine "$build/bin/client_service/ZELClientService.exe" -f "$data_win\\JSON" </dev/null >/dev/null 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  grep -q '"Running"' "$data/CS.json" 2>/dev/null && break
  sleep 0.1
done
windows_pid=$(sed -n 's/.*"pid": *\([0-9]*\).*/\1/p' "$data/CS.json" 2>/dev/null | head -1)
echo "Started the stand-in client service (pid ${windows_pid:-?})"
wine "$host" --stop-service </dev/null
rc=$?
for _ in $(seq 50); do
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
service_pid=""

echo
echo "=== Without a client service ==="
wine "$host" </dev/null
rc2=$?
[ "$rc" -eq 0 ] && [ "$rc2" -eq 0 ]
