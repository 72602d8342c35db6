#!/usr/bin/env bash
# Sets up or removes the raw CUPS queue that the network printing test
# prints to, as root.  Idempotent.
#
#   cups.sh setup [PORT]   start cupsd if it is not running, (re)create the
#                          raw queue whose device is socket://127.0.0.1:PORT
#                          (the test listens there on loopback)
#   cups.sh teardown       remove the queue, and stop cupsd if this script
#                          started it
#
# ORV_CUPS_QUEUE names the queue (default orvtest), ORV_CUPS_PORT the port
# (default 9109).
#
# The queue and cupsd are one per machine, shared by every worktree and test
# run on it.  Each setup or teardown holds $STATE_DIR/cups.lock, so two of
# them never interleave; a test that prints to the queue holds
# $STATE_DIR/queue.lock from before its setup until after its teardown
# (tests/system/test_printing.py), so one test's teardown never removes the
# queue another one is printing to.
set -euo pipefail

QUEUE="${ORV_CUPS_QUEUE:-orvtest}"
PORT="${2:-${ORV_CUPS_PORT:-9109}}"
STATE_DIR=/run/orv-cups
PID_FILE="$STATE_DIR/cupsd.pid"     # present only when this script started cupsd

cups_running() {
  lpstat -r 2>/dev/null | grep -q "is running"
}

start_cupsd() {
  cups_running && return 0
  mkdir -p "$STATE_DIR" /run/cups
  # In the foreground, in the background of this script: the pid is ours to
  # stop later.  No systemd here.
  # Without the lock's descriptor: a cupsd holding it would keep every
  # later setup and teardown waiting.
  nohup cupsd -f </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$PID_FILE"
  for _ in $(seq 100); do
    cups_running && return 0
    sleep 0.1
  done
  echo "cups.sh: cupsd did not start" >&2
  return 1
}

lock_state() {
  mkdir -p "$STATE_DIR"
  exec 9>"$STATE_DIR/cups.lock"
  if ! flock -w 120 9; then
    echo "cups.sh: another setup or teardown holds $STATE_DIR/cups.lock" >&2
    exit 1
  fi
}

case "${1:-}" in
setup)
  if [ "$(id -u)" != 0 ]; then
    echo "cups.sh: needs root" >&2
    exit 1
  fi
  lock_state
  start_cupsd
  lpadmin -x "$QUEUE" 2>/dev/null || true
  # No -m: a queue without a driver is a raw queue; jobs reach the device
  # byte for byte.
  lpadmin -p "$QUEUE" -E -v "socket://127.0.0.1:$PORT" -o printer-error-policy=abort-job
  cupsenable "$QUEUE"
  cupsaccept "$QUEUE"
  echo "cups.sh: queue $QUEUE -> socket://127.0.0.1:$PORT"
  ;;
teardown)
  lock_state
  if cups_running; then
    cancel -a "$QUEUE" 2>/dev/null || true
    lpadmin -x "$QUEUE" 2>/dev/null || true
  fi
  if [ -f "$PID_FILE" ]; then
    pid="$(cat "$PID_FILE")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$PID_FILE"
  fi
  ;;
*)
  echo "usage: $0 setup [PORT] | teardown" >&2
  exit 2
  ;;
esac
