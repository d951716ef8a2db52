#!/usr/bin/env bash
# Installs every Debian and npm dependency the build, the demo and the tests need.
# Idempotent and non-interactive; safe to run on every build.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBS=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  lld  # the linker (CMakeLists.txt)
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev
  libfmt-dev libhowardhinnant-date-dev
  libssl-dev libsodium-dev libbrotli-dev brotli libjpeg62-turbo-dev
  libarchive-dev  # update packages are gzip-compressed tar archives, read in all their forms
  minisign  # the update tests sign their feed and package with the real tool
  desktop-file-utils  # desktop-file-validate judges the autostart entries the tests write
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libsecret-1-dev libidn2-dev libx11-dev libx11-xcb-dev libxcb1-dev libxss-dev libxi-dev libxrandr-dev libxext-dev libxtst-dev
  libxcb-randr0-dev libxcb-shm0-dev libjpeg-turbo-progs  # monitor capture; djpeg checks the stored files
  libxcb-xinput-dev libxcb-screensaver0-dev  # input sensing: XInput 2 raw events, the screen saver's idle clock
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool x11-utils x11-xserver-utils dbus dbus-x11 dbus-bin libglib2.0-bin gnome-keyring libsecret-tools
  imagemagick curl
  python3-gi gir1.2-gtk-3.0  # a GTK window with text entries for the address-bar desktop test
  at-spi2-core  # the accessibility bus (its launcher and registry) the browser-address desktop tests read
  iproute2 openssl  # the end-to-end run's own loopback network and its throw-away certificates
  chromium  # the interface's screen tests drive Debian's browser, never a downloaded one
  firefox-esr  # the browser-address desktop test reads Firefox's address bar too
  valgrind  # the bridge's desktop test checks the script engine's memory of the program's process
  gdb  # the fatal-signal desktop test makes a real fault in the running program
  keepassxc  # a second Secret Service provider: the keyring desktop tests lock and unlock its database
)
# The machine may ship its own Node.js; take Debian's only when there is none.
command -v node >/dev/null 2>&1 || DEBS+=(nodejs npm)

missing=()
for p in "${DEBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node packages of the service stand-in and of the interface, from their lockfiles.
for d in devservice ui; do
  if [ -f "$d/package.json" ]; then
    if [ -f "$d/package-lock.json" ]; then
      (cd "$d" && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund; })
    else
      (cd "$d" && npm install --no-audit --no-fund)
    fi
  fi
done
