#!/usr/bin/env bash
# Start-up figures of the tray program: time from exec to the first window shown, its resident
# memory after 10 seconds idle, and how long a second start takes to hand over to it and end.
# Prints figures only; nothing is asserted. Any build's program can be measured with this script
# (an older one too): the figures name it.
# Usage: scripts/startup-figures.sh [PATH-TO-Tembrel]   (runs itself inside the throw-away desktop)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/default/bin/Tembrel}
program=$(realpath "$program")
if [ ! -x "$program" ]; then echo "startup-figures: no program at $program" >&2; exit 2; fi
. "$here/figures-lib.sh"
if [ -z "${TEMBREL_DESKTOP_INNER:-}" ]; then
  waiter=$(build_figure_program "$program" first_window_wait x11)
  exec "$here/offline-desktop-run.sh" env FIGURES_WAITER="$waiter" "$0" "$program"
fi

FIGURES_LOG="$TEMBREL_DESKTOP_ROOT/startup-figures.log"
trap stop_started EXIT
echo "program: $program (load average $(cut -d' ' -f1 /proc/loadavg))"
start_and_wait_for_window "$program" || exit 1
echo "first window shown: ${SHOWN_MS} ms after exec"

sleep 10
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$STARTED_PID/status")
echo "resident memory after 10 s idle: $((rss_kb / 1024)) MiB (${rss_kb} kB)"

# A second start hands over to the running one and ends. Only a start that did is timed: one that
# ended with another status, logged lines of its own (it went on as a first start would, to the
# data-store lock) or left the first instance gone is reported instead.
took=()
for run in 1 2 3 4 5; do
  out="$TEMBREL_DESKTOP_ROOT/second-start-$run.log"
  status=0
  start=$(now_ms)
  "$program" >"$out" 2>&1 || status=$?
  ms=$(( $(now_ms) - start ))
  if [ "$status" -ne 0 ]; then
    echo "second start $run: not handed over, it ended with status $status after ${ms} ms:"
    tail -n 5 "$out" | sed 's/^/  /'
  elif grep -q '^\[[0-9-]*\]\[[0-9:]*\]\[' "$out"; then
    echo "second start $run: not handed over, it went on as a first start and ended after ${ms} ms:"
    grep '^\[[0-9-]*\]\[[0-9:]*\]\[' "$out" | tail -n 3 | sed 's/^/  /'
  elif ! kill -0 "$STARTED_PID" 2>/dev/null; then
    echo "second start $run: the first instance is gone after it (${ms} ms):"
    tail -n 5 "$FIGURES_LOG" | sed 's/^/  /'
    exit 1
  else
    took+=("$ms")
  fi
done
load=$(cut -d' ' -f1 /proc/loadavg)
if [ "${#took[@]}" -eq 0 ]; then
  echo "second start handed over and ended: in none of 5 runs (load average $load)"
  exit 1
fi
sorted=$(printf '%s\n' "${took[@]}" | sort -n | tr '\n' ' ')
echo "second start handed over and ended: ${sorted}ms (${#took[@]} of 5 runs, load average $load)"
