#!/usr/bin/env bash
# Pictures of the real programs, each scripted into the state it shows:
# the print manager with jobs printed, printing and waiting, the diagnostic
# viewer with messages and its preferences dialog.  They are taken under
# Wine on a virtual display of their own and written as PNG files.
#
#   ./scripts/screenshots.sh                 refresh the pictures in docs/
#   ./scripts/screenshots.sh --out DIR       write them to DIR instead
#   ./scripts/screenshots.sh --quick ...     only the print manager (the test's short form)
#
# It uses a Wine prefix of its own (build/wineprefix-shots, or
# $ORV_WINEPREFIX) and its own Xvfb, whatever DISPLAY says, so that every
# run draws the same pictures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

OUT="$ROOT/docs"
ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) OUT="$2"; shift 2 ;;
    --quick) ARGS+=(--quick); shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "screenshots: unknown argument $1 (see --help)" >&2; exit 1 ;;
  esac
done
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

[ -n "${ORV_SKIP_SETUP:-}" ] || "$ROOT/scripts/setup.sh"
export ORV_WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix-shots}"
unset DISPLAY
. "$ROOT/scripts/wineenv.sh"
trap orv_wine_stop EXIT
orv_wine_start
# Every program of the prefix on a Wine virtual desktop, where Wine draws
# the window frames and captions itself (the bare display has no window
# manager to draw them).  Taken up by programs started after Wine's own
# service processes have been restarted.
DESKTOP_KEY='HKCU\Software\Wine\Explorer'
if [ "$(wine reg query "$DESKTOP_KEY" /v Desktop 2>/dev/null | grep -c OrvShots)" = 0 ]; then
  wine reg add "$DESKTOP_KEY" /v Desktop /t REG_SZ /d OrvShots /f >/dev/null
  wine reg add "$DESKTOP_KEY\Desktops" /v OrvShots /t REG_SZ /d 1024x768 /f >/dev/null
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  orv_wine_start
fi

/usr/bin/python3 "$ROOT/tools/screenshot/shoot.py" --out "$OUT" --bin "$ORV_BIN" "${ARGS[@]}"
