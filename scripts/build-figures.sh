#!/usr/bin/env bash
# Prints the compile figures of a clean build: CPU seconds (user + system) and wall time of the
# normal build (every target) and of the sanitizer build (the unit and integration test binaries,
# as scripts/test.sh builds them). Builds in throw-away folders without the compiler cache.
#   scripts/build-figures.sh [JOBS]       (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

measure() {  # name, build folder, build arguments...
  local name=$1 dir=$2
  shift 2
  /usr/bin/time -f '%U %S %e' -o "$work/$name.time" cmake --build "$dir" -j "$jobs" "$@" >"$work/$name.log" 2>&1 || {
    tail -n 30 "$work/$name.log"
    echo "$name build failed" >&2
    exit 1
  }
  read -r user sys wall <"$work/$name.time"
  printf '%-10s %8.0f CPU s (user %.0f, system %.0f), %6.0f s wall, %s jobs\n' "$name" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$user" "$sys" "$wall" "$jobs"
}

cmake --preset default -B "$work/default" >/dev/null
measure normal "$work/default"

cmake --preset asan -B "$work/asan" >/dev/null
targets=$(ctest --test-dir "$work/asan" -N -L 'unit|integration' | sed -n 's/^ *Test *#[0-9]*: //p')
# shellcheck disable=SC2086
measure sanitizer "$work/asan" --target $targets
