#!/usr/bin/env bash
# Start-up figures of the tray program: time from exec to the first window shown, its resident
# memory after 10 seconds idle, and how long a second start takes to hand over to it and end.
# Prints figures only; nothing is asserted.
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
start_and_wait_for_window "$program" || exit 1
echo "first window shown: ${SHOWN_MS} ms after exec"

sleep 10
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$STARTED_PID/status")
echo "resident memory after 10 s idle: $((rss_kb / 1024)) MiB (${rss_kb} kB)"

# A second start hands over to the running one and ends.
took=()
for _ in 1 2 3 4 5; do
  start=$(now_ms)
  "$program" >/dev/null 2>&1 || true
  took+=($(( $(now_ms) - start )))
done
sorted=$(printf '%s\n' "${took[@]}" | sort -n | tr '\n' ' ')
echo "second start handed over and ended: ${sorted}ms (5 runs, load average $(cut -d' ' -f1 /proc/loadavg))"
