#!/usr/bin/env bash
# Pictures of the real programs, each scripted into the state it shows:
# the print manager with jobs printed, printing and waiting, its error box
# over a label problem on a serial printer, the diagnostic viewer with
# messages and its preferences dialog.  They are taken under
# Wine on a virtual display of their own and written as PNG files.
#
#   ./scripts/screenshots.sh                 refresh the pictures in docs/
#   ./scripts/screenshots.sh --out DIR       write them to DIR instead
#   ./scripts/screenshots.sh --quick ...     only the print manager (the test's short form)
#   ./scripts/screenshots.sh --live          pictures of the system the run command
#                                            started, as it is now, in build/run/screenshots/
#
# It uses a Wine prefix of its own (build/wineprefix-shots, or
# $ORV_WINEPREFIX) and its own Xvfb, whatever DISPLAY says, so that every
# run draws the same pictures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

OUT=""
ARGS=()
LIVE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) OUT="$2"; shift 2 ;;
    --live) LIVE=1; shift ;;
    --quick) ARGS+=(--quick); shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "screenshots: unknown argument $1 (see --help)" >&2; exit 1 ;;
  esac
done
if [ -n "$LIVE" ]; then
  # The run command's prefix and display, as it wrote them down.
  RUN="${ORV_RUN_DIR:-$ROOT/build/run}"
  if [ ! -f "$RUN/display" ]; then
    echo "screenshots: the run command (./scripts/run.sh) is not running" >&2
    exit 1
  fi
  OUT="${OUT:-$RUN/screenshots}"
  mkdir -p "$OUT"
  export ORV_WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix}"
  . "$ROOT/scripts/wineenv.sh"
  DISPLAY="$(cat "$RUN/display")"
  export DISPLAY
  exec /usr/bin/python3 "$ROOT/tools/screenshot/shoot.py" --live --out "$OUT" --bin "$ORV_BIN"
fi
OUT="${OUT:-$ROOT/docs}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

[ -n "${ORV_SKIP_SETUP:-}" ] || "$ROOT/scripts/setup.sh"
export ORV_WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix-shots}"
unset DISPLAY
. "$ROOT/scripts/wineenv.sh"
trap orv_wine_stop EXIT
orv_wine_start
. "$ROOT/scripts/vdesktop.sh"
orv_virtual_desktop OrvShots 1024x768

/usr/bin/python3 "$ROOT/tools/screenshot/shoot.py" --out "$OUT" --bin "$ORV_BIN" "${ARGS[@]}"
