# Sourced by the run and test scripts: a private Wine prefix of the
# project's own (never the user's), a display, and one wineserver kept alive
# for the whole run.  orv_wine_stop ends only what this file started.
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

export WINEPREFIX="${ORV_WINEPREFIX:-$ROOT/build/wineprefix}"
# A 32-bit Windows unless told otherwise (ORV_WINEARCH=win64: a 64-bit one,
# where the 32-bit programs run under WoW64 as on most machines today).
export WINEARCH="${ORV_WINEARCH:-win32}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export ORV_BIN="$ROOT/build/bin"

ORV_XVFB_PID=""

# A display of our own: Xvfb picks a free number itself and reports it, so
# that test groups starting side by side never take the same one.
orv_start_xvfb() {
  local fifo n=""
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/orv-xvfb.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fifo" >/dev/null 2>&1 &
  ORV_XVFB_PID=$!
  read -r -t 30 n <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$n" ]; then
    echo "wine: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
}

# Makes the prefix when it does not exist yet and waits until Wine has
# written it out (a prefix may then be copied).
orv_wine_create() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    if [ -n "${ORV_NO_CRASH_DIALOG:-}" ]; then
      # A program that crashes under a test must end, not wait for somebody
      # to close Wine's crash dialog on a display nobody sees: the debugger
      # then writes its backtrace to the program's stderr (the test's log)
      # and lets the program go.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        </dev/null >/dev/null 2>&1 || true
    fi
    wineserver -w
  fi
  orv_wine_fonts
}

# Wine draws the caption buttons (minimise, maximise, close) with the
# Marlett font; this Wine finds no fonts in /usr/share/wine/fonts, so
# without a copy in the prefix the buttons read "0 1 r".
orv_wine_fonts() {
  local marlett=/usr/share/wine/fonts/marlett.ttf
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -f "$marlett" ] && [ -d "$fonts" ] && [ ! -f "$fonts/marlett.ttf" ]; then
    cp "$marlett" "$fonts/marlett.ttf"
  fi
}

# orv_prefix_copy TEMPLATE DEST: a prefix for tests, a copy of the template
# (which no server of ours runs on).  The program and library files (most
# of its 600 MB, never written) are hard links, every other file (registry,
# .ini files, a few MB) a copy of its own, so nothing written in the copy
# reaches the template or another copy.
orv_prefix_copy() {
  local template="$1" dest="$2"
  mkdir -p "$(dirname "$dest")"
  cp -al "$template" "$dest"
  (cd "$template" &&
   find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
     -o -iname '*.nls' -o -iname '*.ttf' -o -iname '*.tlb' -o -iname '*.ocx' -o -iname '*.cpl' \
     -o -iname '*.acm' -o -iname '*.ax' -o -iname '*.ds' -o -iname '*.com' -o -iname '*.mui' \) \
     -exec cp -a --remove-destination --parents -t "$dest" {} +)

  # A run that was ended half-way (Ctrl-C, a killed test) leaves in the
  # template what its fixtures had set and would have removed: the family's
  # settings (a filter that hides the diagnostics other tests look for) and
  # a per-program Windows version.  Every copy starts without them.  No
  # server runs on the copy yet, so its registry file is ours to edit.
  #
  # Xvfb has no window manager, and Wine, which leaves its top-level windows
  # to one, waits 2 s for it each time a shown window is destroyed (a closed
  # message box, a program's exit) before it gives up.  Windows Wine keeps
  # to itself ("Managed" N) go at once, as they do on a desktop whose
  # window manager answers.
  awk '/^\[/ { skip = ($0 ~ /^\[Software\\\\Orvel Label Printer/ ||
                       $0 ~ /^\[Software\\\\Wine\\\\AppDefaults\\\\orvpm\.exe/ ||
                       $0 ~ /^\[Software\\\\Wine\\\\X11 Driver\]/) }
       !skip' "$dest/user.reg" >"$dest/user.reg.new"
  printf '\n[Software\\\\Wine\\\\X11 Driver] %s\n"Managed"="N"\n' "$(date +%s)" \
    >>"$dest/user.reg.new"
  mv "$dest/user.reg.new" "$dest/user.reg"
}

ORV_SERVER_PID=""

# The persistent server, in the foreground (-f) as a child of ours, its
# output in ORV_SERVER_LOG (default: nowhere).  Left to daemonise itself it
# leads a session of its own with no terminal, and the first pty a program
# opens as a COM or USB port (an emulated printer) becomes that session's
# controlling terminal; when the printer closes the pty the server gets
# SIGHUP, and Wine's server answers SIGHUP by writing every object it holds
# to its stderr: some 10,000 lines in the log of whatever started it.  It
# exits at once, with status 2, when a server of this prefix already runs
# (a program still open from the run command), which is just as good.
orv_wine_server() {
  wineserver -f -p </dev/null >"${ORV_SERVER_LOG:-/dev/null}" 2>&1 &
  ORV_SERVER_PID=$!
  # Ready once it has its socket (it works in its server directory); a
  # program started before would start a server of its own.
  local i
  for i in $(seq 1 600); do
    kill -0 "$ORV_SERVER_PID" 2>/dev/null || break
    [ -S "/proc/$ORV_SERVER_PID/cwd/socket" ] && break
    sleep 0.05
  done
}

orv_wine_start() {
  if [ -z "${DISPLAY:-}" ]; then
    orv_start_xvfb
  fi
  orv_wine_create
  orv_wine_server
  # Start Wine's own service processes now, with no pipe of ours: started by
  # the first test program instead, they would inherit its output pipe and
  # keep ctest or pytest waiting for it to close.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  orv_isolate_ports
}

# Wine links COMn and LPTn to the machine's real serial and parallel devices by
# default.  Point every port at a path that does not exist, in the registry
# (read when Wine's services start) and in the dosdevices links programs
# open; orv_map_port then gives a port a pty or FIFO of our own.
ORV_PORTS="COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 LPT1 LPT2 LPT3"
orv_map_port() {
  local port="$1" device="$2"
  local lower
  lower=$(echo "$port" | tr 'A-Z' 'a-z')
  wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$device" /f >/dev/null 2>&1
  rm -f "$WINEPREFIX/dosdevices/$lower"
  ln -s "$device" "$WINEPREFIX/dosdevices/$lower"
}
orv_isolate_ports() {
  local port link lower
  for link in "$WINEPREFIX"/dosdevices/com* "$WINEPREFIX"/dosdevices/lpt*; do
    [ -L "$link" ] || continue
    port=$(basename "$link" | tr 'a-z' 'A-Z')
    case " $ORV_PORTS " in *" $port "*) ;; *) ORV_PORTS="$ORV_PORTS $port" ;; esac
  done
  # One regedit import instead of a wine process per port.
  local reg="$WINEPREFIX/orv-ports.reg"
  { printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for port in $ORV_PORTS; do
      printf '"%s"="%s"\r\n' "$port" "$WINEPREFIX/no-such-port"
    done; } > "$reg"
  wine regedit /S "$reg" >/dev/null 2>&1
  for port in $ORV_PORTS; do
    lower=$(echo "$port" | tr 'A-Z' 'a-z')
    rm -f "$WINEPREFIX/dosdevices/$lower"
    ln -s "$WINEPREFIX/no-such-port" "$WINEPREFIX/dosdevices/$lower"
  done
}

orv_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$ORV_SERVER_PID" ]; then
    wait "$ORV_SERVER_PID" 2>/dev/null || true
    ORV_SERVER_PID=""
  fi
  if [ -n "$ORV_XVFB_PID" ]; then
    kill "$ORV_XVFB_PID" 2>/dev/null || true
    wait "$ORV_XVFB_PID" 2>/dev/null || true
    ORV_XVFB_PID=""
  fi
}
