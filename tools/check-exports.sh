#!/usr/bin/env bash
# Fails unless the DLL exports exactly the names its .def file lists.
set -u
dll=$1
def=$2
want=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk 'NF && $1 !~ /^;/ {print $1}' | sort)
have=$(x86_64-w64-mingw32-objdump -p "$dll" |
       sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[\s*[0-9]*\] //p' | sort)
if [ "$want" != "$have" ]; then
  echo "exports differ from $def"
  diff <(echo "$want") <(echo "$have")
  exit 1
fi
echo "exports: $(echo "$have" | grep -c . ) names as listed"
