#!/usr/bin/env bash
# Prints the CPU the activity listener uses with no input, over 60 seconds each at its tracking
# and at its resting poll rate, on a throw-away X display. Target: below 0.5 % of one core while
# tracking. Usage: scripts/listener-cpu-figures.sh [BUILD_DIR]   (TEMBREL_BENCH_SECONDS shortens it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
cmake --build "$build" --target tracker_bench >/dev/null
exec "$root/scripts/offline-desktop-run.sh" "$build/tracker_bench" --benchmark_counters_tabular=true
