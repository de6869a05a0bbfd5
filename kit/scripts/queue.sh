#!/usr/bin/env bash
# queue.sh: the one way to move a QUEUE.md row's status, under the list lock.
# usage: queue.sh [show [status]]
#        queue.sh set <status> <fragment> [team] [report] [--reason "<one line>"] [--try "<one short line>"]
#        queue.sh set-if <from> <status> <fragment> [team] [report] [--reason ...] [--try ...]
#        queue.sh clear                  (done rows -> QUEUE-DONE.md)
#        queue.sh unwrite "<row words>"  (takes back dispatch.sh's follow-up row)
# statuses: queued dispatched done failed needs-owner dismissed; a fragment is "run:", "added:",
# "id:" or "task:" plus its value, or words of the row. HQ_QUEUE_ALL=1 moves every row it holds.
# exit: 0 ok, 1 lock/write, 2 usage, 3 strict no match, 4 not verified, 5 ambiguous, 6 QA row failed
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi
QUEUE="$HQ/QUEUE.md"

usage() { sed -n '2,10p' -- "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# The list lock shared with the program; clear and unwrite pass "wait": they
# never break an old lock.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

held=0
cleanup() {
  rm -f -- "$QUEUE.tmp.$$" "$HQ/QUEUE-DONE.md.tmp.$$" 2>/dev/null || true
  if [[ $held == 1 ]]; then lock_drop "$QUEUE"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# --reason and --try may stand anywhere; "--" ends them.
reason_set=0 reason="" try_set=0 try_line=""
args=()
while (($#)); do
  case "$1" in
    --reason) (($# >= 2)) || usage; reason_set=1 reason="$2"; shift 2 ;;
    --try) (($# >= 2)) || usage; try_set=1 try_line="$2"; shift 2 ;;
    --) shift; args+=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done
set -- "${args[@]+"${args[@]}"}"
verb="${1:-show}"
(($#)) && shift

# The text work lives in one Python program: it gets every value as an
# argument, never as code.
run_py() {
  python3 -I "$here/queue.py" "$HQ" "$here" "$$" "$@" </dev/null
}

case "$verb" in
  show)
    (($# <= 1)) || usage
    run_py show "$@"
    ;;
  set | set-if)
    if [[ $verb == set ]]; then (($# >= 2 && $# <= 4)) || usage; else (($# >= 3 && $# <= 5)) || usage; fi
    if [[ $verb == set ]]; then fragment="$2"; else fragment="$3"; fi
    [[ -n "${fragment// /}" ]] || { echo "which row? the fragment is empty; nothing changed" >&2; exit 2; }
    if ! lock_take "$QUEUE"; then echo "could not lock QUEUE.md" >&2; exit 1; fi
    held=1
    rc=0
    run_py "$verb" "$reason_set" "$reason" "$try_set" "$try_line" "$@" || rc=$?
    if ((rc != 2)); then
      # Still under the lock: a row that became or left needs-owner gets its
      # Action Item made or settled.
      if [[ -f "$here/todo-link.sh" ]]; then
        HQ_QUEUE_LOCK_HELD=1 bash "$here/todo-link.sh" sync </dev/null >/dev/null 2>&1 || true
      fi
    fi
    exit "$rc"
    ;;
  clear)
    (($# == 0)) || usage
    if ! lock_take "$QUEUE" wait; then echo "could not lock QUEUE.md" >&2; exit 1; fi
    held=1
    run_py clear
    ;;
  unwrite)
    (($# == 1)) || usage
    if ! lock_take "$QUEUE" wait; then echo "could not lock QUEUE.md" >&2; exit 1; fi
    held=1
    run_py unwrite "$1"
    ;;
  *) usage ;;
esac
