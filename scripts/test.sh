#!/usr/bin/env bash
# Sets up, builds and runs every test: the in-process tests (GoogleTest
# under Wine, one CTest test per binary) and the system tests (pytest on the
# host driving the real programs under Wine, one group per file).
#
# Groups run side by side, as many as the machine has cores, each in a Wine
# prefix and on an X display of its own: a test binary and a system-test
# file never see another group's windows, programs or registry.  Every
# group's prefix is a fresh copy of one prefix made once (build/
# wineprefix-test); the prefix a run command uses is never touched.
#
# New test binaries (tests/unit/<area>/) and new system-test files
# (tests/system/test_*.py, tests/<suite>/test_*.py) are found by themselves;
# a file can ask for a group per test (pytest_groups below).
#
#   ORV_TEST_JOBS   groups at once (default: twice the number of cores, fewer when memory is short)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Packages, build, and the release packages (build/dist): the install
# tests run the real installer, and a run proves the packages build.
"$ROOT/scripts/package.sh"

start=$(date +%s)
export ORV_WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix-test}"
export ORV_TEMPLATE_PREFIX="$ORV_WINEPREFIX"
# Prefixes made for tests never stop on a crash dialog (wineenv.sh).
export ORV_NO_CRASH_DIALOG=1
export ORV_TEMPLATE_PREFIX64="${ORV_TEMPLATE_PREFIX64:-$ROOT/build/wineprefix-test64}"
LOGS="$ROOT/build/test-logs"
rm -rf "$LOGS" "$ROOT/build/test-prefixes"
mkdir -p "$LOGS"

# Made side by side before any group starts: the two templates, 32-bit and
# 64-bit Windows, and the release one version before this one, which the
# upgrade tests install first (built once for all their groups, 32-bit and
# 64-bit: tests/system/releases.py).
(export ORV_WINEPREFIX="$ORV_TEMPLATE_PREFIX64" ORV_WINEARCH=win64
 . "$ROOT/scripts/wineenv.sh"; orv_wine_create) &
template64=$!
/usr/bin/python3 "$ROOT/tests/system/releases.py" >"$LOGS/older-release.log" 2>&1 &
older=$!
(. "$ROOT/scripts/wineenv.sh"; orv_wine_create)
wait "$template64"
if ! wait "$older"; then
  echo "tests: the older release could not be built:" >&2
  cat "$LOGS/older-release.log" >&2
  exit 1
fi
export ORV_OLDER_RELEASE_READY=1

# A system-test file whose tests are long and independent holds the line
#   # test command: a group per test
# and each of its tests (each parametrized case) is a group of its own,
# named after the file and the test.  Its tests as pytest collects them; the
# whole file when collecting fails, so that the failure shows.
PER_TEST_MARK='^# test command: a group per test$'
pytest_groups() {
  local name="$1" rel="$2" ids id
  if grep -q "$PER_TEST_MARK" "$ROOT/$rel" &&
     ids="$(cd "$ROOT" && /usr/bin/python3 -m pytest --collect-only -q -p no:cacheprovider "$rel" \
            2>/dev/null | grep '::')" && [ -n "$ids" ]; then
    while read -r id; do
      printf '%s\tpytest\t%s\n' "$name-$(sed 's/[^A-Za-z0-9_.-]\{1,\}/-/g; s/-$//' <<<"${id#*::}")" "$id"
    done <<<"$ids"
  else
    printf '%s\tpytest\t%s\n' "$name" "$rel"
  fi
}
# The system tests that meet what a 64-bit Windows does otherwise for a
# 32-bit program (file system and registry redirection, the 32-bit print
# spooler client, device enumeration): the installer and the client's start
# of the print manager, printing on LPT and through the spooler, COM, USB,
# the viewer.
WIN64_FILES="tests/system/test_install.py tests/system/test_printing.py
  tests/system/test_serial.py tests/system/test_usb.py tests/system/test_viewer.py"

# Groups: "name<TAB>kind<TAB>argument".
groups() {
  local name f
  for name in $(ctest --test-dir "$ROOT/build" -N | sed -n 's/^ *Test *#[0-9]*: *//p'); do
    printf '%s\tctest\t%s\n' "$name" "$name"
  done
  for f in "$ROOT"/tests/*/test_*.py; do
    [ -f "$f" ] || continue
    pytest_groups "$(basename "$(dirname "$f")")-$(basename "$f" .py)" "${f#"$ROOT"/}"
  done
  # The files that touch the system run in a 64-bit Windows too.
  for f in $WIN64_FILES; do
    pytest_groups "win64-$(basename "$(dirname "$f")")-$(basename "$f" .py)" "$f"
  done
}
# Slowest first, by the durations of the last run here; a group this
# machine has not run yet (a fresh clone, as CI has) by those measured when
# the command last changed (scripts/test-durations.txt); a group new to both
# comes first of all.
DURATIONS="$ROOT/build/test-durations"
touch "$DURATIONS"
mapfile -t GROUPS_TODO < <(groups | awk -F'\t' -v d="$DURATIONS" \
    -v k="$ROOT/scripts/test-durations.txt" '
  BEGIN { while ((getline l < k) > 0) if (l !~ /^#/) { split(l, a, " "); t[a[1]] = a[2] }
          while ((getline l < d) > 0) { split(l, a, " "); t[a[1]] = a[2] } }
  { printf "%d\t%s\n", ($1 in t) ? t[$1] : 999, $0 }' | sort -t$'\t' -k1,1nr | cut -f2-)

# Groups at once: twice the cores.  A group spends most of its time
# waiting (on a printer's pace, on the print manager's time bounds, on a
# stalled printer): with as many groups as cores the processors were two
# thirds idle.  No more than memory holds, at about 300 MB a group.
if [ -n "${ORV_TEST_JOBS:-}" ]; then
  jobs="$ORV_TEST_JOBS"
else
  jobs=$(( 2 * $(nproc) ))
  mem_jobs=$(awk '/^MemAvailable:/ { print int($2 / (300 * 1024)) }' /proc/meminfo)
  [ -z "$mem_jobs" ] || [ "$mem_jobs" -ge "$jobs" ] || jobs="$mem_jobs"
fi
[ "$jobs" -ge 1 ] || jobs=1
echo "tests: ${#GROUPS_TODO[@]} groups, $jobs at a time ($(nproc) cores)"

declare -A PIDS=()
status=0
reap() {
  local pid name rc
  wait -n || true
  for pid in "${!PIDS[@]}"; do
    kill -0 "$pid" 2>/dev/null && continue
    name="${PIDS[$pid]}"
    unset "PIDS[$pid]"
    wait "$pid" && rc=0 || rc=$?
    if [ "$rc" -eq 0 ]; then
      echo "  passed  $name ($(cat "$LOGS/$name.time") s)"
    else
      status=1
      echo "  FAILED  $name (exit $rc):"
      # Each failed test with its own assertions first, then the whole log.
      /usr/bin/python3 "$ROOT/scripts/testdigest.py" "$LOGS/$name.log" | sed 's/^/    > /' ||
        echo "    (no digest of this log; the log follows)"
      echo "    log ($LOGS/$name.log):"
      sed 's/^/    | /' "$LOGS/$name.log"
    fi
  done
}
for g in "${GROUPS_TODO[@]}"; do
  IFS=$'\t' read -r name kind arg <<<"$g"
  while [ "${#PIDS[@]}" -ge "$jobs" ]; do reap; done
  "$ROOT/scripts/testgroup.sh" "$name" "$kind" "$arg" >"$LOGS/$name.log" 2>&1 &
  PIDS[$!]="$name"
done
while [ "${#PIDS[@]}" -gt 0 ]; do reap; done

for f in "$LOGS"/*.time; do
  [ -f "$f" ] && echo "$(basename "$f" .time) $(cat "$f")"
done >"$DURATIONS"
echo "tests: $(( $(date +%s) - start )) s on $(nproc) cores: $([ $status -eq 0 ] && echo all passed || echo FAILURES)"
exit $status
