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
# shellcheck source=figures-lib.sh
. "$here/figures-lib.sh"
run_against_stand_in tracking-cpu "$(realpath "${1:-$here/../build/default/bin/Tembrel}")" tracking_cpu.mjs
