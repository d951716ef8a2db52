#!/usr/bin/env bash
# Memory, start and idle-CPU figures of the tray program beside a one-window WebKitGTK program
# built here for comparison, both in the same throw-away desktop, one after the other:
#   - RSS, PSS and private memory summed over each program's process tree (web, network and
#     other helper processes included), 10 s after its first window is shown, each process's
#     private memory by kind of mapping (heap and anonymous, libraries, shared memory, the rest),
#     and the size of the interface's files;
#   - the time from exec to the first window shown, the median of several starts of each
#     (FIGURES_STARTS, 7 by default), the two programs taking turns;
#   - CPU used by the tree over 60 s with nothing to do, in % of one core.
# The tray program starts as a member who has given consent and is not signed in: `main` and the
# parked `idle` window are built hidden (the notes and error-report windows too, kept ready with
# their standby page loaded) and the welcome window is shown.
# Each program is started once before it is measured (a usual start, not the very first).
# Prints figures only; nothing is asserted.
# Usage: scripts/memory-figures.sh [PATH-TO-Tembrel]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
program=$(realpath "${1:-$root/build/default/bin/Tembrel}")
if [ ! -x "$program" ]; then echo "memory-figures: no program at $program" >&2; exit 2; fi
idle_secs=${FIGURES_IDLE_SECS:-60}
starts=${FIGURES_STARTS:-7}
. "$here/figures-lib.sh"

if [ -z "${TEMBREL_DESKTOP_INNER:-}" ]; then
  # The comparison program: the same toolkit and engine, one window, nothing else.
  baseline=$(build_figure_program "$program" one_window_webview gtk+-3.0 webkit2gtk-4.1)
  waiter=$(build_figure_program "$program" first_window_wait x11)
  exec "$here/offline-desktop-run.sh" env FIGURES_BASELINE="$baseline" FIGURES_WAITER="$waiter" "$0" "$program"
fi

# The pages both show: the interface's files as the program's build embeds them (beside the
# program's build tree); the comparison program shows the screen of the tray program's first window.
pages="$(dirname "$program")/../generated/ui-dist"
[ -f "$pages/index.html" ] || pages="$root/manifest/placeholder"

# Consent given, so the start goes straight to the start window.
data="${XDG_DATA_HOME}/io.tembrel.app"
mkdir -p "$data" && chmod 700 "$data"
printf '{\n  "version": 1,\n  "client": {\n    "privacy_accepted_version": 1\n  }\n}' >"$data/settings.json"

FIGURES_LOG="$TEMBREL_DESKTOP_ROOT/memory-figures.log"
trap stop_started EXIT
hz=$(getconf CLK_TCK)

# measure NAME COMMAND...: sets <NAME>_{rss,pss,priv,procs,cpu}
measure() {
  local name=$1; shift
  start_and_wait_for_window "$@" || exit 1
  sleep 10
  local rss pss priv procs t0 t1
  read -r rss pss priv procs < <(tree_memory "$STARTED_PID")
  printf -v "${name}_detail" '%s' "$(tree_memory_by_process "$STARTED_PID" |
    awk '{printf "  %-18s RSS %7.1f  PSS %7.1f  private %7.1f MiB\n", $1, $2 / 1024, $3 / 1024, $4 / 1024}')"
  printf -v "${name}_kinds" '%s' "$(tree_private_by_kind "$STARTED_PID")"
  t0=$(tree_cpu_ticks "$STARTED_PID")
  sleep "$idle_secs"
  t1=$(tree_cpu_ticks "$STARTED_PID")
  stop_started
  printf -v "${name}_rss" '%s' "$rss"; printf -v "${name}_pss" '%s' "$pss"
  printf -v "${name}_priv" '%s' "$priv"; printf -v "${name}_procs" '%s' "$procs"
  printf -v "${name}_cpu" '%s' "$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$idle_secs" 'BEGIN {printf "%.2f", 100 * d / hz / s}')"
}

# One start of each beforehand, so both are measured as a usual start: libraries in the page
# cache and, for the tray program, its store already created and migrated.
for warm in "$FIGURES_BASELINE $pages /welcome" "$program"; do
  # shellcheck disable=SC2086
  start_and_wait_for_window $warm || exit 1
  sleep 2
  stop_started
done

# One start is a noisy figure (a start now and then takes a third longer): each program's is the
# median of several, one after the other in turns.
base_starts=() prog_starts=()
for _ in $(seq 1 "$starts"); do
  start_and_wait_for_window "$FIGURES_BASELINE" "$pages" /welcome || exit 1
  base_starts+=("$SHOWN_MS"); sleep 2; stop_started
  start_and_wait_for_window "$program" || exit 1
  prog_starts+=("$SHOWN_MS"); sleep 2; stop_started
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
base_start=$(median "${base_starts[@]}")
prog_start=$(median "${prog_starts[@]}")

measure base "$FIGURES_BASELINE" "$pages" /welcome
measure prog "$program"

echo "one window, per process:"; echo "$base_detail"
echo "Tembrel, per process:"; echo "$prog_detail"
echo "private memory by kind of mapping, one window:"; echo "$base_kinds"
echo "private memory by kind of mapping, Tembrel:"; echo "$prog_kinds"
echo "the interface's files (the pages both show): $(du -sk "$pages" | cut -f1) KiB"
echo "exec to first window, each start (ms): one window ${base_starts[*]}; Tembrel ${prog_starts[*]}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
printf '%-28s %14s %14s %8s\n' "figure" "one window" "Tembrel" "ratio"
printf '%-28s %14s %14s %8s\n' "processes in the tree" "$base_procs" "$prog_procs" ""
printf '%-28s %14s %14s %8s\n' "RSS (MiB)" "$(mib "$base_rss")" "$(mib "$prog_rss")" "$(ratio "$prog_rss" "$base_rss")"
printf '%-28s %14s %14s %8s\n' "PSS (MiB)" "$(mib "$base_pss")" "$(mib "$prog_pss")" "$(ratio "$prog_pss" "$base_pss")"
printf '%-28s %14s %14s %8s\n' "private (MiB)" "$(mib "$base_priv")" "$(mib "$prog_priv")" "$(ratio "$prog_priv" "$base_priv")"
# A library's pages count as private only while no other process maps them, so that part of the
# private figure moves with whatever else runs on the machine; the heap and anonymous memory does not.
heap() { awk '{ for (i = 1; i < NF; i++) if ($i == "anonymous") s += $(i + 1) } END { printf "%.1f", s }' <<<"$1"; }
printf '%-28s %14s %14s %8s\n' "heap and anonymous (MiB)" "$(heap "$base_kinds")" "$(heap "$prog_kinds")" \
  "$(ratio "$(heap "$prog_kinds")" "$(heap "$base_kinds")")"
printf '%-28s %14s %14s %8s\n' "exec to first window (ms)*" "$base_start" "$prog_start" "$(ratio "$prog_start" "$base_start")"
printf '%-28s %14s %14s %8s\n' "CPU over ${idle_secs} s idle (% core)" "$base_cpu" "$prog_cpu" "$(ratio "$prog_cpu" "$base_cpu")"
echo "* the median of $starts starts of each"
