#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build (unit, integration,
# desktop and interface tests) and the AddressSanitizer + UndefinedBehaviorSanitizer build, which
# compiles at the lowest priority while the normal build's tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

df -h . | sed -n '2s/^/disk: /p'
echo "== layer check"
python3 scripts/check-layers.py --self-test
python3 scripts/check-layers.py
echo "== process-state check"
python3 scripts/check-process-state.py --self-test
python3 scripts/check-process-state.py
jobs=$(nproc)

echo "== normal build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"

status=0
# What failed, said again at the very end: a long run's log is often read from its tail.
failures=()
if [ "${CI:-}" = true ]; then
  # A throw-away clone: the normal build's objects and libraries have served, and the sanitizer
  # build needs their disk. Binaries and test artifacts stay.
  find build/default \( -name '*.o' -o -name '*.a' \) -delete
fi
df -h . | sed -n '2s/^/disk: /p'
cmake --preset asan >/dev/null
# Only what the sanitizer run executes: the unit and integration test binaries. They build at the
# lowest priority while the normal build's tests run: those mostly wait on their programs' clocks,
# and the compiler takes the time they leave.
targets=$(ctest --test-dir build/asan -N -L 'unit|integration' | sed -n 's/^ *Test *#[0-9]*: //p')
asan_log=build/asan/build-output.txt
# shellcheck disable=SC2086
nice -n 19 cmake --build --preset asan -j "$jobs" --target $targets >"$asan_log" 2>&1 &
asan_build=$!

echo "== tests (normal build)"
# Each desktop test binary starts its own throw-away desktop with loopback only (scripts/offline-desktop-run.sh).
notes=()
if ! ctest --test-dir build/default --output-on-failure -j "$jobs"; then
  failed=$(sed 's/^[0-9]*://' build/default/Testing/Temporary/LastTestsFailed.log 2>/dev/null | tr '\n' ' ' || true)
  desktop=$(ctest --test-dir build/default -N -L x11 | sed -n 's/^ *Test *#[0-9]*: //p')
  only_desktop=1
  for t in $failed; do grep -qx "$t" <<<"$desktop" || only_desktop=0; done
  # A desktop test drives real windows, browsers and input, and a machine busy with the other
  # tests beside it can make it miss: desktop tests that failed run once more, one at a time, and
  # are named at the end whatever they do then. Any other failure stands.
  if [ -n "$failed" ] && [ "$only_desktop" = 1 ] && ctest --test-dir build/default --output-on-failure --rerun-failed; then
    notes+=("normal build: failed beside the other tests and passed when run again alone: $failed")
  else
    status=1
    failures+=("normal build: $failed")
  fi
fi

for d in devservice ui; do
  if [ -f "$d/package.json" ] && grep -q '"test"' "$d/package.json"; then
    echo "== $d tests"
    log="build/default/$d-test-output.txt"
    if ! (cd "$d" && npm test --silent) 2>&1 | tee "$log"; then
      status=1
      # node --test says "not ok", vitest marks a failed test or file with FAIL or ×.
      failures+=("$d tests: $(grep -E '^ *(not ok|FAIL|×)|Error:' "$log" | head -n 20 | tr -s ' ' | tr '\n' ';' || true)")
    fi
  fi
done

echo "== sanitizer build"
asan_built=0
wait "$asan_build" || asan_built=$?
if [ "$asan_built" -ne 0 ]; then
  cat "$asan_log"
  echo "the sanitizer build failed"
  exit 1
fi
# The whole log only when it failed: otherwise its warnings and its last step.
grep -E -A 3 'warning:' "$asan_log" || true
tail -n 1 "$asan_log"
echo "== tests (sanitizer build)"
# Leak checking is on: any leak fails the run, except what lsan.supp names as kept on purpose
# until the process ends.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp":print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if ! ctest --test-dir build/asan --output-on-failure -j "$jobs" -L 'unit|integration'; then
  status=1
  failures+=("sanitizer build: $(tr '\n' ' ' <build/asan/Testing/Temporary/LastTestsFailed.log 2>/dev/null || true)")
fi

for n in "${notes[@]}"; do
  echo "NOTE: $n"
done
for f in "${failures[@]}"; do
  echo "FAILED in $f"
done
exit "$status"
