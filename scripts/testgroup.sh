#!/usr/bin/env bash
# One test group of scripts/test.sh in a prefix and on a display of its own:
#
#   testgroup.sh NAME ctest TESTNAME     one test binary through CTest
#   testgroup.sh NAME pytest FILE        one system-test file
#   testgroup.sh NAME pytest FILE::TEST  one test of it (a pytest node id)
#
# The group's prefix (build/test-prefixes/NAME) starts as a copy of
# ORV_TEMPLATE_PREFIX: the program and library files (most of its 600 MB,
# never written) are hard links, every other file (registry, .ini files, a
# few MB) a copy of its own, so nothing the group writes reaches the
# template or another group.  A group named win64-... runs in a 64-bit
# Windows instead, a copy of ORV_TEMPLATE_PREFIX64.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="$1" kind="$2" arg="$3"
case "$name" in
win64-*)
  export ORV_WINEARCH=win64
  template="${ORV_TEMPLATE_PREFIX64:-$ROOT/build/wineprefix-test64}" ;;
*)
  export ORV_WINEARCH=win32
  template="${ORV_TEMPLATE_PREFIX:-$ROOT/build/wineprefix-test}" ;;
esac
prefix="$ROOT/build/test-prefixes/$name"
start=$(date +%s)

# A group run on its own before any whole run makes the template itself.
if [ ! -d "$template" ]; then
  (export ORV_WINEPREFIX="$template"; . "$ROOT/scripts/wineenv.sh"; orv_wine_create)
fi

rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -al "$template" "$prefix"
(cd "$template" &&
 find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
   -o -iname '*.nls' -o -iname '*.ttf' -o -iname '*.tlb' -o -iname '*.ocx' -o -iname '*.cpl' \
   -o -iname '*.acm' -o -iname '*.ax' -o -iname '*.ds' -o -iname '*.com' -o -iname '*.mui' \) \
   -exec cp -a --remove-destination --parents -t "$prefix" {} +)

# A run that was ended half-way (Ctrl-C, a killed test) leaves in the
# template what its fixtures had set and would have removed: the family's
# settings (a filter that hides the diagnostics other tests look for) and a
# per-program Windows version.  Every group starts without them.  The
# prefix's server does not run yet, so its registry file is ours to edit.
#
# Xvfb has no window manager, and Wine, which leaves its top-level windows
# to one, waits 2 s for it each time a shown window is destroyed (a closed
# message box, a program's exit) before it gives up.  Windows Wine keeps
# to itself ("Managed" N) go at once, as they do on a desktop whose window
# manager answers.
awk '/^\[/ { skip = ($0 ~ /^\[Software\\\\Orvel Label Printer/ ||
                     $0 ~ /^\[Software\\\\Wine\\\\AppDefaults\\\\orvpm\.exe/ ||
                     $0 ~ /^\[Software\\\\Wine\\\\X11 Driver\]/) }
     !skip' "$prefix/user.reg" >"$prefix/user.reg.new"
printf '\n[Software\\\\Wine\\\\X11 Driver] %s\n"Managed"="N"\n' "$(date +%s)" >>"$prefix/user.reg.new"
mv "$prefix/user.reg.new" "$prefix/user.reg"

export ORV_WINEPREFIX="$prefix"
# What the group's Wine server writes goes beside the group's log, not into it.
mkdir -p "$ROOT/build/test-logs"
export ORV_SERVER_LOG="$ROOT/build/test-logs/$name.server.log"
unset DISPLAY
. "$ROOT/scripts/wineenv.sh"
trap 'orv_wine_stop; echo $(( $(date +%s) - start )) >"$ROOT/build/test-logs/$name.time"' EXIT
orv_wine_start

case "$kind" in
ctest)
  ctest --test-dir "$ROOT/build" -R "^$arg\$" --output-on-failure --timeout 600
  ;;
pytest)
  # Debian's pytest belongs to /usr/bin/python3, whatever python3 is first on PATH.
  # Short tracebacks and a closing list of what failed; the print manager's
  # diagnostics of a failed test are attached to its report (conftest.py).
  /usr/bin/python3 -m pytest -q -p no:cacheprovider --tb=short -rfE --durations=0 --durations-min=0.5 "$ROOT/$arg"
  ;;
*)
  echo "testgroup.sh: unknown kind $kind" >&2
  exit 2
  ;;
esac
