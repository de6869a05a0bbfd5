#!/usr/bin/env bash
# The live slug for a project slug: follows the registry's "Merged:" lines
# (at most five steps, so a loop of merges cannot hang a caller), then gives
# the registry's own spelling of the result.
# usage: project-slug.sh <slug>     always exits 0
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")

if [[ $# -lt 1 || -z $1 ]]; then
  echo "usage: project-slug.sh <slug>" >&2
  exit 0
fi
slug=$1
registry=""
for f in "$HQ"/Teams/*/Projects/REGISTRY.md; do
  [[ -f $f ]] && { registry=$f; break; }
done
[[ -n $registry ]] || registry="$HQ/Teams/REGISTRY.md"
if [[ ! -f $registry ]]; then
  printf '%s\n' "$slug"
  exit 0
fi

for ((step = 0; step < 5; step++)); do
  next=$(awk -v old="$slug" '
    /Merged: `[^`]+` -> `[^`]+`/ {
      s = $0; sub(/.*Merged: `/, "", s)
      o = s; sub(/`.*/, "", o)
      n = s; sub(/^[^`]*` -> `/, "", n); sub(/`.*/, "", n)
      if (o == old) { print n; exit }
    }' "$registry")
  [[ -z $next || $next == "$slug" ]] && break
  slug=$next
done

own=$(awk -F'|' -v want="$slug" '
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  /^\|/ { s = trim($3); gsub(/`/, "", s); if (s != "" && tolower(s) == tolower(want)) { print s; exit } }' "$registry")
printf '%s\n' "${own:-$slug}"
