# Sourced by run.sh: the sample label, followed until it is printed.
#
#   orv_send_sample PORT FILE LOG SECONDS
#       sends FILE (a Windows path) to PORT with orvsend --wait, its output
#       in LOG, and sets ORV_SAMPLE_RESULT to what became of it: printed,
#       error (the printer reports an error or does not answer: the print
#       manager's error box shows), cancelled, stopped (the print manager
#       stopped answering), refused, or timeout (none of these within
#       SECONDS); ORV_SAMPLE_DETAIL holds the text that says why.
#   orv_sample_failed PRINTER RESULT DETAIL
#       says so, in words for the user.
#
# An error ends the wait at once: the run command cannot press the error
# box's buttons, and a printer that does not answer is tried again for as
# long as the print manager runs.

# The last line orvsend wrote (its progress line is rewritten with \r).
orv_sample_last_line() {
  [ -f "$1" ] || return 0       # not made yet
  tr '\r' '\n' <"$1" | sed -e 's/[[:space:]]*$//' -e '/^$/d' | tail -n 1
}

# What the line says of the job's end (sets ORV_SAMPLE_RESULT and
# ORV_SAMPLE_DETAIL); fails when it tells no end.  orvsend's exit code says
# the same, but its process may take its time to end after the last line.
orv_sample_outcome() {
  local line="$1"
  ORV_SAMPLE_DETAIL="${line#orvsend: }"
  case "$line" in
    "orvsend: job "*": printed "*) ORV_SAMPLE_RESULT=printed ;;
    "orvsend: job "*": error "*)
      ORV_SAMPLE_RESULT=error; ORV_SAMPLE_DETAIL="${line#*: error }" ;;
    "orvsend: job "*" cancelled after a printer error: "*)
      ORV_SAMPLE_RESULT=cancelled; ORV_SAMPLE_DETAIL="${line#*printer error: }" ;;
    "orvsend: job "*" cancelled") ORV_SAMPLE_RESULT=cancelled; ORV_SAMPLE_DETAIL="" ;;
    "orvsend: the ORV Print Manager stopped answering"*|\
    "orvsend: the ORV Print Manager does not answer"*) ORV_SAMPLE_RESULT=stopped ;;
    "orvsend: the ORV Print Manager refused"*|"orvsend: job "*" is not known"*)
      ORV_SAMPLE_RESULT=refused ;;
    *) return 1 ;;
  esac
}

orv_send_sample() {
  local port="$1" file="$2" log="$3" seconds="$4" waited=0
  rm -f "$log" "$log.rc"
  ( wine "$ORV_BIN/orvsend.exe" --wait --port "$port" --job "Sample label" --copies 1 \
        "$file" >"$log" 2>&1
    echo $? >"$log.rc" ) &
  while :; do
    if [ -s "$log.rc" ]; then
      orv_sample_outcome "$(orv_sample_last_line "$log")" && return 0
      # Ended without a line that says how (it could not send, say).
      ORV_SAMPLE_RESULT=refused
      ORV_SAMPLE_DETAIL="$(orv_sample_last_line "$log" | sed 's/^orvsend: //')"
      [ "$(cat "$log.rc")" != 0 ] || ORV_SAMPLE_RESULT=printed
      return 0
    fi
    orv_sample_outcome "$(orv_sample_last_line "$log")" && return 0
    if [ "$waited" -ge $((seconds * 2)) ]; then     # counted in half seconds
      ORV_SAMPLE_RESULT=timeout
      ORV_SAMPLE_DETAIL="nothing was printed within $seconds seconds"
      return 0
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
}

orv_sample_failed() {
  local printer="$1" result="$2" detail="$3" why
  case "$result" in
    error) why="the print manager reports for $printer: ${detail%.}" ;;
    cancelled) why="printing on $printer was cancelled${detail:+ after a printer error: ${detail%.}}" ;;
    stopped) why="the print manager stopped answering while it printed on $printer" ;;
    timeout) why="$detail on $printer" ;;
    *) why="${detail%.}" ;;
  esac
  { printf '\nrun.sh: the sample label was NOT printed: %s.\n' "$why"
    printf 'run.sh: everything this command started has been stopped; run it again once the printer is ready.\n'; } | fold -s -w 78 >&2
}
