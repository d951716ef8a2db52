#!/usr/bin/env bash
# Memory and holdings of the tray program over a long stretch of tracking: the real program signed
# in against the service stand-in (devservice/), in a network and desktop of its own
# (tests/e2e/netns-run.sh), the main window shown, input in bursts and a window in front changing
# its title, screenshots on. Every 30 s it samples each process of the program's tree (private
# memory, threads, descriptors), the store and its write-ahead log, the log folder and the
# screenshots folder, and prints each figure's growth per hour over the second half of the run.
# FIGURES_MINUTES sets the length (40 by default), FIGURES_SAMPLE_SECS the spacing (30),
# FIGURES_TIMER=stopped keeps the timer stopped (running by default). Runs side by side do not
# meet (each has its own network and desktop), so a build before a change, one after it and a run
# with the timer stopped can be measured at once. Prints figures only; nothing is asserted. Needs
# root (the namespaces). The program's own output goes to artifacts/tracking-memory-<timer> in its
# build tree.
# Usage: scripts/tracking-memory-figures.sh [PATH-TO-Tembrel]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=figures-lib.sh
. "$here/figures-lib.sh"
program=$(realpath "${1:-$here/../build/default/bin/Tembrel}")
if [ ! -x "$program" ]; then echo "tracking-memory: no program at $program" >&2; exit 2; fi
run_against_stand_in "tracking-memory-${FIGURES_TIMER:-running}" "$program" tracking_memory.mjs
