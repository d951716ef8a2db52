#!/usr/bin/env bash
# Installs what is missing, builds the demo build, starts the service stand-in on its fixed
# loopback port and runs the program against it. Without a display it runs inside a
# throw-away desktop (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)"

node devservice/server.mjs --port=47631 &
svc=$!
trap 'kill $svc 2>/dev/null || true' EXIT
sleep 0.5

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  build/demo/bin/Tembrel
else
  echo "No display: running inside a throw-away desktop (Xvfb). Screenshots: DISPLAY is printed below."
  scripts/desktop-run.sh sh -c 'echo "DISPLAY=$DISPLAY"; exec build/demo/bin/Tembrel'
fi
