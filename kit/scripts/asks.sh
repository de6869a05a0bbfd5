#!/usr/bin/env bash
# asks.sh: the owner's side of ASKS.md (the Decisions), every change under the list lock.
# usage: asks.sh [show [state]]                 counts per state, or the rows in one state
#        asks.sh answer <id> "<reply>"          answered; the reply is queued for the asking team
#        asks.sh dismiss <id> ["<reason>"]      handled; the reason goes to Log/DECISIONS.md
#        asks.sh done <id> "<evidence>"         a Decision (q-, d-) or Action Item (a-) already done
#        asks.sh match "<the owner's words>"    open Decisions and Action Items sharing words with them
#        asks.sh clear                          answered, held and handled rows -> ASKS-DONE.md
#        asks.sh reconcile <snapshot file>      puts back what a whole-file rewrite dropped or reopened
# States: open answered held handled. Nothing is ever deleted: clear and reconcile only move
# rows between ASKS.md and ASKS-DONE.md, and a settled row is never reopened.
# Every row line whose state changes, and every new Decision, is also appended to
# Log/.asks-journal, so that reconcile can undo a rewrite that read the file before them.
# Exit: 0 done; 1 lock, missing Decision or Action Item, missing snapshot or failed change;
# 2 unknown verb. A caller may put "--" before the arguments.
# A missing required argument is bash's own message, exit 1.
#
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi
ASKS="$HQ/ASKS.md"
TODO="$HQ/TODO.md"
QUEUE="$HQ/QUEUE.md"

usage() { sed -n '2,17p' -- "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# The list lock shared with the program; TODO.md's lock is only waited for
# ("wait"), never broken here.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

held_locks=()
release_all() {
  local f
  for f in "${held_locks[@]+"${held_locks[@]}"}"; do lock_drop "$f"; done
  held_locks=()
}
trap release_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

take() {
  if ! lock_take "$1" "${2:-}"; then
    echo "could not lock $(basename -- "$1") after 10s; not writing" >&2
    exit 1
  fi
  held_locks+=("$1")
}
drop() {
  local keep=() f
  lock_drop "$1"
  for f in "${held_locks[@]+"${held_locks[@]}"}"; do [[ "$f" == "$1" ]] || keep+=("$f"); done
  held_locks=("${keep[@]+"${keep[@]}"}")
}

log_decision() {
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null || true
  printf '%s | %s\n' "$(date '+%Y-%m-%d %H:%M')" "$(printf '%s' "$1" | tr '\r\n' '  ')" | append_plain "$HQ/Log/DECISIONS.md" 2>/dev/null || true
}

# Ids go into text searches, queue rows and log lines: only the characters
# an id is made of are accepted.
check_id() {
  if [[ ! "$1" =~ ^[A-Za-z0-9._-]{1,160}$ ]]; then
    echo "not an ask id: $1" >&2
    exit 1
  fi
}

# The file work, in Python: every value arrives as an argument, never as code.
py() {
  python3 -I "$here/asks.py" "$HQ" "$$" "$@" </dev/null
}

verb="${1:-show}"
(($#)) && shift
[[ "${1:-}" == "--" ]] && shift

case "$verb" in
  answer)
    id="${1:?asks.sh answer needs the id}"
    reply="${2:?asks.sh answer needs the reply}"
    check_id "$id"
    take "$ASKS"
    mapfile -t asked < <(py question "$id")
    question="${asked[0]:-}"
    project="${asked[1]:-}"
    team="${asked[2]:-}"
    [[ -n "$team" ]] || team="-"
    # A settled or missing ask is refused by the state change, before any reply is filed.
    [[ "${asked[3]:-}" == open ]] || { py state "$id" answered >/dev/null; exit 1; }
    note_args=(queue -- "Answer to $id ($team): asked \"$question\" — owner says: $reply")
    [[ -n "$project" && "$project" != "-" ]] && note_args+=("$project")
    # The reply is filed first: an ask marked answered whose reply never
    # reached the queue would lose the owner's words.
    if ! bash "$here/note.sh" "${note_args[@]}" </dev/null >/dev/null 2>&1; then
      echo "asks.sh: could not queue the reply to $id (QUEUE.md busy or unwritable); $id stays open, answer it again" >&2
      exit 1
    fi
    py state "$id" answered >/dev/null || exit 1
    # The drainer routes the reply by its answers: key, and the page joins it
    # back to its Decision by the same key.
    if [[ "${HQ_QUEUE_LOCK_HELD:-}" == 1 ]]; then
      py tag-reply "$id" || true
    elif lock_take "$QUEUE"; then
      held_locks+=("$QUEUE")
      py tag-reply "$id" || true
      drop "$QUEUE"
    fi
    echo "answered $id -> queued for $team"
    ;;
  dismiss)
    id="${1:?asks.sh dismiss needs the id}"
    check_id "$id"
    reason="${2:-}"
    [[ -n "${reason//[[:space:]]/}" ]] || reason="dismissed by the owner"
    take "$ASKS"
    py state "$id" handled >/dev/null || exit 1
    log_decision "ask $id dismissed: $reason"
    echo "dismissed $id"
    ;;
  done)
    id="${1:?asks.sh done needs the id}"
    evidence="${2:?asks.sh done needs the evidence}"
    check_id "$id"
    if [[ "$id" == a-* ]]; then
      take "$TODO" wait
      py todo-done "$id" || exit 1
      drop "$TODO"
      log_decision "action item $id already done: $evidence"
      if [[ -f "$here/todo-link.sh" ]]; then
        bash "$here/todo-link.sh" sync </dev/null >/dev/null 2>&1 || true
      fi
      echo "done $id"
    else
      take "$ASKS"
      py state "$id" handled >/dev/null || exit 1
      log_decision "ask $id already done: $evidence"
      drop "$ASKS"
      # The Action Items made from this Decision are closed with it.
      mapfile -t items < <(py linked-items "$id")
      for item in "${items[@]+"${items[@]}"}"; do
        [[ "$item" =~ ^[A-Za-z0-9._-]{1,160}$ ]] || continue
        if bash "${BASH_SOURCE[0]}" "done" "$item" "with its decision $id: $evidence" </dev/null >/dev/null 2>&1; then
          echo "done $item (its action item)"
        fi
      done
      echo "done $id"
    fi
    ;;
  match)
    words="${1:?asks.sh match needs the words to match}"
    py match "$words"
    ;;
  clear)
    take "$ASKS"
    py clear
    ;;
  show)
    py show "$@"
    ;;
  reconcile)
    snap="${1:?asks.sh reconcile needs the snapshot file}"
    if [[ ! -f "$snap" ]]; then
      echo "no snapshot $snap" >&2
      exit 1
    fi
    take "$ASKS"
    py reconcile "$snap"
    ;;
  *) usage ;;
esac
