#!/usr/bin/env bash
# Sets up, builds and runs every test: the in-process tests (GoogleTest
# under Wine, through CTest) and the system tests (pytest on the host
# driving the real programs under Wine).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

"$ROOT/scripts/setup.sh"
# A prefix of the tests' own: a print manager left running by the run
# command lives in build/wineprefix and is neither seen nor ended here.
export ORV_WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix-test}"
. "$ROOT/scripts/wineenv.sh"
trap orv_wine_stop EXIT
orv_wine_start

start=$(date +%s)
status=0
ctest --test-dir "$ROOT/build" --output-on-failure --timeout 600 || status=1
# Debian's pytest belongs to /usr/bin/python3, whatever python3 is first on PATH.
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$ROOT/tests/system" || status=1
echo "tests: $(( $(date +%s) - start )) s"
exit $status
