# Shell functions shared by the figure scripts (sourced, not run). Linux /proc only.

now_ms() { date +%s%3N; }

# The process and all its descendants, one pid a line (one pass over /proc).
tree_pids() {
  cat /proc/[0-9]*/stat 2>/dev/null | sed -E 's/^([0-9]+) \(.*\) [A-Za-z] ([0-9]+) .*$/\1 \2/' |
    awk -v root="$1" '{ kids[$2] = kids[$2] " " $1 }
      END { queue[0] = root; n = 1
            for (i = 0; i < n; i++) { print queue[i]; m = split(kids[queue[i]], c, " ")
                                      for (j = 1; j <= m; j++) queue[n++] = c[j] } }'
}

# "rss_kB pss_kB private_kB processes" summed over the tree of $1.
tree_memory() {
  local rss=0 pss=0 priv=0 n=0 pid r p c d
  for pid in $(tree_pids "$1"); do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    read -r r p c d < <(awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Private_Clean:/ {c=$2} /^Private_Dirty:/ {d=$2}
                            END {print r+0, p+0, c+0, d+0}' "/proc/$pid/smaps_rollup")
    rss=$((rss + r)); pss=$((pss + p)); priv=$((priv + c + d)); n=$((n + 1))
  done
  echo "$rss $pss $priv $n"
}

# One line per process of the tree of $1: "name rss_kB pss_kB private_kB".
tree_memory_by_process() {
  local pid
  for pid in $(tree_pids "$1"); do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    awk -v name="$(cat "/proc/$pid/comm" 2>/dev/null)" '/^Rss:/ {r=$2} /^Pss:/ {p=$2}
        /^Private_Clean:/ {c=$2} /^Private_Dirty:/ {d=$2} END {print name, r+0, p+0, c+d}' "/proc/$pid/smaps_rollup"
  done
}

# One line per process of the tree of $1: its name and its private memory (MiB) by kind of
# mapping: the heap and anonymous memory (malloc's arenas, the script engine's heap), the
# libraries' own pages (relocations, data), shared memory it alone holds, and the rest.
tree_private_by_kind() {
  local pid
  for pid in $(tree_pids "$1"); do
    [ -r "/proc/$pid/smaps" ] || continue
    awk -v name="$(cat "/proc/$pid/comm" 2>/dev/null)" '
      /^[0-9a-f]+-[0-9a-f]+ / { path = $6
        kind = path == "" || path == "[heap]" ? "heap" : path ~ /\.so/ ? "libs" : path ~ /^\/memfd:|^\/dev\/shm|SYSV/ ? "shm" : "other"
        next }
      /^Private_(Clean|Dirty):/ { k[kind] += $2 }
      END { printf "  %-18s heap and anonymous %6.1f  libraries %6.1f  shared memory %5.1f  other %5.1f MiB\n",
                   name, k["heap"] / 1024, k["libs"] / 1024, k["shm"] / 1024, k["other"] / 1024 }' "/proc/$pid/smaps"
  done
}

# One line per live process of the tree of $1: "pid ticks name", its CPU clock ticks (user +
# system) used so far.
tree_cpu_by_process() {
  local pid t
  for pid in $(tree_pids "$1"); do
    t=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}') || continue
    [ -n "$t" ] && echo "$pid $t $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

# CPU clock ticks (user + system) used so far by the live processes of the tree of $1.
tree_cpu_ticks() {
  tree_cpu_by_process "$1" | awk '{total += $2} END {print total + 0}'
}

# build_figure_program PROGRAM NAME PACKAGES...: builds tests/bench/NAME.cpp against the pkg-config
# PACKAGES into a bench folder beside the tray program's build tree (outside the desktop), unless
# it is there and newer than its source, and prints its path.
build_figure_program() {
  local program=$1 name=$2 src out
  shift 2
  src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/bench/$name.cpp"
  out="$(dirname "$program")/../bench"
  mkdir -p "$out"
  out="$(realpath "$out")/$name"
  if [ ! -x "$out" ] || [ "$src" -nt "$out" ]; then
    # shellcheck disable=SC2046
    c++ -std=c++20 -O2 -o "$out" "$src" $(pkg-config --cflags --libs "$@")
  fi
  echo "$out"
}

# Starts "$@" in the background (output to $FIGURES_LOG), waits up to 30 s for a visible window
# of it ($FIGURES_WAITER, tests/bench/first_window_wait.cpp), and sets STARTED_PID and SHOWN_MS (exec to
# first window shown). Returns 1 on failure.
start_and_wait_for_window() {
  local start
  start=$(now_ms)
  "$@" >"$FIGURES_LOG" 2>&1 &
  STARTED_PID=$!
  if SHOWN_MS=$("$FIGURES_WAITER" "$STARTED_PID" "$start"); then return 0; fi
  if ! kill -0 "$STARTED_PID" 2>/dev/null; then
    echo "figures: $1 ended early:" >&2; cat "$FIGURES_LOG" >&2
  else
    echo "figures: no window of $1 within 30 s" >&2
  fi
  return 1
}

stop_started() {
  if [ -n "${STARTED_PID:-}" ]; then
    kill "$STARTED_PID" 2>/dev/null || true
    wait "$STARTED_PID" 2>/dev/null || true
    STARTED_PID=""
  fi
}

# run_against_stand_in NAME PROGRAM SCRIPT: runs tests/bench/SCRIPT (node) against the real PROGRAM and
# the service stand-in, in a network of its own where the build's service addresses lead to the
# stand-in (tests/e2e/netns-run.sh, as root); its output goes to artifacts/NAME of PROGRAM's build tree.
run_against_stand_in() {
  local name=$1 program=$2 script=$3 root build urls
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if [ ! -x "$program" ]; then echo "$name: no program at $program" >&2; exit 2; fi
  build=$(dirname "$(dirname "$program")")
  urls=${TEMBREL_E2E_URLS:-"$(sed -n "s/^TEMBREL_API_BASE_URL:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null) $(sed -n "s/^TEMBREL_WEB_BASE_URL:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null)"}
  if [ -z "${urls// /}" ]; then echo "$name: no service addresses in $build/CMakeCache.txt" >&2; exit 2; fi
  if [ ! -d "$root/devservice/node_modules" ]; then echo "$name: the stand-in is not set up (scripts/setup.sh)" >&2; exit 2; fi
  export TEMBREL_PROGRAM="$program" TEMBREL_DEVSERVICE="$root/devservice" TEMBREL_E2E_URLS="$urls"
  export TEMBREL_ARTIFACT_DIR="$build/artifacts/$name"
  exec "$root/tests/e2e/netns-run.sh" node --experimental-websocket "$root/tests/bench/$script"
}
