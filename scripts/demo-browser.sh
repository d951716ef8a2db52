#!/usr/bin/env bash
# Makes Debian's Chromium the browser of this run's own folders (XDG_DATA_HOME, XDG_CONFIG_HOME: a
# desktop run's, scripts/desktop-run.sh), started the way it runs for the user at hand, then runs
# COMMAND. As root Chromium refuses to start without --no-sandbox, and the program's sign-in would
# wait for a browser that never came; an ordinary user keeps the sandbox. The browser stays off the
# network but for the pages it is sent to. TEMBREL_BROWSER_FLAGS adds switches (the desktop tests
# trust their own certificate authority with --ignore-certificate-errors).
# Usage: scripts/demo-browser.sh COMMAND [ARGS...]
set -euo pipefail
if [ "$#" -eq 0 ]; then echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; fi
for v in XDG_DATA_HOME XDG_CONFIG_HOME; do
  # Never the member's own folders: the entry would stay their browser after the run.
  if [ -z "${!v:-}" ] || [ -z "${TEMBREL_DESKTOP_ROOT:-}" ] || [[ "${!v}" != "$TEMBREL_DESKTOP_ROOT"/* ]]; then
    echo "demo-browser: $v is not a desktop run's (run inside scripts/desktop-run.sh)" >&2
    exit 2
  fi
done

chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
  echo "demo-browser: Debian's chromium is not installed (scripts/setup.sh); the desktop's own browser opens the sign-in" >&2
  exec "$@"
fi
flags=(--no-first-run --no-default-browser-check --password-store=basic
       --disable-background-networking --disable-component-update --disable-sync)
[ "$(id -u)" -eq 0 ] && flags=(--no-sandbox "${flags[@]}")
# shellcheck disable=SC2206 # switches, one word each
flags+=(${TEMBREL_BROWSER_FLAGS:-})

# Chromium writes its process titles over its environment, where the desktop run looks for what it
# started: the browser runs under this launcher, which carries that environment and hands its end on.
launcher="$TEMBREL_DESKTOP_ROOT/demo-browser"
{
  echo '#!/bin/sh'
  # Its singleton socket's folder, left behind when it is killed, goes with the desktop's.
  echo "export TMPDIR='$TEMBREL_DESKTOP_ROOT'"
  echo "$chromium ${flags[*]} \"\$@\" &"
  echo 'browser=$!'
  echo "trap 'kill \$browser 2>/dev/null' TERM INT HUP"
  echo 'wait $browser'
  echo 'wait $browser'
} >"$launcher"
chmod 755 "$launcher"

mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Chromium' "Exec=$launcher %U" \
  'MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;' 'NoDisplay=true' \
  >"$XDG_DATA_HOME/applications/tembrel-demo-browser.desktop"
printf '%s\n' '[Default Applications]' 'x-scheme-handler/http=tembrel-demo-browser.desktop' \
  'x-scheme-handler/https=tembrel-demo-browser.desktop' 'text/html=tembrel-demo-browser.desktop' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
exec "$@"
