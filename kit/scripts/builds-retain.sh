#!/usr/bin/env bash
# Keeps HQ's Log/Builds down to the builds still needed: recent ones, ones in
# use, ones a copy in the field or the installed program came from, the newest
# few of each family and staged builds newer than the live one. Any other
# versioned build folder is marked -SUPERSEDED and removed through clean.sh.
# Files, .app copies and folders without a version are never touched.
# usage: builds-retain.sh auto|now|--dry-run      always exits 0
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
# The lock helpers, the kit's git and its writer that refuses links.
. "$here/list-lock.sh"
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
B="$HQ/Log/Builds"
num() { [[ ${1:-} =~ ^[0-9]+$ ]] && printf '%s' "$1" || printf '%s' "$2"; }
KEEP=$(num "${HQ_BUILDS_KEEP:-}" 3)
DAYS=$(num "${HQ_BUILDS_KEEP_DAYS:-}" 7)
EVERY=$(num "${HQ_BUILDS_EVERY_MIN:-}" 1440)
# The program's own build families; only the release family counts towards
# the newest-per-family rule, the others are kept while staged.
APP_RE='^[Tt]amlix(-(release|debug|beta|nightly|dev|test|asan))?$'
RELEASE_RE='^[Tt]amlix(-release)?$'
VER_RE='-([0-9]+\.[0-9]+(\.[0-9]+)?)(-|$)'

mode=${1:-auto}
case $mode in auto | now | --dry-run) ;; *) echo "usage: builds-retain.sh auto|now|--dry-run" >&2; exit 2 ;; esac
dry=0; [[ $mode == --dry-run ]] && dry=1
[[ -d $B ]] || exit 0

stampf="$HQ/Log/.builds-retain-last"
if [[ $mode == auto && -e $stampf && -z $(find "$stampf" -maxdepth 0 -mmin "+$EVERY" 2>/dev/null) ]]; then
  exit 0
fi
if (( ! dry )); then
  lock="$HQ/Log/.builds-retain.lock"
  if ! mkdir -- "$lock" 2>/dev/null; then
    [[ -n $(find "$lock" -maxdepth 0 -mmin +60 2>/dev/null) ]] || exit 0
    rm -rf -- "$lock"
    mkdir -- "$lock" 2>/dev/null || exit 0
  fi
  trap 'rmdir -- "$lock" 2>/dev/null' EXIT
  trap 'exit 130' INT TERM HUP
  [[ -L $stampf ]] || touch -- "$stampf"
fi

# The build folders: name, family, version, last change.
names=() rows=""
declare -A FAM=() VER=()
for d in "$B"/*; do
  n=$(basename -- "$d")
  [[ -d $d && ! -L $d && $n != *.app && $n != *-SUPERSEDED ]] || continue
  [[ $n =~ $VER_RE ]] || continue
  v=${BASH_REMATCH[1]}
  f=${n%%-"$v"*}
  names+=("$n"); FAM[$n]=$f; VER[$n]=$v
  rows+="$f"$'\t'"$v"$'\t'"$(stat -c %Y -- "$d")"$'\t'"$n"$'\n'
done
(( ${#names[@]} )) || exit 0

# The newest few of each family: highest version first, then newest change.
declare -A NEWEST=() count=()
while IFS=$'\t' read -r f _ _ n; do
  [[ -n $n ]] || continue
  [[ $f =~ $APP_RE && ! $f =~ $RELEASE_RE ]] && continue
  c=${count[$f]:-0}
  if (( c < KEEP )); then NEWEST[$n]=1; fi
  count[$f]=$(( c + 1 ))
done < <(printf '%s' "$rows" | sort -t $'\t' -k1,1 -k2,2Vr -k3,3nr)

procs=$(ps -eo args= 2>/dev/null)
openf=$( (cd / && lsof -nP -w -Fn 2>/dev/null) | grep -F '/Log/Builds/' | sed 's/^n//')
field=""
[[ -f $B/FIELD-COPIES.json ]] && field=$(jq -r '.copies[]?.build? // empty | strings | split("/")[0]' "$B/FIELD-COPIES.json" 2>/dev/null)
installed=""
[[ -f $B/INSTALLED ]] && installed=$(head -c 4096 -- "$B/INSTALLED" | awk 'NR == 1 { print $1 }')
[[ $installed =~ ^[0-9a-fA-F]{7,40}$ ]] && installed=${installed:0:7} || installed=""
live="" has_live=0
if [[ -f $B/LIVE.json ]]; then
  has_live=1
  live=$(jq -r '.. | objects | .version? // empty | strings' "$B/LIVE.json" 2>/dev/null | sort -V | tail -n 1)
fi
# The builds folder as written and as it really is: a process may name it either way.
B_REAL=$(cd -- "$B" 2>/dev/null && pwd -P)
names_it() { # does any line of $1 name this HQ's Log/Builds/<name> as a whole component?
  # An absolute path counts only when it is this HQ's: another HQ's build of
  # the same name in use keeps nothing here. A relative Log/Builds/<name>
  # cannot be told apart, so it counts.
  local line p
  local -a at=("$B/$2" " Log/Builds/$2" " ./Log/Builds/$2" "=Log/Builds/$2" "=./Log/Builds/$2")
  [[ -n $B_REAL ]] && at+=("$B_REAL/$2")
  while IFS= read -r line; do
    line=" $line"
    for p in "${at[@]}"; do
      [[ $line == *"$p" || $line == *"$p/"* || $line == *"$p "* ]] && return 0
    done
  done <<<"$1"
  return 1
}
newer() { [[ $1 != "$2" && $(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1) == "$1" ]]; }

retire=()
for n in "${names[@]}"; do
  d="$B/$n" why="" f=${FAM[$n]} v=${VER[$n]}
  if [[ -n $(find "$d" -maxdepth 2 -mmin "-$(( DAYS * 1440 ))" -print -quit 2>/dev/null) ]]; then
    why="changed in the last $DAYS days"
  elif names_it "$procs" "$n" || names_it "$openf" "$n"; then
    why="a running process uses it"
  elif [[ -n $field ]] && grep -qxF -- "$n" <<<"$field"; then
    why="a copy in the field was installed from it (FIELD-COPIES.json)"
  elif [[ -n $installed && $n == *"$installed"* ]]; then
    why="INSTALLED"
  elif [[ -n ${NEWEST[$n]:-} ]]; then
    why="one of the $KEEP newest $f builds"
  elif [[ $f =~ $APP_RE ]]; then
    if (( ! has_live )); then why="no LIVE.json to compare with"
    elif [[ -n $live ]] && newer "$v" "$live"; then why="newer than live $live (staged)"
    fi
  fi
  if [[ -n $why ]]; then printf 'keep    %s (%s)\n' "$n" "$why"; continue; fi
  if (( dry )); then
    printf 'retire  %s (%s)\n' "$n" "$(du -sh -- "$d" 2>/dev/null | cut -f1)"
    continue
  fi
  if ! mv -- "$d" "$d-SUPERSEDED" 2>/dev/null; then
    echo "skipped $n: could not mark it"
    continue
  fi
  retire+=("$d-SUPERSEDED")
done

if (( ! dry )); then
  removed=0
  if (( ${#retire[@]} )); then
    while IFS= read -r line; do
      printf '%s\n' "$line"
      [[ $line == removed* ]] && removed=$(( removed + 1 ))
    done < <("$here/clean.sh" "${retire[@]}" 2>&1)
  fi
  printf '%s | BUILDS RETAIN (%s): %s old build folders removed from Log/Builds (keep %s newest per family, %s days, live, field, in use)\n' \
    "$(date '+%Y-%m-%d %H:%M')" "$mode" "$removed" "$KEEP" "$DAYS" | append_plain "$HQ/Log/DRAIN.md"
fi
exit 0
