#!/usr/bin/env bash
# qa.sh: the owner's QA list (QA.md) and the to-try list (TRY.md).
# usage: qa.sh add "<QUEUE.md row line>" [report] [--try "<short line>"]
#          the row's QA row goes first (queue.sh set done runs this under the queue lock)
#        qa.sh verified <report>
#          exit 0 when the report says the fix was verified, else 1 with NOT VERIFIED: why
#        qa.sh set <qa-id> passed|failed|untested ["what happened"]
#          the owner's verdict; failed puts the request back in the queue
#        qa.sh set-test <qa-id> "<test line>"
#          replaces the row's "How to test it yourself"
# also: refresh | backfill [days] | show [status] | try-add <id> <line> [project] |
#       try-retire <queue key> <reason> | try-prune | try-show
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi

usage() { sed -n '3,10p' -- "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# The list lock shared with the program.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

queue_held=0
try_held=0
release() {
  if ((try_held)); then lock_drop "$HQ/TRY.md"; try_held=0; fi
  if ((queue_held)); then lock_drop "$HQ/QUEUE.md"; queue_held=0; fi
}
trap release EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# QA.md is written under the queue's own lock; a caller that holds it says so.
queue_lock() {
  [[ "${HQ_QUEUE_LOCK_HELD:-}" == 1 ]] && return 0
  if ! lock_take "$HQ/QUEUE.md"; then
    echo "qa.sh: could not lock QUEUE.md" >&2
    exit 1
  fi
  queue_held=1
}
queue_unlock() {
  if ((queue_held)); then lock_drop "$HQ/QUEUE.md"; queue_held=0; fi
}

# A to-try change that cannot get its lock is skipped, never the verb around it.
try_step() {
  local rc=0
  if ! lock_take "$HQ/TRY.md"; then
    echo "qa.sh: could not lock TRY.md; the to-try list was not updated" >&2
    return 0
  fi
  try_held=1
  run_py try "$@" || rc=$?
  lock_drop "$HQ/TRY.md"
  try_held=0
  return "$rc"
}

run_py() { QA_HQ="$HQ" QA_KIT="$here" python3 -I "$here/qa.py" "$@"; }

# --try may stand anywhere; it is taken out before the verb's own arguments.
rest=()
try_given=0
try_text=""
while (($#)); do
  if [[ "$1" == --try ]]; then
    (($# >= 2)) || usage
    try_given=1
    try_text=$2
    shift 2
    continue
  fi
  rest+=("$1")
  shift
done
set -- "${rest[@]}"
verb=${1:-show}
(($#)) && shift

case "$verb" in
  add)
    (($# >= 1)) || usage
    queue_lock
    said=$(run_py add "$1" "${2:-}") || exit $?
    printf '%s\n' "$said"
    if ((try_given)); then
      try_step add "${said%% *}" "$try_text" "${said##* project:}" || true
    fi
    ;;
  verified)
    run_py verified "${1:-}"
    ;;
  set)
    (($# >= 2)) || usage
    queue_lock
    run_py set "$1" "$2" "${@:3}"
    queue_unlock
    if [[ "$2" == passed || "$2" == failed ]]; then
      try_step close "$1" "$2" || true
    fi
    if [[ "$2" == failed ]]; then
      run_py requeue "$1" "${@:3}"
    fi
    ;;
  set-test)
    (($# >= 2)) || usage
    queue_lock
    run_py set-test "$1" "${@:2}"
    ;;
  refresh)
    queue_lock
    run_py refresh
    ;;
  backfill)
    days=${1:-7}
    [[ "$days" =~ ^[0-9]{1,5}$ ]] || usage
    queue_lock
    run_py backfill "$((10#$days))"
    ;;
  show)
    run_py show "${1:-}"
    ;;
  try-add)
    (($# >= 2)) || usage
    try_step add "$1" "$2" "${3:-}"
    ;;
  try-retire)
    (($# >= 2)) || usage
    try_step retire-queue "$1" "$2"
    ;;
  try-prune)
    try_step prune
    ;;
  try-show)
    run_py try-show
    ;;
  *)
    usage
    ;;
esac
