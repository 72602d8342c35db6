#!/usr/bin/env bash
# One test group of scripts/test.sh in a prefix and on a display of its own:
#
#   testgroup.sh NAME ctest TESTNAME     one test binary through CTest
#   testgroup.sh NAME pytest FILE        one system-test file
#   testgroup.sh NAME pytest FILE::TEST  one test of it (a pytest node id)
#
# The group's prefix (build/test-prefixes/NAME) starts as a copy of
# ORV_TEMPLATE_PREFIX (orv_prefix_copy, wineenv.sh), so nothing the group
# writes reaches the template or another group.  A group named win64-...
# runs in a 64-bit Windows instead, a copy of ORV_TEMPLATE_PREFIX64.
set -euo pipefail
# Prefixes made for tests never stop on a crash dialog (wineenv.sh).
export ORV_NO_CRASH_DIALOG=1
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
(. "$ROOT/scripts/wineenv.sh"; orv_prefix_copy "$template" "$prefix")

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
