#!/usr/bin/env bash
# The benchmark command: builds what it needs, then measures the print
# manager against baselines of its own in one run under Wine and prints the
# table (bench/bench.py).  ORV_BENCH_ENTRIES sets the queue length of the
# scale measure (default 10000).  Not part of the test command.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"

# Measured on one processor, every program of the run (the wineserver
# included) on the same one: on a machine with many, the time a call takes
# to wake a thread on another processor swings from second to second (a
# bare poke took 0.2 to 3 ms on 16 cores, and 0.4 to 2 ms on two), which
# no baseline beside it can even out; on one processor two runs agree
# within a few per cent.  ORV_BENCH_CPUS names others ("0,1", "0-3"); the
# build above uses them all.
CPUS="${ORV_BENCH_CPUS:-$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')}"
taskset -pc "$CPUS" $$ >/dev/null
echo "benchmark on processors $CPUS"

export ORV_WINEPREFIX="${ORV_BENCH_PREFIX:-$ROOT/build/wineprefix-bench}"
. "$ROOT/scripts/wineenv.sh"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvbench.XXXXXX")"
cleanup() { orv_wine_stop; rm -rf "$WORK"; }
trap cleanup EXIT
orv_wine_start

# LPT1 (the print manager's) and LPT2 (the baselines') lead to FIFOs read by
# the benchmark itself; LPT3 keeps pointing at nothing.
mkfifo "$WORK/lpt1.fifo" "$WORK/lpt2.fifo"
orv_map_port LPT1 "$WORK/lpt1.fifo"
orv_map_port LPT2 "$WORK/lpt2.fifo"

export ORV_BENCH_WORK="$WORK"
/usr/bin/python3 "$ROOT/bench/bench.py"
