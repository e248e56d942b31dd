#!/usr/bin/env bash
# Idempotent set-up of everything the cross build and the Wine test run need.
# Each step is skipped when its result is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="${DEPS_DIR:-$root/build/deps}"
prefix="${WINEPREFIX:-$root/build/wineprefix}"
mkdir -p "$deps"

log() { printf 'setup: %s\n' "$*"; }

packages=(cmake ninja-build make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-tools wine wine64 libz-mingw-w64-dev nlohmann-json3-dev
          googletest dpkg-dev osslsigncode openssl zip unzip
          clang libclang-rt-14-dev)  # the native fuzz build of `make test`

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Only this header tree reaches the cross compiler; /usr/include itself never does.
mkdir -p "$deps/include"
[ -e "$deps/include/nlohmann" ] || ln -s /usr/include/nlohmann "$deps/include/nlohmann"

cxx=x86_64-w64-mingw32-g++-posix
cc=x86_64-w64-mingw32-gcc-posix

fetch_sources() {
  local src="$deps/src"
  [ -f "$src/.fetched" ] && return 0
  mkdir -p "$src/lists/partial"
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src/deb-src.sources"
  local opts=(-o Dir::Etc::SourceList="$src/deb-src.sources" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$src/lists")
  apt-get "${opts[@]}" update -qq
  (cd "$src" && apt-get "${opts[@]}" source --download-only minizip libcrypto++ >/dev/null)
  touch "$src/.fetched"
}

if [ ! -f "$deps/lib/libcrypto++.a" ] || [ ! -f "$deps/lib/libminizip.a" ]; then
  fetch_sources
fi

if [ ! -f "$deps/lib/libcrypto++.a" ]; then
  log "building Crypto++ with the cross compiler"
  rm -rf "$deps/src/cryptopp"
  dpkg-source -x "$(ls "$deps"/src/libcrypto++_*.dsc | head -n1)" "$deps/src/cryptopp" >/dev/null 2>&1
  make -C "$deps/src/cryptopp" -f GNUmakefile static -j"$(nproc)" CXX=$cxx \
       AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib CXXFLAGS="-DNDEBUG -O2" >/dev/null 2>&1
  mkdir -p "$deps/lib" "$deps/include/cryptopp"
  cp "$deps/src/cryptopp"/*.h "$deps/include/cryptopp/"
  lib=$(ls "$deps"/src/cryptopp/libcrypto*.a | head -n1)
  cp "$lib" "$deps/lib/libcrypto++.a"
fi

if [ ! -f "$deps/lib/libminizip.a" ]; then
  log "building minizip with the cross compiler"
  rm -rf "$deps/src/minizip"
  dpkg-source -x "$(ls "$deps"/src/minizip_*.dsc | head -n1)" "$deps/src/minizip" >/dev/null 2>&1
  mz=$(dirname "$(find "$deps/src/minizip" -name unzip.c | head -n1)")
  obj="$deps/src/minizip-obj"
  mkdir -p "$obj" "$deps/include/minizip" "$deps/lib"
  for f in unzip ioapi iowin32; do
    $cc -O2 -DNDEBUG -DNOCRYPT=0 -c "$mz/$f.c" -o "$obj/$f.o"
  done
  x86_64-w64-mingw32-ar rcs "$deps/lib/libminizip.a" "$obj"/*.o
  cp "$mz"/unzip.h "$mz"/ioapi.h "$mz"/iowin32.h "$deps/include/minizip/"
fi

# A Wine prefix of the project's own: never the user's.
if [ ! -f "$prefix/.zel-ready" ]; then
  log "creating Wine prefix $prefix"
  mkdir -p "$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 </dev/null || true
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
  wineserver -w
  touch "$prefix/.zel-ready"
fi

# A faulting test process must end at once with its exception code: Wine would start winedbg
# for it (AeDebug's "Debugger"; without that value Wine falls back to winedbg all the same),
# which can hold the process for minutes. Disabling winedbg.exe in the prefix stops it;
# applied to an existing prefix too.
if [ ! -f "$prefix/.zel-no-debugger" ]; then
  log "turning the fault debugger off in $prefix"
  WINEPREFIX="$prefix" WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\DllOverrides' \
    /v winedbg.exe /d '' /f >/dev/null 2>&1 </dev/null
  WINEPREFIX="$prefix" wineserver -w
  grep -q '^"winedbg.exe"=""' "$prefix/user.reg" && touch "$prefix/.zel-no-debugger"
fi
log "ready"
