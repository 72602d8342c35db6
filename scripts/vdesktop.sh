# Sourced after wineenv.sh: puts every program of the prefix on a Wine
# virtual desktop, or takes them off it again.  On a display without a
# window manager (Xvfb) only a virtual desktop gives windows their frames
# and captions, which Wine then draws itself.  The desktop is taken up by
# programs started after Wine's own processes: when it changes, the
# prefix's server is restarted (the prefix is the script's own).
ORV_DESKTOP_KEY='HKCU\Software\Wine\Explorer'

orv_desktop_name() {
  wine reg query "$ORV_DESKTOP_KEY" /v Desktop 2>/dev/null | tr -d '\r' |
    awk '$1 == "Desktop" { print $3 }'
}

orv_restart_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  orv_wine_start
}

# orv_virtual_desktop NAME WIDTHxHEIGHT
orv_virtual_desktop() {
  [ "$(orv_desktop_name)" = "$1" ] && return 0
  wine reg add "$ORV_DESKTOP_KEY" /v Desktop /t REG_SZ /d "$1" /f >/dev/null
  wine reg add "$ORV_DESKTOP_KEY\\Desktops" /v "$1" /t REG_SZ /d "$2" /f >/dev/null
  orv_restart_wine
}

orv_no_virtual_desktop() {
  [ -z "$(orv_desktop_name)" ] && return 0
  wine reg delete "$ORV_DESKTOP_KEY" /v Desktop /f >/dev/null 2>&1 || true
  orv_restart_wine
}
