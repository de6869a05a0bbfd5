#!/usr/bin/env bash
# Retires project runs' worktrees without ever losing work: uncommitted work
# is committed (or, when git will not commit it, archived privately),
# ignored files that are not build output and nested repositories are
# archived, commits on no branch get a recovery branch; only then is the
# worktree removed. Nothing is ever dropped silently.
# usage: wt-retire.sh one <worktree> [base] | trim <worktree> | sweep [--dry-run]
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
# The lock helpers and the kit's git, which a repository's settings cannot make run anything.
. "$here/list-lock.sh"
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
PENDING="$HQ/Log/.dispatch-state/merge-pending"
IDLE=${HQ_WT_IDLE_MIN:-180}
[[ $IDLE =~ ^[0-9]+$ ]] || IDLE=180
BUILD_RE='^(.*/)?(target|node_modules|dist|build|out|\.next|\.nuxt|\.turbo|\.cache|\.parcel-cache|__pycache__|\.pytest_cache|\.mypy_cache|\.gradle|DerivedData|Pods|\.venv|venv)/?$|(^|/)\.DS_Store$|\.pyc$'
DRY=0

usage() { echo "usage: wt-retire.sh one <worktree> [base] | trim <worktree> | sweep [--dry-run]" >&2; exit 2; }
log() {
  printf 'wt-retire: %s\n' "$1"
  (( DRY )) && return 0
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null
  printf '%s | wt-retire: %s\n' "$(date '+%Y-%m-%d %H:%M')" "$1" | append_plain "$HQ/Log/DRAIN.md"
}
size_of() { du -sh -- "$1" 2>/dev/null | cut -f1; }
stamp() { date +%Y%m%d-%H%M%S; }

# A recovery branch is never moved: the plain name when free or already at
# the commit, else the name with a time and the commit's first 8 characters.
keep_on_branch() {
  local repo=$1 want=$2 commit=$3 at
  if at=$(git -C "$repo" rev-parse -q --verify "refs/heads/$want" 2>/dev/null); then
    [[ $at == "$commit" ]] && { printf '%s\n' "$want"; return 0; }
    want="$want-$(stamp)-${commit:0:8}"
  fi
  git -C "$repo" branch -- "$want" "$commit" >/dev/null 2>&1 || return 1
  printf '%s\n' "$want"
}

# Staged work git would not commit: patch, files and a note, in a private
# archive in the repository's git folder. Prints the archive's path.
blocked_archive() {
  local wt=$1 common=$2 name=$3 said=$4 dir tmp arc base
  dir="$common/retired-files/blocked"
  mkdir -p -- "$dir" && chmod 700 -- "$dir" || return 1
  tmp=$(kit_tmp wt-retire -d) || return 1
  base=$(git -C "$wt" rev-parse -q --verify HEAD 2>/dev/null) || base=none
  if ! { git -C "$wt" diff --cached --binary >"$tmp/changes.patch" &&
         mkdir -p "$tmp/files" &&
         (cd -- "$wt" && git diff --cached --name-only -z --diff-filter=d | xargs -0r cp -a --parents -t "$tmp/files" --) &&
         {
           echo "Work left in $wt when its worktree was retired $(date '+%Y-%m-%d %H:%M'), which git would not commit."
           echo "It is on no branch and HQ never applies it. Read it before you use any of it."
           echo
           echo "Base commit: $base"
           echo "Look:  tar -xzf <this archive> -C <empty folder>, then read changes.patch and files/"
           echo "Apply (only after reading): git apply --index changes.patch, on a checkout of the base commit"
           echo
           echo "What the commit said:"
           printf '%s\n' "$said"
         } >"$tmp/BLOCKED.txt"; }; then
    rm -rf -- "$tmp"; return 1
  fi
  arc="$dir/$name-$(stamp).tar.gz"
  if ! (umask 077 && tar -czf "$arc" -C "$tmp" changes.patch files BLOCKED.txt) || ! tar -tzf "$arc" >/dev/null 2>&1; then
    rm -f -- "$arc"; rm -rf -- "$tmp"; return 1
  fi
  chmod 600 -- "$arc"
  rm -rf -- "$tmp"
  printf '%s\n' "$arc"
}

retire() {
  local wt=${1%/} base=${2:-} common repo name br="" orig="" kept="" rebase_kept="" arc="" n=0 blocked=""
  [[ -d $wt ]] || return 0
  common=$(git -C "$wt" rev-parse --path-format=absolute --git-common-dir 2>/dev/null)
  if [[ $common != */.git ]]; then log "skipped $wt: not a git worktree"; return 1; fi
  repo=${common%/.git}
  if [[ $(cd -- "$wt" && pwd -P) == "$(cd -- "$repo" && pwd -P)" ]]; then
    log "refused $wt: that is the repo's main checkout"; return 1
  fi
  [[ -n $base ]] || base=$(git -C "$repo" symbolic-ref --short -q HEAD 2>/dev/null)
  if [[ -z $base ]]; then log "skipped $wt: $repo is not on a branch"; return 1; fi
  name=$(basename -- "$wt")
  local gitdir
  gitdir=$(git -C "$wt" rev-parse --absolute-git-dir 2>/dev/null)
  br=$(git -C "$wt" symbolic-ref --short -q HEAD 2>/dev/null)

  # Ignored files that are not build output, and nested repositories.
  local list=() p nested=()
  while IFS= read -r -d '' p; do
    [[ $p =~ $BUILD_RE ]] || list+=("$p")
  done < <(git -C "$wt" ls-files --others --ignored --exclude-standard --directory -z 2>/dev/null)
  while IFS= read -r -d '' p; do
    p=${p#"$wt"/}
    p=${p%/.git}
    [[ $p =~ $BUILD_RE ]] && continue
    if [[ -f $wt/$p/.git ]]; then
      log "kept $wt: a nested repository ($p) keeps its objects outside this folder"; return 1
    fi
    nested+=("$p")
  done < <(find "$wt" -mindepth 2 \( -name node_modules -o -name target \) -prune -o -name .git -print0 2>/dev/null)
  list+=("${nested[@]}")
  if (( ${#list[@]} )); then
    mkdir -p -- "$common/retired-files"
    arc="$common/retired-files/$name-$(stamp).tar.gz"
    if ! printf '%s\0' "${list[@]}" | tar -czf "$arc" -C "$wt" --null -T - 2>/dev/null || ! tar -tzf "$arc" >/dev/null 2>&1; then
      rm -f -- "$arc"
      log "kept $wt: its ignored files could not be archived"; return 1
    fi
    n=${#list[@]}
  fi

  local out
  if [[ -d $gitdir/rebase-merge || -d $gitdir/rebase-apply ]]; then
    local hn
    for hn in "$gitdir/rebase-merge/head-name" "$gitdir/rebase-apply/head-name"; do
      [[ -f $hn ]] && orig=$(sed 's#^refs/heads/##' "$hn")
    done
    git -C "$wt" add -A >/dev/null 2>&1
    if ! git -C "$wt" diff --cached --quiet 2>/dev/null; then
      if out=$(git -C "$wt" commit -q -m "snapshot: rebase of ${orig:-a branch} onto $base left in progress in $wt (conflict markers as they were), kept when the worktree was retired" 2>&1); then
        rebase_kept=$(keep_on_branch "$repo" "retired/$name-rebase" "$(git -C "$wt" rev-parse HEAD)") || {
          log "kept $wt: could not keep its half-done rebase on a branch"; return 1; }
      elif ! blocked=$(blocked_archive "$wt" "$common" "$name" "$out"); then
        log "kept $wt: its half-done rebase could not be committed, nor archived"; return 1
      fi
    fi
    git -C "$wt" rebase --abort >/dev/null 2>&1 || { log "kept $wt: its rebase could not be abandoned"; return 1; }
    br=$(git -C "$wt" symbolic-ref --short -q HEAD 2>/dev/null)
  fi

  if [[ -n $(git -C "$wt" status --porcelain 2>/dev/null | head -n 1) ]]; then
    git -C "$wt" add -A >/dev/null 2>&1
    if ! out=$(git -C "$wt" commit -q -m "snapshot: left uncommitted in $wt, kept when the worktree was retired" 2>&1); then
      if git -C "$wt" diff --cached --quiet 2>/dev/null; then
        log "kept $wt: its uncommitted work could not be committed"; return 1
      fi
      local b
      if ! b=$(blocked_archive "$wt" "$common" "$name" "$out"); then
        log "kept $wt: its uncommitted work could not be committed, nor archived"; return 1
      fi
      blocked=${blocked:+$blocked, }$b
    fi
  fi

  local head ahead=0
  head=$(git -C "$wt" rev-parse -q --verify HEAD 2>/dev/null)
  [[ -n $head ]] && ahead=$(git -C "$wt" rev-list --count "$base..$head" 2>/dev/null || echo 0)
  if [[ -z $br && -n $head ]] && (( ahead > 0 )) &&
     [[ -z $(git -C "$repo" branch --contains "$head" 2>/dev/null | head -n 1) ]]; then
    kept=$(keep_on_branch "$repo" "retired/$name" "$head") || { log "kept $wt: could not keep its commit on a branch"; return 1; }
  fi

  local size
  size=$(size_of "$wt")
  git -C "$repo" worktree remove --force --force -- "$wt" >/dev/null 2>&1
  if [[ -e $wt ]]; then log "kept $wt: git would not remove it"; return 1; fi

  local msg
  if [[ -n $kept ]]; then
    msg="its work is kept on $kept"
  elif [[ -n $br ]]; then
    if [[ $(git -C "$repo" rev-list --count "$base..$br" 2>/dev/null) == 0 ]] && git -C "$repo" branch -D -- "$br" >/dev/null 2>&1; then
      msg="nothing unlanded, branch $br deleted"
    else
      msg="its $(git -C "$repo" rev-list --count "$base..$br" 2>/dev/null || echo "$ahead") unlanded commit(s) stay on branch $br"
    fi
  else
    msg="nothing unlanded"
  fi
  [[ -n $rebase_kept ]] && msg+="; also kept: $rebase_kept (the half-done rebase; ${orig:-the branch} as it was)"
  (( n )) && msg+="; $n ignored or nested-repo path(s) archived in $arc"
  [[ -n $blocked ]] && msg+="; work git would not commit is on no branch, kept privately in $blocked"
  log "retired $wt (${size:-?} freed): $msg"
  return 0
}

# Working folders of live processes ("<pid>\t<folder>" lines), from lsof run
# from "/" so it never counts itself. An unreadable list is not an empty one.
CWDS=""
read_cwds() {
  local out
  out=$(cd / && lsof -nP -w -d cwd -Fpn 2>/dev/null) || [[ -n $out ]] || return 1
  [[ -n $out ]] || return 1
  CWDS=$(awk '/^p/ { pid = substr($0, 2) } /^n/ { print pid "\t" substr($0, 2) }' <<<"$out")
}
declare -A SKIP=()
skip_ancestors() {
  local p=$$ i
  for ((i = 0; i < 64 && p > 1; i++)); do
    SKIP[$p]=1
    p=$(ps -o ppid= -p "$p" 2>/dev/null | tr -dc '0-9')
    [[ -n $p ]] || break
  done
}
# Prints why the worktree is in use, or fails when it is not. Set PID_RULE=0
# and IDLE_RULE=0 to check only for processes working in it.
in_use() {
  local wt=$1 real pid dir br
  real=$(cd -- "$wt" 2>/dev/null && pwd -P) || real=$wt
  while IFS=$'\t' read -r pid dir; do
    [[ -n $pid && -z ${SKIP[$pid]:-} ]] || continue
    if [[ $dir == "$wt" || $dir == "$wt"/* || $dir == "$real" || $dir == "$real"/* ]]; then
      echo "a process works in it"; return 0
    fi
  done <<<"$CWDS"
  if (( ${PID_RULE:-1} )); then
    br=$(git -C "$wt" symbolic-ref --short -q HEAD 2>/dev/null)
    local s
    for s in "$(basename -- "$wt")" "$br"; do
      [[ $s =~ -([0-9]+)$ ]] || continue
      pid=${BASH_REMATCH[1]}
      kill -0 "$pid" 2>/dev/null || continue
      if ps -o args= -p "$pid" 2>/dev/null | grep -Eq 'dispatch|viviro|codex|agy|node'; then
        echo "run $pid is alive"; return 0
      fi
    done
  fi
  if (( ${IDLE_RULE:-1} && IDLE > 0 )); then
    if [[ -n $(find "$wt" \( -name target -o -name node_modules -o -name dist -o -name .git \) -prune -o -mmin "-$IDLE" -print -quit 2>/dev/null) ]]; then
      echo "a file changed in the last $IDLE min"; return 0
    fi
  fi
  return 1
}

trim() {
  local wt=${1%/} d p size
  for d in src-tauri/target target dist; do
    p="$wt/$d"
    [[ -d $p && ! -L $p ]] || continue
    git -C "$wt" check-ignore -q -- "$d/" 2>/dev/null || continue
    [[ -z $(git -C "$wt" ls-files -- "$d" 2>/dev/null | head -n 1) ]] || continue
    size=$(size_of "$p")
    if (( DRY )); then log "would trim $p (${size:-?})"; continue; fi
    rm -rf -- "$p" && log "trimmed $p (${size:-?})"
  done
  return 0
}

pending_for() {
  local rec wt
  for rec in "$PENDING"/*; do
    [[ -f $rec ]] || continue
    wt=$(sed -n 3p "$rec")
    [[ ${wt%/} == "$1" ]] && return 0
  done
  return 1
}

sweep() {
  local root
  if [[ -n ${HQ_WORKTREE_ROOT:-} ]]; then root=$HQ_WORKTREE_ROOT
  elif [[ ${HQ_NO_WT_SWEEP:-} == 1 ]]; then return 0
  else root="$HOME/.dovrin-worktrees"; fi
  [[ -d $root ]] || return 0
  local wt why repos=() r common
  for wt in "$root"/*; do
    [[ -d $wt && -e $wt/.git ]] || continue
    if ! read_cwds; then
      log "sweep stopped, nothing more retired: could not read which processes work where (lsof)"
      break
    fi
    common=$(git -C "$wt" rev-parse --path-format=absolute --git-common-dir 2>/dev/null)
    [[ $common == */.git ]] && repos+=("${common%/.git}")
    if pending_for "$wt"; then
      if why=$(PID_RULE=0 IDLE_RULE=0 in_use "$wt"); then
        (( DRY )) && log "in use, left: $wt ($why)"
      else
        trim "$wt"
      fi
      continue
    fi
    if why=$(in_use "$wt"); then
      (( DRY )) && log "in use, left: $wt ($why)"
      continue
    fi
    if (( DRY )); then log "would retire $wt"; else retire "$wt"; fi
  done
  if (( ! DRY )); then
    for r in "${repos[@]}"; do git -C "$r" worktree prune >/dev/null 2>&1; done
  fi
  return 0
}

case ${1:-} in
  one)
    [[ $# -ge 2 && $# -le 3 && -n $2 ]] || usage
    wt=${2%/}
    [[ $wt == /* ]] || wt="$PWD/$wt"
    [[ -d $wt ]] || exit 0
    skip_ancestors
    if ! read_cwds; then
      log "kept $wt: could not read which processes work where (lsof)"
      echo "wt-retire: could not read which processes work where (lsof); $wt kept" >&2
      exit 1
    fi
    if why=$(PID_RULE=0 IDLE_RULE=0 in_use "$wt"); then
      log "kept $wt: $why"
      echo "wt-retire: $why" >&2
      exit 1
    fi
    retire "$wt" "${3:-}" || exit 1
    [[ -e $wt ]] && exit 1
    exit 0
    ;;
  trim) [[ $# -eq 2 && -n $2 ]] || usage; trim "$2" ;;
  sweep)
    [[ $# -eq 1 || ( $# -eq 2 && $2 == --dry-run ) ]] || usage
    [[ ${2:-} == --dry-run ]] && DRY=1
    sweep
    ;;
  *) usage ;;
esac
exit 0
