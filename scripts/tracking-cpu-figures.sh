#!/usr/bin/env bash
# CPU figures of the tray program while a member tracks and nobody is at the machine, beside the
# one-window WebKitGTK program that scripts/memory-figures.sh compares it with (the floor): the
# real program signed in against the service stand-in (devservice/), in a network and desktop of
# its own (tests/e2e/netns-run.sh), and the floor in the same desktop, both measured over the same
# 60 s: the timer running with the main window shown beside the floor showing a page that changes
# one text a second; the timer running with main hidden to the tray beside that floor hidden; the
# timer stopped beside the floor idle. For each: the CPU and the wakeups a second of each one's
# whole process tree (web, network and helper processes included) and of its ten busiest threads,
# from the scheduler's own figures (/proc/.../schedstat), the desktop's X server beside them, and
# the load. Each round takes the three in turn; the figures are printed per round and as the
# median of the rounds (FIGURES_ROUNDS, 3 by default; FIGURES_IDLE_SECS sets the 60 s) with the
# program's ratio to the floor and the target ratio (1.1x shown, 1.5x hidden, 1.2x stopped). The
# program signs in once through WebKit's inspector and is then started again without it and
# driven from its tray. The stand-in's organisation turns idle detection off, so that minutes
# without input keep the timer running. Prints figures only; nothing is asserted. Needs root
# (the namespaces). The program's own output goes to artifacts/tracking-cpu in its build tree.
# Any build of the program can be measured (a "before" and an "after" build, one after the other);
# the floor and the driver are this checkout's.
# Usage: scripts/tracking-cpu-figures.sh [PATH-TO-Tembrel]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=figures-lib.sh
. "$here/figures-lib.sh"
program=$(realpath "${1:-$here/../build/default/bin/Tembrel}")
if [ ! -x "$program" ]; then echo "tracking-cpu: no program at $program" >&2; exit 2; fi
FIGURES_BASELINE=$(build_figure_program "$program" one_window_webview gtk+-3.0 webkit2gtk-4.1)
# The floor shows the welcome screen of the interface the program's build embeds.
FIGURES_PAGES="$(dirname "$program")/../generated/ui-dist"
[ -f "$FIGURES_PAGES/index.html" ] || FIGURES_PAGES="$here/../manifest/placeholder"
export FIGURES_BASELINE FIGURES_PAGES
run_against_stand_in tracking-cpu "$program" tracking_cpu.mjs
