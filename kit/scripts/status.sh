#!/usr/bin/env bash
# status.sh: the only writer of STATUS.json, the live team board.
# usage: status.sh team-start <team> <task> <session|-> [pid] [repo=<path>|dir=<path> ...]
#        status.sh heartbeat <team> [pid idle-secs]
#        status.sh progress <team> <note> <done> <of>
#        status.sh team-end <team> <task> <session> <report> [pid [reason]]
#                 (no report and a reason: the run failed, and the board says why)
#        status.sh hook subagent_start|subagent_stop   (the hook's JSON on standard input)
#        status.sh prune                              (files dead dispatches, idles empty teams)
#        status.sh say <text>                         (only with HQ_SAY=on)
# A write that cannot be made is said on standard error and in Log/DRAIN.md; the caller never fails.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi
BOARD="$HQ/STATUS.json"
CALLER=$PPID

usage() { echo "usage: status.sh team-start|team-end|hook|prune|say ..." >&2; exit 2; }

log_line() {
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null || true
  printf '%s | %s\n' "$(date '+%Y-%m-%d %H:%M')" "$1" | append_plain "$HQ/Log/DRAIN.md" 2>/dev/null || true
}

# The list lock shared with the program.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

held=0
trap '((held)) && lock_drop "$BOARD"; true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

what=""
lost() {
  echo "status.sh: $what not recorded: ${1:-unknown error}" >&2
  log_line "status: $what not recorded: ${1:-unknown error}"
}

run_py() { STATUS_HQ="$HQ" STATUS_KIT="$here" STATUS_CALLER="$CALLER" python3 -I "$here/status.py" "$@"; }

# One locked read, change and write of the board; the Python side reports its
# own lost updates, so only a failure to run it at all is said here.
apply() {
  if ! lock_take "$BOARD"; then
    lost "STATUS.json is locked by another writer"
    return 0
  fi
  held=1
  run_py apply "$@" || lost "the board writer stopped (exit $?)"
  lock_drop "$BOARD"
  held=0
}

verb=${1:-}
(($#)) && shift
what="$verb ${1:-}"
what=${what% }

case "$verb" in
  team-start|heartbeat|progress|team-end)
    (($# >= 1)) || usage
    apply "$verb" "$@"
    ;;
  hook)
    apply hook "$@"
    ;;
  prune)
    finished=$(run_py prune-scan) || finished=""
    read -r -a pids <<<"$finished" || true
    apply prune "${pids[@]}"
    ;;
  say)
    # Spoken only while the app runs to say it.
    if [[ "${HQ_SAY:-}" == on ]] && pgrep -x 'tamlix|Dovrin' >/dev/null 2>&1; then
      url="dovrin://say?text=$(jq -rn --arg t "${1:-}" '$t|@uri')"
      (xdg-open "$url" >/dev/null 2>&1 &) || true
    fi
    ;;
  *)
    usage
    ;;
esac
exit 0
