#!/usr/bin/env bash
# CPU figures of the tray program while a member tracks and nobody is at the machine: the real
# program signed in against the service stand-in (devservice/), in a network and desktop of its
# own (tests/e2e/netns-run.sh), the CPU of its whole process tree (web, network and helper
# processes included) over 60 s each with the timer running and the main window shown, with the
# timer running and the main window hidden to the tray, and with the timer stopped. Each round takes
# the three in turn; the figures are printed per round and per process, and as the median of the
# rounds (FIGURES_ROUNDS, 3 by default; FIGURES_IDLE_SECS sets the 60 s). The stand-in's
# organisation turns idle detection off, so that minutes without input keep the timer running.
# Target: below 0.5 % of one core while tracking. Prints figures only; nothing is asserted. Needs
# root (the namespaces). The program's own output goes to artifacts/tracking-cpu in its build tree.
# Usage: scripts/tracking-cpu-figures.sh [PATH-TO-Tembrel]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
program=$(realpath "${1:-$root/build/default/bin/Tembrel}")
if [ ! -x "$program" ]; then echo "tracking-cpu-figures: no program at $program" >&2; exit 2; fi
build=$(dirname "$(dirname "$program")")

# The built-in service addresses, which the namespace leads to the stand-in.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
urls=${TEMBREL_E2E_URLS:-"$(cache_value TEMBREL_API_BASE_URL) $(cache_value TEMBREL_WEB_BASE_URL)"}
if [ -z "${urls// /}" ]; then echo "tracking-cpu-figures: no service addresses in $build/CMakeCache.txt" >&2; exit 2; fi
if [ ! -d "$root/devservice/node_modules" ]; then echo "tracking-cpu-figures: the stand-in is not set up (scripts/setup.sh)" >&2; exit 2; fi

export TEMBREL_PROGRAM="$program" TEMBREL_DEVSERVICE="$root/devservice" TEMBREL_E2E_URLS="$urls"
export TEMBREL_ARTIFACT_DIR="$build/artifacts/tracking-cpu"
exec "$root/tests/e2e/netns-run.sh" node --experimental-websocket "$root/tests/bench/tracking_cpu.mjs"
