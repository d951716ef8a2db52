#!/usr/bin/env bash
# Fails when a program's dynamic symbol table defines a symbol of its own. All it may hold are the
# variables of the libraries it links that it reads directly (`__libc_single_threaded`, `stderr`, a
# sanitizer runtime's flags): they are copied into the program at load (a copy relocation), so the
# library itself must find the program's copy. Anything else would stand in for a library's own
# code or data when the loader binds that library's references.
# Usage: scripts/check-exports.sh PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
  copied=$(readelf -rW "$program" | awk '$3 ~ /_COPY$/ {print $5}' | sort -u)
  exported=$(nm -D --defined-only "$program" | awk '{print $NF}' | sort -u)
  own=$(comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$copied") | grep -v '^$' || true)
  if [ -n "$own" ]; then
    echo "check-exports: $program exports symbols of its own:"
    printf '%s\n' "$own" | c++filt | sed 's/^/  /'
    status=1
  else
    echo "check-exports: $program exports only the copied variables" $copied
  fi
done
exit "$status"
