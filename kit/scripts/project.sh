#!/usr/bin/env bash
# Runs a project's own agent on one request (or one batch of queued requests):
# writes the project brief and hands it to dispatch.sh.
# usage: project.sh <slug|/repo/path> "<request>" [--queue "<row>"] [--batch <rows-file>] [--wait]
# Exit: dispatch.sh's; 0 when the same request already runs; 1 no brief name;
# 2 usage; 3 no repository.
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
# The kit's writer that refuses links.
. "$here/list-lock.sh"

target=${1:-}
request=${2:-}
shift $(( $# < 2 ? $# : 2 ))
queue="" batch="" batch_given=0 wait=0
while (( $# )); do
  case $1 in
    --queue) queue=${2:-}; shift $(( $# < 2 ? 1 : 2 )) ;;
    --batch) batch=${2:-}; batch_given=1; shift $(( $# < 2 ? 1 : 2 )) ;;
    --wait) wait=1; shift ;;
    *) shift ;;
  esac
done
# The row must stay one header line.
queue=${queue//$'\r'/ }
queue=${queue//$'\n'/ }
if (( batch_given )) && [[ -z $batch || ! -f $batch || ! -s $batch ]]; then
  echo "project.sh: --batch file '$batch' is missing or empty" >&2
  exit 2
fi
if [[ -z $target || -z $request ]]; then
  echo 'usage: project.sh <slug|/repo/path> "<request>" [--queue "<row>"] [--wait]' >&2
  exit 2
fi

registry=""
for f in "$HQ"/Teams/*/Projects/REGISTRY.md; do
  [[ -f $f ]] && { registry=$f; break; }
done
[[ -n $registry ]] || registry="$HQ/Teams/REGISTRY.md"
regdir=$(dirname -- "$registry")

# Field n of the first registry row whose field k equals the value.
reg_field() {
  [[ -f $registry ]] || return 0
  awk -F'|' -v k="$1" -v want="$2" -v n="$3" '
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); gsub(/`/, "", s); return s }
    /^\|/ && trim($k) == want { print trim($n); exit }' "$registry"
}

if [[ $target == /* ]]; then
  repo=$target
  while [[ $repo == */ && $repo != / ]]; do repo=${repo%/}; done
  slug=$(reg_field 4 "$repo" 3)
  [[ -n $slug ]] || slug=$(basename -- "$repo" | tr '[:upper:]' '[:lower:]')
else
  slug=$("$here/project-slug.sh" "$target" 2>/dev/null | head -n 1)
  [[ -n $slug ]] || slug=$target
  if [[ $slug != "$target" ]]; then
    echo "project.sh: '$target' was merged into '$slug' (REGISTRY.md Merged: line); running $slug" >&2
  fi
  repo=$(reg_field 3 "$slug" 4)
fi
if [[ -z $repo || ! -d $repo ]]; then
  echo "project.sh: no repo for '$target' (not in $registry, or the folder is gone)" >&2
  exit 3
fi
# The slug names files and the repository goes into the brief's header: a
# "/" or a line break in either would write elsewhere or forge header lines.
if [[ $slug == */* || $slug == . || $slug == .. || $slug == *[[:cntrl:]]* || $repo == *[[:cntrl:]]* ]]; then
  echo "project.sh: refusing project '$slug': its slug or path cannot name a file or a header line" >&2
  exit 2
fi

mkdir -p -- "$regdir"
knowledge="$regdir/$slug.md"
[[ -e $knowledge ]] || (set -C; printf '# %s\n\nRepo: `%s`\n\n## Agent notes\n\n(empty: the project agent writes this on its first run.)\n' "$slug" "$repo" >"$knowledge") 2>/dev/null

if [[ -z $batch && ${HQ_ALLOW_DUP:-0} != 1 ]]; then
  for r in "$HQ"/Log/.dispatch/req-*.txt; do
    [[ -f $r ]] || continue
    pid=$(head -n 1 -- "$r" | tr -dc '0-9')
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || continue
    other=$(tail -n +3 -- "$r")
    [[ -n $other ]] || continue
    if "$here/row-held.sh" same "$request" "$other" >/dev/null 2>&1; then
      echo "ALREADY RUNNING: pid $pid is working on this same request; not starting a second run (HQ_ALLOW_DUP=1 to force)"
      exit 0
    fi
  done
fi

model=$("$here/project-model.sh" 2>/dev/null | head -n 1 | tr -d '[:space:]')
[[ -n $model ]] || model=opus

briefs="$HQ/Log/Briefs"
mkdir -p -- "$briefs"
stamp=$(date +%Y%m%d-%H%M)
brief=""
for ((n = 1; n <= 999; n++)); do
  if (( n == 1 )); then f="$briefs/$stamp-project-$slug.md"; else f="$briefs/$stamp-$n-project-$slug.md"; fi
  # Reserved by an exclusive create, so two launches never share a brief.
  if (set -C; : >"$f") 2>/dev/null; then brief=$f; break; fi
done
if [[ -z $brief ]]; then
  echo "project.sh: could not reserve a brief name in $briefs" >&2
  exit 1
fi

{
  printf 'BRIEF\nFrom: Dovrin (HQ)\nMode: project\nModel: %s\nOverride: Dovrin (owner'"'"'s order)\nTeam: %s\nRepo: %s\nKnowledge: %s\n' \
    "$model" "$slug" "$repo" "$knowledge"
  if [[ -n $batch ]]; then
    rows=()
    while IFS= read -r line || [[ -n $line ]]; do
      line=${line//$'\r'/ }
      [[ -n ${line//[[:space:]]/} ]] && rows+=("$line")
    done <"$batch"
    printf 'Batch: %s\n' "${#rows[@]}"
    for line in "${rows[@]}"; do printf 'Queue: %s\n' "$line"; done
    printf 'Request: %s\n' "$request"
  else
    [[ -n $queue ]] && printf 'Queue: %s\n' "$queue"
    printf '\nRequest: %s\n\n' "$request"
    cat <<BODY
You are the project agent for $slug. The repository is $repo and all of it is yours.

1. Read the knowledge file $knowledge first, then work in the repository. If earlier runs left uncommitted work, commit it first as "snapshot: work left uncommitted by earlier runs" only when the tree builds and its tests pass; otherwise fix it or revert it. The committed state must always build.
2. Do the request end to end, alone: no subagents, no reviewer, no plan for approval, no "will report back". Make the reasonable calls yourself and name them.
3. Verify it in the owner's own scenario: install the build the way the owner gets it and use it as he would. If that cannot be done, say so on the Verified: line. Commit locally; never push, publish or delete anything outside the repository unless the request explicitly orders it. Never leave a build, test or release running in the background.
4. Before finishing, rewrite the "## Agent notes" section of $knowledge: under 150 lines and about 12 KB. Move finished-run detail word for word to a file in history/ beside it, named $slug-to-<date>.md, and leave one pointer line to it.
5. Reply with results only, in these lines:
   Done: what now works
   Changed: the files, and the commit hash
   Verified: how you checked it in the owner's scenario, or why you could not
   Test it yourself: one line the owner can follow in two minutes
   Notes: anything worth knowing
   NEEDS OWNER: only for an irreversible step outside the repository that you did not take

The queue row is marked done only when Verified: says it was verified in the owner's scenario. The Test it yourself: line goes on the owner's QA list.
BODY
  fi
} | write_plain "$brief" || { echo "project.sh: could not write the brief $brief" >&2; exit 1; }

if (( wait )); then export HQ_DETACH=0; else export HQ_DETACH=1; fi
exec "$here/dispatch.sh" "$repo" "$brief"
