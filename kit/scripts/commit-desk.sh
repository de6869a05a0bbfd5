#!/usr/bin/env bash
# The only way an HQ desk's unattended session commits to HQ's repository:
# exactly the named files, each inside the desk's lane, never machinery, a
# shared live file, anything secret-shaped or anything git ignores.
# usage: commit-desk.sh <desk> -m "<message>" -- <path> [<path>...]
# Exit: 0 committed (or queued inside Codex's sandbox); 1 git failed;
# 2 refused; 3 nothing to commit for a named path; 4 the commit holds other
# paths than named. Never pushes, amends, adds all or skips hooks.
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
# The lock helpers and the kit's git, which a repository's settings cannot make run anything.
. "$here/list-lock.sh"
HQL=$(dirname -- "$here")
[[ $(basename -- "$HQL") == .viviro ]] && HQL=$(dirname -- "$HQL")
HQ=$(cd -- "$HQL" && pwd -P) || { echo "commit-desk: refused: HQ folder $HQL cannot be entered" >&2; exit 2; }
cd -- "$HQ" || exit 2
# Paths are file names, never pathspec magic.
export GIT_LITERAL_PATHSPECS=1

refuse() { echo "commit-desk: refused: $*" >&2; exit 2; }

[[ $# -ge 5 ]] || refuse 'usage: commit-desk.sh <desk> -m "<message>" -- <path> [<path>...]'
DESK=$1
TEAMS='Team/(ROSTER|MODELS|VOICE|VOICE\.product|ORG|HIRING|RESEARCH|LIBRARIAN|MEMORY|ENTITY)\.md'
ORG_ALTS="ORG\\.md|Teams/REGISTRY\\.md|$TEAMS|Teams/[A-Za-z]+/Team/[A-Za-z_-]+\\.md"
case $DESK in
  org) LANE="^($ORG_ALTS)\$" ;;
  hiring) LANE="^($ORG_ALTS|Teams/[A-Za-z]+/Projects/(TEMPLATE|[a-z0-9-]+)\\.md|Teams/[A-Za-z]+/Log/DELEGATIONS\\.md)\$" ;;
  research) LANE='^(Team/Hiring/[^/]+\.md|Research/[^/]+(/[^/]+)*\.(md|html))$' ;;
  librarian) LANE='^Team/Library/[^/]+(/[^/]+)*\.md$' ;;
  entity) LANE='^Team/Entity/[^/]+(/[^/]+)*\.(md|html)$' ;;
  memory) LANE='^Team/Memory/README\.md$' ;;
  *) refuse "unknown desk '$DESK' (org, hiring, research, librarian, memory, entity)" ;;
esac
NEVER='(^|/)\.viviro/(settings[^/]*\.json|scripts/|hooks/|tests/)|(^|/)\.git(/|$)|^VIVIRO\.md$|^\.viviro/agents/[a-z]+\.md$|^Teams/[A-Za-z]+/VIVIRO\.md$|^Teams/[A-Za-z]+/\.viviro/agents/[a-z]+\.md$|^\.gitignore$|^(QUEUE|QUEUE-DONE|ASKS|RECAP|TODO|TODO-DONE)\.md$|^STATUS\.json$|^Log/|(^|/)\.env[^/]*$|(^|/)secrets/|\.(pem|key|p12)$'
[[ $2 == -m ]] || refuse "second argument must be -m"
MSG=$3
[[ -n ${MSG//[[:space:]]/} ]] || refuse "empty commit message"
[[ $4 == -- ]] || refuse "paths must follow --"
shift 4
(( $# >= 1 && $# <= 20 )) || refuse "name between 1 and 20 paths"

git symbolic-ref -q HEAD >/dev/null 2>&1 || refuse "HEAD is detached"
for s in MERGE_HEAD CHERRY_PICK_HEAD REVERT_HEAD; do
  [[ -e $(git rev-parse --git-path "$s") ]] && refuse "a $s is in progress"
done
[[ -d $(git rev-parse --git-path rebase-merge) || -d $(git rev-parse --git-path rebase-apply) ]] &&
  refuse "a rebase is in progress"

# Secret-shaped text: private keys, the published key and token forms, bearer
# tokens, and long values given to a name that says it is a secret.
SECRETS=(
  '-----BEGIN[ A-Z0-9]*PRIVATE KEY'
  'sk-ant-[a-z0-9_-]{20,}'
  'sk-(proj|svcacct|admin)-[a-z0-9_-]{20,}'
  'sk-[a-z0-9]{32,}'
  '(AKIA|ASIA)[A-Z0-9]{16}'
  'AIza[0-9a-z_-]{35}'
  'gh[pousr]_[a-z0-9]{36}'
  'github_pat_[a-z0-9_]{22,}'
  'xox[abposr]-[a-z0-9-]{10,}'
  'hooks\.slack\.com/services/[a-z0-9_/]+'
  '(sk|rk)_(live|test)_[a-z0-9]{16,}'
  'hf_[a-z0-9]{30,}'
  'bearer[[:space:]]+[a-z0-9._~+/=-]{20,}'
  '[a-z0-9_]*(API_KEY|APIKEY|SECRET|TOKEN|PASSWORD|PASSWD)[a-z0-9_]*["'"'"']?[[:space:]]*[:=][[:space:]]*["'"'"']?[a-z0-9_./+=-]{16,}'
)
secret_shaped() {
  local pat
  for pat in "${SECRETS[@]}"; do
    LC_ALL=C grep -Eiqa -e "$pat" -- "$1" && return 0
  done
  return 1
}

paths=() new=()
for p in "$@"; do
  p=${p#"$HQL/"}
  p=${p#"$HQ/"}
  [[ $p == /* ]] && refuse "absolute path outside HQ: $p"
  [[ $p == -* || $p == :* ]] && refuse "path may not start with '-' or ':': $p"
  [[ $p == *[[:cntrl:]]* ]] && refuse "control character in path"
  [[ $p == *[*?[]* ]] && refuse "glob character in path: $p"
  IFS=/ read -r -a parts <<<"$p"
  [[ $p == */ || ${#parts[@]} -eq 0 ]] && refuse "'..', '.' or empty component: $p"
  for c in "${parts[@]}"; do
    [[ -z $c || $c == . || $c == .. ]] && refuse "'..', '.' or empty component: $p"
  done
  [[ $p =~ $NEVER ]] && refuse "$p is HQ machinery, a shared live file, or secret-shaped; never committed unattended"
  [[ $p =~ $LANE ]] || refuse "$p is outside the $DESK desk's lane"
  acc=""
  for c in "${parts[@]}"; do
    acc=${acc:+$acc/}$c
    [[ -L $acc ]] && refuse "symlink on the path: $acc"
  done
  # check-ignore refuses literal pathspecs; the checks above leave no magic.
  GIT_LITERAL_PATHSPECS=0 git check-ignore -q -- "$p" 2>/dev/null && refuse "$p is git-ignored on purpose"
  if [[ -e $p ]]; then
    [[ -f $p ]] || refuse "not a regular file: $p"
    secret_shaped "$p" && refuse "$p contains secret-shaped content"
    if command -v gitleaks >/dev/null 2>&1; then
      gitleaks detect --no-git --no-banner --source "$p" >/dev/null 2>&1 || refuse "gitleaks flagged $p"
    fi
    git ls-files --error-unmatch -- "$p" >/dev/null 2>&1 || new+=("$p")
  else
    git ls-files --error-unmatch -- "$p" >/dev/null 2>&1 || refuse "no such file: $p"
  fi
  if [[ -z $(git status --porcelain -- "$p" 2>/dev/null) ]]; then
    printf 'commit-desk: nothing to commit for %s\n' "$p" >&2
    exit 3
  fi
  paths+=("$p")
done

if [[ -n ${CODEX_SANDBOX:-} && -n ${HQ_COMMIT_QUEUE:-} ]]; then
  q=$HQ_COMMIT_QUEUE ok=0
  for root in "$HQL" "$HQ"; do
    rest=${q#"$root/Log/.dispatch/handoff/commits-"}
    [[ $rest != "$q" && $rest == *.q && $rest != */* ]] && ok=1
  done
  (( ok )) || refuse "HQ_COMMIT_QUEUE is not a handoff commit file"
  # NUL-separated fields, replayed through this script once the run ends;
  # nothing is ever evaluated as shell text.
  printf '%s\0' "$(( 4 + ${#paths[@]} ))" "$DESK" -m "$MSG" -- "${paths[@]}" | append_plain "$q" ||
    refuse "could not queue the commit"
  printf 'QUEUED %s: git is read-only inside this sandbox; HQ commits %s when this run ends\n' "$DESK" "${paths[*]}"
  exit 0
fi

unstage_new() {
  (( ${#new[@]} )) || return 0
  git reset -q -- "${new[@]}" >/dev/null 2>&1 || git rm -q --cached -- "${new[@]}" >/dev/null 2>&1 || true
}
if (( ${#new[@]} )) && ! git add -- "${new[@]}"; then
  unstage_new
  echo "commit-desk: git commit failed" >&2
  exit 1
fi
if ! git commit -q --only -m "$DESK: $MSG" -m "Committed unattended by commit-desk.sh for the $DESK desk." -- "${paths[@]}"; then
  unstage_new
  echo "commit-desk: git commit failed" >&2
  exit 1
fi

short=$(git rev-parse --short HEAD)
got=$(git -c core.quotePath=false diff-tree --root --no-commit-id --name-only -r HEAD | LC_ALL=C sort)
want=$(printf '%s\n' "${paths[@]}" | LC_ALL=C sort -u)
if [[ $got != "$want" ]]; then
  printf 'commit-desk: WARNING commit %s holds other paths than named:\n' "$short" >&2
  printf '%s\n' "$got" >&2
  exit 4
fi
printf 'COMMITTED %s %s: ' "$short" "$DESK"
printf '%s ' "${paths[@]}"
echo
