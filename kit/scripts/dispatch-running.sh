#!/usr/bin/env bash
# dispatch-running.sh: is a real dispatch in flight? One line "pid <pid> <command>"
# per live agent process of a dispatch, from the pid files in Log/.dispatch.
# usage: dispatch-running.sh [--keep]
#   --keep   report stale pid files and dead runs on standard error, change nothing
# Without --keep, stale pid files are removed, the rows of runs that died are
# settled, and dead request records and batching marks are cleaned up.
# exit: 0 when something is live (or liveness cannot be known), 1 when nothing is.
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
STATE="$HQ/Log/.dispatch-state"
DRAIN="$HQ/Log/DRAIN.md"
GRACE=${HQ_DISPATCH_GRACE:-5}
[[ "$GRACE" =~ ^[0-9]+$ ]] || GRACE=5

keep=0
case "${1:-}" in
  "") ;;
  --keep) keep=1 ;;
  *) echo "usage: dispatch-running.sh [--keep]" >&2; exit 2 ;;
esac

log() { { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null; printf '%s | %s\n' "$(date '+%Y-%m-%d %H:%M')" "$*" | append_plain "$DRAIN" 2>/dev/null || true; }

# Process facts come straight from /proc. The start time is written the way
# `ps -o lstart=` prints it (C locale), so records made either way compare.
PROC=${HQ_PROC_ROOT:-/proc}
HZ=$(getconf CLK_TCK 2>/dev/null || echo 100)
BTIME=$(awk '$1 == "btime" { print $2 }' "$PROC/stat" 2>/dev/null)
# The programs a dispatch's agent runs as: Viviro Code, Codex, Antigravity,
# or node when one of them is a node script.
AGENTS=" viviro codex agy node "

proc_alive() {
  [[ "$1" =~ ^[0-9]+$ ]] && (( $1 > 0 )) || return 1
  kill -0 "$1" 2>/dev/null || [[ -e "$PROC/$1/stat" ]] || return 1
  local s; s=$(cat -- "$PROC/$1/stat" 2>/dev/null) || return 0
  s=${s##*) }
  [[ "${s:0:1}" != Z ]]  # a zombie has finished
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
proc_start() { local e; e=$(proc_start_epoch "$1") || return 1; LC_ALL=C date -d "@$e" '+%a %b %e %H:%M:%S %Y'; }
# Does a recorded start time name the process now behind the pid? An empty one
# always does; epoch seconds and lstart text are both understood.
same_start() {
  local pid="$1" rec="$2" now e r
  [[ -z "${rec// /}" ]] && return 0
  now=$(proc_start "$pid") || return 1
  [[ "$rec" == "$now" ]] && return 0
  e=$(proc_start_epoch "$pid") || return 1
  if [[ "$rec" =~ ^[0-9]+$ ]]; then r=$rec; else r=$(LC_ALL=C date -d "$rec" +%s 2>/dev/null) || return 1; fi
  (( r - e <= 1 && e - r <= 1 ))
}
proc_args() { tr '\0' ' ' <"$PROC/$1/cmdline" 2>/dev/null | tr -s ' \t' '  ' | sed 's/ *$//'; }
# The program a process runs: its first argument's base name, or, for an
# interpreter running a script, the script's; for the program's sandbox
# (bwrap), the program it runs.
proc_prog() {
  local -a a=() ; local name i
  mapfile -d '' -t a <"$PROC/$1/cmdline" 2>/dev/null
  if ((${#a[@]} == 0)); then cat -- "$PROC/$1/comm" 2>/dev/null || echo "?"; return; fi
  if [[ "${a[0]##*/}" == bwrap ]]; then
    for ((i = 1; i < ${#a[@]} - 1; i++)); do
      [[ "${a[i]}" == -- ]] && { a=("${a[@]:i+1}"); break; }
    done
  fi
  name=${a[0]##*/}
  case "$name" in
    bash|sh|dash|zsh|env|perl|python|python3|python3.*)
      for ((i = 1; i < ${#a[@]}; i++)); do
        [[ "${a[i]}" == -* ]] && continue
        name=${a[i]##*/}; break
      done ;;
  esac
  echo "$name"
}
is_agent() {
  local comm; comm=$(cat -- "$PROC/$1/comm" 2>/dev/null)
  [[ "$comm" == bwrap ]] && comm=""
  [[ "$AGENTS" == *" $(proc_prog "$1") "* || ( -n "$comm" && "$AGENTS" == *" $comm "* ) ]]
}
run_alive() { proc_alive "$1" && same_start "$1" "${2:-}"; }

shopt -s nullglob
pidfiles=("$DISPATCH"/*.pid)
runs=("$DISPATCH"/run-*.queue)
reqs=("$DISPATCH"/req-*.txt)
marks=("$DISPATCH"/batchable-*)

# Nothing recorded at all: nothing runs, and no process needs looking at.
if ((${#pidfiles[@]} + ${#runs[@]} + ${#reqs[@]} + ${#marks[@]} == 0)); then
  exit 1
fi

# Without the start time of this very shell no pid can be told from a reused
# one; then nothing is judged dead and callers start nothing.
if ! proc_start "$$" >/dev/null; then
  if [[ -r "$PROC/$$/cmdline" ]]; then
    echo "UNKNOWN: this system's ps cannot report a process's start time (no ps -o); liveness not checked, nothing removed"
  else
    echo "UNKNOWN: this shell cannot list processes (sandboxed?); liveness not checked, nothing removed"
  fi
  [[ -n "${HQ_LIVENESS_LOGGED:-}" ]] || log "guard: liveness unknown (process list denied); nothing removed or requeued"
  exit 0
fi

line() { sed -n "${2}p" -- "$1" 2>/dev/null | tr -d '\r'; }
sha12() { printf '%s' "$1" | sha1sum | cut -c1-12; }
file_age() { local m; m=$(stat -c %Y -- "$1" 2>/dev/null) || { echo 0; return; }; echo $(( $(date +%s) - m )); }

live=0
# --- pid files -------------------------------------------------------------
for f in "${pidfiles[@]}"; do
  [[ -f "$f" ]] || continue
  pid=$(line "$f" 1 | tr -d ' \t'); rec=$(line "$f" 2)
  why=""
  if ! [[ "$pid" =~ ^[0-9]+$ ]]; then
    why="no pid in file"
  elif ! proc_alive "$pid"; then
    why="process gone"
  elif ! same_start "$pid" "$rec"; then
    why="pid reused by '$(proc_prog "$pid")' (started $(proc_start "$pid" || echo '?'), ours started $rec)"
  elif ! is_agent "$pid" && (( $(file_age "$f") >= GRACE )); then
    why="pid is now '$(proc_prog "$pid")', not viviro or codex"
  fi
  if [[ -z "$why" ]]; then
    args=$(proc_args "$pid")
    printf 'pid %s %s\n' "$pid" "${args:0:100}"
    live=$((live + 1))
  elif ((keep)); then
    echo "stale: ${f##*/} (pid ${pid:-?}: $why)" >&2
  else
    rm -f -- "$f"
    log "guard: removed stale dispatch pid file ${f##*/} (pid ${pid:-?}: $why)"
  fi
done

# The ticket a run left in a repository's line while it waited (none: empty).
ticket_of() {
  local t
  for t in "$STATE"/repo-*.wait/*; do
    [[ -f "$t" ]] && [[ "$(line "$t" 1 | tr -d ' \t')" == "$1" ]] && { echo "$t"; return 0; }
  done
  return 1
}
queue_sh() { "$KIT/queue.sh" "$@" 2>/dev/null; }
moved() { [[ "$1" == *"item(s) ->"* ]]; }

# A live run takes over a row: it goes into that run's record, as its own row
# when the record's own row is only a follow-up.
give_row() {
  local hpid="$1" words="$2" rec="$DISPATCH/run-$1.queue"
  mkdir -p -- "$DISPATCH" 2>/dev/null
  if [[ ! -s "$rec" ]]; then
    printf '%s\n%s\n%s\n' "$hpid" "$(proc_start "$hpid" || true)" "$words" | write_plain "$rec"
    return
  fi
  grep -qxF -- "$words" <(tail -n +3 -- "$rec") && return
  if [[ "$(line "$rec" 3)" == "Dovrin's follow-up"* ]]; then
    { head -n 2 -- "$rec"; printf '%s\n' "$words"; tail -n +3 -- "$rec"; } | write_plain "$rec"
  else
    { cat -- "$rec"; [[ -n "$(tail -c1 -- "$rec")" ]] && echo; printf '%s\n' "$words"; } | write_plain "$rec"
  fi
}

# hand_back pid ticket-name ticket-copy request: the ticket's name carries the
# arrival time, its lines the repository, team and task.
hand_back() {
  local name=${2##*/} t="$3" task
  task=$(grep -m1 '^task:' -- "$t" 2>/dev/null | cut -d: -f2- | tr -d ' \r')
  "$KIT/hand-back.sh" "$1" "${name%%.*}" "$(line "$t" 3)" "$(line "$t" 4)" "$4" \
    "killed while waiting, no exit trap" "$task" >/dev/null 2>&1 || true
}

# pid -> 1 when its dead run held a row (other than a follow-up taken back)
declare -A held_row=()
# --- dead runs -------------------------------------------------------------
for f in "${runs[@]}"; do
  [[ -f "$f" ]] || continue
  fpid=${f##*/run-}; fpid=${fpid%.queue}
  pid=$(line "$f" 1 | tr -d ' \t'); [[ "$pid" =~ ^[0-9]+$ ]] || pid=$fpid
  rec=$(line "$f" 2)
  if run_alive "$pid" "$rec"; then continue; fi
  mapfile -t rows < <(tail -n +3 -- "$f" | tr -d '\r' | grep -v '^[[:space:]]*$')
  if ((keep)); then
    joined=$(printf '%s | ' "${rows[@]}"); joined=${joined% | }
    echo "dead run: ${f##*/} (pid $pid) holds: ${joined:-nothing}" >&2
    continue
  fi
  rm -f -- "$f"
  for row in "${rows[@]}"; do
    if [[ "$row" == "Dovrin's follow-up"* ]]; then
      if t=$(ticket_of "$pid"); then
        queue_sh unwrite "$row" >/dev/null
        log "guard: run pid $pid was killed waiting in line and never started; its follow-up row is taken back and its request handed back: $row"
      else
        out=$(queue_sh set-if dispatched failed "$row" --reason "its run died before it reported; ask Dovrin to run it again")
        moved "$out" && log "guard: run pid $pid died before it reported; its follow-up row set failed: $row"
        held_row[$pid]=1
      fi
      continue
    fi
    held_row[$pid]=1
    if holder=$("$KIT/row-held.sh" "$row" --except "$pid" 2>/dev/null) && [[ "$holder" == pid\ * ]]; then
      holder=${holder%%$'\n'*}
      log "guard: run pid $pid is gone, but $holder still works on its row; left as is: $row"
      give_row "${holder#pid }" "$row"
      continue
    fi
    if free=$("$KIT/disk-full.sh" low 2>/dev/null); then
      "$KIT/disk-full.sh" mark >/dev/null 2>&1 || true
      out=$(queue_sh set-if dispatched queued "$row" --reason "disk full: ${free%%$'\n'*}, held until there is room")
      moved "$out" && log "guard: run pid $pid died holding its queue row while the disk is full (${free%%$'\n'*}); row held in the queue: $row"
      continue
    fi
    key=$(sha12 "$row")
    mkdir -p -- "$STATE" 2>/dev/null
    printf '%s %s\n' "$key" "$(date '+%Y-%m-%dT%H:%M')" | append_plain "$STATE/deaths"
    n=$(grep -c "^$key " -- "$STATE/deaths" 2>/dev/null) || n=1
    to=queued; ((n > 1)) && to=failed
    out=$(queue_sh set-if dispatched "$to" "$row")
    moved "$out" && log "guard: run pid $pid died holding its queue row (death $n); row set $to: $row"
  done
done

((keep)) && { ((live > 0)) && exit 0; exit 1; }

# --- request records of dead runs -------------------------------------------
for f in "${reqs[@]}"; do
  [[ -f "$f" ]] || continue
  fpid=${f##*/req-}; fpid=${fpid%.txt}
  pid=$(line "$f" 1 | tr -d ' \t'); [[ "$pid" =~ ^[0-9]+$ ]] || pid=$fpid
  if run_alive "$pid" "$(line "$f" 2)"; then continue; fi
  request=$(line "$f" 3)
  t=$(ticket_of "$pid") || t=""
  if [[ -n "$t" ]]; then
    # Its tickets go first, so nobody waits in line behind a ghost; the
    # ticket's lines are kept for the hand-back.
    copy=$(kit_tmp ticket) && cat -- "$t" 2>/dev/null | write_plain "$copy" || copy=""
    for other in "$STATE"/repo-*.wait/*; do
      [[ -f "$other" && "$(line "$other" 1 | tr -d ' \t')" == "$pid" ]] && rm -f -- "$other"
    done
    if [[ -z "${held_row[$pid]:-}" && -n "$copy" ]]; then
      hand_back "$pid" "$t" "$copy" "$request"
    fi
    [[ -n "$copy" ]] && rm -f -- "$copy"
  fi
  rm -f -- "$f"
done

# --- batching marks of gone runs --------------------------------------------
for f in "${marks[@]}"; do
  pid=${f##*/batchable-}
  proc_alive "$pid" || rm -f -- "$f"
done

((live > 0)) && exit 0
exit 1
