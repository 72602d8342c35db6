#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the system under Wine: the
# diagnostic viewer, the print manager, and the emulated label printer on
# LPT1 as the default printer; then prints a sample label.  Ends (and stops
# everything it started) when the print manager is closed, on Ctrl-C, or
# when its terminal goes away.
#
#   ./scripts/run.sh [--printer PORT=DEVICE]
#
# --printer maps the prefix's port PORT (USB, COMn or LPTn) to the user's
# own printer DEVICE (its character device: README.md, "Connecting a real
# printer", lists them) instead of starting the emulated printer, and sends the sample label there.  A
# device that is missing or that the user may not open stops the command
# before anything starts.  Without the option no real device is opened.
#
# The sample label is followed until it is printed.  When it is not (the
# printer does not answer or reports an error, printing was cancelled, the
# print manager stopped answering, or nothing was printed within
# ORV_RUN_SAMPLE_WAIT seconds, default 120) the command says what happened,
# stops everything and exits with 5.
#
# ORV_WINEPREFIX and ORV_RUN_DIR (default build/wineprefix and build/run)
# move the prefix and the run's files elsewhere; ORV_SKIP_SETUP=1 skips
# the set-up and build step.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
. "$ROOT/scripts/printerarg.sh"
. "$ROOT/scripts/sample.sh"

usage() {
  echo "usage: $0 [--printer PORT=DEVICE]   (PORT: USB, COM1..COM99, LPT1..LPT9;" \
       "DEVICE: the printer's device, see README.md \"Connecting a real printer\")"
}
PRINTER_MAPPING=""
while [ $# -gt 0 ]; do
  case "$1" in
    --printer|--printer=*)
      if [ "$1" = --printer ]; then
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        mapping="$2"; shift 2
      else
        mapping="${1#--printer=}"; shift
      fi
      [ -z "$PRINTER_MAPPING" ] || { echo "run.sh: only one --printer" >&2; exit 2; }
      PRINTER_MAPPING="$mapping"
      ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
# Checked before anything is installed, built or started.
ORV_PRINTER_PORT=""
if [ -n "$PRINTER_MAPPING" ]; then
  orv_printer_check "$PRINTER_MAPPING" || exit $?
fi

[ -n "${ORV_SKIP_SETUP:-}" ] || "$ROOT/scripts/setup.sh"
. "$ROOT/scripts/wineenv.sh"
. "$ROOT/scripts/vdesktop.sh"

RUN="${ORV_RUN_DIR:-$ROOT/build/run}"
export ORV_RUN_DIR="$RUN"
mkdir -p "$RUN"
PRINTER_PID=""
VIEWER_PID=""
PM_PID=""

cleanup() {
  trap - EXIT INT TERM HUP
  rm -f "$RUN/display"
  for pid in $PM_PID $VIEWER_PID; do
    kill "$pid" 2>/dev/null || true
  done
  if [ -n "$PRINTER_PID" ]; then
    kill "$PRINTER_PID" 2>/dev/null || true
    wait "$PRINTER_PID" 2>/dev/null || true
  fi
  # Ends every process of the prefix (the prefix is the run's own), then
  # the virtual display if this script started one.
  orv_wine_stop
}
trap cleanup EXIT
# Ctrl-C reaches every process in the terminal's foreground group; this
# script then ends too, and its EXIT trap ends what is left.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

orv_wine_start
if [ -n "$ORV_XVFB_PID" ]; then
  # Nobody sees this display: a virtual desktop at least gives the windows
  # their captions in the pictures that screenshots.sh --live takes.
  orv_virtual_desktop OrvRun 1024x768
else
  orv_no_virtual_desktop
fi
echo "$DISPLAY" > "$RUN/display"

if [ -n "$ORV_PRINTER_PORT" ]; then
  orv_printer_map
  SEND_PORT="$ORV_PRINTER_QUEUE"
else
  orv_usb_unmap
  # The emulated label printer behind a FIFO; LPT1 is mapped to it before any
  # program opens the port.
  rm -f "$RUN/lpt1.fifo"
  /usr/bin/python3 "$ROOT/tools/emuprinter/emuprinter.py" --fifo "$RUN/lpt1.fifo" \
      --log "$RUN/printer-lpt1.bin" &
  PRINTER_PID=$!
  for _ in $(seq 50); do [ -p "$RUN/lpt1.fifo" ] && break; sleep 0.1; done
  orv_map_port LPT1 "$RUN/lpt1.fifo"
  SEND_PORT=LPT1
fi

# Show what the programs report, and keep the print manager open while it is
# idle (it closes itself when left idle and minimised otherwise).
KEY='HKCU\Software\Orvel Label Printer\ORV32'
wine reg add "$KEY" /v "ORVPM Idle Timeout" /t REG_DWORD /d 0 /f >/dev/null

# The viewer first, so that it shows the print manager's messages from its
# start: it is up once its window is there.
if [ -f "$ORV_BIN/orvdiag.exe" ]; then
  wine "$ORV_BIN/orvdiag.exe" >/dev/null 2>&1 &
  VIEWER_PID=$!
  if [ -f "$ORV_BIN/diagview_send.exe" ]; then
    wine "$ORV_BIN/diagview_send.exe" wait 30 >/dev/null 2>&1 || true
  else
    sleep 2
  fi
fi
wine "$ORV_BIN/orvpm.exe" >/dev/null 2>&1 &
PM_PID=$!
# It takes labels once it answers a status request (orvsend's exit code 2:
# no print manager runs); a minute at most, as orvsend itself waits.
for _ in $(seq 120); do
  rc=0
  wine "$ORV_BIN/orvsend.exe" --no-start --status 1 </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -ne 2 ] && break
  kill -0 "$PM_PID" 2>/dev/null || break
  sleep 0.5
done

if [ -n "$ORV_PRINTER_PORT" ]; then
  PRINTER_TEXT="your printer $ORV_PRINTER_DEVICE on $SEND_PORT"
else
  PRINTER_TEXT="the emulated label printer on LPT1"
fi
if [ -n "$ORV_PRINTER_PORT" ]; then
  # How the user's printer stands before anything is sent (orvsend
  # --printer: a closed port is opened, asked once and closed again).
  # Its exit code tells the state, which the line says in words: the run
  # goes on to the sample whatever it is.
  state="$( (wine "$ORV_BIN/orvsend.exe" --printer "$SEND_PORT" 2>&1 </dev/null || true) |
           tr -d '\r' | sed -n 's/^orvsend: [^:]*: //p' | tail -n 1)"
  echo "run.sh: $SEND_PORT: ${state:-the print manager did not say how the printer stands}"
fi
echo "run.sh: printing the sample label on $PRINTER_TEXT ..."
orv_send_sample "$SEND_PORT" "$(wine winepath -w "$ROOT/tools/samples/sample-label.prn" 2>/dev/null)" \
    "$RUN/sample.log" "${ORV_RUN_SAMPLE_WAIT:-120}"
if [ "$ORV_SAMPLE_RESULT" != printed ]; then
  # Everything stops (the EXIT trap): a run whose printer does not print
  # is no run to go on with.
  orv_sample_failed "$PRINTER_TEXT" "$ORV_SAMPLE_RESULT" "$ORV_SAMPLE_DETAIL"
  exit 5
fi
# The print manager always starts minimised; a second start restores the
# running one's window and ends at once.
wine "$ORV_BIN/orvpm.exe" >/dev/null 2>&1 || true

if [ -n "$ORV_PRINTER_PORT" ]; then
  cat <<MSG

The print manager is running, with your printer $ORV_PRINTER_DEVICE on $SEND_PORT; the sample label was printed there.
MSG
else
  cat <<MSG

The print manager is running, with the emulated label printer on LPT1. Bytes the printer receives go to:
    $RUN/printer-lpt1.bin
MSG
fi
cat <<MSG
Print more labels from another terminal, and follow each to the end, with:
    WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY wine $ORV_BIN/orvsend.exe --wait --port $SEND_PORT --copies 2 FILE
MSG

if [ -n "$ORV_XVFB_PID" ]; then
  "$ROOT/scripts/screenshots.sh" --live >/dev/null 2>&1 || true
  cat <<MSG

No display was found (DISPLAY is not set), so the programs run on a virtual
display ($DISPLAY, Xvfb) that nobody can see. What you can do:
  - Look at pictures of the windows as they are: $RUN/screenshots/
    holds them as they were just now; take new ones at any time with
        ./scripts/screenshots.sh --live
  - Run on a display you can see: start ./scripts/run.sh from a terminal of
    your desktop session, or over "ssh -X", or name your X server, e.g.
        DISPLAY=:0 ./scripts/run.sh
MSG
fi
echo
echo "Close the print manager (or press Ctrl-C here) to stop everything."
wait "$PM_PID" || true
