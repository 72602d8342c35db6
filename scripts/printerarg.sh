# Sourced by run.sh: the user's own printer, named as --printer PORT=DEVICE.
#
#   orv_printer_check PORT=DEVICE   validates PORT and DEVICE; on success sets
#                            ORV_PRINTER_PORT (COMn, LPTn or USB),
#                            ORV_PRINTER_DEVICE and ORV_PRINTER_QUEUE (the
#                            port name jobs are sent to); otherwise prints
#                            why and returns 2 (bad option), 3 (no such
#                            device) or 4 (not allowed to open it)
#   orv_printer_map          maps the prefix's port to the device (after
#                            orv_wine_start)
#   orv_usb_unmap            no USB device in the prefix (run without the
#                            option: nothing real is ever opened)
#
# The device path is only ever passed as one quoted argument (ln, wine reg),
# never to a shell to read, and only character devices and FIFOs are taken:
# a printer's data written to a regular file or a disk would destroy it.

ORV_USB_KEY='HKCU\Software\Orvel Label Printer\USB'

orv_printer_fail() {
  local code="$1"; shift
  { printf 'run.sh: %s' "$1"; shift; printf ' %s' "$@"; printf '\n'; } | fold -s -w 78 >&2
  return "$code"
}

# What helps a user who may not open the device: joining its group when the
# group may read and write it (and is not a system group whose members may
# do far more), else a udev rule that gives the printer to such a group,
# set up by whoever administers the machine.  Never to join root.
orv_words() { printf '%s' "$*"; }

orv_printer_access_advice() {
  local device="$1" user="$2" group mode kernel want
  group=$(stat -L -c %G -- "$device" 2>/dev/null || echo "?")
  mode=$(stat -L -c %a -- "$device" 2>/dev/null || echo 0)
  kernel=$(basename -- "$(readlink -f -- "$device")")
  case "$kernel" in
    tty*) want=dialout ;;
    *) want=lp ;;
  esac
  case "$group" in
    root|wheel|sudo|adm|admin|disk|shadow|"?") ;;
    *)
      # The group's digit of the mode: 6 or 7 is read and write.
      case "$mode" in
        *[67]?)
          orv_words "It belongs to group '$group', which may read and write it: add" \
            "yourself with  sudo usermod -aG $group $user  and log in again."
          return ;;
      esac ;;
  esac
  orv_words "It belongs to group '$group' (mode $mode), and joining a group would not" \
    "let you open it. Ask whoever administers this machine to give the printer" \
    "to the '$want' group with a udev rule, e.g. a file" \
    "/etc/udev/rules.d/60-label-printer.rules holding" \
    "KERNEL==\"$kernel\", GROUP=\"$want\", MODE=\"0660\"  (then plug the printer in" \
    "again), and to add you to '$want'."
}

orv_printer_check() {
  local mapping="$1" port device group user
  case "$mapping" in
    *=*) ;;
    *) orv_printer_fail 2 "--printer takes PORT=DEVICE: a port (USB, COMn or LPTn) and" \
         "the path of the printer's device; README.md, \"Connecting a real printer\"," \
         "lists the devices each kind of printer has (got '$mapping')"; return ;;
  esac
  port=$(printf '%s' "${mapping%%=*}" | tr 'a-z' 'A-Z')
  device="${mapping#*=}"
  case "$port" in
    USB|COM[1-9]|COM[1-9][0-9]|LPT[1-9]) ;;
    *) orv_printer_fail 2 "unknown port '${mapping%%=*}' in --printer: use USB, COM1 to COM99" \
         "or LPT1 to LPT9"; return ;;
  esac
  case "$device" in
    /*) ;;
    *) orv_printer_fail 2 "the printer's device must be an absolute path" \
         "(got '$device')"; return ;;
  esac
  case "$device" in
    *$'\n'*|*$'\r'*) orv_printer_fail 2 "the printer's device path holds a line break"; return ;;
  esac
  if [ ! -e "$device" ]; then
    orv_printer_fail 3 "no printer at $device: the device does not exist." \
      "Is the printer switched on and plugged in? README.md, \"Connecting a real" \
      "printer\", tells which device each kind of printer shows as and how to list" \
      "them. Nothing was started."
    return
  fi
  if [ ! -c "$device" ] && [ ! -p "$device" ]; then
    orv_printer_fail 2 "$device is no printer device (a character device or FIFO);" \
      "label data would overwrite it. Nothing was started."
    return
  fi
  if [ ! -r "$device" ] || [ ! -w "$device" ]; then
    user=$(id -un)
    orv_printer_fail 4 "you ($user) may not open $device for reading and writing." \
      "$(orv_printer_access_advice "$device" "$user") Nothing was started."
    return
  fi
  ORV_PRINTER_PORT="$port"
  ORV_PRINTER_DEVICE="$device"
  if [ "$port" = USB ]; then ORV_PRINTER_QUEUE=USB001; else ORV_PRINTER_QUEUE="$port"; fi
}

orv_usb_unmap() {
  rm -f "$WINEPREFIX/dosdevices/usbprn0" "$WINEPREFIX/dosdevices/usbprn1"
  wine reg delete "$ORV_USB_KEY" /f >/dev/null 2>&1 || true
}

orv_printer_map() {
  orv_usb_unmap
  if [ "$ORV_PRINTER_PORT" = USB ]; then
    # The support library opens the device its "Output Device" setting
    # names, and reads answers from the same device when "Input Device" is
    # absent: one device for both directions, as usblp is.
    ln -s -- "$ORV_PRINTER_DEVICE" "$WINEPREFIX/dosdevices/usbprn0"
    wine reg add "$ORV_USB_KEY" /v "Output Device" /t REG_SZ /d '\\.\USBPRN0' /f >/dev/null 2>&1
    echo "run.sh: USB printer mapped: USB jobs (port $ORV_PRINTER_QUEUE) go through \\\\.\\USBPRN0" \
         "to $ORV_PRINTER_DEVICE"
  else
    orv_map_port "$ORV_PRINTER_PORT" "$ORV_PRINTER_DEVICE"
    echo "run.sh: printer mapped: $ORV_PRINTER_PORT is $ORV_PRINTER_DEVICE"
  fi
}
