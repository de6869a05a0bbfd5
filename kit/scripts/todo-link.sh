#!/usr/bin/env bash
# todo-link.sh: every QUEUE.md row that waits for the owner (needs-owner) has exactly one open
# Action Item in TODO.md; the row and the item name each other (todo:<id> / queue:<key>), and
# closing either side settles the other. A row that only needs trying goes to TRY.md instead.
# usage: todo-link.sh [sync] [--dry-run]            reconcile QUEUE.md, TODO.md and TODO-DONE.md
#        todo-link.sh stale [--dry-run]             flag old queued/dispatched rows with no live run
#        todo-link.sh link "<row fragment>" <todo id>   join an existing item to a row by hand
# HQ_QUEUE_LOCK_HELD=1: the caller holds QUEUE.md's lock; HQ_STALE_HOURS (24): when a row is stale.
# Running it twice changes nothing the second time. Exit 0, or 1 when a lock cannot be taken.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi

verb="${1:-sync}"
(($#)) && shift
case "$verb" in
  sync | stale | link) ;;
  --dry-run) verb=sync; set -- --dry-run ;;
  *) exit 0 ;;
esac
dry=0
if [[ "$verb" != link && "${1:-}" == --dry-run ]]; then dry=1; fi

if [[ "$verb" == stale && ( -e "$HQ/.viviro/PAUSED" || -e "$HQ/.drain-off" ) ]]; then
  echo "board paused: no stale sweep"
  exit 0
fi

# The list lock shared with the program.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

held=()
release() {
  local f
  for f in "${held[@]+"${held[@]}"}"; do lock_drop "$f"; done
  rm -f -- "$HQ/QUEUE.md.tmp.$$" "$HQ/TODO.md.tmp.$$" "$HQ/TODO-DONE.md.tmp.$$" 2>/dev/null || true
}
trap release EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# QUEUE.md before TODO.md, as every holder of both takes them.
if [[ "${HQ_QUEUE_LOCK_HELD:-}" != 1 ]]; then
  lock_take "$HQ/QUEUE.md" || { echo "todo-link.sh: could not lock QUEUE.md" >&2; exit 1; }
  held+=("$HQ/QUEUE.md")
fi
lock_take "$HQ/TODO.md" || { echo "todo-link.sh: could not lock TODO.md" >&2; exit 1; }
held+=("$HQ/TODO.md")

# The work, in Python; exit 75 means a list changed under us (a writer that
# ignores the lock) and the whole pass is worked out again.
work() {
  python3 -I "$here/todo-link.py" "$HQ" "$here" "$$" "$verb" "$dry" "$@" </dev/null
}

for _ in 1 2 3 4 5; do
  rc=0
  work "$@" || rc=$?
  ((rc == 75)) || exit "$rc"
done
echo "todo-link.sh: QUEUE.md or TODO.md kept changing (5 attempts); nothing was written" >&2
exit 1
