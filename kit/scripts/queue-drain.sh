#!/usr/bin/env bash
# queue-drain.sh: one tick of the drainer. HQ's upkeep first (stalls, pause,
# disk, routines, reaping, stale rows), then the oldest queued rows are started,
# each on the agent its project tag names, within HQ_MAX_PARALLEL live runs.
# usage: queue-drain.sh [--dry-run]
#   --dry-run  say what would happen; no row changes, nothing starts
# Every decision is a line in Log/DRAIN.md. A refusal becomes a row state with a
# reason, never a silent retry. Exit code: always 0.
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
cd -- "$HQ" || exit 0
# Runs use the agent's own sign-in, never a key that happens to be set here.
unset VORAZO_API_KEY VORAZO_AUTH_TOKEN

dry=0
case "${1:-}" in
  "") ;;
  --dry-run) dry=1 ;;
  *) echo "usage: queue-drain.sh [--dry-run]" >&2; exit 2 ;;
esac

MAX=${HQ_MAX_PARALLEL:-3};   [[ "$MAX" =~ ^[0-9]+$ ]] || MAX=3
BMIN=${HQ_BATCH_MIN:-4};     [[ "$BMIN" =~ ^[0-9]+$ ]] || BMIN=4
BMAX=${HQ_BATCH_MAX:-8};     [[ "$BMAX" =~ ^[0-9]+$ ]] || BMAX=8
SYNC=${HQ_DRAIN_SYNC:-0}
QUEUE="$HQ/QUEUE.md"
DRAIN="$HQ/Log/DRAIN.md"
{ [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null

minute() { date '+%Y-%m-%d %H:%M'; }
log() { printf '%s | %s\n' "$(minute)" "$*" | append_plain "$DRAIN" 2>/dev/null || true; }
say() { printf '%s\n' "$*"; ((dry)) || log "$*"; }
log_lines() { local l; while IFS= read -r l || [[ -n "$l" ]]; do [[ -n "${l//[[:space:]]/}" ]] && log "$l"; done; }
logged() { [[ -f "$DRAIN" ]] && grep -qF -- "$1" "$DRAIN"; }

# scratch files for the output of the scripts this tick runs
# (where no agent reaches: a link put in their place would be written through)
scratch=$(kit_tmp drain -d) || exit 0
lock_mine=0
cleanup() {
  rm -rf -- "$scratch"
  if ((lock_mine)) && [[ "$(sed -n 1p -- "$HQ/Log/.drain.lock.d/pid" 2>/dev/null)" == "$$" ]]; then
    rm -rf -- "$HQ/Log/.drain.lock.d"
  fi
}
trap cleanup EXIT
trap 'exit 0' INT TERM HUP

# quiet NAME ARGS...: run a kit script, its output dropped and its errors logged.
quiet() {
  local s="$KIT/$1"; shift
  [[ -x "$s" ]] || return 127
  "$s" "$@" >/dev/null 2>"$scratch/err"
  local rc=$?
  log_lines <"$scratch/err"
  return $rc
}
# shown NAME ARGS...: a dry run's form of the same, printed.
shown() { local s="$KIT/$1"; shift; [[ -x "$s" ]] || return 127; "$s" "$@" 2>&1; }
detach() { setsid "$@" </dev/null >/dev/null 2>&1 & }

# --- 1. kill switch ----------------------------------------------------------
if [[ -e "$HQ/.drain-off" ]]; then
  log "halted by .drain-off"
  exit 0
fi

# --- 2. stall stop -----------------------------------------------------------
# (Linux has no Homebrew prefix of its own; /usr/local/bin is the local one.)
if ((dry)); then
  PATH="$PATH:/usr/local/bin" shown stall-stop.sh --dry-run
else
  PATH="$PATH:/usr/local/bin" quiet stall-stop.sh
fi

# --- 3. pause ----------------------------------------------------------------
if [[ -e "$HQ/.viviro/PAUSED" ]]; then
  "$KIT/pause.sh" expire >/dev/null 2>&1
  if [[ -e "$HQ/.viviro/PAUSED" ]]; then
    first=$(head -n 1 -- "$HQ/.viviro/PAUSED" 2>/dev/null | tr -d '\r')
    ((dry)) && echo "PAUSED: the queue is not drained while .viviro/PAUSED exists"
    logged "PAUSED-SKIP $first:" || log "PAUSED-SKIP $first: leaving the queue alone until resume"
    exit 0
  fi
fi

# --- 4. one drainer at a time -------------------------------------------------
PROC=/proc
HZ=$(getconf CLK_TCK 2>/dev/null || echo 100)
BTIME=$(awk '$1 == "btime" { print $2 }' "$PROC/stat" 2>/dev/null)
# A process's start time as `ps -o lstart=` prints it, from /proc.
proc_start() {
  local s f
  [[ -n "$BTIME" ]] || return 1
  s=$(cat -- "$PROC/$1/stat" 2>/dev/null) || return 1
  s=${s##*) }
  read -r -a f <<<"$s"
  [[ "${f[19]:-}" =~ ^[0-9]+$ ]] || return 1
  LC_ALL=C date -d "@$(( BTIME + f[19] / HZ ))" '+%a %b %e %H:%M:%S %Y'
}
LOCK="$HQ/Log/.drain.lock.d"
# Is the drain lock held by someone alive (or just being made)? The pid file's
# second line, the holder's start time, keeps a reused pid (after a reboot, say)
# from holding the queue forever.
lock_busy() {
  local p t m
  p=$(sed -n 1p -- "$LOCK/pid" 2>/dev/null | tr -d ' \r')
  t=$(sed -n 2p -- "$LOCK/pid" 2>/dev/null | tr -d '\r')
  if [[ "$p" =~ ^[0-9]+$ ]]; then
    kill -0 "$p" 2>/dev/null || return 1
    [[ -z "$t" || "$t" == "$(proc_start "$p")" ]]
    return
  fi
  m=$(stat -c %Y -- "$LOCK" 2>/dev/null) || return 1
  (( $(date +%s) - m < 60 ))
}
if ((!dry)); then
  if ! mkdir -- "$LOCK" 2>/dev/null; then
    lock_busy && exit 0
    # Breakers serialise on a second folder and look again under it.
    if ! mkdir -- "$LOCK.break" 2>/dev/null; then
      m=$(stat -c %Y -- "$LOCK.break" 2>/dev/null) || m=0
      (( $(date +%s) - m > 60 )) && rmdir -- "$LOCK.break" 2>/dev/null
      exit 0
    fi
    lock_busy || rm -rf -- "$LOCK"
    rmdir -- "$LOCK.break" 2>/dev/null
    mkdir -- "$LOCK" 2>/dev/null || exit 0
  fi
  lock_mine=1
  printf '%s\n%s\n' "$$" "$(proc_start "$$")" | new_plain "$LOCK/pid"
fi

# --- 5. disk -------------------------------------------------------------------
row_words() {
  local w="$1"
  w=${w#- \[ \] }; w=${w#- \[x\] }; w=${w#- \[X\] }
  w=$(printf '%s' "$w" | sed -E 's/[[:space:]]+<!--.*$//')
  printf '%s' "${w//$'\r'/}"
}
tag() { # tag LINE KEY: the value after the line's last " KEY:"
  local re="(.*)[[:space:]]$2:([^[:space:]]*)"
  [[ "$1" =~ $re ]] && printf '%s' "${BASH_REMATCH[2]}"
}
# fragment LINE: how queue.sh is told which row: a routine run by its key,
# any other row by its words.
fragment() { local run; run=$(tag "$1" run); if [[ -n "$run" && "$run" != - ]]; then printf 'run:%s' "$run"; else row_words "$1"; fi; }
queued_lines() { [[ -f "$QUEUE" ]] && grep -E '^- \[[ xX]\] ' -- "$QUEUE" | grep -F 'status:queued' | tr -d '\r'; }

if ((!dry)); then
  if [[ "${HQ_NO_DISK_PRUNE:-0}" != 1 ]]; then
    [[ -x "$KIT/disk-prune.sh" ]] && detach "$KIT/disk-prune.sh" auto
    [[ -x "$KIT/builds-retain.sh" ]] && detach "$KIT/builds-retain.sh" auto
  fi
  if free=$("$KIT/disk-full.sh" low 2>/dev/null); then
    free=${free%%$'\n'*}; free=${free:-unknown G free}
    "$KIT/disk-full.sh" mark >/dev/null 2>&1
    if [[ ! -e "$HQ/Log/.disk-full-logged" ]]; then
      log "DISK FULL ($free): holding the queue until there is room"
      new_plain "$HQ/Log/.disk-full-logged" </dev/null
    fi
    while IFS= read -r l; do
      [[ "$l" == *"reason:disk_full"* ]] && continue
      quiet queue.sh set-if queued queued "$(fragment "$l")" --reason "disk full: $free, held until there is room"
    done < <(queued_lines)
    exit 0
  fi
  "$KIT/disk-full.sh" clear >/dev/null 2>&1
  rm -f -- "$HQ/Log/.disk-full-logged"
fi

# --- 6. PATH for the agents ------------------------------------------------------
PATH="$PATH:$HOME/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
export PATH

# --- 7. routines ----------------------------------------------------------------
if ((dry)); then shown routines.sh tick --dry-run; else quiet routines.sh tick; fi

# --- 8. background passes -----------------------------------------------------------
if ((!dry)); then
  # Each child's log is opened here, and only as the plain file its name holds.
  if [[ -f "$KIT/topics.py" && -x "$KIT/topics.sh" ]] && open_plain "$HQ/Log/topics.out.log" 2>/dev/null; then
    setsid "$KIT/topics.sh" tick </dev/null >&"$PLAIN_FD" 2>&1 &
    exec {PLAIN_FD}>&-
  fi
  if [[ -f "$KIT/pending.py" ]] && open_plain "$HQ/Log/pending.out.log" 2>/dev/null; then
    setsid python3 -I "$KIT/pending.py" scan --quiet </dev/null >&"$PLAIN_FD" 2>&1 &
    exec {PLAIN_FD}>&-
  fi
fi

# --- 9. reap, land, retire -----------------------------------------------------------
if ((dry)); then
  shown queue-reap.sh --dry-run
else
  quiet queue-reap.sh
  quiet merge-run.sh --pending
  quiet wt-retire.sh sweep
fi

# --- 10. stale rows ------------------------------------------------------------------
if ((dry)); then
  shown todo-link.sh stale --dry-run
elif [[ -x "$KIT/todo-link.sh" ]]; then
  "$KIT/todo-link.sh" stale >"$scratch/out" 2>"$scratch/err"
  log_lines <"$scratch/out"
  log_lines <"$scratch/err"
fi

# --- 11. slots -------------------------------------------------------------------------
if ((dry)); then
  "$KIT/dispatch-running.sh" --keep >"$scratch/live" 2>/dev/null
else
  "$KIT/dispatch-running.sh" >"$scratch/live" 2>"$scratch/err"
  log_lines <"$scratch/err"
fi
if [[ "$(head -c 7 -- "$scratch/live")" == UNKNOWN ]]; then
  say "cannot see which runs are alive from here (process list denied); leaving the queue alone"
  exit 0
fi
live=$(grep -c . -- "$scratch/live") || live=0
if ((live >= MAX)); then
  say "a dispatch is already running ($live of $MAX slots: $(head -n 1 -- "$scratch/live")); leaving the queue alone"
  exit 0
fi

# --- 12. candidates -----------------------------------------------------------------------
mapfile -t candidates < <(queued_lines)
if ((${#candidates[@]} == 0)); then
  say "queue is empty; nothing to drain"
  exit 0
fi

# --- helpers of the row loop ---------------------------------------------------------------

# The project registry: the first team's Projects/REGISTRY.md, else Teams/REGISTRY.md.
registry() {
  local f
  for f in "$HQ"/Teams/*/Projects/REGISTRY.md; do [[ -f "$f" ]] && { echo "$f"; return; }; done
  echo "$HQ/Teams/REGISTRY.md"
}
# repo_of SLUG: the Path of the registry row whose Slug (or Key) is SLUG.
repo_of() {
  local reg; reg=$(registry)
  [[ -f "$reg" ]] || return 0
  awk -v want="$1" -F'|' '
    function clean(s) { gsub(/`/, "", s); gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    /^[ \t]*\|/ {
      if (!sc) { for (i = 2; i < NF; i++) { c = clean($i); if (c == "Slug" || c == "Key") sc = i; if (c == "Path") pc = i }; next }
      if (clean($sc) == want) { print clean($pc); exit }
      next
    }
    { if (sc) { sc = 0; pc = 0 } }' "$reg"
}
live_slug() { local s; s=$("$KIT/project-slug.sh" "$1" 2>/dev/null | head -n 1 | tr -d '[:space:]'); printf '%s' "${s:-$1}"; }
# The lock key of a repository or run folder, as dispatch.sh keys its lock.
lock_key() {
  local p="$1"
  p=${p//[[:space:]]/}
  p=$(printf '%s' "$p" | sed -E 's#/+#/#g; :a; s#/\./#/#g; ta; s#/\.$##; s#(.)/$#\1#')
  printf '%s' "$p" | sha1sum | cut -c1-12
}
repo_busy() { # a live pid holds the repository's lock
  local p; p=$(cat -- "$HQ/Log/.dispatch-state/repo-$1.lock.d/pid" 2>/dev/null | tr -d '[:space:]')
  [[ "$p" =~ ^[0-9]+$ ]] && kill -0 "$p" 2>/dev/null
}
# row_status FRAGMENT: the status the row shows now (empty when it is gone).
row_status() {
  local f="$1" l
  while IFS= read -r l; do
    if [[ "$f" == run:* ]]; then [[ "$l" == *" $f "* || "$l" == *" $f" ]] || continue
    else [[ "$(row_words "$l")" == "$f" ]] || continue; fi
    tag "$l" status | head -c 40; return 0
  done < <(grep -E '^- \[[ xX]\] ' -- "$QUEUE" 2>/dev/null)
}
# claim FRAGMENT: queued -> dispatched through queue.sh's strict gate.
claim() { HQ_QUEUE_STRICT=1 "$KIT/queue.sh" set-if queued dispatched "$1" >/dev/null 2>"$scratch/err"; local rc=$?; log_lines <"$scratch/err"; return $rc; }
needs_owner() { quiet queue.sh set needs-owner "$1" --reason "$2"; }
ask() { quiet note.sh ask "$1"; }
# Give a held row to the run that holds it, so that run settles it.
give_row() {
  local hpid="$1" words="$2" rec="$HQ/Log/.dispatch/run-$1.queue"
  mkdir -p -- "$HQ/Log/.dispatch"
  if [[ ! -s "$rec" ]]; then
    printf '%s\n%s\n%s\n' "$hpid" "$(proc_start "$hpid" || true)" "$words" | write_plain "$rec"
  elif tail -n +3 -- "$rec" | tr -d '\r' | grep -qxF -- "$words"; then
    :
  elif [[ "$(sed -n 3p -- "$rec")" == "Dovrin's follow-up"* ]]; then
    { head -n 2 -- "$rec"; printf '%s\n' "$words"; tail -n +3 -- "$rec"; } | write_plain "$rec"
  else
    { cat -- "$rec"; [[ -n "$(tail -c1 -- "$rec")" ]] && echo; printf '%s\n' "$words"; } | write_plain "$rec"
  fi
}
# run_to_log SCRIPT ARGS...: a run script's output goes to the log. A file, not
# a pipe: a detached run may keep it open after its starter returns.
run_to_log() {
  "$@" >"$scratch/run" 2>&1 <"${RUN_STDIN:-/dev/null}"
  local rc=$?
  log_lines <"$scratch/run"
  return $rc
}

write_brief() { # write_brief FILE DEST FRAGMENT WORDS ROUTINE TEAM DESK
  local file="$1" dest="$2" frag="$3" words="$4" routine="$5" team="$6" desk="$7" context routine_line="" commit=""
  if ((desk)); then
    context="Context: You are Dovrin, the owner's assistant, per this HQ's VIVIRO.md. This queue row is not tagged to a registered project, so it is yours to decide. First check Log/Reports and QUEUE.md: if a run already answered these words, do not answer it again: start your reply with the line 'Already answered: Log/Reports/<that file>.md' and say in two lines what it says; HQ notes the repeat on that report and files nothing new. Otherwise handle it yourself in this session (a question, a lookup, a one-off file, HQ machinery): your final reply is the report. HQ files it in Log/Reports/ and settles this row from it, so do not write a report file of your own and do not set this row yourself (one request, one report: a second file is announced to the owner twice). Put a 'Verified:' line (how you checked it in the owner's own scenario) and a 'Test it yourself:' line in the reply; the row is marked done only if it states it was verified. Or route it, exactly as VIVIRO.md 'How work gets done' says, detached: bin/project.sh <slug> for a registered project (bin/add-project.sh first if the repo is not registered), HQ_DETACH=1 bin/dispatch.sh <team> <brief> for a team under Teams/, bin/desk.sh <desk> for an HQ desk. When you route, move this queue row to that destination (bin/queue.sh set ...) rather than adding a second row, and never run a desk through the bare Agent tool."
    commit="Commit: only through .viviro/scripts/commit-desk.sh <desk> -m \"<what changed>\" -- <each file you changed>, where <desk> is the HQ desk that did the work (org, hiring, research, librarian, memory; org for HQ machinery). Never git add or git commit directly, never name a file this run did not change, and if it refuses a path, leave that file uncommitted and say so in a NEEDS OWNER line."
  else
    context="Context: This came from the owner's queue and is being run while they are away. Work to the standards in your floor's manual: verify in the running app rather than by compiling, commit locally, never push, and append to the project's build log."
  fi
  if [[ -n "$routine" ]]; then
    local meant=""
    [[ "$team" =~ ^[A-Za-z] ]] && meant=", meant for the $team team"
    routine_line="Routine: this is one scheduled run of the routine $routine in ROUTINES.md$meant. It runs under a monthly cost cap: do this one run, keep it lean, and never edit ROUTINES.md. Its queue row is addressed as \"$frag\"."
  fi
  {
    echo "BRIEF"
    echo "From: Dovrin (HQ), draining the queue unattended"
    echo "Team: $dest"
    echo "Queue: $frag"
    echo "Override: Dovrin (owner's order)"
    echo "Model: sonnet"
    echo ""
    echo "Request: $words"
    echo "$context"
    echo "$routine_line"
    echo "Constraint: The owner asked for this; do it and return the result, not a plan. Make the ordinary judgement calls yourself and state the assumption in the summary. Stop only for an irreversible step - deleting data, pushing or publishing, changing permissions or identities, spending beyond this run - and then name that one step with your recommendation. Never stop to ask whether the owner wants what he asked for. (Owner, 2026-09-29: \"If I asked for something I expect it to just be done.\")"
    echo "$commit"
    echo "Return: 10-line summary, files changed, a Verified: line (what you checked in the owner's own scenario, and what you saw), a Test it yourself: line, and NEEDS OWNER lines. The row is marked done only if the report states it was verified."
  } | new_plain "$file"
}

# --- 13. each candidate ------------------------------------------------------------------
started=0 batched_any=0 skipped=0
declare -A taken=() keys=()
for line in "${candidates[@]}"; do
  ((live + started >= MAX)) && break
  words=$(row_words "$line")
  [[ -n "${words//[[:space:]]/}" ]] || continue
  [[ -n "${taken[$words]:-}" ]] && continue
  project=$(tag "$line" project); routine=$(tag "$line" routine); run=$(tag "$line" run)
  last=$(tag "$line" last); team=$(tag "$line" team)
  [[ "$project" == - ]] && project=""; [[ "$routine" == - ]] && routine=""; [[ "$run" == - ]] && run=""
  frag=$(fragment "$line")

  # b. a live run already works on it: it becomes that run's row.
  if holder=$("$KIT/row-held.sh" "$frag" 2>/dev/null) && [[ "$holder" == pid\ * ]]; then
    holder=${holder%%$'\n'*}
    skipped=$((skipped + 1))
    logged "HELD by $holder: $words" || say "HELD by $holder: $words - a live run is already working on it; not dispatching it again"
    if ((!dry)) && [[ -z "$run" ]]; then
      give_row "${holder#pid }" "$words"
      quiet queue.sh set-if queued dispatched "$frag"
    fi
    continue
  fi

  # c. its last run may already have answered it.
  if [[ -n "$last" && -z "$run" ]]; then
    ev=$("$KIT/run-evidence.py" "$HQ" "$words" "$last" "$project" 600 --words 2>/dev/null | head -n 1)
    if [[ "$ev" == "REPORT "* ]]; then
      rep=${ev#REPORT }
      say "NOT DISPATCHED, a run of this row already reported ($rep): $words"
      if ((!dry)); then
        if "$KIT/qa.sh" verified "$rep" >/dev/null 2>&1 && quiet queue.sh set-if queued done "$frag" "" "$rep"; then
          :
        else
          quiet queue.sh set-if queued needs-owner "$frag" "" "$rep" --reason "a run of this row already reported and did not state it was checked in your scenario; read the report instead of running it again"
        fi
      fi
      skipped=$((skipped + 1))
      continue
    elif [[ "$ev" == "BUSY "* ]]; then
      msg="NOT DISPATCHED, its last run is still finishing (${ev#BUSY }): $words"
      logged "$msg" || say "$msg"
      skipped=$((skipped + 1))
      continue
    fi
  fi

  # d. a question for the owner is not work to run.
  if [[ "$line" != *" kind:request "* && -z "$project" && -z "$routine" ]]; then
    lw=${words,,}
    if [[ "$words" == *"?"* || "$lw" == *"should we"* || "$lw" == *"do you want"* || "$lw" == *decide* \
          || "$lw" == *"which one"* || "$lw" == *"your call"* || "$lw" == *confirm* ]]; then
      say "DEFERRED to Decisions (reads as a question for the owner): $words"
      if ((!dry)); then
        needs_owner "$frag" "needs you: this reads as a question for you, answer it in Decisions or say what to do"
        ask "$words — came from your queue; I could not answer this one for you"
      fi
      continue
    fi
  fi

  # e. route by the project tag alone.
  repo="" slug="" desk=0
  if [[ -z "$project" || "$project" == hq ]]; then
    desk=1; dest="$HQ"; folder="$HQ"
  else
    slug=$(live_slug "$project")
    repo=$(repo_of "$slug")
    dest="project"
    if [[ -n "$repo" ]]; then folder="$repo"; else folder=$(realpath -m -- "$HQ/Teams/$dest"); fi
  fi

  # f. a busy repository or desk.
  key=$(lock_key "$folder")
  busy=0
  if [[ -n "${keys[$key]:-}" ]] || repo_busy "$key"; then busy=1; fi
  if ((busy)) && ! [[ -n "$repo" && -z "$run" ]]; then
    skipped=$((skipped + 1))
    continue
  fi

  # g. a routine run is checked against its cap once more.
  if [[ -n "$run" ]]; then
    if ((dry)); then verdict=$("$KIT/routines.sh" check "$routine" --dry-run 2>&1); else verdict=$("$KIT/routines.sh" check "$routine" 2>&1); fi
    if (($? != 0)); then
      first=${verdict%%$'\n'*}; word=${first%%[: ]*}
      say "ROUTINE HELD ($word): $frag will not start: ${first:0:120}"
      if ((!dry)); then
        case "$word" in
          at-cap) why="needs you: this routine run is at its monthly cap, raise the cap or let it wait" ;;
          paused) why="needs you: this routine is paused in ROUTINES.md" ;;
          no-policy) why="needs you: ROUTINES.md is missing or unreadable, so no routine may run; restore it and retry" ;;
          *) why="needs you: the routine check refused this run: ${first:0:120}" ;;
        esac
        needs_owner "$frag" "$why"
      fi
      continue
    fi
  fi

  # h. several queued rows of one project go to its agent as one batch.
  if [[ -n "$repo" && -z "$run" ]] && ((BMIN > 0)); then
    batch=()
    while IFS= read -r l; do
      ((${#batch[@]} >= BMAX)) && break
      p=$(tag "$l" project); [[ -n "$p" && "$p" != hq && "$p" != - ]] || continue
      [[ -n "$(tag "$l" run | tr -d -)" ]] && continue
      [[ "$l" == *"report:Log/Reports/batch/"* ]] && continue
      w=$(row_words "$l"); [[ -n "$w" && -z "${taken[$w]:-}" ]] || continue
      [[ "$(live_slug "$p")" == "$slug" ]] || continue
      h=$("$KIT/row-held.sh" "$w" 2>/dev/null) && [[ "$h" == pid\ * ]] && continue
      batch+=("$w")
    done < <(queued_lines)
    if ((${#batch[@]} >= BMIN)); then
      n=${#batch[@]}
      for w in "${batch[@]}"; do taken[$w]=1; done
      joined=$(printf '%s|' "${batch[@]}"); joined=${joined%|}; joined=${joined:0:300}
      inline=""; ((busy)) && inline=", waiting in line for the busy repo"
      if ((dry)); then
        say "WOULD BATCH $n queued rows for $slug into one run$inline [${repo##*/}]: $joined..."
        ((busy)) || { started=$((started + 1)); keys[$key]=1; }
        batched_any=1
        continue
      fi
      claimed=()
      for w in "${batch[@]}"; do claim "$w" && claimed+=("$w"); done
      k=${#claimed[@]}
      if ((k == 0)); then
        say "NOT BATCHED: none of the $n rows for $slug could be claimed (moved or claimed by another tick)"
        continue
      fi
      ((k < n)) && say "BATCH CLAIMED $k of $n rows for $slug; only those run"
      rows_file="$scratch/batch-rows"
      printf '%s\n' "${claimed[@]}" | write_plain "$rows_file"
      joined=$(printf '%s|' "${claimed[@]}"); joined=${joined%|}
      say "BATCHING $k queued rows for $slug into one run of its project agent (${repo##*/})$inline: ${joined:0:300}"
      request="$k queued requests for $slug in one run, starting with: ${words:0:70}"
      if [[ "$SYNC" == 1 ]]; then
        run_to_log "$KIT/project.sh" "$repo" "$request" --batch "$rows_file" --wait; rc=$?
        say "returned from the batch for $slug (rc=$rc)"
      else
        run_to_log "$KIT/project.sh" "$repo" "$request" --batch "$rows_file"; rc=$?
        ((rc != 0)) && say "could not start the batch for $slug (rc=$rc)"
      fi
      rm -f -- "$rows_file"
      if ((rc != 0 && rc != 5 && rc != 6)); then
        for w in "${claimed[@]}"; do
          st=$(row_status "$w")
          [[ "$st" == queued || "$st" == dispatched ]] && needs_owner "$w" "the batch run never started, check it was not lost"
        done
        say "DRAIN TICK FAILED (rc=$rc): the batch for $slug never started; its $k rows are flagged needs-owner"
        ask "$k queued rows for $slug: the batch run failed to start (exit $rc); see Log/DRAIN.md for the tail"
      fi
      batched_any=1
      ((busy)) || started=$((started + 1))
      keys[$key]=1
      continue
    fi
  fi

  # i. a busy repository with too few rows for a batch waits for a later tick.
  if ((busy)); then
    skipped=$((skipped + 1))
    continue
  fi
  if ((dry)); then
    if [[ -n "$repo" ]]; then say "WOULD DISPATCH to $dest: $words [Repo: $repo] (project agent)"
    else say "WOULD DISPATCH to $dest: $words"; fi
    started=$((started + 1)); keys[$key]=1
    continue
  fi

  # j, k. the claim is the gate: a row someone else took is never started twice.
  if ! claim "$frag"; then
    say "NOT DISPATCHED, its row could not be claimed (no longer queued, or QUEUE.md busy): $words"
    skipped=$((skipped + 1))
    continue
  fi
  taken[$words]=1
  keys[$key]=1
  started=$((started + 1))
  if [[ -n "$repo" ]]; then
    say "DISPATCHING to project agent ${repo##*/}: $words"
    if [[ "$SYNC" == 1 ]]; then
      run_to_log "$KIT/project.sh" "$repo" "$words" --queue "$frag" --wait; rc=$?
      say "returned from project agent ${repo##*/} (rc=$rc)"
    else
      run_to_log "$KIT/project.sh" "$repo" "$words" --queue "$frag"; rc=$?
      ((rc != 0)) && say "could not start project agent ${repo##*/} (rc=$rc)"
    fi
    if ((rc != 0 && rc != 5 && rc != 6)); then
      st=$(row_status "$frag")
      if [[ "$st" == queued || "$st" == dispatched ]]; then
        say "DRAIN TICK FAILED (rc=$rc): $words - the project agent never started; flagging needs-owner instead of retrying silently"
        needs_owner "$frag" "the project agent never started this run, check it or send it again"
        ask "$words — the project agent failed to start (exit $rc); see Log/DRAIN.md for the tail"
      fi
    fi
    continue
  fi
  mkdir -p -- "$HQ/Log/Briefs"
  brief="$HQ/Log/Briefs/$(date '+%Y%m%d-%H%M%S')-$$-drain-$(basename -- "$dest").md"
  write_brief "$brief" "$dest" "$frag" "$words" "$routine" "$team" "$desk"
  say "DISPATCHING to $dest: $words"
  if [[ "$SYNC" == 1 ]]; then
    RUN_STDIN="$brief" run_to_log "$KIT/dispatch.sh" "$dest" -; rc=$?
    say "returned from $dest (rc=$rc)"
  else
    HQ_DETACH=1 run_to_log "$KIT/dispatch.sh" "$dest" "$brief"; rc=$?
    ((rc != 0)) && say "could not start $dest (rc=$rc)"
  fi
  if ((rc != 0 && rc != 5 && rc != 6)); then
    st=$(row_status "$frag")
    if [[ "$st" == queued || "$st" == dispatched ]]; then
      say "DRAIN TICK FAILED (rc=$rc): $words - row would retry silently every tick; flagging needs-owner instead"
      needs_owner "$frag" "the run kept failing to start, check it or send it again"
      ask "$words — a drain tick failed (dispatch.sh exit $rc) instead of running; see Log/DRAIN.md for the tail"
    fi
  fi
done

# --- 14. nothing new ------------------------------------------------------------------------
if ((started == 0 && batched_any == 0 && skipped > 0)); then
  say "every queued row waits on a busy repo or desk or is already being worked ($skipped skipped); nothing new started"
fi
exit 0
