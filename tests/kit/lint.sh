#!/usr/bin/env bash
# Every kit script parses, passes shellcheck at error level, and every Python
# one compiles.
set -u
kit="$1/kit/scripts"
status=0
shopt -s nullglob
for f in "$kit"/*.sh; do
  bash -n "$f" || { echo "bash -n failed: $f" >&2; status=1; }
  shellcheck -S error "$f" || status=1
done
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
for f in "$kit"/*.py; do
  PYTHONPYCACHEPREFIX="$cache" python3 -m py_compile "$f" || { echo "py_compile failed: $f" >&2; status=1; }
done
exit $status
