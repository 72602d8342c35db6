#!/usr/bin/env bash
# Builds the release into build/dist: the per-user installer
# (ORV-<version>-installer.exe, NSIS) and the portable zip
# (ORV-<version>-portable.zip), both made by CPack from the install rules
# of packaging/, and beside them ORV-<version>-symbols.zip: the debug data
# of the stripped programs they hold.  Runs setup.sh first (packages,
# build).
#
#   package.sh                      the version of CMakeLists.txt, from build/
#   package.sh --version 4.55.245.0 --build DIR
#                                   another version, built in DIR (its
#                                   packages land in DIR/dist)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="" build="$ROOT/build"
while [ $# -gt 0 ]; do
  case "$1" in
  --version) version="$2"; shift 2 ;;
  --build) build="$(mkdir -p "$2" && cd "$2" && pwd)"; shift 2 ;;
  *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$build" = "$ROOT/build" ] && [ -z "$version" ]; then
  "$ROOT/scripts/setup.sh"
else
  # Another version: only what goes into the packages, without the tests.
  [ -n "$version" ] || { echo "package.sh: --build needs --version" >&2; exit 2; }
  cmake -S "$ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_VERSION="$version" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target orvpm orvdiag orvsend orvlib ORV32 \
        -- --no-print-directory >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
fi

rm -rf "$build/dist" "$build/symbols"
# The programs are built already; CPack only stages, strips and packs them
# (the install rules write the debug data into build/symbols).
(cd "$build" && cpack -C Release --config CPackConfig.cmake >"$build/package.log" 2>&1) ||
  { cat "$build/package.log"; exit 1; }
rm -rf "$build/dist/_CPack_Packages"
installer=$(cd "$build/dist" && ls ORV-*-installer.exe)
symbols="${installer%-installer.exe}-symbols"
mkdir -p "$build/dist/$symbols.tmp"
ln -s "$build/symbols" "$build/dist/$symbols.tmp/$symbols"
(cd "$build/dist/$symbols.tmp" && zip -qr "../$symbols.zip" "$symbols")
rm -rf "$build/dist/$symbols.tmp"
ls -1 "$build/dist"
