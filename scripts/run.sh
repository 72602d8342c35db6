#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the system under Wine: the
# diagnostic viewer, the print manager, and the emulated label printer on
# LPT1 as the default printer; then prints a sample label.  Ends (and stops
# everything it started) when the print manager is closed or on Ctrl-C.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

"$ROOT/scripts/setup.sh"
. "$ROOT/scripts/wineenv.sh"

RUN="$ROOT/build/run"
mkdir -p "$RUN"
PRINTER_PID=""
VIEWER_PID=""
PM_PID=""

cleanup() {
  for pid in $PM_PID $VIEWER_PID; do
    kill "$pid" 2>/dev/null || true
  done
  if [ -n "$PRINTER_PID" ]; then
    kill "$PRINTER_PID" 2>/dev/null || true
    wait "$PRINTER_PID" 2>/dev/null || true
  fi
  orv_wine_stop
}
trap cleanup EXIT INT TERM

orv_wine_start
if [ -n "$ORV_XVFB_PID" ]; then
  echo "run: no display found; using a virtual one ($DISPLAY)"
fi

# The emulated label printer behind a FIFO; LPT1 is mapped to it before any
# program opens the port.
rm -f "$RUN/lpt1.fifo"
/usr/bin/python3 "$ROOT/tools/emuprinter/emuprinter.py" --fifo "$RUN/lpt1.fifo" \
    --log "$RUN/printer-lpt1.bin" &
PRINTER_PID=$!
for _ in $(seq 50); do [ -p "$RUN/lpt1.fifo" ] && break; sleep 0.1; done
orv_map_port LPT1 "$RUN/lpt1.fifo"

# Show what the programs report, and keep the print manager open while it is
# idle (it closes itself when left idle and minimised otherwise).
KEY='HKCU\Software\Orvel Label Printer\ORV32'
wine reg add "$KEY" /v "ORVPM Idle Timeout" /t REG_DWORD /d 0 /f >/dev/null

if [ -f "$ORV_BIN/orvdiag.exe" ]; then
  wine "$ORV_BIN/orvdiag.exe" >/dev/null 2>&1 &
  VIEWER_PID=$!
  sleep 2
fi
wine "$ORV_BIN/orvpm.exe" >/dev/null 2>&1 &
PM_PID=$!
sleep 3

wine "$ORV_BIN/orvsend.exe" --port LPT1 --job "Sample label" --copies 1 \
    "$(wine winepath -w "$ROOT/tools/samples/sample-label.prn" 2>/dev/null)" || true
# The print manager always starts minimised; a second start restores the
# running one's window and ends at once.
wine "$ORV_BIN/orvpm.exe" >/dev/null 2>&1 || true

cat <<MSG

The print manager is running, with the emulated label printer on LPT1. Bytes the printer receives go to:
    $RUN/printer-lpt1.bin
Print more labels from another terminal with:
    WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY wine $ORV_BIN/orvsend.exe --port LPT1 --copies 2 FILE
Close the print manager (or press Ctrl-C here) to stop everything.
MSG
wait "$PM_PID" || true
