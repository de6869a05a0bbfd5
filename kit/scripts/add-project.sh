#!/usr/bin/env bash
# Registers a repository as a project, so that it gets its own agent.
# usage: add-project.sh <path> [slug] [name]
# Prints the project's slug. Exit 0; 2 usage or bad slug; 3 no such folder;
# 4 the slug is already another folder's.
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")

if [[ $# -lt 1 || -z ${1:-} ]]; then
  echo "usage: add-project.sh <path> [slug] [name]" >&2
  exit 2
fi
given=$1
if ! repo=$(cd -- "$given" 2>/dev/null && pwd -P) || [[ ! -d $repo ]]; then
  echo "add-project.sh: no such folder: $given" >&2
  exit 3
fi
# The registry splits rows at "|" and reads one line per row, and the
# knowledge file quotes the path in backticks: a path that would break any of
# them is refused rather than written as a broken row.
if [[ $repo == *'|'* || $repo == *'`'* || $repo == *[[:cntrl:]]* ]]; then
  echo "add-project.sh: refusing path with '|', a backtick or a control character: $given" >&2
  exit 2
fi
base=$(basename -- "$repo")
if [[ $# -ge 2 && -n $2 ]]; then
  slug=$2
else
  slug=$(printf '%s' "$base" | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C tr -c 'a-z0-9' '-' | tr -s '-')
  slug=${slug#-}
  slug=${slug%-}
fi
if ! [[ $slug =~ ^[a-z0-9][a-z0-9-]{0,63}$ ]]; then
  echo "add-project.sh: refusing slug '$slug' (a-z, 0-9 and - only)" >&2
  exit 2
fi
name=${3:-$base}
# One line, no "|" that would shift the row's cells and no backtick that
# would open a code span.
name=$(printf '%s' "$name" | tr '\r\n\t|`' "   /'" | sed 's/^ *//; s/ *$//')
[[ -n $name ]] || name=$base

registry=""
for f in "$HQ"/Teams/*/Projects/REGISTRY.md; do
  [[ -f $f ]] && { registry=$f; break; }
done
[[ -n $registry ]] || registry="$HQ/Teams/REGISTRY.md"
regdir=$(dirname -- "$registry")
mkdir -p -- "$regdir" || { echo "add-project.sh: could not create $regdir" >&2; exit 1; }

# The list lock shared with the program.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

tmp=""
cleanup() { [[ -n $tmp ]] && rm -f -- "$tmp"; lock_drop "$registry"; }
if ! lock_take "$registry"; then
  echo "add-project.sh: could not lock $(basename -- "$registry")" >&2
  exit 1
fi
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Prints the new registry text for the current one on stdin, or nothing when
# the project is already there; exits 4 when its slug is another folder's.
new_text() {
  awk -v path="$repo" -v slug="$slug" -v name="$name" '
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    { line[NR] = $0 }
    /^[ \t]*\|/ {
      n = split($0, c, "|")
      p = trim(c[4]); gsub(/`/, "", p); sub(/ \(.*$/, "", p); sub(/\/+$/, "", p)
      s = trim(c[3]); gsub(/`/, "", s)
      if (n >= 4 && p == path) found = 1
      else if (n >= 4 && s == slug) taken = 1
    }
    END {
      if (found) exit 0
      if (taken) exit 4
      hdr = 0
      for (i = 1; i <= NR; i++)
        if (line[i] ~ /^\|/ && (line[i] ~ /Key/ || line[i] ~ /Slug/) && line[i] ~ /Path/) { hdr = i; break }
      if (!hdr) {
        last = NR
        while (last > 0 && line[last] == "") last--
        for (i = 1; i <= last; i++) print line[i]
        print ""
        print "| Name | Slug | Path | Status |"
        print "|---|---|---|---|"
        cols = 4; after = -1
      } else {
        cols = split(line[hdr], h, "|") - 2
        end = hdr
        while (end + 1 <= NR && line[end + 1] ~ /^\|/) end++
      }
      row = "| " name " | `" slug "` | " path " | Active |"
      for (k = 5; k <= cols; k++) row = row "  |"
      if (!hdr) { print row; exit 0 }
      last = NR
      while (last > end && line[last] == "") last--
      for (i = 1; i <= last; i++) {
        print line[i]
        if (i == end) print row
      }
    }'
}

# A new registry is made by an exclusive create, never over a file.
[[ -f $registry ]] || (set -C; printf '# Project registry\n\nOne row per project. `project.sh <Slug> "<request>"` runs its agent in Path.\n\n| Name | Slug | Path | Status |\n|---|---|---|---|\n' >"$registry") 2>/dev/null

done_ok=0
for attempt in 1 2 3 4 5; do
  before=$(cat -- "$registry") || { echo "add-project.sh: could not read $registry" >&2; exit 1; }
  text=$(printf '%s\n' "$before" | new_text)
  status=$?
  if [[ $status == 4 ]]; then
    echo "add-project.sh: the slug $slug is already another project's" >&2
    exit 4
  fi
  [[ $status == 0 ]] || { echo "add-project.sh: could not build the new registry" >&2; exit 1; }
  [[ -z $text ]] && { done_ok=1; break; }
  tmp="$registry.tmp.$BASHPID.$SRANDOM"
  printf '%s\n' "$text" | new_plain "$tmp" || { echo "add-project.sh: could not write beside $registry" >&2; exit 1; }
  # A writer that ignores the lock (a hand edit) may have changed it meanwhile.
  if [[ $(cat -- "$registry") != "$before" ]]; then
    rm -f -- "$tmp"; tmp=""
    continue
  fi
  [[ -L $registry ]] && { rm -f -- "$tmp"; echo "add-project.sh: refusing to write through a link: ${registry##*/}" >&2; exit 1; }
  mv -fT -- "$tmp" "$registry" || { echo "add-project.sh: could not replace $registry" >&2; exit 1; }
  tmp=""
  done_ok=1
  break
done
if [[ $done_ok != 1 ]]; then
  echo "add-project.sh: $registry kept changing while it was rewritten; nothing added" >&2
  exit 1
fi
lock_drop "$registry"

knowledge="$regdir/$slug.md"
[[ -e $knowledge ]] || (set -C; printf '# %s\n\nRepo: `%s`\n\n## Agent notes\n\n(empty: the project agent writes this on its first run.)\n' "$slug" "$repo" >"$knowledge") 2>/dev/null
if [[ -f $here/org-chart.py ]]; then
  python3 -I "$here/org-chart.py" >/dev/null 2>&1 || true
fi
printf '%s\n' "$slug"
