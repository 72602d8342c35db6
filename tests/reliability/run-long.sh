#!/usr/bin/env bash
# The long form of the reliability tests: intake fuzzing with 10,000 pokes
# and more, the soak with 250 jobs per queue, and the fault tests; then the
# figures (pokes, jobs, copies, bytes, handles, memory, time) as a table.
#
#   ./tests/reliability/run-long.sh [pytest options]
#
# Builds first (scripts/setup.sh) and uses a Wine prefix of its own,
# build/wineprefix-reliability, so it can run beside the test command.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

"$ROOT/scripts/setup.sh"
export ORV_WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix-reliability}"
. "$ROOT/scripts/wineenv.sh"
trap orv_wine_stop EXIT
orv_wine_start

export ORV_RELIABILITY_LONG=1
export ORV_RELIABILITY_FIGURES="$ROOT/build/reliability-figures.jsonl"
rm -f "$ORV_RELIABILITY_FIGURES"
start=$(date +%s)
status=0
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$ROOT/tests/reliability" "$@" || status=1
echo
echo "reliability, long form: $(( $(date +%s) - start )) s in all"
if [ -s "$ORV_RELIABILITY_FIGURES" ]; then
  /usr/bin/python3 "$ROOT/tests/reliability/figures.py" "$ORV_RELIABILITY_FIGURES"
fi
exit $status
