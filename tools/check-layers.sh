#!/usr/bin/env bash
# Fails when a source file of a layer includes a header of a layer above it (or of a folder
# that is no layer). The layers, lowest first: foundation < platform < policy < core; ipc
# stands on foundation alone. Usage: check-layers.sh <source root>
set -u
root=${1:?usage: check-layers.sh <source root>}

allowed() {
  case "$1" in
    foundation) echo "foundation" ;;
    platform) echo "foundation platform" ;;
    policy) echo "foundation platform policy" ;;
    ipc) echo "foundation ipc" ;;
    core) echo "foundation platform policy ipc core" ;;
  esac
}

violations=0
checked=0
for layer in foundation platform policy ipc core; do
  [ -d "$root/$layer" ] || continue
  ok=" $(allowed "$layer") "
  while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    while IFS= read -r hit; do
      line=${hit%%:*}
      target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/.*".*/\1/p' <<<"${hit#*:}")
      [ -n "$target" ] || continue
      case "$ok" in *" $target "*) continue ;; esac
      echo "${file#"$root"/}:$line: $layer must not include $target: ${hit#*:}"
      violations=$((violations + 1))
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' "$file")
  done < <(find "$root/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

if [ $violations -gt 0 ]; then
  echo "$violations include(s) run up a layer"
  exit 1
fi
echo "layers: $checked files, no include runs up a layer"
