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
  nohup cupsd -f </dev/null >/dev/null 2>&1 &
  echo $! >"$PID_FILE"
  for _ in $(seq 100); do
    cups_running && return 0
    sleep 0.1
  done
  echo "cups.sh: cupsd did not start" >&2
  return 1
}

case "${1:-}" in
setup)
  if [ "$(id -u)" != 0 ]; then
    echo "cups.sh: needs root" >&2
    exit 1
  fi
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
