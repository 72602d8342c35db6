#!/usr/bin/env bash
# The long form of the reliability tests: intake fuzzing with 10,000 pokes,
# the soak with 250 jobs per queue, the fault tests, and random sequences
# for ORV_RANDOM_SECONDS (default 1800; two runs side by side, each with
# seeds of its own, ORV_RANDOM_FIRST_SEED picks the first); then the figures
# (pokes, jobs, copies, bytes, handles, memory, time) as one table.
#
#   ./tests/reliability/run-long.sh
#   ORV_LONG_PARTS=random ./tests/reliability/run-long.sh   (the parts whose
#       names hold one of the words: here the two random runs only)
#
# Builds first (scripts/setup.sh; ORV_LONG_SETUP=0 runs what build/bin holds,
# e.g. an older build of the programs put there to see what the tests find).
# The parts run side by side, each in a Wine prefix and on a display of its
# own (scripts/testgroup.sh), so the whole takes as long as the slowest part;
# logs go to build/reliability-logs/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

if [ "${ORV_LONG_SETUP:-1}" != 0 ]; then
  "$ROOT/scripts/setup.sh"
fi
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
  if [ -n "${ORV_LONG_PARTS:-}" ]; then
    wanted=0
    for word in $ORV_LONG_PARTS; do
      case "$name" in *"$word"*) wanted=1 ;; esac
    done
    [ "$wanted" = 1 ] || continue
  fi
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
