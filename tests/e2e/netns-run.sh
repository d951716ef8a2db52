#!/usr/bin/env bash
# Runs a command inside a network and mount namespace of its own, inside a throw-away desktop,
# where the program's built-in service addresses lead to loopback: each https host named in
# TEMBREL_E2E_URLS resolves to 127.0.0.1 and a certificate authority made for this run is the
# system's only trusted one. The real program runs unchanged; nothing leaves the machine.
# Usage: tests/e2e/netns-run.sh COMMAND [ARGS...]   (needs root for the namespaces)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$#" -eq 0 ]; then echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; fi

if [ -z "${TEMBREL_E2E_INNER:-}" ]; then
  # Without the right to make namespaces (not root) the run is skipped, not failed.
  if ! unshare --net --mount true 2>/dev/null; then echo "netns-run: cannot create namespaces here; skipped"; exit 77; fi
  export TEMBREL_E2E_INNER=1
  exec unshare --net --mount --fork -- "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d "${TMPDIR:-/tmp}/tembrel-e2e-XXXXXX")
trap 'umount /etc/hosts 2>/dev/null || true; umount /etc/ssl/certs/ca-certificates.crt 2>/dev/null || true; rm -rf "$work"' EXIT

hosts=()
for url in ${TEMBREL_E2E_URLS:-}; do
  case "$url" in https://*) h=${url#https://}; h=${h%%/*}; h=${h%%:*}; hosts+=("$h") ;; esac
done
{ echo "127.0.0.1 localhost"; for h in "${hosts[@]}"; do echo "127.0.0.1 $h"; done; } >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# Valid since yesterday where the wall-clock shift of the tests is built (TEMBREL_WALL_CLOCK_SHIFT),
# so that a program whose clock is set back an hour still trusts the stand-in.
since_yesterday() {
  if [ -n "${TEMBREL_WALL_CLOCK_SHIFT:-}" ] && [ -f "$TEMBREL_WALL_CLOCK_SHIFT" ]; then
    echo -86400 >"$work/yesterday"
    LD_PRELOAD="$TEMBREL_WALL_CLOCK_SHIFT" TEMBREL_WALL_CLOCK_SHIFT_FILE="$work/yesterday" "$@"
  else
    "$@"
  fi
}
if [ "${#hosts[@]}" -gt 0 ]; then
  san=$(printf 'DNS:%s,' "${hosts[@]}"); san=${san%,}
  since_yesterday openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=Tembrel test authority" \
    -keyout "$work/ca.key" -out "$work/ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=${hosts[0]}" -keyout "$work/server.key" -out "$work/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$san" >"$work/ext.cnf"
  since_yesterday openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 3 \
    -extfile "$work/ext.cnf" -out "$work/server.pem" >/dev/null 2>&1
  mount --bind "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt
  export TEMBREL_E2E_CA="$work/ca.pem" TEMBREL_E2E_CERT="$work/server.pem" TEMBREL_E2E_KEY="$work/server.key"
fi

status=0
"$here/../../scripts/desktop-run.sh" "$@" || status=$?
exit "$status"
