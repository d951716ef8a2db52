#!/usr/bin/env bash
# Prints what the activity listener costs on a throw-away X display, over 60 seconds each: its
# thread's CPU and wakeups a second and the X server's CPU answering it, while tracking with
# nobody at the machine, with the pointer moving and with typing, for the listener that waits for
# input beside the one that polls every 100 ms, and resting (not tracking). Target: below 0.5 % of
# one core while tracking. Usage: scripts/listener-cpu-figures.sh [BUILD_DIR]   (TEMBREL_BENCH_SECONDS
# shortens it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
cmake --build "$build" --target tracker_bench >/dev/null
exec "$root/scripts/offline-desktop-run.sh" "$build/tracker_bench" --benchmark_counters_tabular=true
