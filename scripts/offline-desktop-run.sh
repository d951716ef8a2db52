#!/usr/bin/env bash
# Runs a command in a throw-away desktop (scripts/desktop-run.sh) inside a network namespace that has
# only loopback. Desktop tests start the real program with its built-in service addresses; in here its
# requests to them fail at once and nothing leaves the machine. Without the right to make namespaces
# (not root) the desktop runs on the host network and says so.
# Usage: scripts/offline-desktop-run.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$#" -eq 0 ]; then echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; fi
if [ -z "${TEMBREL_OFFLINE_INNER:-}" ] && unshare --net true 2>/dev/null; then
  export TEMBREL_OFFLINE_INNER=1
  exec unshare --net --fork -- "$0" "$@"
fi
if [ -n "${TEMBREL_OFFLINE_INNER:-}" ]; then
  ip link set lo up
else
  echo "offline-desktop-run: cannot make a network namespace here; running on the host network" >&2
fi
exec "$here/desktop-run.sh" "$@"
