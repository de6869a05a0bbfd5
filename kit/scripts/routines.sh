#!/usr/bin/env bash
# usage: routines.sh show                      one line per routine in ROUTINES.md
#        routines.sh tick [--dry-run]          queue every due routine as a QUEUE.md row
#        routines.sh check <slug> [--dry-run]  may this routine run now? (exit 0 yes, 1 no)
#
# Each routine in ROUTINES.md runs under its own monthly cost cap (UTC month):
# no cap means it never runs unattended, an unreadable schedule never runs, a
# routine with a run queued or dispatched gets no second run, and one at its
# cap stops until the 1st and asks the owner once. HQ_NOW (Unix seconds) pins
# the clock. This script never edits ROUTINES.md.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
KIT=$here
NOW=${HQ_NOW:-$(date +%s)}
[[ $NOW =~ ^[0-9]+$ ]] || { echo "routines.sh: HQ_NOW must be Unix seconds, not '$NOW'" >&2; exit 2; }
SEP=$'\x1f'
DRY=0

usage() { sed -n '2,4s/^# \{0,1\}//p' -- "${BASH_SOURCE[0]}" >&2; exit 2; }

log() {
  local line
  line="$(date -d "@$NOW" '+%Y-%m-%d %H:%M') | $1"
  printf '%s\n' "$line"
  if ((DRY == 0)); then
    { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null || true
    printf '%s\n' "$line" | append_plain "$HQ/Log/DRAIN.md" 2>/dev/null || true
  fi
}

# Refusals that every five-minute tick would repeat are written once a UTC day.
log_daily() {
  local key="$1" text="$2" tag
  tag="[$key $(date -u -d "@$NOW" +%Y-%m-%d)]"
  if [[ -f $HQ/Log/DRAIN.md ]] && grep -qF -- "$tag" "$HQ/Log/DRAIN.md" 2>/dev/null; then
    return 0
  fi
  log "$text $tag"
}

# The tick lock keeps two ticks from queueing the same run twice.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

# One record per routine, fields separated by 0x1F: verdict, slug, spend, cap,
# uncosted runs, month, request text, team, project, schedule. Exit 3 when
# ROUTINES.md is missing or unreadable.
evaluate() {
  python3 -I "$here/routines.py" "$HQ" "$NOW" </dev/null
}

records() {
  local rc=0
  RECORDS=$(evaluate) || rc=$?
  if ((rc == 3)); then return 3; fi
  if ((rc != 0)); then echo "routines.sh: could not read the routines (python3 failed)" >&2; exit 1; fi
  return 0
}

# The owner's Decision at the cap, once per routine per month.
cap_decision() {
  local slug="$1" spend="$2" cap="$3" unc="$4" month="$5" marker extra="" question
  marker="(routine:$slug cap:$month)"
  if grep -qsF -- "$marker" "$HQ/ASKS.md" "$HQ/ASKS-DONE.md"; then
    return 0
  fi
  if ((DRY)); then
    printf 'WOULD ASK: routine %s reached its cap\n' "$slug"
    return 0
  fi
  ((unc > 0)) && extra=" ($unc run(s) not yet costed)"
  question="Routine $slug has spent \$$spend of its \$$cap cap for $month$extra, so it will not run again until the 1st. Raise cap_usd in ROUTINES.md to let it run, or leave it. Recommend: leave it, unless this month needs more runs. $marker"
  if ! "$KIT/note.sh" ask "$question" - hq >/dev/null; then
    log "ROUTINE $slug AT CAP: \$$spend of \$$cap in $month; stopped, but the owner could not be asked (note.sh ask failed)"
    return 1
  fi
  log "ROUTINE $slug AT CAP: \$$spend of \$$cap in $month; stopped until the 1st and asked the owner"
}

queue_run() {
  local slug="$1" spend="$2" cap="$3" month="$4" text="$5" team="$6" project="$7" stamp key row
  if ((DRY)); then
    printf 'WOULD QUEUE routine %s ($%s of $%s this month): %s\n' "$slug" "$spend" "$cap" "$text"
    return 0
  fi
  stamp=$(date -u -d "@$NOW" +%Y-%m-%dT%H:%M:%SZ)
  key="$slug-${stamp//[^0-9]/}"
  row="- [ ] $text  <!-- status:queued added:$stamp routine:$slug run:$key team:$team report:-"
  [[ -n $project ]] && row+=" project:$project"
  row+=" -->"
  if ! "$KIT/note.sh" append "$HQ/QUEUE.md" "$row" >/dev/null; then
    log "ROUTINE $slug NOT QUEUED: note.sh could not append its row to QUEUE.md"
    return 1
  fi
  log "ROUTINE $slug queued as run:$key (\$$spend of \$$cap spent in $month): $text"
}

cmd_show() {
  if ! records; then echo "no ROUTINES.md"; return 0; fi
  local verdict slug spend cap unc month text team project every more
  while IFS=$SEP read -r verdict slug spend cap unc month text team project every; do
    [[ -n $slug ]] || continue
    more=""
    ((unc > 0)) && more=" (+$unc uncosted)"
    printf '%-10s %-20s $%s of $%s in %s%s  every:%s\n' "$verdict" "$slug" "$spend" "$cap" "$month" "$more" "$every"
  done <<<"$RECORDS"
}

cmd_tick() {
  records || return 0
  TICK_LOCK="$HQ/Log/.routines-tick"
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; }
  if ! lock_take "$TICK_LOCK"; then
    echo "routines.sh: another tick holds $TICK_LOCK.lock.d; nothing queued" >&2
    return 0
  fi
  trap 'lock_drop "$TICK_LOCK"' EXIT
  trap 'exit 130' INT HUP
  trap 'exit 143' TERM
  local verdict slug spend cap unc month text team project every
  while IFS=$SEP read -r verdict slug spend cap unc month text team project every; do
    case $verdict in
      due) queue_run "$slug" "$spend" "$cap" "$month" "$text" "$team" "$project" || true ;;
      at-cap) cap_decision "$slug" "$spend" "$cap" "$unc" "$month" || true ;;
      no-cap) log_daily "routine-$slug-nocap" "ROUTINE $slug REFUSED: no cap_usd, so it does not run unattended" ;;
      bad-every) log_daily "routine-$slug-every" "ROUTINE $slug REFUSED: cannot read every:$every" ;;
    esac
  done <<<"$RECORDS"
}

cmd_check() {
  local want="$1"
  if ! records; then
    echo "no-policy: ROUTINES.md is missing or unreadable, so routine $want may not run"
    return 1
  fi
  local verdict slug spend cap unc month text team project every
  while IFS=$SEP read -r verdict slug spend cap unc month text team project every; do
    [[ $slug == "$want" ]] || continue
    case $verdict in
      due|not-due|in-flight)
        echo "ok: \$$spend of \$$cap"
        return 0 ;;
      at-cap)
        cap_decision "$slug" "$spend" "$cap" "$unc" "$month" >/dev/null 2>&1 || true
        echo "at-cap: routine $slug has spent \$$spend of its \$$cap cap in $month" ;;
      no-cap) echo "no-cap: routine $slug has no cap_usd, so it does not run unattended" ;;
      bad-every) echo "bad-every: routine $slug: cannot read every:$every" ;;
      app) echo "app: routine $slug is sent by the app itself, not queued" ;;
      *) echo "$verdict: routine $slug may not run" ;;
    esac
    return 1
  done <<<"$RECORDS"
  echo "routine $want is not in ROUTINES.md"
  return 1
}

cmd="${1:-show}"
(($#)) && shift
args=()
for a in "$@"; do
  if [[ $a == --dry-run ]]; then DRY=1; else args+=("$a"); fi
done
case $cmd in
  show) cmd_show ;;
  tick) cmd_tick ;;
  check)
    if ((${#args[@]} < 1)) || [[ -z ${args[0]} ]]; then
      echo "routines.sh: check needs a routine slug (usage: routines.sh check <slug> [--dry-run])" >&2
      exit 2
    fi
    cmd_check "${args[0]}" ;;
  *) usage ;;
esac
