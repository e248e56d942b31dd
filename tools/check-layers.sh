#!/usr/bin/env bash
# Fails when a source file of a layer includes a header of a layer above it (or of a folder
# that is no layer), when a file of a core room includes a header of a room above it (or of no
# room), and when modules include each other in a circle anywhere in the product.
# The layers, lowest first: foundation < platform < policy < core; ipc stands on foundation
# alone. The rooms of core, lowest first, are in core_rooms below; a room may include its own
# headers and those of the rooms below it. A module is a header with its sources (X.h, X.cpp,
# X_win.cpp side by side); a cycle is a set of modules each reachable from the others by
# includes. Usage: check-layers.sh <source root>
set -u
root=${1:?usage: check-layers.sh <source root>}

layers="foundation platform policy ipc core"
core_rooms="common testing siblings notify delivery track sessions events tasks library"

allowed() {
  case "$1" in
    foundation) echo "foundation" ;;
    platform) echo "foundation platform" ;;
    policy) echo "foundation platform policy" ;;
    ipc) echo "foundation ipc" ;;
    core) echo "foundation platform policy ipc core" ;;
  esac
}

# The rooms a room may include: itself and those below it.
rooms_below() {
  local room below=""
  for room in $core_rooms; do
    below="$below $room"
    [ "$room" = "$1" ] && { echo "$below"; return; }
  done
}

violations=0
checked=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

# The module of a file: its path without the extension and without a "_win" suffix.
module_of() {
  local path=${1%.*}
  echo "${path%_win}"
}

for layer in $layers; do
  [ -d "$root/$layer" ] || continue
  ok=" $(allowed "$layer") "
  while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    rel=${file#"$root"/}
    room_ok=""
    if [ "$layer" = core ]; then
      room=$(cut -d/ -f2 <<<"$rel")
      case " $core_rooms " in
        *" $room "*) room_ok=" $(rooms_below "$room") " ;;
        *)
          echo "$rel: core/$room is no room of core"
          violations=$((violations + 1))
          room_ok=" "
          ;;
      esac
    fi
    from=$(module_of "$rel")
    while IFS= read -r hit; do
      line=${hit%%:*}
      text=${hit#*:}
      path=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$text")
      target=${path%%/*}
      [ -n "$target" ] || continue
      case "$ok" in
        *" $target "*) ;;
        *)
          echo "$rel:$line: $layer must not include $target: $text"
          violations=$((violations + 1))
          continue
          ;;
      esac
      if [ -n "$room_ok" ] && [ "$target" = core ]; then
        to_room=$(cut -d/ -f2 <<<"$path")
        case "$room_ok" in
          *" $to_room "*) ;;
          *)
            echo "$rel:$line: core/$room must not include core/$to_room: $text"
            violations=$((violations + 1))
            ;;
        esac
      fi
      [ -f "$root/$path" ] || continue
      to=$(module_of "$path")
      [ "$to" != "$from" ] && echo "$from $to $rel:$line" >>"$edges"
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' "$file")
  done < <(find "$root/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# The cycles: strongly connected components of the module graph (Tarjan's algorithm), each
# printed with the includes that close it.
cycles=$(awk '
  { if (!(($1, $2) in seen)) { seen[$1, $2] = $3; out[$1] = out[$1] " " $2 }
    node[$1] = 1; node[$2] = 1 }
  function visit(v,    list, n, i, w, members, k) {
    index_[v] = low[v] = counter++
    stack[++top] = v; onstack[v] = 1
    n = split(out[v], list, " ")
    for (i = 1; i <= n; i++) {
      w = list[i]
      if (!(w in index_)) { visit(w); if (low[w] < low[v]) low[v] = low[w] }
      else if (onstack[w] && index_[w] < low[v]) low[v] = index_[w]
    }
    if (low[v] == index_[v]) {
      k = 0
      do { w = stack[top--]; onstack[w] = 0; members[++k] = w } while (w != v)
      if (k > 1) report(members, k)
    }
  }
  function report(members, k,    i, j, names, inside) {
    names = ""
    for (i = 1; i <= k; i++) { names = names " " members[i]; inside[members[i]] = 1 }
    print "include cycle among" names ":"
    for (i = 1; i <= k; i++)
      for (j = 1; j <= k; j++)
        if ((members[i], members[j]) in seen)
          print "  " members[i] " -> " members[j] " (" seen[members[i], members[j]] ")"
  }
  END { counter = 0; top = 0; for (v in node) if (!(v in index_)) visit(v) }
' "$edges")
cycle_count=0
if [ -n "$cycles" ]; then
  echo "$cycles"
  cycle_count=$(grep -c '^include cycle' <<<"$cycles")
fi

if [ $violations -gt 0 ] || [ "$cycle_count" -gt 0 ]; then
  [ $violations -gt 0 ] && echo "$violations include(s) run up a layer or a room"
  [ "$cycle_count" -gt 0 ] && echo "$cycle_count include cycle(s) between modules"
  exit 1
fi
echo "layers: $checked files, no include runs up a layer or a room, no include cycle"
