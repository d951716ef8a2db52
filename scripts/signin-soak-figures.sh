#!/usr/bin/env bash
# First sign-ins in a row with Debian's Chromium as the desktop's browser, on a busy machine: each
# round starts the real program with a fresh profile, gives consent and signs in straight after
# (through WebKit's inspector in odd rounds; by real clicks and keys, with no inspector, in even
# ones), Chromium starting cold for the sign-in, then stays signed in for a minute. Every core runs
# a busy loop meanwhile (started and ended by this run). Prints each round, the number of crashes
# and the load average; asserts nothing. The stand-in plays the service in a network of its own
# (tests/e2e/netns-run.sh, as root). The program's output goes to artifacts/signin-soak.
# SOAK_ROUNDS (30), SOAK_SIGNED_IN_SECS (60) and SOAK_BUSY_LOOPS (the number of cores) change the run.
# Usage: scripts/signin-soak-figures.sh [PATH-TO-Tembrel]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v chromium >/dev/null || { echo "signin-soak-figures: Debian's chromium is not installed (scripts/setup.sh)" >&2; exit 2; }
# shellcheck source=figures-lib.sh
. "$here/figures-lib.sh"
run_against_stand_in signin-soak "$(realpath "${1:-$here/../build/default/bin/Tembrel}")" signin_soak.mjs
