#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: its own session bus, an Xvfb display,
# openbox, an unlocked gnome-keyring, and temporary HOME and XDG folders. The folders and every
# process started in the desktop go when the command returns and when the run is ended by a
# signal (Ctrl-C, a `timeout`, a closed terminal).
# Usage: scripts/desktop-run.sh COMMAND [ARGS...]    (exit status is the command's)
# TEMBREL_DESKTOP_USE_DISPLAY=1 keeps the caller's X display (DISPLAY, XAUTHORITY) instead of Xvfb and
# openbox; the session bus, keyring, HOME and XDG folders are still the run's own.
# TEMBREL_XVFB_SCREEN sets the screen (default 1920x1080x24), e.g. for figures of a 4K monitor.
# TEMBREL_DESKTOP_A11Y=1 runs the session's accessibility bus (at-spi-bus-launcher) and leaves the
# toolkits' accessibility bridges on; otherwise they are off (NO_AT_BRIDGE=1) and no bus runs.
set -euo pipefail
if [ "$#" -eq 0 ]; then echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; fi

if [ -z "${TEMBREL_DESKTOP_INNER:-}" ]; then
  display=(-u DISPLAY)
  if [ "${TEMBREL_DESKTOP_USE_DISPLAY:-}" = 1 ]; then
    if [ -z "${DISPLAY:-}" ]; then echo "desktop-run: TEMBREL_DESKTOP_USE_DISPLAY=1 without a DISPLAY" >&2; exit 2; fi
    # The display's cookie stays where it is: HOME changes below.
    xauth=${XAUTHORITY:-$HOME/.Xauthority}
    display=(DISPLAY="$DISPLAY")
    [ -f "$xauth" ] && display+=(XAUTHORITY="$xauth")
  fi
  root=$(mktemp -d "${TMPDIR:-/tmp}/tembrel-desktop-XXXXXX")
  session=""
  # Every process still carrying this desktop's root in its environment is ours: what the session
  # bus started on demand (the accessibility bus and its registry, for one) can outlive it, and so
  # can everything started inside when the run is ended by a signal.
  ours() {
    local e p
    for e in /proc/[0-9]*/environ; do
      if grep -qzxF "TEMBREL_DESKTOP_ROOT=$root" "$e" 2>/dev/null; then p=${e#/proc/}; echo "${p%/environ}"; fi
    done
  }
  end_desktop() {
    local pids i
    set +e
    # A signal now (a caller's TERM on top of Ctrl-C, say) must not cut the clean-up short.
    trap - EXIT
    trap '' INT TERM HUP
    [ -n "$session" ] && kill "$session" 2>/dev/null
    # Asked to end, again each second while any is left (one may start another on its way out),
    # then killed after 10 s.
    for i in $(seq 0 199); do
      pids=$(ours)
      [ -z "$pids" ] && break
      # shellcheck disable=SC2086 # one pid a word
      if [ "$i" -ge 100 ]; then kill -KILL $pids 2>/dev/null; elif [ $((i % 10)) -eq 0 ]; then kill $pids 2>/dev/null; fi
      sleep 0.1
    done
    [ -n "$session" ] && wait "$session" 2>/dev/null
    rm -rf "$root"
  }
  trap 'end_desktop' EXIT
  for sig in INT TERM HUP; do
    # shellcheck disable=SC2064 # the signal's number, now
    trap "end_desktop; exit $((128 + $(kill -l $sig)))" $sig
  done
  chmod 700 "$root"
  mkdir -p "$root/home" "$root/runtime" "$root/config" "$root/data" "$root/cache" "$root/state"
  chmod 700 "$root/runtime"
  status=0
  bridges=(NO_AT_BRIDGE=1)
  [ "${TEMBREL_DESKTOP_A11Y:-}" = 1 ] && bridges=(TEMBREL_DESKTOP_A11Y=1)
  # In the background, so that a signal is taken at once, not when the session ends; the command
  # keeps this standard input, and Ctrl-C reaches it as before (a background job would ignore it).
  env --default-signal=INT,QUIT -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u AT_SPI_BUS_ADDRESS -u NO_AT_BRIDGE "${display[@]}" \
    HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CONFIG_HOME="$root/config" \
    XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" TEMBREL_DESKTOP_INNER=1 \
    TEMBREL_DESKTOP_ROOT="$root" "${bridges[@]}" \
    dbus-run-session -- "$0" "$@" <&0 &
  session=$!
  wait "$session" || status=$?
  session=""
  end_desktop
  exit "$status"
fi

# Inside the session bus.
xvfb_pid=""; wm_pid=""; keyring_pid=""; a11y_pid=""
cleanup() {
  for p in $a11y_pid $keyring_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  for p in $a11y_pid $keyring_pid $wm_pid $xvfb_pid; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# A display no other program uses, unless the caller's is kept.
if [ "${TEMBREL_DESKTOP_USE_DISPLAY:-}" != 1 ]; then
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
fi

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
