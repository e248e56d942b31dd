#!/usr/bin/env bash
# Interim demo: starts the stand-in client service, lets samples/ipc_demo talk to it through
# the library's flat IPC interface, and stops the stand-in by its pid.
#   tools/client_service/run-ipc-demo.sh [build folder]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wineserver-session.sh"
build="${1:-build/win}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

work=$(mktemp -d)
service_pid=""
finish() {
  # The sample stops the stand-in itself; this only covers a sample that failed early.
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  rm -rf "$work"
  zel_stop_wineserver
}
trap finish EXIT
zel_start_wineserver

data="$work/ZELSDK"
mkdir -p "$data/JSON"
windata=$(winepath -w "$data" 2>/dev/null)
echo '{"lifetimeMs": 60000}' > "$data/cs_control.json"
wine "$build/bin/client_service/ZELClientService.exe" -f "$windata\\JSON" </dev/null >/dev/null 2>&1 &
service_pid=$!
echo "started the stand-in client service (unix pid $service_pid)"
wine "$build/bin/ZelIpcDemo.exe" "$windata" </dev/null
rc=$?
for _ in $(seq 50); do
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
exit $rc
