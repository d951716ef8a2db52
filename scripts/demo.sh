#!/usr/bin/env bash
# Installs what is missing, builds the demo build, starts the service stand-in on its fixed
# loopback port and runs the program against it, with Debian's Chromium as its browser
# (scripts/demo-browser.sh). The program runs in a home of its own (HOME, XDG folders, session bus
# and keyring: scripts/desktop-run.sh), removed at the end however the demo is ended, so nothing of
# the demo (the start-at-login entry, the sign-in's tokens, the store) stays in the member's own.
# Without a display it runs inside a throw-away desktop (Xvfb) and says so; with one, on that display.
# Prints how long after the program's start the sign-in completed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)"

svc=""; run=""
stop_demo() {
  trap - EXIT
  trap '' INT TERM HUP
  # The desktop run ends what it started and removes its folders; the stand-in is ours.
  for p in $run $svc; do kill "$p" 2>/dev/null || true; done
  for p in $run $svc; do wait "$p" 2>/dev/null || true; done
}
trap stop_demo EXIT
for sig in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's number, now
  trap "stop_demo; exit $((128 + $(kill -l $sig)))" $sig
done

node devservice/server.mjs --port=47631 &
svc=$!
sleep 0.5

# The program's output, and a line of ours once it has signed in.
signed_in_after() {
  local line started=""
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in
      "demo: starting the program") started=$(date +%s%N) ;;
      *"[auth] browser sign-in: session issued"*)
        [ -n "$started" ] && printf 'demo: signed in %s s after the program started\n' \
          "$(awk -v ns=$(($(date +%s%N) - started)) 'BEGIN { printf "%.1f", ns / 1e9 }')" ;;
    esac
  done
}
start='echo "demo: starting the program"; exec scripts/demo-browser.sh build/demo/bin/Tembrel'
if [ -n "${DISPLAY:-}" ]; then
  echo "Running on your display $DISPLAY in a home of its own (removed at the end)."
  TEMBREL_DESKTOP_USE_DISPLAY=1 scripts/desktop-run.sh sh -c "$start" > >(signed_in_after) 2>&1 &
else
  echo "No display: running inside a throw-away desktop (Xvfb). Screenshots: DISPLAY is printed below."
  scripts/desktop-run.sh sh -c "echo \"DISPLAY=\$DISPLAY\"; $start" > >(signed_in_after) 2>&1 &
fi
run=$!
status=0
wait "$run" || status=$?
run=""
exit "$status"
