#!/usr/bin/env bash
# Start-up figures of the tray program: time from exec to the first window shown, and its
# resident memory after 10 seconds idle. Prints figures only; nothing is asserted.
# Usage: scripts/startup-figures.sh [PATH-TO-Tembrel]   (runs itself inside the throw-away desktop)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/default/bin/Tembrel}
program=$(realpath "$program")
if [ ! -x "$program" ]; then echo "startup-figures: no program at $program" >&2; exit 2; fi
if [ -z "${TEMBREL_DESKTOP_INNER:-}" ]; then exec "$here/desktop-run.sh" "$0" "$program"; fi

now_ms() { date +%s%3N; }
log="$TEMBREL_DESKTOP_ROOT/startup-figures.log"
start=$(now_ms)
"$program" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

shown=""
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then echo "startup-figures: the program ended early (see below)" >&2; cat "$log" >&2; exit 1; fi
  if [ -n "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)" ] \
     || [ -n "$(xdotool search --onlyvisible --name '^Tembrel' 2>/dev/null | head -1)" ]; then
    shown=$(now_ms); break
  fi
  sleep 0.05
done
if [ -z "$shown" ]; then echo "startup-figures: no window within 30 s" >&2; exit 1; fi
echo "first window shown: $((shown - start)) ms after exec"

sleep 10
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
echo "resident memory after 10 s idle: $((rss_kb / 1024)) MiB (${rss_kb} kB)"
