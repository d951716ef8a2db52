#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: its own session bus, an Xvfb display,
# openbox, an unlocked gnome-keyring, and temporary HOME and XDG folders.
# Usage: scripts/desktop-run.sh COMMAND [ARGS...]    (exit status is the command's)
# TEMBREL_XVFB_SCREEN sets the screen (default 1920x1080x24), e.g. for figures of a 4K monitor.
# TEMBREL_DESKTOP_A11Y=1 runs the session's accessibility bus (at-spi-bus-launcher) and leaves the
# toolkits' accessibility bridges on; otherwise they are off (NO_AT_BRIDGE=1) and no bus runs.
set -euo pipefail
if [ "$#" -eq 0 ]; then echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; fi

if [ -z "${TEMBREL_DESKTOP_INNER:-}" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/tembrel-desktop-XXXXXX")
  chmod 700 "$root"
  mkdir -p "$root/home" "$root/runtime" "$root/config" "$root/data" "$root/cache" "$root/state"
  chmod 700 "$root/runtime"
  status=0
  bridges=(NO_AT_BRIDGE=1)
  [ "${TEMBREL_DESKTOP_A11Y:-}" = 1 ] && bridges=(TEMBREL_DESKTOP_A11Y=1)
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u AT_SPI_BUS_ADDRESS -u NO_AT_BRIDGE \
    HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CONFIG_HOME="$root/config" \
    XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" TEMBREL_DESKTOP_INNER=1 \
    TEMBREL_DESKTOP_ROOT="$root" "${bridges[@]}" \
    dbus-run-session -- "$0" "$@" || status=$?
  # What the session bus started on demand (the accessibility bus and its registry, for one) can
  # outlive it: every process still carrying this desktop's root in its environment is ours to end.
  for e in /proc/[0-9]*/environ; do
    if grep -qzxF "TEMBREL_DESKTOP_ROOT=$root" "$e" 2>/dev/null; then
      p=${e#/proc/}; kill "${p%/environ}" 2>/dev/null || true
    fi
  done
  rm -rf "$root"
  exit "$status"
fi

# Inside the session bus: a display no other program uses.
xvfb_pid=""; wm_pid=""; keyring_pid=""; a11y_pid=""
cleanup() {
  for p in $a11y_pid $keyring_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  for p in $a11y_pid $keyring_pid $wm_pid $xvfb_pid; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# Xvfb picks a free display itself and reports its number once it is ready, so that
# wrappers started side by side never share a display. Two servers starting at the same moment
# can still race for one number and the loser ends: it is started again, a few times.
dfile="$TEMBREL_DESKTOP_ROOT/display"
for attempt in 1 2 3 4 5; do
  : >"$dfile"
  Xvfb -displayfd 3 -screen 0 "${TEMBREL_XVFB_SCREEN:-1920x1080x24}" -noreset -nolisten tcp 3>"$dfile" >"$TEMBREL_DESKTOP_ROOT/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 400); do
    [ -s "$dfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  n=$(head -n 1 "$dfile" 2>/dev/null || true)
  if [ -n "$n" ]; then export DISPLAY=":$n"; break; fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  sleep "0.$((RANDOM % 9 + 1))"
done
if [ -z "${DISPLAY:-}" ]; then
  echo "desktop-run: could not start Xvfb; its last words:" >&2
  tail -n 20 "$TEMBREL_DESKTOP_ROOT/xvfb.log" >&2 || true
  exit 1
fi

openbox >"$TEMBREL_DESKTOP_ROOT/openbox.log" 2>&1 &
wm_pid=$!
# The window manager announces itself on the root window once it manages windows; on a loaded
# machine that takes a while, and a window activated before then is never put in front.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.05
done

# An empty input unlocks a keyring with an empty password (it creates one when none exists).
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  out=$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null || true)
  keyring_pid=$(printf '%s\n' "$out" | sed -n 's/^GNOME_KEYRING_PID=//p')
  eval "$(printf '%s\n' "$out" | grep -E '^GNOME_KEYRING_CONTROL=' | sed 's/^/export /')" 2>/dev/null || true
fi

# The accessibility bus, announced on the display's root window and on the session bus once it runs.
if [ "${TEMBREL_DESKTOP_A11Y:-}" = 1 ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$TEMBREL_DESKTOP_ROOT/at-spi.log" 2>&1 &
  a11y_pid=$!
  for _ in $(seq 1 200); do
    xprop -root AT_SPI_BUS 2>/dev/null | grep -q 'unix:' && break
    kill -0 "$a11y_pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! xprop -root AT_SPI_BUS 2>/dev/null | grep -q 'unix:'; then echo "desktop-run: no accessibility bus" >&2; exit 1; fi
fi

status=0
"$@" || status=$?
exit "$status"
