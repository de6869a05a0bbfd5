#!/usr/bin/env bash
# The bounded delete: only rebuildable output goes, to the trash (gio trash).
# Accepted: a git-ignored Rust target/ folder, a linked git worktree without
# uncommitted work (retired through wt-retire.sh, which keeps its commits), a
# Log/Builds folder marked -SUPERSEDED, and a listed developer cache.
# usage: clean.sh [--dry-run] <target-dir|worktree|Log/Builds/*-SUPERSEDED|~/.cache/<listed>>...
# Exit 0; 2 when anything was refused; 1 when a delete failed.
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
# The lock helpers and the kit's git, which a repository's settings cannot make run anything.
. "$here/list-lock.sh"
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
CACHES=${XDG_CACHE_HOME:-$HOME/.cache}
# Developer caches that rebuild themselves.
LISTED=(Homebrew pip node-gyp cargo-xwin)

dry=0
if [[ ${1:-} == --dry-run ]]; then dry=1; shift; fi
if [[ $# -eq 0 ]]; then
  echo "usage: clean.sh [--dry-run] <target-dir|worktree|Log/Builds/*-SUPERSEDED|~/.cache/<listed>>..." >&2
  exit 2
fi

rc=0
refuse() { echo "clean.sh: refused $1: $2" >&2; (( rc == 0 )) && rc=2; }
failed() { echo "clean.sh: could not remove $1: $2" >&2; rc=1; }
phys() { (cd -- "$1" 2>/dev/null && pwd -P); }
home=$(phys "$HOME") || home=""
builds=$(phys "$HQ/Log/Builds") || builds=""
caches=$(phys "$CACHES") || caches=""

trash() {
  local p=$1 size
  size=$(du -sh -- "$p" 2>/dev/null | cut -f1)
  if (( dry )); then printf 'would remove %s (%s)\n' "$p" "${size:-?}"; return; fi
  local err
  if err=$(gio trash -- "$p" 2>&1) && [[ ! -e $p ]]; then
    printf 'removed %s (%s)\n' "$p" "${size:-?}"
  else
    failed "$p" "${err:-it is still there}"
  fi
}

for p in "$@"; do
  while [[ $p == */ && $p != / ]]; do p=${p%/}; done
  if [[ -L $p ]]; then refuse "$p" "is a symlink"; continue; fi
  if [[ ! -d $p ]]; then echo "clean.sh: $p is already gone"; continue; fi
  real=$(phys "$p") || { refuse "$p" "cannot be read"; continue; }
  if [[ -z $home || $real == "$home" || $real != "$home"/* ]]; then
    refuse "$p" "outside $HOME"; continue
  fi
  parent=$(dirname -- "$real")
  name=$(basename -- "$real")

  if [[ $name == target ]]; then
    if [[ ! -f $parent/Cargo.toml && ! -d $parent/src-tauri && ! -f $(dirname -- "$parent")/Cargo.toml ]]; then
      refuse "$p" "target/ not beside a Cargo.toml"; continue
    fi
    # Ignored by a rule and holding no tracked file: only then is it output.
    if ! git -C "$parent" check-ignore -q -- "target/" 2>/dev/null ||
       [[ -n $(git -C "$parent" ls-files -- target 2>/dev/null | head -n 1) ]]; then
      refuse "$p" "target/ is not git-ignored, so it may be tracked work"; continue
    fi
    trash "$real"; continue
  fi

  if [[ -n $builds && $parent == "$builds" ]]; then
    if [[ $name == *-SUPERSEDED ]]; then trash "$real"
    else refuse "$p" "a Log/Builds folder not marked -SUPERSEDED"; fi
    continue
  fi

  if [[ -n $caches && $parent == "$caches" ]]; then
    listed=0
    for c in "${LISTED[@]}"; do [[ $name == "$c" ]] && listed=1; done
    if (( listed )); then trash "$real"
    else refuse "$p" "not on clean.sh's list of rebuildable caches"; fi
    continue
  fi

  top=$(git -C "$real" rev-parse --show-toplevel 2>/dev/null) && top=$(phys "$top")
  gd=$(git -C "$real" rev-parse --absolute-git-dir 2>/dev/null) && gd=$(phys "$gd")
  cd_=$(cd -- "$real" && cd -- "$(git rev-parse --git-common-dir 2>/dev/null)" 2>/dev/null && pwd -P)
  if [[ -n $top && $top == "$real" && -n $gd && -n $cd_ && $gd != "$cd_" ]]; then
    if [[ -n $(git -C "$real" status --porcelain 2>/dev/null | head -n 1) ]]; then
      refuse "$p" "the worktree has uncommitted work"; continue
    fi
    if (( dry )); then printf 'would remove worktree %s\n' "$real"; continue; fi
    "$here/wt-retire.sh" one "$real" >/dev/null 2>&1
    if [[ -e $real ]]; then refuse "$p" "wt-retire.sh kept the worktree"
    else printf 'removed worktree %s\n' "$real"; fi
    continue
  fi

  refuse "$p" "not a git-ignored target/, a linked worktree, a superseded build or a listed cache"
done
exit $rc
