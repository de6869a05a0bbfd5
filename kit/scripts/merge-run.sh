#!/usr/bin/env bash
# Lands a finished project run's branch in the repository's main checkout:
# rebase onto the base branch, an optional merge check, then a fast-forward,
# all under the repository lock shared with dispatch.sh and the program. What
# cannot land yet is kept (branch, worktree and a merge-pending record) and
# retried by the drainer. Nothing is ever dropped silently.
# usage: merge-run.sh run <repo> <branch> <worktree> <base> [slug]
#        merge-run.sh --pending | repath <wt> <repo> | repath-reports
# run exits 0 landed, 10 rebase conflict, 11 the main checkout refused (or the
# worktree is gone or dirty), 12 lock busy, 13 merge check failed.
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
STATE="$HQ/Log/.dispatch-state"
PENDING="$STATE/merge-pending"

usage() {
  echo "usage: merge-run.sh run <repo> <branch> <worktree> <base> | --pending | repath <wt> <repo> | repath-reports" >&2
  exit 2
}
log() {
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null
  printf '%s | merge-run: %s\n' "$(date '+%Y-%m-%d %H:%M')" "$1" | append_plain "$HQ/Log/DRAIN.md"
}

# The list lock shared with the program.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

# Worktree paths become repository paths: the absolute form wherever it is not
# followed by a name character (so .../app-18 never matches .../app-184), and
# the "~" form when both lie under the home folder. "reply" mode rewrites a
# report file in place, only below its first "## Reply" line.
repath_report() { python3 -I "$here/merge-run.py" repath reply "$1" "$2" "$3" 2>/dev/null; }
repath_qa() {
  local qa="$HQ/QA.md" rc
  [[ -f $qa ]] || return 1
  lock_take "$qa" || { echo "merge-run: could not lock QA.md" >&2; return 1; }
  python3 -I "$here/merge-run.py" repath whole "$1" "$2" "$qa" 2>/dev/null
  rc=$?
  lock_drop "$qa"
  return $rc
}

repo_key() {
  local k=$1
  k=${k//[[:blank:]]/}
  while [[ $k == *//* ]]; do k=${k//\/\//\/}; done
  while [[ $k == */./* ]]; do k=${k//\/.\//\/}; done
  [[ $k == */. ]] && k=${k%/.}
  [[ $k == */ && $k != / ]] && k=${k%/}
  printf '%s' "$k" | sha1sum | cut -c1-12
}
alive() { [[ $1 =~ ^[0-9]+$ ]] && kill -0 "$1" 2>/dev/null; }

LOCK=""
release() { [[ -n $LOCK ]] && rm -rf -- "$LOCK"; LOCK=""; }

land() {
  local repo=$1 branch=$2 wt=$3 base=$4 slug=${5:-}
  repo=${repo%/}
  if [[ ! -d $wt ]]; then
    echo "merge-run: worktree $wt is gone" >&2
    return 11
  fi
  mkdir -p -- "$STATE"
  local lock holder waited=0 wait=${HQ_MERGE_WAIT:-300}
  [[ $wait =~ ^[0-9]+$ ]] || wait=300
  lock="$STATE/repo-$(repo_key "$repo").lock.d"
  local rc=0 why=""
  while :; do
    if mkdir -- "$lock" 2>/dev/null; then
      LOCK=$lock
      printf '%s\n' "$$" | new_plain "$lock/pid"
      break
    fi
    holder=$(head -n 1 -- "$lock/pid" 2>/dev/null | tr -dc '0-9')
    if [[ -n $holder ]] && ! alive "$holder"; then
      rm -rf -- "$lock"
      continue
    fi
    if (( waited >= wait )); then
      why="the repo lock stayed busy (held by pid ${holder:-?}); $branch stays in $wt"
      echo "merge-run: $why" >&2
      rc=12
      break
    fi
    sleep 2
    waited=$(( waited + 2 ))
  done

  if (( rc == 0 )); then
    why=$(land_locked "$repo" "$branch" "$wt" "$base")
    rc=$?
    release
  fi

  if (( rc == 0 )); then
    local pend="$PENDING/${branch//\//_}"
    rm -f -- "$pend"
    log "landed $branch in $repo ($base)"
    "$here/wt-retire.sh" one "$wt" "$base" >/dev/null 2>&1
    [[ -e $wt ]] && log "$branch landed; its worktree $wt stays for the sweep (wt-retire.sh kept it)"
    git -C "$repo" branch -d -- "$branch" >/dev/null 2>&1
    if [[ $(basename -- "$repo") == tamlix-site && -f $repo/package.json ]]; then
      local out
      if out=$(cd -- "$repo" && npm run build 2>&1); then
        log "rebuilt the tamlix-site preview (dist) after the merge"
      else
        log "tamlix-site preview rebuild FAILED after the merge: $(printf '%s\n' "$out" | tail -n 3 | tr '\n' ' ')"
      fi
    fi
    return 0
  fi
  [[ $rc == 12 ]] || printf '%s\n' "$why" | head -n 20 >&2
  # A conflict is first handed back to the run's own agent; only the last
  # attempt leaves it waiting.
  if [[ $rc != 10 || ${HQ_MERGE_FINAL:-0} == 1 ]]; then
    mkdir -p -- "$PENDING"
    local pend="$PENDING/${branch//\//_}" fresh=1
    [[ -e $pend ]] && fresh=0
    printf '%s\n' "$repo" "$branch" "$wt" "$base" "$slug" "${HQ_RUN_PID:-}" "${HQ_RUN_REPORT:-}" | write_plain "$pend"
    if (( fresh )); then
      log "$branch did not land in $repo yet (waiting to merge; worktree $wt kept)"
      "$here/note.sh" todo "run branch $branch did not merge into $repo and waits in $wt (see Log/DRAIN.md); the drainer retries it; if it conflicts, open that worktree and finish the rebase @hq" >/dev/null 2>&1 || true
    fi
  fi
  return "$rc"
}

# Prints the reason when it does not land; the exit code says why.
land_locked() {
  local repo=$1 branch=$2 wt=$3 base=$4 d out before after cur chk=""
  for d in rebase-merge rebase-apply; do
    if [[ -d $(cd -- "$wt" && git rev-parse --path-format=absolute --git-path "$d" 2>/dev/null) ]]; then
      echo "a rebase of $branch is still in progress in $wt"
      return 10
    fi
  done
  if [[ -n $(git -C "$wt" status --porcelain 2>/dev/null | head -n 1) ]]; then
    echo "$wt has uncommitted changes"
    return 11
  fi
  before=$(git -C "$wt" rev-parse HEAD 2>/dev/null)
  if ! out=$(git -C "$wt" rebase -q "$base" 2>&1); then
    echo "rebase of $branch onto $base stopped on a conflict in $wt"
    git -C "$wt" diff --name-only --diff-filter=U 2>/dev/null | sed 's/^/conflict: /'
    printf '%s\n' "$out" | tail -n 5
    return 10
  fi
  after=$(git -C "$wt" rev-parse HEAD 2>/dev/null)
  cur=$(git -C "$repo" symbolic-ref --short -q HEAD 2>/dev/null)
  if [[ $cur != "$base" ]]; then
    echo "the main checkout is on '${cur:-a detached HEAD}', not '$base'"
    return 11
  fi
  if [[ $after != "$before" ]]; then
    # The check is the base branch's own, never the one the run's branch
    # brings, and it runs inside the agents' sandbox: it runs the branch's code.
    local held="" shown
    if [[ -n ${HQ_MERGE_CHECK:-} ]]; then
      chk=$HQ_MERGE_CHECK shown=$HQ_MERGE_CHECK
    elif [[ $(git -C "$repo" ls-tree "$base" -- .dovrin/merge-check 2>/dev/null | cut -c1-6) == 100755 ]]; then
      held=$(kit_tmp merge-check) || return 13
      if git -C "$repo" cat-file blob "$base:.dovrin/merge-check" >"$held" 2>/dev/null; then
        chmod 700 "$held"
        chk=$(printf '%q' "$held") shown=./.dovrin/merge-check
      fi
    fi
    local inside=()
    [[ -n ${HQ_SANDBOX:-} && -z ${TAMLIX_SANDBOX:-} ]] && inside=("$HQ_SANDBOX" --sandbox --write "$wt" ${held:+--read "$held"} --)
    if [[ -n $chk ]] && ! out=$(cd -- "$wt" && HQ_MERGE_BASE=$base "${inside[@]}" bash -c "$chk" 2>&1 </dev/null); then
      [[ -n $held ]] && rm -f -- "$held"
      echo "the rebased $branch failed its merge check ($shown): $(printf '%s\n' "$out" | tail -n 5 | tr '\n' ' ')"
      return 13
    fi
    [[ -n $held ]] && rm -f -- "$held"
  fi
  if ! out=$(git -C "$repo" merge --ff-only -q "$branch" 2>&1); then
    echo "the main checkout refused the fast-forward to $branch: $out"
    return 11
  fi
  return 0
}

pending() {
  local rec repo branch wt base slug pid report
  for rec in "$PENDING"/*; do
    [[ -f $rec && $rec != *.tmp.* ]] || continue
    { IFS= read -r repo; IFS= read -r branch; IFS= read -r wt; IFS= read -r base
      IFS= read -r slug; IFS= read -r pid; IFS= read -r report; } <"$rec"
    [[ -n ${pid:-} ]] && alive "$pid" && continue
    if [[ -z ${wt:-} || ! -d $wt ]]; then
      rm -f -- "$rec"
      log "dropped the merge-pending record of ${branch:-?}: its worktree ${wt:-?} is gone"
      continue
    fi
    if HQ_MERGE_WAIT=0 HQ_MERGE_FINAL=1 HQ_RUN_PID=${pid:-} HQ_RUN_REPORT=${report:-} \
      land "$repo" "$branch" "$wt" "$base" "${slug:-}" 2>/dev/null; then
      rm -f -- "$rec"
      echo "landed $branch"
      if [[ -n ${report:-} ]]; then
        [[ $report == /* ]] || report="$HQ/$report"
        [[ -f $report ]] && repath_report "$wt" "$repo" "$report"
      fi
    fi
  done
  return 0
}

repath_reports() {
  [[ -f $HQ/Log/DRAIN.md ]] || return 0
  local wt repo f
  while IFS=$'\t' read -r wt repo; do
    [[ -n $wt && -n $repo && ! -e $wt && -d $repo ]] || continue
    local name
    name=$(basename -- "$wt")
    while IFS= read -r -d '' f; do
      grep -qF -- "/$name" "$f" 2>/dev/null || continue
      repath_report "$wt" "$repo" "$f" && echo "repathed ${f#"$HQ"/}: $wt -> $repo"
    done < <(find "$HQ/Log/Reports" -type f -name '*.md' -print0 2>/dev/null)
    if [[ -f $HQ/QA.md ]] && grep -qF -- "/$name" "$HQ/QA.md"; then
      repath_qa "$wt" "$repo" && echo "repathed QA.md: $wt -> $repo"
    fi
  done < <(python3 -I "$here/merge-run.py" landed-worktrees "$HQ/Log/DRAIN.md" </dev/null)
  return 0
}

trap 'release' EXIT
trap 'exit 130' INT TERM HUP
case ${1:-} in
  run)
    [[ $# -ge 5 && $# -le 6 && -n $2 && -n $3 && -n $4 && -n $5 ]] || usage
    land "$2" "$3" "$4" "$5" "${6:-}"
    exit $?
    ;;
  --pending) [[ $# -eq 1 ]] || usage; pending ;;
  repath) [[ $# -eq 3 && -n $2 && -n $3 ]] || usage; python3 -I "$here/merge-run.py" repath filter "$2" "$3" ;;
  repath-reports) [[ $# -eq 1 ]] || usage; repath_reports ;;
  *) usage ;;
esac
