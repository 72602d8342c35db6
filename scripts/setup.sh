#!/usr/bin/env bash
# Installs what building and running the ORV programs needs (Debian), then
# configures and builds everything into build/bin.  Safe to run again: it
# installs only what is missing and rebuilds only what changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  g++-mingw-w64-i686 mingw-w64-tools cmake make
  wine wine32 wine64 xvfb xauth x11-utils
  python3 python3-pytest python3-olefile python3-pefile
  googletest
  cups cups-client cups-bsd libcups2:i386
  nsis fonts-wine
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

BUILD="$ROOT/build"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# The build's own status, not the filter's: with pipefail an "|| true" here
# would also swallow a failed build, and the tests would run stale programs.
build_status=0
cmake --build "$BUILD" -j "$(nproc)" -- --no-print-directory >"$BUILD/build.log" 2>&1 || build_status=$?
grep -v -E '^\[ *[0-9]+%\] (Building|Linking)' "$BUILD/build.log" || true
test "$build_status" -eq 0
