#!/usr/bin/env bash
# queue-reap.sh: settle every dispatched QUEUE.md row whose run is gone.
# usage: queue-reap.sh [--dry-run]
# A row with a report that states it was verified goes done; with a report
# that does not, needs-owner; with none, back to queued once (retry:1), then
# failed. Rows a live run holds, and rows whose run is still finishing, stay.
# Every move goes through queue.sh. Exit code: always 0.
set -uo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi
KIT="$here"
QUEUE="$HQ/QUEUE.md"
DRAIN="$HQ/Log/DRAIN.md"
GRACE=${HQ_REAP_GRACE_MIN:-20};  [[ "$GRACE" =~ ^[0-9]+$ ]] || GRACE=20
SETTLE=${HQ_REAP_SETTLE_MIN:-10}; [[ "$SETTLE" =~ ^[0-9]+$ ]] || SETTLE=10

dry=0
case "${1:-}" in
  "") ;;
  --dry-run) dry=1 ;;
  *) echo "usage: queue-reap.sh [--dry-run]" >&2; exit 2 ;;
esac

minute() { date '+%Y-%m-%d %H:%M'; }
log() { { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null; printf '%s | %s\n' "$(minute)" "$*" | append_plain "$DRAIN" 2>/dev/null || true; }
[[ -f "$QUEUE" ]] || exit 0

# The list lock shared with the program.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"
locked=0
cleanup() { rm -f -- "$QUEUE.tmp.$$"; ((locked)) && lock_drop "$QUEUE"; }
trap cleanup EXIT
trap 'exit 0' INT TERM HUP

row_words() {
  local w="$1"
  w=${w#- \[ \] }; w=${w#- \[x\] }; w=${w#- \[X\] }
  printf '%s' "$w" | sed -E 's/[[:space:]]+<!--.*$//'
}
# first_tag LINE KEY: the first KEY: value of the line's comment.
first_tag() {
  local c="<!--${1##*<!--}" re="[[:space:]!]$2:([^[:space:]]*)"
  [[ "$c" =~ $re ]] || return 0
  local v=${BASH_REMATCH[1]}
  v=${v//%20/ }; v=${v//%25/%}
  [[ "$v" == - ]] || printf '%s' "$v"
}
epoch_of() { [[ "$1" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] && date -u -d "$1" +%s 2>/dev/null; }

# report_for WORDS ADDED-EPOCH: the newest report that carries the row's words.
report_for() {
  python3 -I "$here/queue-reap.py" report-for "$HQ" "$1" "${2:-0}" </dev/null
}

# put_back WORDS ADDED: the row its run left with no result gets its retry mark
# (and a last stamp if it has none), under the list lock, re-read before the
# rename so a hand edit in between is never overwritten.
put_back() {
  lock_take "$QUEUE" || { log "queue-reap: could not lock QUEUE.md to mark a retry: $1"; return 1; }
  locked=1
  python3 -I "$here/queue-reap.py" put-back "$QUEUE" "$1" "$2" "$QUEUE.tmp.$$" </dev/null
  local rc=$?
  rm -f -- "$QUEUE.tmp.$$"
  lock_drop "$QUEUE"; locked=0
  return $rc
}

now=$(date +%s)
mapfile -t rows < <(grep -F 'status:dispatched' -- "$QUEUE" | grep -E '^- \[[ xX]\] ' | tr -d '\r')
for line in "${rows[@]}"; do
  words=$(row_words "$line")
  [[ -n "${words//[[:space:]]/}" ]] || continue
  added=$(first_tag "$line" added)
  report=$(first_tag "$line" report)
  project=$(first_tag "$line" project)
  run=$(first_tag "$line" run)
  since=$(epoch_of "$added") || since=""
  # A row without a readable stamp is old enough.
  if [[ -n "$since" ]] && (( (now - since) / 60 < GRACE )); then continue; fi
  if [[ -z "$report" ]]; then
    report=$(report_for "$words" "${since:-0}")
  fi
  frag=${words:0:60}
  # A routine's runs share their words; its run key names the one row.
  [[ -n "$run" ]] && frag="run:$run"
  if out=$(ROW_HELD_LOOSE=1 "$KIT/row-held.sh" "$( [[ -n "$run" ]] && echo "run:$run" || echo "$words")" 2>/dev/null) && [[ "$out" == pid\ * ]]; then
    continue
  fi
  if [[ -z "$report" ]]; then
    ev=$("$KIT/run-evidence.py" "$HQ" "$words" "$added" "$project" $((SETTLE * 60)) --words 2>/dev/null | head -n 1)
    case "$ev" in
      "REPORT "*) report=${ev#REPORT } ;;
      "BUSY "*) echo "$(minute) | REAP: left alone, its run is still finishing (${ev#BUSY }): ${words:0:70}"; continue ;;
    esac
  fi
  rfile=$report; [[ -n "$rfile" && "$rfile" != /* ]] && rfile="$HQ/$rfile"
  if [[ -n "$report" && -f "$rfile" ]] && "$KIT/qa.sh" verified "$report" >/dev/null 2>&1; then
    action=done
  elif [[ -n "$report" && -f "$rfile" ]]; then
    action=needs-owner
  elif [[ "$line" != *" retry:"* ]]; then
    action=queued
  else
    action=failed
  fi
  msg="REAP: dispatched row with no live run -> $action: ${words:0:70}"
  echo "$msg"
  ((dry)) && continue
  log "$msg"
  case "$action" in
    done)
      if ! "$KIT/queue.sh" set-if dispatched done "$frag" "" "$report" >/dev/null 2>&1; then
        "$KIT/queue.sh" set-if dispatched needs-owner "$frag" "" "$report" \
          --reason "run finished but its report does not say it was checked in your scenario" >/dev/null 2>&1
      fi ;;
    needs-owner)
      "$KIT/queue.sh" set-if dispatched needs-owner "$frag" "" "$report" \
        --reason "run ended; its report says the result was not checked in your scenario, read it" >/dev/null 2>&1 ;;
    queued)
      if HQ_KEEP_LAST=1 "$KIT/queue.sh" set-if dispatched queued "$frag" 2>/dev/null | grep -q 'item(s) ->'; then
        put_back "$words" "$added"
      fi ;;
    failed)
      "$KIT/queue.sh" set-if dispatched failed "$frag" --reason "the run ended twice with no result" >/dev/null 2>&1 ;;
  esac
done
exit 0
