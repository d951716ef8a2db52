#!/usr/bin/env bash
# Prints the figures of the browser-address lookup: over the fake accessibility bus (a page of
# 20,000 objects; programs that answer floods, cycles, depth, other types or late), then with
# Debian's Chromium showing a page of 20,000 elements in front of a throw-away desktop with its
# accessibility bus: the address found, and the wall time and the browser's CPU per lookup, searched
# anew and read from the remembered bar. Targets: under 100 ms and under 20 ms of browser CPU.
# Usage: scripts/browser-address-figures.sh [BUILD_DIR [BENCHMARK_ARGS...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
if [ -z "${TEMBREL_DESKTOP_INNER:-}" ]; then
  cmake --build "$build" --target platform_linux_bench >/dev/null
  exec env TEMBREL_DESKTOP_A11Y=1 "$root/scripts/offline-desktop-run.sh" "$0" "$build" "${@:2}"
fi

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
{
  echo '<!doctype html><title>Heavy Page</title>'
  for i in $(seq 1 10000); do echo "<div><span>item $i</span></div>"; done
} >"$work/heavy.html"
port=47791
/usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
pids+=($!)
# As root Chromium needs --no-sandbox; ACCESSIBILITY_ENABLED turns its tree on as an assistive
# technology would.
ACCESSIBILITY_ENABLED=1 chromium --no-sandbox --disable-gpu --no-first-run --no-default-browser-check \
  --disable-background-networking --disable-component-update --disable-sync --password-store=basic \
  --force-renderer-accessibility --user-data-dir="$work/profile" --window-size=1000,700 \
  "http://localhost:$port/heavy.html" >/dev/null 2>&1 &
pids+=($!)
# Its first windows come and go while it starts: the one with the page, once it stays.
for _ in $(seq 1 120); do
  window=$(xdotool search --onlyvisible --name '^Heavy Page - Chromium$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && xdotool windowactivate --sync "$window" 2>/dev/null && break
  sleep 0.5
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
TEMBREL_FIGURE_BROWSER=1 "$1/platform_linux_bench" --benchmark_counters_tabular=true "${@:2}"
