#!/usr/bin/env bash
# Fails when any exe or DLL in the folder imports a DLL other than Windows' own.
set -u
dir=$1
allowed='^(kernel32|user32|advapi32|shell32|shlwapi|ole32|oleaut32|rpcrt4|wintrust|crypt32|version|wtsapi32|userenv|secur32|mpr|msvcrt|ws2_32|gdi32|bcrypt|ntdll|api-ms-win-.*|ucrtbase|sspicli|dbghelp|psapi|iphlpapi|setupapi|cfgmgr32|comdlg32|propsys|wbemuuid)\.dll$'
bad=0
count=0
for f in "$dir"/*.exe "$dir"/*.dll; do
  [ -e "$f" ] || continue
  count=$((count + 1))
  while read -r name; do
    lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
    if ! printf '%s' "$lower" | grep -Eq "$allowed"; then
      echo "$(basename "$f") imports $name"
      bad=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done
echo "checked $count binaries"
[ "$count" -gt 0 ] || bad=1
exit $bad
