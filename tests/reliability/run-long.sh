#!/usr/bin/env bash
# The long form of the reliability tests: intake fuzzing with 10,000 pokes,
# the soak with 250 jobs per queue, the fault tests, and random sequences
# for ORV_RANDOM_SECONDS (default 1800; two runs side by side, each with
# seeds of its own, ORV_RANDOM_FIRST_SEED picks the first); then the figures
# (pokes, jobs, copies, bytes, handles, memory, time) as one table.
#
#   ./tests/reliability/run-long.sh
#
# Builds first (scripts/setup.sh).  The parts run side by side, each in a
# Wine prefix and on a display of its own (scripts/testgroup.sh), so the
# whole takes as long as the slowest part; logs go to
# build/reliability-logs/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

"$ROOT/scripts/setup.sh"
export ORV_WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix-test}"
export ORV_TEMPLATE_PREFIX="$ORV_WINEPREFIX"
(. "$ROOT/scripts/wineenv.sh"; orv_wine_create)

export ORV_RELIABILITY_LONG=1
export ORV_RELIABILITY_FIGURES="$ROOT/build/reliability-figures.jsonl"
LOGS="$ROOT/build/reliability-logs"
rm -rf "$LOGS" "$ORV_RELIABILITY_FIGURES"
mkdir -p "$LOGS" "$ROOT/build/test-logs"

T=tests/reliability
parts=(
  "long-fuzz	$T/test_fuzz.py"
  "long-soak	$T/test_soak.py::test_soak[lpt+com+net]"
  "long-soak-usb	$T/test_soak.py::test_soak[usb]"
  "long-faults	$T/test_faults.py"
  "long-printer-faults	$T/test_printer_faults.py"
  "long-random-a	$T/test_random.py::test_many_sequences"
  "long-random-b	$T/test_random.py::test_many_sequences"
)
start=$(date +%s)
declare -A PIDS=()
for part in "${parts[@]}"; do
  IFS=$'\t' read -r name arg <<<"$part"
  # The random runs: seeds apart, records apart.
  first="${ORV_RANDOM_FIRST_SEED:-$(( $(date +%s) % 100000 * 100 ))}"
  case "$name" in
    long-random-b) first=$(( first + 50000 )) ;;
  esac
  ORV_RANDOM_FIRST_SEED="$first" ORV_RANDOM_RECORDS="$ROOT/build/test-logs/$name" \
    "$ROOT/scripts/testgroup.sh" "$name" pytest "$arg" >"$LOGS/$name.log" 2>&1 &
  PIDS[$!]="$name"
done
status=0
for pid in "${!PIDS[@]}"; do
  name="${PIDS[$pid]}"
  if wait "$pid"; then
    echo "  passed  $name"
  else
    status=1
    echo "  FAILED  $name, log: $LOGS/$name.log"
    grep -E '^(E |FAILED|ERROR)' "$LOGS/$name.log" | head -40 | sed 's/^/    | /'
  fi
done
echo
echo "reliability, long form: $(( $(date +%s) - start )) s wall time, $(nproc) cores"
if [ -s "$ORV_RELIABILITY_FIGURES" ]; then
  /usr/bin/python3 "$ROOT/tests/reliability/figures.py" "$ORV_RELIABILITY_FIGURES"
fi
exit $status
