#!/usr/bin/env bash
# Sends a request to an HQ desk as a filed run: writes the desk brief and
# hands it to dispatch.sh, so the run leaves a report, a delegation entry, a
# queue status and board events like any team run.
# usage: desk.sh <research|hiring|org|librarian|memory|entity> "<request>" [--queue "<QUEUE.md row text>"] [--wait]
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")

usage() {
  echo 'usage: desk.sh <research|hiring|org|librarian|memory|entity> "<request>" [--queue "<QUEUE.md row text>"] [--wait]' >&2
  exit 2
}
desk=${1:-}
case $desk in research | hiring | org | librarian | memory | entity) ;; *) usage ;; esac
request=${2:-}
if [[ -z ${request//[[:space:]]/} ]]; then
  echo "desk.sh: empty request" >&2
  exit 2
fi
shift 2
queue="" wait=0
while (( $# )); do
  case $1 in
    --queue) queue=${2:-}; shift $(( $# < 2 ? 1 : 2 )) ;;
    --wait) wait=1; shift ;;
    *) shift ;;
  esac
done
# The row must stay one header line.
queue=${queue//$'\r'/ }
queue=${queue//$'\n'/ }

DESKU=$(printf '%s' "$desk" | tr '[:lower:]' '[:upper:]')
if [[ $desk != memory && ! -f $HQ/Team/$DESKU.md ]]; then
  echo "desk.sh: warning: no profile Team/$DESKU.md" >&2
fi

briefs="$HQ/Log/Briefs"
mkdir -p -- "$briefs" || { echo "desk.sh: could not create $briefs" >&2; exit 1; }
brief="$briefs/$(date +%Y%m%d-%H%M)-desk-$desk-$$.md"
{
  echo "BRIEF"
  echo "From: Dovrin (HQ)"
  echo "Team: $desk"
  echo "Assign to: the $desk desk (HQ subagent \`$desk\`, profile Team/$DESKU.md)"
  [[ -n $queue ]] && echo "Queue: $queue"
  echo "Override: Dovrin (owner's order)"
  echo "Model: sonnet"
  echo
  echo "Request: $request"
  echo "Constraint: The owner asked for this; do it and return the result, not a plan. Make the ordinary judgement calls yourself and state the assumption. Stop only for an irreversible step and name that one step with your recommendation."
  echo "Commit: only through .viviro/scripts/commit-desk.sh $desk -m \"<message>\" -- <changed-file> [<changed-file>...]. Never git add or git commit directly."
  echo "Return: 10-line summary, files changed, what you verified and how, and NEEDS OWNER lines."
} >"$brief" || { echo "desk.sh: could not write $brief" >&2; exit 1; }

if (( wait )); then export HQ_DETACH=0; else export HQ_DETACH=1; fi
exec "$here/dispatch.sh" "$HQ" "$brief"
