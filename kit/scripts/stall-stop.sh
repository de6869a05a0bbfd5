#!/usr/bin/env bash
# stall-stop.sh: stop a detached run that has done nothing for too long, so its
# row fails loudly instead of looking busy forever.
# usage: stall-stop.sh [--dry-run]
# A run is stopped only when the team board's idle figure for it is at least
# HQ_STALL_STOP_SECS and its transcript (when it has one) is as old. Its engine
# gets TERM, then KILL; dispatch.sh then files the report. A dispatch still
# alive HQ_STALL_GRACE_SECS later is ended here and its report filed for it.
set -uo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# The lock helpers, the kit's git and its writer that refuses links.
. "$here/list-lock.sh"
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi
KIT="$here"
DISPATCH="$HQ/Log/.dispatch"
DRAIN="$HQ/Log/DRAIN.md"
num() { [[ "${1:-}" =~ ^[0-9]+$ ]] && echo "$1" || echo "$2"; }
STOP=$(num "${HQ_STALL_STOP_SECS:-}" 7200)
GRACE=$(num "${HQ_STALL_GRACE_SECS:-}" 600)
TERM_WAIT=$(num "${HQ_STALL_TERM_WAIT:-}" 5)
SESSIONS=${HQ_VIVIRO_SESSIONS:-$HOME/.viviro/sessions}
PROJECTS=${HQ_VIVIRO_PROJECTS:-$HOME/.viviro/projects}

dry=0
case "${1:-}" in
  "") ;;
  --dry-run) dry=1 ;;
  *) echo "usage: stall-stop.sh [--dry-run]" >&2; exit 2 ;;
esac

log() { { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null; printf '%s | %s\n' "$(date '+%Y-%m-%d %H:%M')" "$*" | append_plain "$DRAIN" 2>/dev/null || true; }
say() { printf '%s\n' "$*"; ((dry)) || log "$*"; }

PROC=/proc
HZ=$(getconf CLK_TCK 2>/dev/null || echo 100)
BTIME=$(awk '$1 == "btime" { print $2 }' "$PROC/stat" 2>/dev/null)
proc_alive() {
  [[ "$1" =~ ^[0-9]+$ ]] && (( $1 > 0 )) || return 1
  kill -0 "$1" 2>/dev/null || return 1
  local s; s=$(cat -- "$PROC/$1/stat" 2>/dev/null) || return 0
  s=${s##*) }
  [[ "${s:0:1}" != Z ]]
}
proc_start_epoch() {
  local s f
  [[ -n "$BTIME" ]] || return 1
  s=$(cat -- "$PROC/$1/stat" 2>/dev/null) || return 1
  s=${s##*) }
  read -r -a f <<<"$s"
  [[ "${f[19]:-}" =~ ^[0-9]+$ ]] || return 1
  echo $(( BTIME + f[19] / HZ ))
}
# The recorded start time (as `ps -o lstart=` prints it, or epoch seconds)
# still names the process behind the pid.
same_start() {
  local e r
  [[ -z "${2// /}" ]] && return 0
  e=$(proc_start_epoch "$1") || return 1
  if [[ "$2" =~ ^[0-9]+$ ]]; then r=$2; else r=$(LC_ALL=C date -d "$2" +%s 2>/dev/null) || return 1; fi
  (( r - e <= 1 && e - r <= 1 ))
}
# The process and everything under it, deepest first.
tree_deepest_first() {
  python3 -I "$KIT/stall-stop.py" tree "$1" </dev/null
}
stop_tree() {
  local -a pids; local p
  mapfile -t pids < <(tree_deepest_first "$1")
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep "$TERM_WAIT"
  for p in "${pids[@]}"; do proc_alive "$p" && kill -KILL "$p" 2>/dev/null; done
}

shopt -s nullglob

# --- runs stopped on an earlier tick -------------------------------------------
for marker in "$DISPATCH"/stalled-*.txt; do
  dpid=${marker##*/stalled-}; dpid=${dpid%.txt}
  [[ "$dpid" =~ ^[0-9]+$ ]] || continue
  if ! proc_alive "$dpid"; then
    ((dry)) || rm -f -- "$marker"
    continue
  fi
  m=$(stat -c %Y -- "$marker" 2>/dev/null) || continue
  (( $(date +%s) - m >= GRACE )) || continue
  reason=$(sed -n 1p -- "$marker" | tr -d '\r'); team=$(sed -n 2p -- "$marker" | tr -d '\r')
  say "STALL STOP: dispatch $dpid (${team:-run}) did not end ${GRACE}s after its engine was stopped; ending it and filing its report"
  ((dry)) && continue
  stop_tree "$dpid"
  rec="$DISPATCH/run-$dpid.queue"
  mapfile -t rows < <(tail -n +3 -- "$rec" 2>/dev/null | tr -d '\r' | grep -v '^[[:space:]]*$')
  mkdir -p -- "$HQ/Log/Reports"
  tslug=$(printf '%s' "${team:-run}" | tr -c 'A-Za-z0-9._-' '-')
  report="Log/Reports/$(date '+%Y%m%d-%H%M')-stalled-run-$tslug-$dpid.md"
  {
    printf '# Stopped a stalled run: %s (pid %s)\n\n' "${team:-run}" "$dpid"
    printf '%s\n\n' "${reason:-stalled}"
    printf 'The drainer stopped it (bin/stall-stop.sh): its engine was stopped first and the run still did not end, so this report is filed in its place.\n\n'
    printf 'Rows marked failed:\n'
    for r in "${rows[@]}"; do printf -- '- %s\n' "$r"; done
    printf '\nVerified: no (the run was stopped, nothing was finished)\n'
  } | write_plain "$HQ/$report"
  for r in "${rows[@]}"; do
    "$KIT/queue.sh" set failed "$r" "" "$report" --reason "${reason:-stalled}" >/dev/null 2>&1
  done
  "$KIT/status.sh" team-end "${team:-run}" "stopped: stalled" "-" "$report" "$dpid" >/dev/null 2>&1
  rm -f -- "$marker" "$rec" "$DISPATCH/dispatch-$dpid.pid"
done

# --- live dispatches that made no progress ----------------------------------------
board="$HQ/STATUS.json"
# transcript_facts ENGINE-PID: "<newest write epoch>\t<last command>" of the
# engine's Viviro transcript, or nothing when it has none.
transcript_facts() {
  python3 -I "$KIT/stall-stop.py" transcript-facts "$1" "$SESSIONS" "$PROJECTS" </dev/null
}
other_engines_quiet() { # no Codex or Antigravity session file changed lately
  local d
  for d in "$HOME/.codex/sessions" "$HOME/.gemini/antigravity-cli/conversations"; do
    [[ -d "$d" ]] || continue
    [[ -n "$(find "$d" -type f -newermt "@$(( $(date +%s) - STOP ))" -print -quit 2>/dev/null)" ]] && return 1
  done
  return 0
}

for pf in "$DISPATCH"/dispatch-*.pid; do
  dpid=${pf##*/dispatch-}; dpid=${dpid%.pid}
  [[ "$dpid" =~ ^[0-9]+$ ]] || continue
  proc_alive "$dpid" || continue
  [[ -e "$DISPATCH/stalled-$dpid.txt" ]] && continue
  [[ -f "$board" ]] || continue
  # the board's idle figure for this run, and its team; no figure, no stop
  facts=$(jq -r --arg p "$dpid" 'first(.teams // {} | to_entries[] | select((.value.live // {}) | has($p))
            | [.key, ((.value.live[$p].idle_secs) | if type == "number" then floor | tostring else "" end)] | @tsv) // empty' \
          "$board" 2>/dev/null) || continue
  team=${facts%%$'\t'*}; idle=${facts#*$'\t'}
  [[ "$idle" =~ ^[0-9]+$ ]] && (( idle >= STOP )) || continue
  epid=$(sed -n 1p -- "$pf" | tr -d ' \t\r'); erec=$(sed -n 2p -- "$pf" | tr -d '\r')
  proc_alive "$epid" && same_start "$epid" "$erec" || continue
  now=$(date +%s)
  t=$(transcript_facts "$epid")
  if [[ -n "$t" ]]; then
    newest=${t%%$'\t'*}; last=${t#*$'\t'}
    (( now - newest >= STOP )) || continue   # still being written: never stopped
  else
    other_engines_quiet || continue
    newest=$(( now - idle )); last="unknown"
  fi
  since=$(date -d "@$newest" '+%Y-%m-%d %H:%M %Z')
  reason="stalled: no progress since $since, last command ${last:-unknown}"
  say "STALL STOP: $team pid $dpid (engine $epid) idle $(( idle / 60 )) min: $reason"
  ((dry)) && continue
  printf '%s\n%s\n' "$reason" "$team" | write_plain "$DISPATCH/stalled-$dpid.txt"
  stop_tree "$epid"
done
exit 0
