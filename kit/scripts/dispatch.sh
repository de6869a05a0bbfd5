#!/usr/bin/env bash
# dispatch.sh: runs one delegated agent session headless and files its report.
#   dispatch.sh TEAM "BRIEF" [SESSION]    TEAM: a key under Teams/, an absolute
#   dispatch.sh TEAM - [SESSION]          folder, or an HQ desk name; BRIEF may
#   HQ_DETACH=1 dispatch.sh TEAM "BRIEF"  be a file; "-" reads standard input.
# Exit: 0 started or finished, 2 usage, 3 no such team, 4 no session and no
# result, 5 disk too low or full, 6 HQ paused, 7 detach or hand-off failed,
# 130 ended by a signal.
set -uo pipefail

# Run from a private copy so an edit of this file on disk never changes a run
# in flight. The copy is trusted only by the very process that exec'd into it
# (same pid, same path): a nested dispatch inheriting the variables snapshots
# itself again.
if [[ "${HQ_DISPATCH_SNAPSHOT:-}" != "$0" || "${HQ_DISPATCH_SNAP_PID:-}" != "$$" || ! -f "$0" ]]; then
  real=$(readlink -f -- "$0" 2>/dev/null || printf '%s' "$0")
  snap=$(mktemp "${TMPDIR:-/tmp}/dispatch.XXXXXX") || { echo "dispatch.sh: could not make a private copy of itself" >&2; exit 1; }
  if ! cp -- "$real" "$snap" 2>/dev/null || ! chmod 0700 "$snap"; then
    rm -f -- "$snap"; echo "dispatch.sh: could not make a private copy of itself" >&2; exit 1
  fi
  # through bash, so a temporary folder mounted noexec still runs the copy
  HQ_DISPATCH_SNAPSHOT="$snap" HQ_DISPATCH_SNAP_PID="$$" HQ_DISPATCH_REAL="$real" exec "${BASH:-bash}" "$snap" "$@"
fi
SNAPSHOT="$0"
REAL="$HQ_DISPATCH_REAL"
unset HQ_DISPATCH_SNAPSHOT HQ_DISPATCH_SNAP_PID HQ_DISPATCH_REAL

KIT=$(dirname -- "$REAL")
HQ=$(dirname -- "$KIT")
[[ "$(basename -- "$HQ")" == ".viviro" ]] && HQ=$(dirname -- "$HQ")
HQ=$(cd -- "$HQ" 2>/dev/null && pwd -P) || { rm -f -- "$SNAPSHOT"; echo "dispatch.sh: HQ folder not found" >&2; exit 1; }
LOG="$HQ/Log"
DRAIN="$LOG/DRAIN.md"
RUNS="$LOG/.dispatch"
STATE="$LOG/.dispatch-state"
REPORTS="$LOG/Reports"
APPDATA_DIR="${HQ_APP_CONFIG:-${XDG_DATA_HOME:-$HOME/.local/share}/com.tamlix.app}"
APP_SETTINGS="${HQ_APP_SETTINGS:-$APPDATA_DIR/settings.json}"
DESKS="research hiring org librarian memory entity"

# Provider keys would bill the owner's API account instead of the signed-in
# agent; they never reach an agent this script starts.
unset ANTHROPIC_API_KEY ANTHROPIC_AUTH_TOKEN
export VIVIRO_CODE_PRINT_BG_WAIT_CEILING_MS="${VIVIRO_CODE_PRINT_BG_WAIT_CEILING_MS:-5400000}"
# Appended, so an explicit PATH wins (no Homebrew folder on Linux).
export PATH="${PATH:+$PATH:}$HOME/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"

# ---------------------------------------------------------------- helpers
now_local() { date '+%Y-%m-%d %H:%M'; }
utc_stamp() { date -u '+%Y-%m-%dT%H:%M:%SZ'; }
# One line appended to Log/DRAIN.md: the format is ours, the values are data.
dlog() {
  local fmt="$1"; shift
  mkdir -p -- "$LOG" 2>/dev/null
  # shellcheck disable=SC2059
  printf "%s | $fmt\n" "$(now_local)" "$@" >>"$DRAIN" 2>/dev/null || true
}
# The error trap names a failing command with its line. A test that came out
# false, or one of our own functions answering no, is logic, not a failure.
on_err() {
  local line="$1" rc="$2" cmd="$3" word
  word="${cmd%%[[:space:]]*}"
  case "$word" in '[['|'(('|'!'|local|return|continue|break) return 0 ;; esac
  declare -F -- "$word" >/dev/null 2>&1 && return 0
  mkdir -p -- "$LOG" 2>/dev/null
  printf '%s | dispatch.sh ERR line %s rc %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$line" "$rc" "${cmd//$'\n'/ }" >>"$DRAIN" 2>/dev/null || true
}
set -E
trap 'on_err "$LINENO" "$?" "$BASH_COMMAND"' ERR

start_time_of() { LC_ALL=C ps -o lstart= -p "$1" 2>/dev/null | sed 's/^ *//; s/ *$//' || true; }
alive() { [[ "$1" =~ ^[0-9]+$ ]] && kill -0 "$1" 2>/dev/null; }
# A kit script's failure never stops the run: it is logged and the caller
# reads the exit code.
kit() {
  local name="$1"; shift
  if [[ ! -x "$KIT/$name" ]]; then
    dlog "dispatch.sh: %s is missing from the kit; skipped %s" "$name" "${1:-}"
    return 127
  fi
  "$KIT/$name" "$@"
}
first_chars() { printf '%s' "${1:0:$2}"; }
one_line() { local s="${1//$'\r'/ }"; s="${s//$'\n'/ }"; s="${s//$'\t'/ }"; printf '%s' "$s"; }
trim() { local s="$1"; s="${s#"${s%%[![:space:]]*}"}"; s="${s%"${s##*[![:space:]]}"}"; printf '%s' "$s"; }
rel_hq() { local p="$1"; [[ "$p" == "$HQ/"* ]] && p="${p#"$HQ"/}"; printf '%s' "$p"; }
sha1_hex() { sha1sum | cut -c1-40; }
# A sleep the signal traps can interrupt at once.
nap() { sleep "$1" & wait $! 2>/dev/null; }

usage() { echo "usage: dispatch.sh <team> \"<brief>\" [session-id]" >&2; rm -f -- "$SNAPSHOT"; exit 2; }

# ---------------------------------------------------------------- team
TEAM_ARG="${1:-}"
BRIEF_ARG="${2:-}"
RESUME="${3:-}"
[[ -n "$TEAM_ARG" ]] || usage

if [[ "$TEAM_ARG" == /* ]]; then
  TEAM_DIR=$(cd -- "$TEAM_ARG" 2>/dev/null && pwd -P) || TEAM_DIR=""
  TEAM=$(basename -- "${TEAM_DIR:-$TEAM_ARG}")
elif [[ " $DESKS " == *" $TEAM_ARG "* ]]; then
  TEAM="$TEAM_ARG"; TEAM_DIR="$HQ"
elif [[ "$TEAM_ARG" != */* && "$TEAM_ARG" != .* && -d "$HQ/Teams/$TEAM_ARG" ]]; then
  TEAM="$TEAM_ARG"; TEAM_DIR=$(cd -- "$HQ/Teams/$TEAM_ARG" && pwd -P)
else
  TEAM="$TEAM_ARG"; TEAM_DIR=""
fi
if [[ -z "$TEAM_DIR" || ! -d "$TEAM_DIR" ]]; then
  known=""
  if [[ -d "$HQ/Teams" ]]; then
    while IFS= read -r d; do known+="${d##*/}, "; done < <(find "$HQ/Teams" -mindepth 1 -maxdepth 1 -type d ! -name '.*' | LC_ALL=C sort)
  fi
  printf "DISPATCH FAILED: unknown team '%s'. Started nothing. Known teams: %sand the HQ desks research, hiring, org, librarian, memory, entity.\n" "$TEAM" "$known" >&2
  rm -f -- "$SNAPSHOT"
  exit 3
fi
[[ -n "$BRIEF_ARG" ]] || usage

DETACHED=0
if [[ "${HQ_DETACHED:-}" == "1" ]]; then DETACHED=1; fi
unset HQ_DETACHED

# ---------------------------------------------------------------- brief
BRIEF_FROM_FILE=0
if [[ "$BRIEF_ARG" == "-" ]]; then
  BRIEF=$(cat)
elif [[ "$BRIEF_ARG" != *$'\n'* && -f "$BRIEF_ARG" && -r "$BRIEF_ARG" ]]; then
  BRIEF=$(cat -- "$BRIEF_ARG"); BRIEF_FROM_FILE=1
else
  BRIEF="$BRIEF_ARG"
  # the same text as a file or standard input gives: no trailing line breaks
  while [[ "$BRIEF" == *$'\n' ]]; do BRIEF="${BRIEF%$'\n'}"; done
fi
# A brief handed over by a detaching parent was inline in the first place.
case "${HQ_DETACH_INLINE:-}" in 1) BRIEF_FROM_FILE=0 ;; 0) BRIEF_FROM_FILE=1 ;; esac
unset HQ_DETACH_INLINE
[[ -n "$(trim "$BRIEF")" ]] || usage

# The header: the leading "Key: value" lines (a first line "BRIEF" included),
# up to the first blank line, prose line or code fence. Only these lines steer
# the run; the same words further down are data.
HEADER=()
{
  first=1
  while IFS= read -r line || [[ -n "$line" ]]; do
    line="${line%$'\r'}"
    if (( first )) && [[ "$(trim "$line")" == "BRIEF" ]]; then first=0; HEADER+=("BRIEF"); continue; fi
    first=0
    [[ "$line" =~ ^[A-Za-z][A-Za-z0-9\ ()_-]{0,40}:(\ |$) ]] || break
    HEADER+=("$line")
  done
} <<<"$BRIEF"
# hdr KEY: every value of KEY in the header, one per line (case-insensitive).
hdr() {
  local key="$1" l k
  for l in "${HEADER[@]}"; do
    k="${l%%:*}"
    if [[ "${k,,}" == "${key,,}" && "$l" == *:* ]]; then trim "${l#*:}"; printf '\n'; fi
  done
}
hdr1() {
  local key="$1" l k
  for l in "${HEADER[@]}"; do
    k="${l%%:*}"
    if [[ "${k,,}" == "${key,,}" && "$l" == *:* ]]; then trim "${l#*:}"; return 0; fi
  done
}
first_word() { local w; w=$(trim "$1"); w="${w%%[[:space:]]*}"; printf '%s' "$w"; }

mapfile -t QUEUE_LINES < <(hdr "Queue" | sed '/^$/d')
IS_BATCH=0; [[ -n "$(hdr1 Batch)" ]] && IS_BATCH=1
IS_PROJECT=0; [[ "$(first_word "$(hdr1 Mode)")" == [Pp]roject* ]] && IS_PROJECT=1
REPO_HDR=$(hdr1 Repo); REPO_HDR="${REPO_HDR//\`/}"
ADD_DIRS=()
while IFS= read -r v; do
  IFS=',' read -r -a parts <<<"$v"
  for p in "${parts[@]}"; do p=$(trim "${p//\`/}"); [[ -n "$p" ]] && ADD_DIRS+=("$p"); done
done < <(hdr "Add-dir")
KNOWLEDGE=$(hdr1 Knowledge); KNOWLEDGE="${KNOWLEDGE//\`/}"
FROM_WHO=$(first_word "$(hdr1 From)")
PROMOTE=$(hdr1 Promote)
mapfile -t MCP_CONFIGS < <(hdr "MCP-config" | sed '/^$/d')
MCP_ALL=0; [[ "$(hdr1 MCP | tr 'A-Z' 'a-z')" == all* ]] && MCP_ALL=1
SKILLS_ON=0; [[ "$(hdr1 Skills | tr 'A-Z' 'a-z')" == on* ]] && SKILLS_ON=1
RETRY_ANYWAY=0; [[ "$(hdr1 Retry | tr 'A-Z' 'a-z')" == anyway* ]] && RETRY_ANYWAY=1
MODEL_HDR=$(first_word "$(hdr1 Model)" | sed -E 's/[.,;]+$//')
ENGINE_HDR=$(first_word "$(hdr1 Engine)" | tr 'A-Z' 'a-z')

# The title: the first Request: line anywhere; else the first line under a
# "Request..." heading; else the first line that is not a header word.
title_of() {
  local t
  t=$(grep -m1 -E '^[[:space:]]*Request:' <<<"$1" | sed -E 's/^[[:space:]]*Request:[[:space:]]*//') || true
  if [[ -z "$(trim "$t")" ]]; then
    t=$(awk '/^#+[[:space:]]*Request/ {f=1; next} f && /[^[:space:]]/ {print; exit}' <<<"$1") || true
  fi
  if [[ -z "$(trim "$t")" ]]; then
    t=$(grep -v -E '^[[:space:]]*$|^[[:space:]]*BRIEF[[:space:]]*$|^[[:space:]]*(From|Team|Assign to|Add-dir|Repo|Model|Promote|Engine|Queue|Review by):' <<<"$1" | sed -n 1p) || true
  fi
  [[ -z "$(trim "$t")" ]] && t=$(head -n 1 <<<"$1")
  trim "$(one_line "$t")"
}
TITLE=$(title_of "$BRIEF")
REQUEST_HDR=$(grep -m1 -E '^[[:space:]]*Request:' <<<"$BRIEF" | sed -E 's/^[[:space:]]*Request:[[:space:]]*//' || true)

# ---------------------------------------------------------------- hand-off
# Inside Codex's sandbox no agent can start: the program outside takes the
# request through the hand-off folder, or the caller is told how to ask.
if [[ -n "${CODEX_SANDBOX:-}" && "$DETACHED" != "1" ]]; then
  if [[ -z "${TAMLIX_HANDOFF:-}" ]]; then
    echo "DISPATCH FAILED: this shell is inside Codex's sandbox, where no agent can start. Put each dispatch you still need in your reply as one line \"NEEDS HQ: dispatch <team> - <what it must do>\" and HQ runs it when this run ends." >&2
    rm -f -- "$SNAPSHOT"; exit 7
  fi
  hand="$RUNS/handoff"; mkdir -p -- "$hand"
  id="$(date +%s)-$$-$RANDOM"
  printf '%s\n' "$BRIEF" >"$hand/$id.brief"
  {
    printf 'ticket=%s\n' "$(one_line "$TAMLIX_HANDOFF")"
    printf 'team=%s\n' "$TEAM_ARG"
    printf 'resume=%s\n' "$(one_line "$RESUME")"
    [[ -n "${HQ_CHAIN_DEPTH:-}" ]] && printf 'env.HQ_CHAIN_DEPTH=%s\n' "$(one_line "$HQ_CHAIN_DEPTH")"
    if [[ -n "${HQ_ENGINE:-}" ]]; then printf 'env.HQ_ENGINE=%s\n' "$(one_line "$HQ_ENGINE")"; fi
  } >"$hand/$id.req.tmp" && mv -f -- "$hand/$id.req.tmp" "$hand/$id.req"
  for ((i = 0; i < 900; i++)); do
    if [[ -f "$hand/$id.rc" ]]; then
      rc=$(tr -dc '0-9' <"$hand/$id.rc"); [[ -n "$rc" ]] || rc=1
      cat -- "$hand/$id.out" 2>/dev/null
      rm -f -- "$hand/$id.brief" "$hand/$id.req" "$hand/$id.rc" "$hand/$id.out"
      rm -f -- "$SNAPSHOT"; exit "$rc"
    fi
    sleep 0.1
  done
  rm -f -- "$hand/$id.brief" "$hand/$id.req" "$hand/$id.req.tmp"
  echo "DISPATCH FAILED: inside Codex's sandbox, and Tamlix did not take the dispatch within 90 s (is Tamlix running and up to date?)." >&2
  rm -f -- "$SNAPSHOT"; exit 7
fi

mkdir -p -- "$RUNS" "$STATE" "$REPORTS" "$LOG/Briefs"

# ---------------------------------------------------------------- detach
if [[ "${HQ_DETACH:-}" == "1" && "$DETACHED" != "1" ]]; then
  TASK_STAMP=$(date -u +%Y%m%dT%H%M%SZ)
  dlogf="$REPORTS/$(date +%Y%m%d-%H%M)-detached-$$.log"
  tmpbrief=$(mktemp "${TMPDIR:-/tmp}/dispatch-brief.XXXXXX")
  printf '%s\n' "$BRIEF" >"$tmpbrief"
  inline=1; (( BRIEF_FROM_FILE )) && inline=0
  args=("$TEAM_ARG" -); [[ -n "$RESUME" ]] && args+=("$RESUME")
  # setsid gives the run its own session and process group, so closing the
  # caller's terminal or killing its group leaves the run alone. The wrapper
  # prints its pid only once it is inside the new session.
  # shellcheck disable=SC2016
  HQ_DETACHED=1 HQ_DETACH=0 HQ_TASK_STAMP="$TASK_STAMP" HQ_DETACH_INLINE="$inline" \
    nohup setsid bash -c 'printf "detached: pid %s in its own session, %s\n" "$$" "$(date "+%Y-%m-%d %H:%M:%S")"; exec "$@"' \
    dispatch "$REAL" "${args[@]}" <"$tmpbrief" >"$dlogf" 2>&1 &
  child=$!
  parent_records() {
    local st; st=$(start_time_of "$1")
    {
      printf '%s\n%s\n' "$1" "$st"
      for q in "${QUEUE_LINES[@]}"; do printf '%s\n' "$q"; done
    } >"$RUNS/run-$1.queue"
    printf '%s\n%s\n%s\n' "$1" "$st" "$(one_line "$REQUEST_HDR")" >"$RUNS/req-$1.txt"
  }
  parent_records "$child"
  for ((i = 0; i < 100; i++)); do [[ -s "$dlogf" ]] && break; sleep 0.1; done
  if [[ ! -s "$dlogf" ]]; then
    rm -f -- "$tmpbrief"
    echo "DETACH FAILED: pid $child never reached its own session | team $TEAM | output $dlogf" >&2
    rm -f -- "$SNAPSHOT"; exit 7
  fi
  # setsid forks when it cannot start a session in place: the pid the run
  # printed from inside its session is the one that counts.
  inner=$(sed -nE '1s/^detached: pid ([0-9]+) .*/\1/p' -- "$dlogf")
  if [[ -n "$inner" && "$inner" != "$child" ]]; then
    rm -f -- "$RUNS/run-$child.queue" "$RUNS/req-$child.txt"
    child="$inner"
    parent_records "$child"
  fi
  sleep 2
  rm -f -- "$tmpbrief"
  if ! alive "$child" && ! grep -q '^REPORT: ' "$dlogf"; then
    last=$(tail -n 5 -- "$dlogf" | tr '\n' ' ')
    echo "DETACH FAILED: pid $child died within 2 seconds | team $TEAM | output $dlogf | last lines: $last" >&2
    rm -f -- "$SNAPSHOT"; exit 7
  fi
  echo "DISPATCHED (detached): pid $child | task t$TASK_STAMP-$child | team $TEAM | output $dlogf"
  rm -f -- "$SNAPSHOT"; exit 0
fi

# ---------------------------------------------------------------- the run
PID=$$
START_TIME=$(start_time_of "$PID")
START_EPOCH=$(date +%s)
TASK_STAMP="${HQ_TASK_STAMP:-}"
[[ "$TASK_STAMP" =~ ^[0-9]{8}T[0-9]{6}Z$ ]] || TASK_STAMP=$(date -u +%Y%m%dT%H%M%SZ)
unset HQ_TASK_STAMP
TASK_ID="t$TASK_STAMP-$PID"
RUN_REC="$RUNS/run-$PID.queue"
REQ_REC="$RUNS/req-$PID.txt"
PID_FILE="$RUNS/dispatch-$PID.pid"

STARTED=0        # the run has its repository and is working
FINISHED=0       # the run settled its rows itself
HANDED=0         # the rows were already given back
ABSORBED=0       # the run joined another run's batch
ROWS_TAKEN=0     # rows were set dispatched for this run
KEEP_RECORD=0    # the dead-run check must see the record
OWN_ROW_WRITTEN=0
OWN_ROW=""
ROW=""
ROWS=()
REPORT=""
REPORT_CLAIM=""
LOCK_DIR=""
LOCK_HELD=0
TICKET=""
WORKTREE=""
WT_BRANCH=""
WT_BASE=""
WT_LANDED=0
AGENT_PID=""
HEARTBEAT_PID=""
REPORT_TMP=""
WHY=""
REPO=""

# The run's repository (lock key, worktree, fingerprint): Repo:, else the team
# folder.
if [[ -n "$REPO_HDR" ]]; then
  REPO="$REPO_HDR"
  [[ "$REPO" == "~/"* ]] && REPO="$HOME/${REPO#"~/"}"
  [[ -d "$REPO" ]] && REPO=$(cd -- "$REPO" && pwd -P)
else
  REPO="$TEAM_DIR"
fi
RUN_DIR="$TEAM_DIR"
if (( IS_PROJECT )) && [[ -n "$REPO_HDR" && -d "$REPO" ]]; then RUN_DIR="$REPO"; fi

# ---------------------------------------------------------------- rows
# The status of the row whose words are exactly $1 (the list grammar: box,
# words, one trailing comment; fenced blocks hidden). Prints nothing when no
# row with a status has these words.
row_status() {
  python3 "$KIT/dispatch.py" row-status "$HQ/QUEUE.md" "$1" </dev/null
}
# A row's words as a one-line label for our own row: no line breaks, no
# comment markers, at most 240 characters.
label_of() {
  local s
  s=$(one_line "$1"); s="${s//<!--/}"; s="${s//-->/}"; s=$(trim "$s")
  (( ${#s} > 240 )) && s="${s:0:237}..."
  printf '%s' "$s"
}
write_records() {
  {
    printf '%s\n%s\n' "$PID" "$START_TIME"
    local r; for r in "${ROWS[@]}"; do printf '%s\n' "$(one_line "$r")"; done
  } >"$RUN_REC.tmp.$PID" && mv -f -- "$RUN_REC.tmp.$PID" "$RUN_REC"
}
write_req() {
  {
    printf '%s\n%s\n%s\n' "$PID" "$START_TIME" "$(one_line "$TITLE")"
    local x; for x in "$@"; do printf '%s\n' "$(one_line "$x")"; done
  } >"$REQ_REC.tmp.$PID" && mv -f -- "$REQ_REC.tmp.$PID" "$REQ_REC"
}
# Takes back the follow-up row this run wrote for itself.
take_back_own_row() {
  (( OWN_ROW_WRITTEN )) || return 0
  kit queue.sh unwrite "$OWN_ROW" >/dev/null 2>&1 || dlog "%s: could not take back its own row: %s" "$TEAM" "$OWN_ROW"
  OWN_ROW_WRITTEN=0
}

# ---------------------------------------------------------------- exit
hand_back() {
  local why="$1" r repo_for="${REPO:-$TEAM_DIR}"
  (( HANDED || ABSORBED || FINISHED )) && return 0
  HANDED=1
  take_back_own_row
  local any=0
  if (( ROWS_TAKEN )); then
    for r in "${ROWS[@]}"; do
      [[ "$r" == "$OWN_ROW" ]] && continue
      any=1
      kit queue.sh set-if dispatched queued "$r" >/dev/null 2>&1
      dlog "%s left the line for %s before starting (pid %s, %s): its row is back in the queue: %s" "$TEAM" "$repo_for" "$PID" "$why" "$r"
    done
  fi
  if (( ! any )); then
    kit hand-back.sh "$PID" "$START_EPOCH" "$repo_for" "$TEAM" "$TITLE" "$why" "$TASK_ID" >/dev/null 2>&1
  fi
}
on_exit() {
  local rc=$?
  trap - ERR
  [[ -n "$HEARTBEAT_PID" ]] && kill "$HEARTBEAT_PID" 2>/dev/null
  if [[ -n "$AGENT_PID" ]] && alive "$AGENT_PID"; then
    kill -TERM -- "$AGENT_PID" 2>/dev/null
  fi
  if (( ! STARTED )) && [[ -n "${ROWS_READY:-}" ]]; then
    hand_back "${WHY:-exit $rc}"
  fi
  if (( LOCK_HELD )) && [[ -n "$LOCK_DIR" ]] && [[ "$(cat -- "$LOCK_DIR/pid" 2>/dev/null)" == "$PID" ]]; then
    rm -rf -- "$LOCK_DIR"
  fi
  [[ -n "$TICKET" ]] && rm -f -- "$TICKET"
  [[ -n "$WORKTREE" ]] && (( ! WT_LANDED )) && abandon_worktree
  if [[ -n "$REPORT_TMP" && -f "$REPORT_TMP" ]]; then mv -f -- "$REPORT_TMP" "$REPORT"; fi
  rm -f -- "$PID_FILE" "$REQ_REC" "$RUNS/batchable-$PID" "$RUNS/out-$PID.json" "$RUNS/floor/$PID.ticket" "$SNAPSHOT"
  # A started run that ended before settling keeps its record: the dead-run
  # check settles its rows.
  (( KEEP_RECORD || (STARTED && ! FINISHED) )) || rm -f -- "$RUN_REC"
  [[ -n "$REPORT_CLAIM" ]] && rmdir -- "$REPORT_CLAIM" 2>/dev/null
  return "$rc"
}
wt_dirty() { [[ -n "$(git --no-optional-locks -C "$WORKTREE" status --porcelain 2>/dev/null)" ]]; }
wt_drop() {
  git -C "$REPO" worktree remove --force --force -- "$WORKTREE" >/dev/null 2>&1 || true
  git -C "$REPO" branch -D -- "$WT_BRANCH" >/dev/null 2>&1 || true
}
abandon_worktree() {
  [[ -n "$WORKTREE" && -d "$WORKTREE" ]] || return 0
  WT_LANDED=1
  local ahead
  ahead=$(git -C "$WORKTREE" rev-list --count "$WT_BASE..HEAD" 2>/dev/null || echo 1)
  if ! wt_dirty && [[ "$ahead" == "0" ]]; then wt_drop; return 0; fi
  kit wt-retire.sh one "$WORKTREE" "$WT_BASE" >/dev/null 2>&1 || true
  dlog "%s ended without landing: its work is on branch %s (worktree %s retired)" "$TEAM" "$WT_BRANCH" "$WORKTREE"
}
trap on_exit EXIT
trap 'WHY=SIGINT; exit 130' INT
trap 'WHY=SIGTERM; exit 130' TERM
trap 'WHY=SIGHUP; exit 130' HUP

# The request record exists from the run's first moment.
write_req

# Which row this run serves: its Queue: line, else a queued row with the same
# request (adopted).
ROW="${QUEUE_LINES[0]:-}"
if (( IS_BATCH )); then
  ROWS=("${QUEUE_LINES[@]}")
elif [[ -n "$ROW" ]]; then
  ROWS=("$ROW")
elif [[ -z "$RESUME" && "${HQ_NO_ADOPT:-}" != "1" ]]; then
  if adopted=$(kit row-held.sh adopt "$TITLE" 2>/dev/null) && [[ -n "$(trim "$adopted")" ]]; then
    ROW=$(head -n 1 <<<"$adopted")
    ROWS=("$ROW")
    dlog "%s took its queue row (started without a Queue: line): %s" "$TEAM" "$ROW"
  fi
fi

# An inline brief is kept in Log/Briefs, unless one there already holds it.
slug_lower() {
  printf '%s' "$1" | LC_ALL=C tr 'A-Z' 'a-z' | LC_ALL=C sed -E 's/[^a-z0-9]+/-/g; s/^-+//; s/-+$//' | cut -c1-60 | sed -E 's/-+$//'
}
if (( ! BRIEF_FROM_FILE )); then
  if ! grep -rqF -- "$TITLE" "$LOG/Briefs" 2>/dev/null; then
    bslug=$(slug_lower "$TITLE"); [[ -n "$bslug" ]] || bslug="brief"
    tlow=$(slug_lower "$TEAM"); [[ -n "$tlow" ]] || tlow="team"
    bfile="$LOG/Briefs/$(date +%Y%m%d-%H%M)-$tlow-$bslug.md"
    [[ -e "$bfile" ]] || printf '%s\n' "$BRIEF" >"$bfile"
  fi
fi

# The report's name: claimed by a folder so two runs in one minute with the
# same title never share it.
run_slug() {
  printf '%s' "$1" | LC_ALL=C head -c 60 | LC_ALL=C tr -c 'A-Za-z0-9' '-' | LC_ALL=C tr -s '-' | LC_ALL=C sed -E 's/^-//; s/-$//' | LC_ALL=C tr 'A-Z' 'a-z'
}
claim_report() {
  local base="$1" name n=1 claims="$STATE/report-claims"
  mkdir -p -- "$claims"
  find "$claims" -mindepth 1 -maxdepth 1 -name '*.d' -type d -mmin +1440 -exec rmdir -- {} + 2>/dev/null
  while :; do
    name="$base"; (( n > 1 )) && name="$base-$n"
    if [[ ! -e "$REPORTS/$name.md" && ! -e "$REPORTS/$name.md.landing" ]] && mkdir -- "$claims/$name.d" 2>/dev/null; then
      REPORT_CLAIM="$claims/$name.d"; REPORT="$REPORTS/$name.md"; return 0
    fi
    n=$((n + 1))
    (( n > 999 )) && { REPORT="$REPORTS/$name.md"; return 1; }
  done
}
SLUG=$(run_slug "$TITLE"); [[ -n "$SLUG" ]] || SLUG="request"
TEAM_FILE=$(printf '%s' "$TEAM" | LC_ALL=C tr -c 'A-Za-z0-9._-' '-'); [[ "$TEAM_FILE" == .* ]] && TEAM_FILE="team$TEAM_FILE"
claim_report "$(date +%Y%m%d-%H%M)-$TEAM_FILE-$SLUG"

# A run that holds no real row writes one, so the Overview shows it.
has_real_row=0
if [[ -n "$ROW" && -n "$(row_status "$ROW")" ]]; then has_real_row=1; fi
if (( IS_BATCH )); then has_real_row=1; fi
if (( ! has_real_row )) && (( ! IS_BATCH )) && [[ -z "$RESUME" && "${HQ_NO_OWN_ROW:-}" != "1" ]]; then
  [[ -n "$ROW" ]] && dlog "%s: its Queue: words name no QUEUE.md row: %s" "$TEAM" "$ROW"
  label=$(label_of "${ROW:-$TITLE}")
  origin=""; source_ref=""
  named=$(grep -oE 'Log/Reports/[0-9]{8}-[0-9]{4}-[A-Za-z0-9._-]+\.md' <<<"$BRIEF" | sed -n 1p || true)
  if [[ -n "$named" && -f "$HQ/$named" ]]; then
    rteam=$(head -n 1 -- "$HQ/$named" | sed -nE 's/^# (.*) team — .*/\1/p')
    rtime=$(sed -nE 's/^Log\/Reports\/[0-9]{8}-([0-9]{2})([0-9]{2})-.*/\1:\2/p' <<<"$named")
    [[ -n "$rteam" ]] && origin="the $rteam report of $rtime"
    source_ref="$named"
  fi
  [[ -z "$origin" && -n "$FROM_WHO" ]] && origin="$FROM_WHO"
  text="Dovrin's follow-up"
  [[ -n "$origin" ]] && text+=" (from $origin)"
  text+=": $label"
  if [[ -n "$(row_status "$text")" ]]; then
    text+=" (again, $(LC_TIME=C date '+%b %d %H:%M:%S'))"
  fi
  proj=""
  if [[ -n "$KNOWLEDGE" ]]; then proj=$(basename -- "$KNOWLEDGE" .md)
  elif [[ "$RUN_DIR" == "$HQ" ]]; then proj="hq"; fi
  [[ "$proj" =~ ^[a-z0-9][a-z0-9-]{0,63}$ ]] || proj=""
  meta="kind:followup from:$(printf '%s' "${source_ref:-${FROM_WHO:-dispatch}}" | tr -c 'A-Za-z0-9._/:-' '_') task:$TASK_ID"
  ans=$(HQ_NOTE_ALLOW_TWIN=1 HQ_NOTE_STATUS=dispatched HQ_NOTE_META="$meta" kit note.sh queue "$text" ${proj:+"$proj"} 2>/dev/null) || true
  if [[ "$ans" == appended* ]]; then
    OWN_ROW_WRITTEN=1; OWN_ROW="$text"; ROW="$text"; ROWS=("$text")
    dlog "%s had no queue row of its own; wrote one so the Overview shows it: %s" "$TEAM" "$text"
  fi
fi

# The run's rows are dispatched to this team, and the run record names them.
for r in "${ROWS[@]}"; do
  kit queue.sh set dispatched "$r" "$TEAM" >/dev/null 2>&1 || true
done
ROWS_READY=1
if (( ${#ROWS[@]} )); then ROWS_TAKEN=1; write_records; fi
# A batch's items: each its request and the rows it stands for.
ITEM_REQ=(); ITEM_ROWS=()
if (( IS_BATCH )); then
  for r in "${QUEUE_LINES[@]}"; do ITEM_REQ+=("$r"); ITEM_ROWS+=("$r"); done
  write_req "${ITEM_REQ[@]}"
else
  write_req
fi

# ---------------------------------------------------------------- trailer
ENGINE_USED=""; MODEL=""; CHANGED="?"; STUB=0; CREDITS="ok"; TERMINAL="?"; TURNS="?"; DENIALS="?"; COST="?"; SESSION=""
RESULT=""
print_trailer() {
  printf '%s\n\n---\nSESSION_ID: %s\nREPORT: %s\nENGINE: %s | MODEL: %s | CHANGED: %s | STUB: %s | CREDITS: %s | PROMOTE: %s | TERMINAL: %s | TURNS: %s | DENIALS: %s | COST: $%s\n' \
    "$RESULT" "${SESSION:-n/a}" "$(rel_hq "$REPORT")" "${ENGINE_USED:-?}" "${MODEL:-?}" "$CHANGED" "$STUB" "$CREDITS" "none" "$TERMINAL" "$TURNS" "$DENIALS" "$COST"
}
# One DELEGATIONS.md entry. A finished run names its session, engine and
# report; a NOT RUN entry only its report; a DISPATCH FAILED entry nothing.
delegation_entry() {
  local status="$1" result_path="${2:-}" width=120
  case "$status" in NOT\ RUN*) width=90 ;; DISPATCH\ FAILED*) width=100 ;; esac
  {
    printf '## %s | %s | %s | "%s"\n' "$(now_local)" "$TEAM" "$status" "$(first_chars "$(one_line "$TITLE")" "$width")"
    case "$status" in
      NOT\ RUN*) printf 'Result: see %s\n\n' "$(rel_hq "$result_path")" ;;
      DISPATCH\ FAILED*) printf '\n' ;;
      *) printf 'Session: %s\nEngine: %s\nResult: see %s\n\n' "${SESSION:-n/a}" "${ENGINE_USED:-?}" "$(rel_hq "$result_path")" ;;
    esac
  } >>"$LOG/DELEGATIONS.md" 2>/dev/null || true
}
RUN_STAMP=$(date '+%Y-%m-%d %H:%M')
report_head() { # the brief as the agent received it
  printf '# %s team — %s\n\n' "$TEAM" "$RUN_STAMP"
  if [[ "${HQ_CHAIN_DEPTH:-}" =~ ^[0-9]+$ ]]; then printf 'Chain-Depth: %s\n\n' "$HQ_CHAIN_DEPTH"; fi
  printf '## Brief\n\n%s\n\n## Reply\n\n' "$1"
}

# ---------------------------------------------------------------- blocker guard
# A follow-up that only asks to finish a check an earlier report could not do
# for want of the browser or computer use would hit the same wall detached.
if (( ! IS_BATCH )) && [[ -z "$RESUME" && "${HQ_RETRY_BLOCKED:-}" != "1" ]] && (( ! RETRY_ANYWAY )); then
  reqlines="$TITLE"$'\n'"$(grep -E '^[[:space:]]*Request:' <<<"$BRIEF" || true)"
  blocked_by=""; blocked_report=""
  if ! grep -qiwE 'integrate|merge|land|implement|install|commit|refactor' <<<"$reqlines" \
     && ! grep -qiE '(qa|visual|browser|check|verification|screenshot|click)[^.]*the live turn|the live turn[^.]*(qa|visual|browser|check|verif|screenshot|click)' <<<"$BRIEF" \
     && grep -qiE '\b(finish|complete|do|redo|retry|perform|run)\b.*\b(verification|verify|check|qa|click|owner scenario|installed)\b' <<<"$TITLE"; then
    ref=$(grep -oE 'Log/Reports/[A-Za-z0-9._/-]+\.md' <<<"$TITLE" | grep -v '\.\.' | sed -n 1p || true)
    if [[ -n "$ref" && -f "$HQ/$ref" ]]; then
      reply=$(sed -n '/^## Reply/,$p' -- "$HQ/$ref")
      for b in "no Tamlix browser tools in a detached run" "no Tamlix computer use in a detached run"; do
        if grep -qF -- "$b" <<<"$reply"; then blocked_by="$b"; blocked_report="$ref"; break; fi
      done
    fi
  fi
  if [[ -n "$blocked_by" ]]; then
    ENGINE_USED="none"; MODEL="none"; COST=0; TERMINAL="needs-live-turn"; TURNS=0; DENIALS=0; CHANGED="no"
    MODEL="${MODEL_HDR:-sonnet}"
    RESULT="Not run: the check left in $blocked_report needs the live Tamlix turn ($blocked_by). A detached run has neither the browser nor computer use, so running it again here would hit the same wall."$'\n\n'"Verified: no - not run; the check needs the live Tamlix turn ($blocked_by)."
    {
      report_head "$BRIEF"
      printf '%s\n\n---\nSession: n/a | Model: %s | Cost: $0 | Engine: none (needs the live turn)\n' "$RESULT" "$MODEL"
    } >"$REPORT"
    for r in "${ROWS[@]}"; do
      kit queue.sh set needs-owner "$r" "$TEAM" "$(rel_hq "$REPORT")" --reason "not run: the check left in $blocked_report needs the live Tamlix turn ($blocked_by)" >/dev/null 2>&1 || true
    done
    dlog "%s NOT RUN, needs the live Tamlix turn (%s, from %s): %s" "$TEAM" "$blocked_by" "$blocked_report" "$TITLE"
    delegation_entry "NOT RUN (needs the live Tamlix turn)" "$REPORT"
    FINISHED=1
    print_trailer
    exit 0
  fi
fi

# ---------------------------------------------------------------- models
valid_model() { [[ "$1" =~ ^[A-Za-z0-9.-]+$ ]]; }
json_get() { # file, jq filter: the value, or nothing
  [[ -f "$1" ]] || return 0
  jq -r "$2 // empty" -- "$1" 2>/dev/null || true
}
MODEL="$MODEL_HDR"
if [[ -z "$MODEL" && -f "$TEAM_DIR/.viviro/dispatch.conf" ]]; then
  MODEL=$(sed -nE 's/^MODEL=["'\'']?([A-Za-z0-9.-]+).*/\1/p' -- "$TEAM_DIR/.viviro/dispatch.conf" | sed -n 1p)
fi
valid_model "$MODEL" || MODEL="sonnet"
floor="${TAMLIX_FLOOR_MODEL:-}"
if [[ -n "$floor" ]] && valid_model "$floor"; then
  if [[ "$MODEL" != "haiku" && "$MODEL" != viviro-haiku* && "$MODEL" != "$floor" ]]; then MODEL="$floor"; fi
fi

# The throttle level, from HQ's model tier script when there is one.
LEVEL=""
if [[ -x "$KIT/model-tier.sh" ]]; then
  LEVEL=$("$KIT/model-tier.sh" profile 2>/dev/null | sed -n 1p | tr -d '[:space:]') || LEVEL=""
  [[ "$LEVEL" =~ ^(eco|balanced|max)$ ]] || LEVEL=""
fi
VIVIRO_DIR="${VIVIRO_CONFIG_DIR:-$HOME/.viviro}"
CODEX_DIR="${CODEX_HOME:-$HOME/.codex}"
WORKER_MODEL="${TAMLIX_WORKER_MODEL:-}"
WORKER_EFFORT="${TAMLIX_WORKER_EFFORT:-}"
if [[ -z "$WORKER_MODEL" && -n "$LEVEL" ]]; then
  case "$LEVEL" in
    max) WORKER_MODEL="viviro-opus-5-5"; [[ -n "$WORKER_EFFORT" ]] || WORKER_EFFORT="high" ;;
    balanced) WORKER_MODEL="viviro-opus-5-5"; [[ -n "$WORKER_EFFORT" ]] || WORKER_EFFORT="medium" ;;
    eco) WORKER_MODEL="viviro-sonnet-5-5"; [[ -n "$WORKER_EFFORT" ]] || WORKER_EFFORT="high" ;;
  esac
  own=$(json_get "$APPDATA_DIR/viviro-models.json" ".[\"$LEVEL\"]")
  if [[ "$own" =~ ^viviro-[A-Za-z0-9.-]+$ ]]; then
    catalog=("$VIVIRO_DIR"/cache/model-catalog/*-cc.json)
    if [[ ! -e "${catalog[0]}" ]] || grep -qF -- "\"$own\"" "${catalog[@]}" 2>/dev/null; then WORKER_MODEL="$own"; fi
  fi
fi
[[ "$WORKER_EFFORT" =~ ^(low|medium|high|xhigh|max)$ ]] || WORKER_EFFORT=""
if [[ -n "$WORKER_MODEL" ]] && valid_model "$WORKER_MODEL"; then MODEL="$WORKER_MODEL"; fi

# Codex's model and effort for the level.
CODEX_MODEL="${TAMLIX_CODEX_MODEL:-}"
CODEX_EFFORT="${TAMLIX_CODEX_EFFORT:-}"
codex_listed() { # the slugs Codex's model cache lists as visible
  local cache="$CODEX_DIR/models_cache.json"
  [[ -f "$cache" ]] || return 1
  jq -r '.. | objects | select((.visibility // "") == "list") | (.slug // .id // .model // .name // empty)' -- "$cache" 2>/dev/null
}
if [[ -z "$CODEX_MODEL" ]]; then
  lvl="${LEVEL:-balanced}"
  case "$lvl" in
    eco) fams="sol:medium astra:low luna:medium"; deff="low" ;;
    max) fams="astra:high sol:xhigh luna:xhigh"; deff="high" ;;
    *) fams="sol:high astra:medium luna:high"; deff="medium" ;;
  esac
  listed=$(codex_listed || true)
  own=$(json_get "$APPDATA_DIR/codex-models.json" ".[\"$lvl\"]")
  if [[ -n "$own" ]] && valid_model "$own" && { [[ ! -f "$CODEX_DIR/models_cache.json" ]] || grep -qxF -- "$own" <<<"$listed"; }; then
    CODEX_MODEL="$own"
    for fe in $fams; do [[ "$own" == *"-${fe%%:*}" ]] && { [[ -n "$CODEX_EFFORT" ]] || CODEX_EFFORT="${fe#*:}"; }; done
  else
    rung=$(json_get "$APP_SETTINGS" '.providers.rungs.codex.R1')
    if [[ -n "$rung" ]] && valid_model "$rung"; then
      CODEX_MODEL="$rung"
    else
      for fe in $fams; do
        fam="${fe%%:*}"
        best=$(grep -E "^gpt-[0-9]+(\.[0-9]+)?-$fam\$" <<<"$listed" | awk -F'[-.]' '{maj=substr($2,1)+0; mn=($0 ~ /^gpt-[0-9]+\.[0-9]+-/)?$3+0:0; if (maj>=6) printf "%06d %06d %s\n", maj, mn, $0}' | sort -r | sed -n 1p | awk '{print $3}' || true)
        if [[ -n "$best" ]]; then CODEX_MODEL="$best"; [[ -n "$CODEX_EFFORT" ]] || CODEX_EFFORT="${fe#*:}"; break; fi
      done
    fi
  fi
  [[ -n "$CODEX_EFFORT" ]] || CODEX_EFFORT="$deff"
fi
[[ -z "$CODEX_MODEL" ]] || valid_model "$CODEX_MODEL" || CODEX_MODEL=""
[[ "$CODEX_EFFORT" =~ ^(minimal|low|medium|high|xhigh|max)$ ]] || CODEX_EFFORT=""

# The engine: the brief's Engine:, else HQ_ENGINE, else the brain picked in
# Tamlix.
ENGINE_FORCED=0
if [[ -n "$ENGINE_HDR" ]]; then eng="$ENGINE_HDR"; eng_from="the brief"; ENGINE_FORCED=1
elif [[ -n "${HQ_ENGINE:-}" ]]; then eng="${HQ_ENGINE,,}"; eng_from="HQ_ENGINE"
else eng=$(json_get "$APP_SETTINGS" '.brain' | tr 'A-Z' 'a-z'); eng_from="the brain picked in Tamlix"; fi
case "$eng" in
  codex) ENGINE="codex" ;;
  agy | gemini | antigravity) ENGINE="agy" ;;
  *) ENGINE="viviro" ;;
esac
echo "engine: $ENGINE (from $eng_from)" >&2
if [[ "$ENGINE" != "viviro" ]]; then dlog "%s: runs on %s (%s)" "$TEAM" "$ENGINE" "$eng_from"; fi

# ---------------------------------------------------------------- guards
paused_refuse() {
  local when="$1" r
  dlog "PAUSED: not starting %s (%s); the row is back in the queue" "$TEAM" "$when"
  HANDED=1
  take_back_own_row
  for r in "${ROWS[@]}"; do
    [[ "$r" == "$OWN_ROW" ]] && continue
    kit queue.sh set-if dispatched queued "$r" >/dev/null 2>&1 || true
  done
  rm -f -- "$RUN_REC"
  echo "PAUSED: HQ is paused (.viviro/PAUSED); not dispatching $TEAM. Press play or run pause.sh resume." >&2
  exit 6
}
still_paused() {
  [[ -e "$HQ/.viviro/PAUSED" ]] || return 1
  kit pause.sh expire >/dev/null 2>&1 || true
  [[ -e "$HQ/.viviro/PAUSED" ]]
}
still_paused && paused_refuse "before start"

MIN_GB="${HQ_MIN_FREE_GB:-5}"; [[ "$MIN_GB" =~ ^[0-9]+(\.[0-9]+)?$ ]] || MIN_GB=5
WARN_GB="${HQ_WARN_FREE_GB:-10}"; [[ "$WARN_GB" =~ ^[0-9]+(\.[0-9]+)?$ ]] || WARN_GB=10
free_gb=$(kit disk-full.sh gb 2>/dev/null | sed -n 1p | tr -d '[:space:]') || free_gb=""
if [[ "$free_gb" =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
  if awk -v a="$free_gb" -v b="$MIN_GB" 'BEGIN { exit !(a < b) }'; then
    dlog "DISK LOW: %sG free on %s; refusing to dispatch %s until there is %sG" "$free_gb" "$HQ" "$TEAM" "$MIN_GB"
    kit note.sh todo "free disk space: only ${free_gb}G left and HQ refuses to dispatch below ${MIN_GB}G (see Log/DRAIN.md) @hq" >/dev/null 2>&1 || true
    kit disk-full.sh mark >/dev/null 2>&1 || true
    echo "DISK LOW: ${free_gb}G free; not dispatching (HQ_MIN_FREE_GB=$MIN_GB)" >&2
    WHY="exit 5"
    exit 5
  elif awk -v a="$free_gb" -v b="$WARN_GB" 'BEGIN { exit !(a < b) }'; then
    dlog "DISK WARNING: %sG free on %s" "$free_gb" "$HQ"
  fi
fi
kit disk-full.sh clear >/dev/null 2>&1 || true

# ---------------------------------------------------------------- repository
# The lock key of a folder, as the program keys its view of the same lock.
lock_key() {
  local p="$1"
  p="${p//[[:space:]]/}"
  while [[ "$p" == *//* ]]; do p="${p//\/\//\/}"; done
  while [[ "$p" == *"/./"* ]]; do p="${p//\/.\//\/}"; done
  [[ "$p" == */. ]] && p="${p%/.}"
  [[ "$p" == */ && "$p" != "/" ]] && p="${p%/}"
  printf '%s' "$p" | sha1_hex | cut -c1-12
}
git_sig() { # HEAD plus a hash of the status listing: changes when the tree does
  local d="$1" head st
  git -C "$d" rev-parse --git-dir >/dev/null 2>&1 || { printf 'none'; return 0; }
  head=$(git -C "$d" rev-parse HEAD 2>/dev/null || echo none)
  st=$(git --no-optional-locks -C "$d" status --porcelain 2>/dev/null | sha1_hex | cut -c1-8)
  printf '%s:%s' "$head" "$st"
}
fingerprint() { # top folder, short HEAD, status hash, status line count
  local d="$1" top head st n
  top=$(git -C "$d" rev-parse --show-toplevel 2>/dev/null) || return 1
  head=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo none)
  st=$(git --no-optional-locks -C "$top" status --porcelain 2>/dev/null)
  n=0; [[ -n "$st" ]] && n=$(wc -l <<<"$st")
  printf '%s\t%s\t%s\t%s\n' "$top" "$head" "$(printf '%s' "$st" | sha1_hex | cut -c1-8)" "$n"
}
FP_DIRS=()
[[ -n "$REPO_HDR" ]] && FP_DIRS+=("$REPO")
FP_DIRS+=("$TEAM_DIR")
for d in "${ADD_DIRS[@]}"; do FP_DIRS+=("$d"); done
fingerprints() {
  local d seen="" fp top
  for d in "${FP_DIRS[@]}"; do
    [[ -d "$d" ]] || continue
    fp=$(fingerprint "$d") || continue
    top="${fp%%$'\t'*}"
    [[ $'\n'"$seen" == *$'\n'"$top"$'\n'* ]] && continue
    seen+="$top"$'\n'
    printf '%s\n' "$fp"
  done
}
FP_BEFORE=$(fingerprints)

# Parallel cap for project runs: wait while enough runs are live, but never
# for ever.
if (( IS_PROJECT )) && [[ -z "$RESUME" ]]; then
  max_runs="${HQ_MAX_RUNS:-6}"; cap_poll="${HQ_CAP_POLL:-20}"; cap_wait="${HQ_CAP_WAIT:-1800}"
  waited=0; logged=0
  while [[ -x "$KIT/dispatch-running.sh" ]]; do
    live=$("$KIT/dispatch-running.sh" --keep 2>/dev/null | grep -c . || true)
    [[ "$live" =~ ^[0-9]+$ ]] || break
    (( live >= max_runs )) || break
    (( waited >= cap_wait )) && break
    if (( ! logged )); then dlog "%s waiting: %s dispatches already running (HQ_MAX_RUNS), starting when one ends: %s" "$TEAM" "$max_runs" "$(printf '%s' "$TITLE" | LC_ALL=C cut -b1-100)"; logged=1; fi
    nap "$cap_poll"; waited=$((waited + cap_poll))
  done
fi

# A project run works in a worktree of its own when it can, so runs of one
# repository work in parallel and only their landing is serialised.
make_worktree() {
  local repo="$1" top br root name i
  top=$(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) || return 1
  [[ "$(cd -- "$top" && pwd -P)" == "$repo" ]] || return 1
  br=$(git -C "$repo" symbolic-ref --quiet --short HEAD 2>/dev/null) || return 1
  root="${HQ_WORKTREE_ROOT:-$HOME/.dovrin-worktrees}"
  mkdir -p -- "$root" || return 1
  name="$(basename -- "$repo")-$PID"
  WT_BRANCH="run/$(date +%Y%m%d-%H%M%S)-$PID"
  for ((i = 0; i < 5; i++)); do
    if git -C "$repo" worktree add -q -b "$WT_BRANCH" -- "$root/$name" "$br" >/dev/null 2>&1; then
      WORKTREE=$(cd -- "$root/$name" && pwd -P); WT_BASE="$br"
      if [[ -d "$repo/node_modules" && ! -e "$WORKTREE/node_modules" ]]; then
        ln -s -- "$repo/node_modules" "$WORKTREE/node_modules" 2>/dev/null || true
        local ex; ex=$(git -C "$repo" rev-parse --git-path info/exclude 2>/dev/null)
        [[ "$ex" == /* ]] || ex="$repo/$ex"
        if [[ -n "$ex" ]] && ! grep -qxF '/node_modules' "$ex" 2>/dev/null; then
          mkdir -p -- "$(dirname -- "$ex")"; printf '/node_modules\n' >>"$ex"
        fi
      fi
      if [[ -z "${CARGO_TARGET_DIR:-}" ]]; then
        if [[ -d "$repo/src-tauri/target" ]]; then export CARGO_TARGET_DIR="$repo/src-tauri/target"
        elif [[ -d "$repo/target" ]]; then export CARGO_TARGET_DIR="$repo/target"; fi
      fi
      return 0
    fi
    sleep 1
  done
  WT_BRANCH=""
  return 1
}
if (( IS_PROJECT )) && [[ -z "$RESUME" && "${HQ_NO_WORKTREE:-}" != "1" && -n "$REPO_HDR" && -d "$REPO" ]]; then
  if make_worktree "$REPO"; then
    RUN_DIR="$WORKTREE"
    dlog "%s runs in its own worktree %s on %s; no repo lock to wait for: %s" "$TEAM" "$WORKTREE" "$WT_BRANCH" "$TITLE"
  elif git -C "$REPO" rev-parse --show-toplevel >/dev/null 2>&1; then
    dlog "%s could not make a worktree for %s; falling back to the repo lock" "$TEAM" "$REPO"
  fi
fi

# Otherwise runs of one repository take its lock one at a time, in the order
# they arrived (the tickets in its line).
live_ticket() { # ticket file: its pid is alive and started when it said
  local f="$1" p s
  p=$(sed -n 1p -- "$f" 2>/dev/null); s=$(sed -n 2p -- "$f" 2>/dev/null)
  alive "$p" && [[ -z "$s" || "$s" == "$(start_time_of "$p")" ]]
}
# Batching: project runs waiting for one repository are gathered by the run
# at the front of its line into one agent run (one build, one commit).
BATCH_MIN="${HQ_BATCH_MIN:-4}"; [[ "$BATCH_MIN" =~ ^[0-9]+$ ]] || BATCH_MIN=4
BATCH_MAX="${HQ_BATCH_MAX:-8}"; [[ "$BATCH_MAX" =~ ^[0-9]+$ ]] || BATCH_MAX=8
GATHERED=0
join_batch_if_claimed() {
  local claim="$STATE/batch-claim-$PID" taken="$STATE/batch-taken-$PID" rows="$STATE/batch-rows-$PID" by r
  [[ -f "$claim" ]] || return 0
  by=$(tr -dc '0-9' <"$claim")
  # One rename: the request is either gathered or still waiting, never both.
  mv -- "$claim" "$taken" 2>/dev/null || return 0
  if ! { printf '%s\n' "$(one_line "$TITLE")"; for r in "${ROWS[@]}"; do printf '%s\n' "$(one_line "$r")"; done; } >"$rows.tmp.$PID" \
     || ! mv -f -- "$rows.tmp.$PID" "$rows"; then
    rm -f -- "$rows.tmp.$PID" "$taken"
    return 0
  fi
  ABSORBED=1
  rm -f -- "$RUN_REC" "$TICKET"; TICKET=""
  dlog "%s joined pid %s's batch for %s; it leaves the line and that run does this request: %s" "$TEAM" "$by" "$REPO" "$TITLE"
  FINISHED=1
  exit 0
}
gather_batch() {
  local waitdir="$1" f p n have want cands=() took=0 deadline i rows_f req line
  have=$(( IS_BATCH ? ${#ITEM_REQ[@]} : 1 ))
  want=$(( BATCH_MAX - have ))
  (( want > 0 )) || return 0
  local behind=0
  for f in "$waitdir"/*; do
    [[ -f "$f" ]] || continue
    if [[ "$f" == "$TICKET" ]]; then behind=1; continue; fi
    (( behind )) || continue
    p=$(sed -n 1p -- "$f")
    [[ -f "$RUNS/batchable-$p" ]] && live_ticket "$f" || continue
    cands+=("$p")
    (( ${#cands[@]} >= want )) && break
  done
  (( have + ${#cands[@]} >= BATCH_MIN && ${#cands[@]} > 0 )) || return 0
  GATHERED=1
  for p in "${cands[@]}"; do printf '%s\n' "$PID" >"$STATE/batch-claim-$p"; done
  deadline=$(awk -v a="$(date +%s)" -v b="${HQ_LOCK_POLL:-10}" 'BEGIN { printf "%d", a + 2 * b + 5 }')
  while (( $(date +%s) < deadline )); do
    n=0; for p in "${cands[@]}"; do [[ -f "$STATE/batch-claim-$p" ]] && n=$((n + 1)); done
    (( n == 0 )) && break
    nap 0.5
  done
  if (( ! IS_BATCH )); then ITEM_REQ=("$TITLE"); ITEM_ROWS=("$(printf '%s\n' "${ROWS[@]}")"); fi
  for p in "${cands[@]}"; do
    # a claim nobody took is withdrawn: that run keeps its place
    rm -f -- "$STATE/batch-claim-$p" 2>/dev/null && [[ ! -f "$STATE/batch-taken-$p" ]] && continue
    [[ -f "$STATE/batch-taken-$p" ]] || continue
    rows_f="$STATE/batch-rows-$p"
    for ((i = 0; i < 40; i++)); do [[ -f "$rows_f" ]] && break; nap 0.5; done
    if [[ -f "$rows_f" ]]; then
      req=$(sed -n 1p -- "$rows_f")
      local its=""
      while IFS= read -r line; do
        [[ -n "$line" ]] || continue
        ROWS+=("$line"); its+="$line"$'\n'
      done < <(tail -n +2 -- "$rows_f")
      ITEM_REQ+=("$req"); ITEM_ROWS+=("$its")
      took=$((took + 1))
    fi
    rm -f -- "$rows_f" "$STATE/batch-taken-$p"
  done
  (( took > 0 )) || return 0
  IS_BATCH=1
  rm -f -- "$RUNS/batchable-$PID"
  (( ${#ROWS[@]} )) && { ROWS_TAKEN=1; write_records; }
  dlog "%s took %s waiting requests for %s into this run (pid %s): %s requests, one agent, one build, one commit" "$TEAM" "$took" "$REPO" "$PID" "${#ITEM_REQ[@]}"
  retitle_batch
}
retitle_batch() {
  local old_claim="$REPORT_CLAIM"
  TITLE="${#ITEM_REQ[@]} requests for $TEAM in one run, starting with: $(first_chars "$(one_line "${ITEM_REQ[0]}")" 70)"
  SLUG=$(run_slug "$TITLE"); [[ -n "$SLUG" ]] || SLUG="batch"
  claim_report "$(date +%Y%m%d-%H%M)-$TEAM_FILE-$SLUG" && [[ -n "$old_claim" ]] && rmdir -- "$old_claim" 2>/dev/null
  write_req "${ITEM_REQ[@]}"
}
# A row written for this run after it started (the owner's words, queued by
# the program when it saw the dispatch) is taken while the run waits.
LATE_ROW_DONE=0
take_late_row() {
  (( LATE_ROW_DONE || IS_BATCH )) && return 0
  [[ -z "$RESUME" && "${HQ_NO_ADOPT:-}" != "1" ]] || return 0
  [[ -z "$ROW" || "$ROW" == "$OWN_ROW" ]] || { LATE_ROW_DONE=1; return 0; }
  local got
  got=$(kit row-held.sh adopt "$TITLE" 2>/dev/null | sed -n 1p) || got=""
  [[ -n "$got" && "$got" != "$OWN_ROW" ]] || return 0
  LATE_ROW_DONE=1
  kit queue.sh set dispatched "$got" "$TEAM" >/dev/null 2>&1 || true
  if (( OWN_ROW_WRITTEN )); then
    take_back_own_row
    dlog "%s took its queue row (written after the run started) in place of its own stand-in row: %s" "$TEAM" "$got"
  else
    dlog "%s took its queue row (written after the run started): %s" "$TEAM" "$got"
  fi
  OWN_ROW=""; ROW="$got"; ROWS=("$got"); ROWS_TAKEN=1
  write_records
}
wait_for_lock() {
  local key="$1" waitdir holder first f place last_place="" waited=0 logged=0 giveup="${HQ_LOCK_GIVEUP:-0}" poll="${HQ_LOCK_POLL:-10}"
  LOCK_DIR="$STATE/repo-$key.lock.d"; waitdir="$STATE/repo-$key.wait"
  [[ "$poll" =~ ^[0-9]+(\.[0-9]+)?$ ]] || poll=10
  [[ "$giveup" =~ ^[0-9]+$ ]] || giveup=0
  mkdir -p -- "$waitdir"
  if (( IS_PROJECT && ! IS_BATCH )) && [[ -z "$RESUME" ]] && (( BATCH_MIN > 0 )); then
    printf '%s\n%s\n' "$PID" "$START_TIME" >"$RUNS/batchable-$PID"
  fi
  while :; do
    join_batch_if_claimed
    take_late_row
    holder=$(cat -- "$LOCK_DIR/pid" 2>/dev/null || true)
    # A run started by the run that holds this lock, and waited on by it,
    # works under that lock instead of waiting on its own parent.
    if [[ -n "$holder" && "$DETACHED" != "1" && " ${HQ_HELD_REPO_LOCKS:-} " == *" $key:$holder "* ]] && alive "$holder"; then
      dlog "%s runs inside pid %s, which holds %s: not waiting on its own parent" "$TEAM" "$holder" "$REPO"
      LOCK_DIR=""; return 0
    fi
    if [[ -z "$TICKET" ]]; then
      TICKET="$waitdir/$(printf '%017.6f' "$(date +%s.%6N)")-$PID"
      printf '%s\n%s\n%s\n%s\n%s\ntask:%s\n' "$PID" "$START_TIME" "$REPO" "$TEAM" "$(one_line "$TITLE")" "$TASK_ID" >"$TICKET"
    fi
    first=""; place=0
    for f in "$waitdir"/*; do
      [[ -f "$f" ]] || continue
      if live_ticket "$f"; then
        place=$((place + 1)); [[ -z "$first" ]] && first="$f"
        [[ "$f" == "$TICKET" ]] && break
      else
        local dp; dp=$(sed -n 1p -- "$f" 2>/dev/null)
        # A dead waiter's request is handed back by the dead-run check first.
        [[ "$f" == "$TICKET" ]] || [[ -f "$RUNS/req-$dp.txt" ]] || rm -f -- "$f"
      fi
    done
    if [[ "$first" == "$TICKET" && -d "$LOCK_DIR" ]] && (( ! GATHERED )); then gather_batch "$waitdir"; fi
    if [[ "$first" == "$TICKET" ]] && mkdir -- "$LOCK_DIR" 2>/dev/null; then
      printf '%s\n' "$PID" >"$LOCK_DIR/pid"
      LOCK_HELD=1
      rm -f -- "$TICKET"; TICKET=""
      (( waited > 0 )) && dlog "%s got %s after waiting %ss" "$TEAM" "$REPO" "$waited"
      return 0
    fi
    if [[ -d "$LOCK_DIR" ]]; then
      holder=$(cat -- "$LOCK_DIR/pid" 2>/dev/null || true)
      if [[ -n "$holder" ]] && ! alive "$holder"; then rm -rf -- "$LOCK_DIR"; continue; fi
    fi
    if (( ! logged )); then
      if [[ -n "$holder" ]]; then dlog "%s waiting: another floor holds %s (pid %s)" "$TEAM" "$REPO" "$holder"
      else dlog "%s waiting: another floor holds %s" "$TEAM" "$REPO"; fi
      logged=1
    fi
    if [[ "$place" != "$last_place" ]]; then
      dlog "%s is number %s in line for %s (pid %s)" "$TEAM" "$place" "$REPO" "$PID"
      last_place="$place"
    fi
    if (( giveup > 0 && waited >= giveup )); then
      dlog "%s gave up waiting for %s after %ss; running unlocked" "$TEAM" "$REPO" "$waited"
      rm -f -- "$TICKET"; TICKET=""; LOCK_DIR=""
      return 0
    fi
    nap "$poll"
    waited=$(awk -v a="$waited" -v b="$poll" 'BEGIN { printf "%d", a + b }')
  done
}
REPO_KEY=$(lock_key "$REPO")
if [[ -z "$WORKTREE" ]]; then
  wait_for_lock "$REPO_KEY"
  still_paused && { (( LOCK_HELD )) && rm -rf -- "$LOCK_DIR"; LOCK_HELD=0; paused_refuse "after waiting for the repo lock"; }
fi
HELD_LOCKS="${HQ_HELD_REPO_LOCKS:-}"
(( LOCK_HELD )) && HELD_LOCKS="${HELD_LOCKS:+$HELD_LOCKS }$REPO_KEY:$PID"
export HQ_HELD_REPO_LOCKS="$HELD_LOCKS"

# From here the run is started: an exit no longer hands its request back.
status_args=()
if (( IS_PROJECT )); then
  [[ -n "$REPO_HDR" ]] && status_args+=("repo=$REPO")
  for d in "${ADD_DIRS[@]}"; do status_args+=("dir=$d"); done
  status_args+=("dir=$TEAM_DIR")
fi
kit status.sh team-start "$TEAM" "$TITLE" "${RESUME:--}" "$PID" "${status_args[@]}" >/dev/null 2>&1 || true
STARTED=1
SIG_BEFORE=$(git_sig "$RUN_DIR")

# ---------------------------------------------------------------- the brief sent
note_file_of() { printf '%s' "$1" | sha1_hex | cut -c1-12 | sed "s|^|$STATE/notes/|; s|$|.note|"; }
PAGE_MAKER=0
if [[ "${HQ_PAGE_MAKER:-on}" != "off" ]]; then
  if (( ! IS_PROJECT )); then PAGE_MAKER=1
  elif grep -qiE 'html|web page|webpage|dossier|art bible|one-pager|explainer|infographic|landing page|report page|visual|mini-site' <<<"$BRIEF"; then PAGE_MAKER=1; fi
fi
PROMPT="$BRIEF"
if (( IS_BATCH )); then
  (( ${#ITEM_REQ[@]} )) || { ITEM_REQ=("$TITLE"); ITEM_ROWS=("$ROW"); }
  n_items=${#ITEM_REQ[@]}
  PROMPT=""
  for k in BRIEF From Mode Model Override Team Repo Knowledge; do
    for l in "${HEADER[@]}"; do
      if [[ "$k" == "BRIEF" && "$l" == "BRIEF" ]] || [[ "${l%%:*}" == "$k" && "$l" == *:* ]]; then PROMPT+="$l"$'\n'; fi
    done
  done
  PROMPT+="Batch: $n_items"$'\n'"Request: $TITLE"$'\n\n'
  PROMPT+="This run does $n_items requests for one repository in one agent run. Work every item yourself: no subagents. Make all the changes, then build and test once at the end. Commit locally; never push or publish unless an owner's request orders it. Never leave a build or test running in the background. Report progress as items land with .viviro/scripts/status.sh progress. Verify each item in the owner's own scenario; an item you could not finish gets \"Not done: <why>\". Keep the knowledge file's \"## Agent notes\" under 150 lines and about 12 KB. Reply with \"Done:\", \"Changed:\" and \"Notes:\" lines, then one \"## Item N\" section per item, each with \"Done:\" or \"Not done:\", \"Changed:\", \"Verified:\" and \"Test it yourself:\" lines."$'\n'
  for ((i = 0; i < n_items; i++)); do
    PROMPT+=$'\n'"## Item $((i + 1))"$'\n\n'"${ITEM_REQ[$i]}"$'\n'
    first_row=$(sed -n 1p <<<"${ITEM_ROWS[$i]:-}")
    if [[ -n "$first_row" ]]; then
      nf=$(note_file_of "$first_row")
      if [[ -f "$nf" ]]; then
        notes=$(sed -n 's/^note: //p' -- "$nf")
        [[ -n "$notes" ]] && PROMPT+=$'\n'"Dovrin's notes on this request, from the brief it had before: $notes"$'\n'
      fi
    fi
  done
  printf '%s\n' "$PROMPT" >"$LOG/Briefs/$(date +%Y%m%d-%H%M)-batch-$PID-project-$TEAM_FILE.md" 2>/dev/null || true
elif [[ -n "$ROW" ]]; then
  nf=$(note_file_of "$ROW")
  if [[ -f "$nf" ]]; then
    notes=$(sed -n 's/^note: //p' -- "$nf")
    [[ -n "$notes" ]] && PROMPT+=$'\n\n'"Dovrin's notes on this request, from the brief it had before: $notes"
  fi
  if ! grep -qF 'Close-out (HQ):' <<<"$BRIEF" && ! grep -qF 'Test it yourself:' <<<"$BRIEF"; then
    PROMPT+=$'\n\n'"Close-out (HQ): this request has a queue row, and HQ marks it done only when your reply states the result was checked. End your reply with a \"Verified:\" line saying how you checked it in the owner's own scenario (or \"Verified: no\" and why not), and a \"Test it yourself:\" line the owner can follow in two minutes."
  fi
fi
if [[ -n "$WORKTREE" ]]; then
  # Every mention of the repository but its Repo: line points at the worktree;
  # a path that merely begins with the repository's is left alone.
  PROMPT=$(python3 "$KIT/dispatch.py" repoint "$REPO" "$WORKTREE" <<<"$PROMPT")
  PROMPT+=$'\n\n'"Worktree: you work in $WORKTREE, on the branch $WT_BRANCH made for this run from $WT_BASE of $REPO. Edit, build, test and commit only there; never touch the main checkout at $REPO. HQ lands your commits on $WT_BASE when you finish. If HQ asks you to resolve a rebase conflict, resolve it in this worktree and continue the rebase there."
fi
if (( PAGE_MAKER )); then
  PROMPT+=$'\n\n'"Pages: when the work needs a finished HTML page (a dossier, an explainer, a one-pager, a report page), give it to the page-maker helper with a brief; it writes the page and checks it."
fi
PROMPT+=$'\n\n'"Browser: use Tamlix's shared browser tools for anything on the web, never another browser. A detached run has no browser or computer use: leave such steps to the live turn and give it real file paths."
PROMPT+=$'\n\n'"GUI tests: any other GUI program you must try runs through Tamlix's backstage mode, never on the owner's screen."

# ---------------------------------------------------------------- engines
STDERR_FILE="$REPORT.stderr"
OUT_FILE="$RUNS/out-$PID.json"
STALL_FILE="$RUNS/stalled-$PID.txt"
MODELS_USED=""
CREDIT_RX='out of usage credits|rate_limit|429|overloaded|usage limit|insufficient_quota|quota exceeded'
AUTH_RX='not logged in|please run /login|invalid api key|authentication[_ ]error|(token|oauth token) (has )?(expired|revoked)|\b401\b|credit balance is too low'

LAUNCH_ERR=""
launch() { # runs one agent process in the run folder; its pid is recorded while it runs
  local out="$1" in="$2" err="${LAUNCH_ERR:-$STDERR_FILE}"; shift 2
  ( cd -- "$RUN_DIR" && exec env -u VIVIROCODE -u VIVIRO_CODE_ENTRYPOINT "$@" ) <"$in" >"$out" 2>>"$err" &
  AGENT_PID=$!
  printf '%s\n%s\n' "$AGENT_PID" "$(start_time_of "$AGENT_PID")" >"$PID_FILE"
  local rc=0
  wait "$AGENT_PID" || rc=$?
  AGENT_PID=""
  rm -f -- "$PID_FILE"
  return "$rc"
}
protect_settings() {
  local d
  for d in "${HQ_APP_CONFIG:-}" "${XDG_DATA_HOME:-$HOME/.local/share}/com.tamlix.app"; do
    [[ -n "$d" && -f "$d/protect/viviro-settings.json" ]] && { printf '%s' "$d/protect/viviro-settings.json"; return 0; }
  done
  return 1
}
wants_all_mcp() {
  [[ "${HQ_AGENT_MCP:-}" == "all" ]] && return 0
  (( MCP_ALL )) && return 0
  grep -qiE '\b(blender|unity mcp|unity|unreal|ue4|ue5|uproject)\b' <<<"$BRIEF" && return 0
  local tools; tools=$(grep -oE 'mcp__[A-Za-z0-9_-]+' <<<"$BRIEF" || true)
  [[ -n "$tools" ]] && grep -qvE '^mcp__tamlix' <<<"$tools" && return 0
  return 1
}
viviro_args() { # the viviro command line, without the prompt
  local resume="$1" fb="" d s
  CARGS=(viviro -p --output-format json --permission-mode acceptEdits --model "$MODEL" --add-dir "$REPORTS")
  case "$MODEL" in
    *fable*) fb="opus,sonnet" ;;
    *opus*) fb="sonnet" ;;
    *sonnet*) fb="haiku" ;;
  esac
  [[ -n "$fb" ]] && CARGS+=(--fallback-model "$fb")
  [[ -n "$WORKER_EFFORT" ]] && CARGS+=(--effort "$WORKER_EFFORT")
  if wants_all_mcp; then
    local names
    names=$(jq -r '.mcpServers // {} | keys[]' -- "$HOME/.viviro.json" "$HQ/.mcp.json" "$HOME/.config/Viviro/viviro_desktop_config.json" 2>/dev/null | grep -viE 'keeper|password|tamlix' | sort -u || true)
    while IFS= read -r s; do [[ -n "$s" ]] && CARGS+=(--allowedTools "mcp__$s"); done <<<"$names"
    [[ -f "$HOME/.config/Viviro/viviro_desktop_config.json" ]] && CARGS+=(--mcp-config "$HOME/.config/Viviro/viviro_desktop_config.json")
  else
    CARGS+=(--strict-mcp-config)
    for d in "${MCP_CONFIGS[@]}"; do d="${d//\`/}"; [[ -f "$d" ]] && CARGS+=(--mcp-config "$d"); done
    [[ -n "${HQ_AGENT_MCP_CONFIG:-}" && -f "${HQ_AGENT_MCP_CONFIG}" ]] && CARGS+=(--mcp-config "$HQ_AGENT_MCP_CONFIG")
  fi
  [[ "${HQ_AGENT_STABLE_PROMPT:-1}" == "1" ]] && CARGS+=(--exclude-dynamic-system-prompt-sections)
  if (( PAGE_MAKER )); then
    CARGS+=(--agents "$(jq -nc '{"page-maker": {description: "Writes one finished HTML page from a brief and checks it.", prompt: "You write one finished, self-contained HTML page from the brief you are given, save it where the brief says, then open the file and check it reads and renders as intended. Reply with its path.", tools: ["Read", "Write", "Edit", "Glob", "Grep"], model: "viviro-sonnet-5-5"}}')")
  fi
  if s=$(protect_settings); then CARGS+=(--settings "$s"); fi
  for d in "${ADD_DIRS[@]}"; do [[ -d "$d" ]] && CARGS+=(--add-dir "$d"); done
  [[ -n "$resume" ]] && CARGS+=(--resume "$resume")
  local deny=("Edit(/$HQ/.viviro/scripts/**)" "Write(/$HQ/.viviro/scripts/**)" "Edit(/$HQ/.viviro/scripts-replaced/**)" "Write(/$HQ/.viviro/scripts-replaced/**)" "Edit(/$HQ/Team/Memory/schema.sql)" "Write(/$HQ/Team/Memory/schema.sql)")
  if (( IS_PROJECT )); then
    (( SKILLS_ON )) || CARGS+=(--disable-slash-commands)
    (( PAGE_MAKER )) || deny+=(Agent)
    CARGS+=(--allowedTools Bash Edit Write Read Glob Grep WebFetch WebSearch TodoWrite NotebookEdit --add-dir "$HOME" --add-dir "$HQ")
  fi
  CARGS+=(--disallowedTools "${deny[@]}")
}
# Reads the JSON a viviro run printed into the run's result variables.
read_viviro() {
  local f="$1" err
  RESULT=""; SESSION=""
  [[ -s "$f" ]] || return 1
  jq -e . -- "$f" >/dev/null 2>&1 || { cat -- "$f" >>"$STDERR_FILE"; return 1; }
  RESULT=$(jq -r '.result // empty | if type == "string" then . else tojson end' -- "$f")
  TERMINAL=$(jq -r '.terminal_reason // .stop_reason // "?"' -- "$f")
  TURNS=$(jq -r '.num_turns // "?"' -- "$f")
  DENIALS=$(jq -r '(.permission_denials // []) | length' -- "$f")
  SESSION=$(jq -r '.session_id // empty' -- "$f")
  COST=$(jq -r '.total_cost_usd // "?"' -- "$f")
  MODELS_USED=$(jq -r '(.modelUsage // {}) | to_entries | map("\(.key) \(.value.outputTokens // .value.output_tokens // 0) out") | join(", ")' -- "$f")
  err=$(jq -r 'if (.is_error == true) then (.result // "" | tostring) else "" end, (.error // "" | tostring), (.subtype // "" | tostring)' -- "$f")
  if grep -qiE "$CREDIT_RX" <<<"$err" || grep -qiE "$CREDIT_RX" "$STDERR_FILE" 2>/dev/null; then CREDITS="EXHAUSTED"; fi
  if [[ "$(jq -r '(.is_error == true) or (.terminal_reason == "api_error")' -- "$f")" == "true" ]] \
     && grep -qiE "$AUTH_RX" <<<"${RESULT:0:600}"; then
    printf '%s\n' "$RESULT" >>"$STDERR_FILE"
    RESULT=""; SESSION=""; TERMINAL="viviro-auth-failed"; return 1
  fi
  if (( ${#RESULT} < 400 )) && grep -qiE '(spend|usage) limit|limit (reached|hit)|hit your limit' <<<"$RESULT"; then
    printf '%s\n' "$RESULT" >>"$STDERR_FILE"
    RESULT=""; SESSION=""; TERMINAL="viviro-limit"; return 1
  fi
  [[ -n "$RESULT" ]]
}
run_viviro() { # prompt [session to resume]
  viviro_args "${2:-}"
  ENGINE_USED="viviro"
  # The secret hook that the settings register refuses every call unless it
  # is told which data folder holds the secrets.
  local gconf=""; gconf=$(protect_settings) && gconf=$(dirname -- "$(dirname -- "$gconf")") || gconf=""
  TAMLIX_GUARD_CONFIG="$gconf" launch "$OUT_FILE" /dev/null "${CARGS[@]}" -- "$1"
  read_viviro "$OUT_FILE"
}
engine_preface() {
  local name="$1" why="${2:-}"
  printf 'You run on %s, not on Viviro Code: there is no Agent tool and no subagents, so do all the delegated work yourself in this session.' "$name"
  [[ "$name" == "agy" ]] && printf " Do not use agy's own browser tools; use Tamlix's shared browser tools or leave the step to the live turn."
  [[ -n "$why" ]] && printf ' You are the fallback: %s. Say so in a "Notes:" line of your reply.' "$why"
  printf '\n\n'
}
allowed_outside() { # folders the owner allowed outside HQ
  # Read from the copy the program keeps in its data folder, which no agent
  # can write; HQ's own .viviro/settings.json is open to the agents.
  local f d sub
  f=$(protect_settings) || return 0
  jq -r '.permissions.additionalDirectories // [] | .[] | strings' -- "$f" 2>/dev/null | while IFS= read -r d; do
    [[ -d "$d" ]] || continue
    # A home folder is given as its plain sub-folders: its hidden ones (.config,
    # .local, .ssh) hold keys and the program's own data.
    if [[ -d "$d/.config" || -d "$d/.local" ]]; then
      for sub in "$d"/*/; do [[ -d "$sub" ]] && printf '%s\n' "${sub%/}"; done
    else
      printf '%s\n' "$d"
    fi
  done
}
run_codex() { # prompt, why-fallback
  local last="$RUNS/codex-last-$PID.txt" args=() d ticket="" q="" sb=()
  ENGINE_USED="codex"
  rm -f -- "$last"
  args=(codex exec --skip-git-repo-check -C "$RUN_DIR" --output-last-message "$last")
  [[ -n "$CODEX_MODEL" ]] && args+=(-m "$CODEX_MODEL")
  [[ -n "$CODEX_EFFORT" ]] && args+=(-c "model_reasoning_effort=\"$CODEX_EFFORT\"")
  # No launch without the secret guard: when guard-args.sh refuses (or is
  # missing), this engine gives no result and the run falls back or ends.
  local guard_err="$RUNS/guard-$PID.err" guard_out=""
  if ! guard_out=$(CODEX_BIN=codex "$KIT/guard-args.sh" codex "$RUN_DIR" 2>"$guard_err"); then
    dlog "%s: codex not started: %s" "$TEAM" "$(head -n 1 -- "$guard_err" 2>/dev/null || echo "guard-args.sh could not run")"
    rm -f -- "$guard_err"
    RESULT=""; TERMINAL="no-result"; TURNS="?"; DENIALS=0; COST="?"
    return 1
  fi
  rm -f -- "$guard_err"
  [[ -n "$guard_out" ]] && mapfile -t sb <<<"$guard_out"
  if (( IS_PROJECT )); then
    # Full access; only the guard's hook override is kept from its arguments.
    args+=(-s danger-full-access)
    local i; for i in "${!sb[@]}"; do [[ "${sb[$i]}" == --dangerously-bypass-hook-trust ]] && { args+=("${sb[@]:$i}"); break; }; done
  else
    (( ${#sb[@]} )) || sb=(-s workspace-write)
    args+=("${sb[@]}")
    args+=(--add-dir "$REPORTS")
    for d in "${ADD_DIRS[@]}"; do [[ -d "$d" ]] && args+=(--add-dir "$d"); done
    while IFS= read -r d; do [[ -n "$d" ]] && args+=(--add-dir "$d"); done < <(allowed_outside)
    # Its own dispatches go through the hand-off with a ticket only this run
    # knows; its commits are queued and made by HQ once it has ended.
    mkdir -p -- "$RUNS/floor" "$RUNS/handoff"
    ticket=$(openssl rand -hex 24 2>/dev/null || od -An -N24 -tx1 /dev/urandom | tr -d ' \n')
    (umask 077; printf '%s\n' "$ticket" >"$RUNS/floor/$PID.ticket")
    q="$RUNS/handoff/commits-$PID.q"
    args+=(--add-dir "$RUNS/handoff")
  fi
  local pre; pre=$(engine_preface codex "${2:-}")
  local gconf=""; gconf=$(protect_settings) && gconf=$(dirname -- "$(dirname -- "$gconf")") || gconf=""
  : >"$REPORT.codex.err"
  LAUNCH_ERR="$REPORT.codex.err" TAMLIX_HANDOFF="${ticket:+floor-$PID:$ticket}" HQ_COMMIT_QUEUE="$q" TAMLIX_GUARD_CONFIG="$gconf" \
    launch "$REPORT.codex.log" /dev/null "${args[@]}" -- "$pre$1"
  cat -- "$REPORT.codex.err" >>"$STDERR_FILE" 2>/dev/null
  RESULT=$(cat -- "$last" 2>/dev/null || true); rm -f -- "$last"
  SESSION=$(grep -m1 -oiE 'session id: *[0-9a-f-]{8,}' -- "$REPORT.codex.log" 2>/dev/null | sed -E 's/.*: *//' || true)
  [[ -n "$SESSION" ]] || SESSION=""
  if grep -qiE "$CREDIT_RX" "$REPORT.codex.log" "$STDERR_FILE" 2>/dev/null && [[ -z "$RESULT" ]]; then CREDITS="EXHAUSTED"; fi
  TERMINAL=$([[ -n "$RESULT" ]] && echo completed || echo no-result); TURNS="?"; DENIALS=0; COST="?"
  [[ -n "$q" && -s "$q" ]] && replay_commits "$q"
  rm -f -- "$RUNS/floor/$PID.ticket"
  [[ -n "$RESULT" ]]
}
# Commits a Codex run asked for: NUL-separated records (a field count, then
# the arguments), each replayed through commit-desk.sh, never as shell text.
replay_commits() {
  local q="$1" out="" n f i a=() o
  exec 9<"$q"
  while IFS= read -r -d '' n <&9; do
    [[ "$n" =~ ^[0-9]+$ ]] && (( n >= 1 && n <= 30 )) || break
    a=()
    for ((i = 0; i < n; i++)); do IFS= read -r -d '' f <&9 || break 2; a+=("$f"); done
    o=$(env -u CODEX_SANDBOX -u HQ_COMMIT_QUEUE "$KIT/commit-desk.sh" "${a[@]}" 2>&1 | tail -n 1) || true
    out+=$'\n'"- ${o:-commit-desk.sh gave no answer}"
  done
  exec 9<&-
  rm -f -- "$q"
  [[ -n "$out" ]] && RESULT+=$'\n\n'"Commits HQ made after this run (git is read-only inside Codex's sandbox):$out"
}
run_agy() { # prompt, why-fallback
  local out="$RUNS/agy-$PID.jsonl" in="$RUNS/agy-in-$PID.json" args m d
  ENGINE_USED="agy"
  m="${HQ_AGY_MODEL:-$(json_get "$APP_SETTINGS" '.providers.rungs.gemini.R1')}"
  args=(agy -p --input-format stream-json --output-format stream-json --disable-slash-commands --dangerously-skip-permissions --add-dir "$REPORTS")
  [[ -n "$m" ]] && valid_model "$m" && args+=(--model "$m")
  for d in "${ADD_DIRS[@]}"; do [[ -d "$d" ]] && args+=(--add-dir "$d"); done
  (( IS_PROJECT )) && args+=(--add-dir "$HOME" --add-dir "$HQ")
  jq -nc --arg c "$(engine_preface agy "${2:-}")$1" '{event: "user", message: {content: $c}}' >"$in"
  launch "$out" "$in" "${args[@]}"
  rm -f -- "$in"
  RESULT=$(jq -rs '[.[] | select(((.event // .type) == "result") and (.status == "SUCCESS"))] | last | .response // empty' -- "$out" 2>/dev/null || true)
  SESSION=$(jq -rs '[.[] | select((.event // .type) == "init")] | last | .conversation_id // empty' -- "$out" 2>/dev/null || true)
  if grep -qiE "$CREDIT_RX" "$STDERR_FILE" 2>/dev/null && [[ -z "$RESULT" ]]; then CREDITS="EXHAUSTED"; fi
  TERMINAL=$([[ -n "$RESULT" ]] && echo completed || echo no-result); TURNS="?"; DENIALS=0; COST="?"
  rm -f -- "$out"
  [[ -n "$RESULT" ]]
}
run_engine() { # engine prompt [why]
  case "$1" in
    codex) run_codex "$2" "${3:-}" ;;
    agy) run_agy "$2" "${3:-}" ;;
    *) run_viviro "$2" "$RESUME" ;;
  esac
}
installed() {
  case "$1" in
    viviro) [[ "${HQ_NO_VIVIRO:-}" != "1" ]] && command -v viviro >/dev/null 2>&1 ;;
    codex) [[ "${HQ_NO_CODEX:-}" != "1" ]] && command -v codex >/dev/null 2>&1 ;;
    agy) command -v agy >/dev/null 2>&1 ;;
  esac
}
promo() { { printf '\n## %s | %s | %s\n' "$(now_local)" "$TEAM" "$1"; shift; local l; for l in "$@"; do printf '%s\n' "$l"; done; } >>"$LOG/PROMOTIONS.md" 2>/dev/null || true; }

# ---------------------------------------------------------------- heartbeat
heartbeat_loop() {
  local hb="${HQ_HEARTBEAT_SECS:-60}" sig last idle_since now mins tdirs=()
  [[ "$hb" =~ ^[0-9]+$ ]] && (( hb > 0 )) || hb=60
  mins=$(( (hb + 59) / 60 + 1 ))
  tdirs=("$VIVIRO_DIR/projects/$(printf '%s' "$RUN_DIR" | tr '/.' '--')" "$CODEX_DIR/sessions" "$HOME/.gemini/antigravity-cli/conversations")
  last=$(git_sig "$RUN_DIR"); idle_since=$(date +%s)
  while alive "$PID"; do
    sleep "$hb"
    now=$(date +%s)
    sig=$(git_sig "$RUN_DIR")
    if [[ "$sig" != "$last" ]]; then last="$sig"; idle_since=$now
    elif [[ -n "$(find "${tdirs[@]}" -type f -mmin "-$mins" -print -quit 2>/dev/null)" ]]; then idle_since=$now; fi
    "$KIT/status.sh" heartbeat "$TEAM" "$PID" "$((now - idle_since))" || true
  done
}
if [[ -x "$KIT/status.sh" ]]; then
  heartbeat_loop </dev/null >/dev/null 2>&1 &
  HEARTBEAT_PID=$!
fi

# ---------------------------------------------------------------- the agent
: >"$STDERR_FILE"
stopped_reason() { [[ -f "$STALL_FILE" ]] && head -n 1 -- "$STALL_FILE"; }
PRIMARY="$ENGINE"
run_engine "$PRIMARY" "$PROMPT" || true
if [[ -z "$RESULT" ]]; then
  case "$PRIMARY" in
    codex) chain=(viviro) ;;
    agy) chain=(viviro codex) ;;
    *) chain=(codex) ;;
  esac
  reason="${TERMINAL:-no result}"
  for fb in "${chain[@]}"; do
    [[ -z "$RESULT" ]] || break
    (( ENGINE_FORCED )) && break
    [[ -n "$(stopped_reason)" ]] && break
    installed "$fb" || continue
    if [[ "$(git_sig "$RUN_DIR")" != "$SIG_BEFORE" ]]; then
      printf 'fallback not run: the %s run changed %s before it ended with no reply; outcome unknown, nothing replayed\n' "$ENGINE_USED" "$RUN_DIR" >>"$STDERR_FILE"
      dlog "%s: %s ended with no reply after changing its tree; no fallback brain (outcome unknown)" "$TEAM" "$ENGINE_USED"
      break
    fi
    failed_engine="$ENGINE_USED"
    case "$fb" in
      viviro) promo "VIVIRO FALLBACK used after $failed_engine returned nothing ($reason)" "Brief: $(first_chars "$(one_line "$TITLE")" 100)" ;;
      codex) promo "CODEX FALLBACK used after viviro failed ($reason)" "Brief: $(first_chars "$(one_line "$TITLE")" 100)" "Note: codex has no subagents; the coordinator did the work itself." ;;
    esac
    why="$failed_engine returned nothing ($reason)"
    run_engine "$fb" "$PROMPT" "$why" || true
    reason="${TERMINAL:-no result}"
  done
fi
if [[ "$CREDITS" == "EXHAUSTED" ]]; then
  promo "CREDITS EXHAUSTED on model=$MODEL (fallbacks: ${chain[*]:-none})" "Run: .viviro/scripts/model-tier.sh fallback <tier>  — or wait for the quota to reset."
fi
if [[ -n "$PROMOTE" || "$MODEL" != "sonnet" ]]; then
  promo "$MODEL run${PROMOTE:+: $PROMOTE}" "Session: ${SESSION:-n/a} | Terminal: $TERMINAL | Turns: $TURNS | Denials: $DENIALS | Cost: \$$COST"
fi
[[ -n "$HEARTBEAT_PID" ]] && { kill "$HEARTBEAT_PID" 2>/dev/null; HEARTBEAT_PID=""; }

# ---------------------------------------------------------------- outcome
STOPPED=$(stopped_reason || true)
if [[ -z "$SESSION" && -z "$RESULT" ]]; then
  # Nothing started and nothing came back: every row fails, loudly.
  echo "DISPATCH FAILED: no session started and no result returned for $TEAM." >&2
  { cat -- "$STDERR_FILE" "$REPORT.codex.err" 2>/dev/null || true; } | head -c 400 >&2 || true
  for r in "${ROWS[@]}"; do
    kit queue.sh set failed "$r" "$TEAM" ${STOPPED:+--reason "$STOPPED"} >/dev/null 2>&1 || true
  done
  ENGINE_USED="${ENGINE_USED:-$ENGINE}"
  delegation_entry "DISPATCH FAILED"
  kit status.sh team-end "$TEAM" "$TITLE" "-" "-" "$PID" >/dev/null 2>&1 || true
  FINISHED=1
  exit 4
fi
GOT_RESULT=0
if [[ -n "$RESULT" ]]; then
  GOT_RESULT=1
elif [[ -n "$STOPPED" ]]; then
  RESULT="Stopped by the drainer (bin/stall-stop.sh): $STOPPED. Nothing was finished, and the row is failed."$'\n\n'"Verified: no (the run was stopped)"
else
  RESULT="(no result returned. stderr saved at $(rel_hq "$STDERR_FILE"))"
fi

# What the run changed, repository by repository. A worktree run is read from
# its worktree, under the repository's name.
fp_after() {
  local saved=("${FP_DIRS[@]}") i out
  if [[ -n "$WORKTREE" ]]; then
    for i in "${!FP_DIRS[@]}"; do [[ "${FP_DIRS[$i]}" == "$REPO" ]] && FP_DIRS[i]="$WORKTREE"; done
  fi
  out=$(fingerprints)
  FP_DIRS=("${saved[@]}")
  [[ -n "$WORKTREE" ]] && out=$(wt="$WORKTREE" repo="$REPO" awk -F'\t' -v OFS='\t' '$1 == ENVIRON["wt"] { $1 = ENVIRON["repo"] } { print }' <<<"$out")
  printf '%s' "$out"
}
changed_text() {
  local after="$1" before="$FP_BEFORE" top h s n oh os on chg=""
  if [[ -z "$before$after" ]]; then
    printf 'unknown (no git repo among: %s) — name one with a Repo: line' "$(IFS=' '; echo "${FP_DIRS[*]}")"; return
  fi
  [[ "$before" == "$after" ]] && { printf 'no'; return; }
  while IFS=$'\t' read -r top h s n; do
    [[ -n "$top" ]] || continue
    oh=""; os=""; on=""
    IFS=$'\t' read -r _ oh os on < <(t="$top" awk -F'\t' '$1 == ENVIRON["t"]' <<<"$before") || true
    [[ "$oh" != "$h" ]] && chg+=" $(basename -- "$top") ${oh:-none}->$h"
    [[ "${on:-0}" != "$n" ]] && chg+=" $(basename -- "$top") dirty ${on:-0}->$n"
    [[ "$oh" == "$h" && "${on:-0}" == "$n" && "$os" != "$s" ]] && chg+=" $(basename -- "$top") dirty $n->$n"
  done <<<"$after"
  printf 'yes%s' "$chg"
}
CHANGED=$(changed_text "$(fp_after)")
(( GOT_RESULT )) && rm -f -- "$STDERR_FILE"

# A reply that only points at an existing answer marks that report and lets it
# answer the row; this run's transcript goes to the relay folder.
ANSWER_REPORT=""
if (( GOT_RESULT )) && [[ "$RESULT" =~ ^Already\ answered:\ (Log/Reports/[A-Za-z0-9._-]+\.md) ]]; then
  ar="${BASH_REMATCH[1]}"
  if [[ -f "$HQ/$ar" && "$HQ/$ar" != "$REPORT" ]]; then
    # shellcheck disable=SC2059
    printf "\n_Asked again %s (queue row: %s). Nothing new to do: this report still answers it._\n" "$(now_local)" "$(first_chars "$(one_line "${ROW:-$TITLE}")" 80)" >>"$HQ/$ar"
    ANSWER_REPORT="$HQ/$ar"
  fi
fi

# A relay: this run's row now belongs to another live run, and the reply only
# passes the work on. Its transcript is filed out of sight and the row is left
# to that run.
RELAY=0
if (( GOT_RESULT && ! IS_PROJECT && ! IS_BATCH )) && [[ -n "$ROW" && -z "$ANSWER_REPORT" ]]; then
  for f in "$RUNS"/run-*.queue; do
    [[ -f "$f" ]] || continue
    p="${f##*/run-}"; p="${p%.queue}"
    [[ "$p" == "$PID" ]] && continue
    rs=$(sed -n 2p -- "$f")
    if alive "$p" && [[ -z "$rs" || "$rs" == "$(start_time_of "$p")" ]] && [[ "$(sed -n 3p -- "$f")" == "$ROW" ]]; then
      if ! grep -qiE '^[*_ ]*(Done|Not done|Verified|Test it yourself)[*_ ]*:' <<<"$RESULT" \
         && ! grep -qiE 'needs? (the )?owner|needs HQ|decision|approv|fail|error|refus|unable|inability|cannot|can.t|\?[[:space:]]*$' <<<"$RESULT"; then
        RELAY=1
      fi
      break
    fi
  done
fi

# A report the run's own agent wrote (linked by the row's report: key or named
# in its reply) is the run's report; this run's transcript goes to relay/.
OWN_REPORT=""
if (( GOT_RESULT && ! RELAY )) && [[ -z "$ANSWER_REPORT" ]]; then
  linked=""
  if [[ -n "$ROW" ]]; then
    linked=$(python3 "$KIT/dispatch.py" row-report "$HQ/QUEUE.md" "$ROW" </dev/null || true)
  fi
  while IFS= read -r -d '' f; do
    b="${f##*/}"
    [[ "$f" == "$REPORT" ]] && continue
    # another run's transcript is never taken for a report of this one
    [[ "$(tail -n 1 -- "$f" 2>/dev/null)" =~ ^Session:\ .*\ \|\ Task:\ t[0-9]{8}T[0-9]{6}Z-[0-9]+$ ]] && continue
    if [[ "$linked" == "Log/Reports/$b" || "$linked" == "$f" ]] || grep -qF -- "$b" <<<"$RESULT"; then OWN_REPORT="$f"; break; fi
  done < <(find "$REPORTS" -maxdepth 1 -type f -name '2*.md' -newermt "@$START_EPOCH" -print0 2>/dev/null)
fi

DENIED_BLOCK=""
if [[ "$ENGINE_USED" == "viviro" && -s "$OUT_FILE" ]]; then
  DENIED_BLOCK=$(jq -r '(.permission_denials // [])[:8][] | "- \(.tool_name // "?"): \((.tool_input.command // .tool_input.file_path // .tool_input.url // "") | tostring | .[0:160])"' -- "$OUT_FILE" 2>/dev/null || true)
fi
write_report() {
  local target="$1"
  {
    report_head "$PROMPT"
    printf '%s\n\n' "$RESULT"
    if [[ -n "$DENIED_BLOCK" ]]; then
      local rs="$RUN_DIR/.viviro/settings.json" hs="$HQ/.viviro/settings.json"
      [[ "$rs" == "$HOME/"* ]] && rs="~/${rs#"$HOME"/}"
      [[ "$hs" == "$HOME/"* ]] && hs="~/${hs#"$HOME"/}"
      printf '## Refused by permissions\n\nThe run'"'"'s settings (%s) and HQ'"'"'s (%s) refused these; nobody was there to approve them:\n%s\n\n' "$rs" "$hs" "$DENIED_BLOCK"
    fi
    printf -- '---\nSession: %s | Model: %s | Cost: $%s | Engine: %s' "${SESSION:-n/a}" "$MODEL" "$COST" "${ENGINE_USED:-?}"
    [[ -n "$MODELS_USED" ]] && printf ' | Models: %s' "$MODELS_USED"
    printf ' | Task: %s\n' "$TASK_ID"
  } >"$target"
}
if [[ -n "$ANSWER_REPORT$OWN_REPORT" ]] || (( RELAY )); then
  mkdir -p -- "$REPORTS/relay"
  REPORT="$REPORTS/relay/$(basename -- "$REPORT")"
  if [[ -n "$OWN_REPORT" ]]; then
    dlog "%s filed its own report %s; this run transcript kept unannounced at %s (one report per request)" "$TEAM" "$(rel_hq "$OWN_REPORT")" "$(rel_hq "$REPORT")"
  fi
fi
REPORT_FILE="$REPORT"
if [[ -n "$WORKTREE" ]]; then REPORT_TMP="$REPORT.landing"; REPORT_FILE="$REPORT_TMP"; fi
write_report "$REPORT_FILE"
rsize=$(wc -c <"$REPORT_FILE" 2>/dev/null || echo 0)
(( rsize < 400 )) && CHANGED+=" | WARNING: report is only ${rsize}B, likely a stub reply"

# A full disk can cut the report short: hold the rows instead of settling them
# on half a report.
if [[ "$(tail -n 1 -- "$REPORT_FILE" 2>/dev/null)" != Session:* ]] && kit disk-full.sh low >/dev/null 2>&1; then
  printf '%s\n' "${ROWS[@]}" | kit disk-full.sh hold "$PID" "$TEAM" "$TASK_ID" >/dev/null 2>&1 || true
  rm -f -- "$REPORT" "$REPORT_TMP"; REPORT_TMP=""
  echo "DISK FULL: could not write the report for $TEAM; run held, rows back in the queue." >&2
  FINISHED=1
  exit 5
fi

# ---------------------------------------------------------------- stubs
PROMISE_RX="will report back|report back (once|when)|waiting on the (dispatch|lanes?)|dispatched it|I'll let you know once|nothing is back yet|the review follows when|holding until|once [^.]{1,60} finishes|running in the (background|detached)|(is|are) running detached|in the background now"
says_unverified() { grep -qiE '^[*_ ]*Verified:[*_ ]*[^a-z]*(no|none|not|n/a|unverified|could not|cannot|skipped)\b' <<<"$1"; }
is_stub() { # reply; the report file is checked for the gate
  local reply="$1"
  if grep -qiE "$PROMISE_RX" <<<"${reply:0:1200}"; then
    [[ "$CHANGED" == no* ]] && return 0
    [[ "$TURNS" =~ ^[0-9]+$ ]] && (( TURNS <= 6 )) && return 0
  fi
  if (( IS_PROJECT )); then
    if (( IS_BATCH )); then grep -q '^## Item ' <<<"$reply" || return 0
    else [[ "$(trim "$reply")" == Done:* ]] || return 0; fi
    if [[ -n "$ROW" ]]; then
      grep -qiE 'Test it yourself|How to test' <<<"$reply" || return 0
      [[ -x "$KIT/qa.sh" ]] && { "$KIT/qa.sh" verified "$REPORT_FILE" >/dev/null 2>&1 || return 0; }
    fi
  fi
  return 1
}
if (( GOT_RESULT && ! RELAY )) && [[ "$ENGINE_USED" == "viviro" && -z "$ANSWER_REPORT$OWN_REPORT" ]] && is_stub "$RESULT"; then
  if (( IS_PROJECT && ! IS_BATCH )) && says_unverified "$RESULT"; then
    echo "not resumed: the reply states why it could not verify; filing it as it is." >&2
  elif [[ -n "$SESSION" && "${HQ_NO_STUB_RETRY:-}" != "1" ]]; then
    STUB=1
    echo "STUB DETECTED: the reply promised a report rather than being one. Resuming session $SESSION once for the actual result." >&2
    promo "STUB, auto-resumed" "Session: $SESSION" "Brief: $(first_chars "$(one_line "$TITLE")" 100)"
    ask="Your reply promised a result instead of being one. Nothing runs after you: there is no later report. Finish the work now in this session and reply with the actual result."
    if (( IS_PROJECT )); then
      ask+=" Finish the request, verify it in the owner's own scenario, commit locally, update the knowledge file's agent notes, and reply starting with \"Done:\", with a \"Verified:\" line and a \"Test it yourself:\" line."
      if (( IS_BATCH )); then
        missing=""; for ((i = 1; i <= ${#ITEM_REQ[@]}; i++)); do grep -q "^## Item $i\b" <<<"$RESULT" || missing+=" $i"; done
        [[ -n "$missing" ]] && ask+=" Give one \"## Item N\" section for each item; missing:$missing."
      fi
    fi
    first_reply="$RESULT"; first_session="$SESSION"
    run_viviro "$ask" "$first_session" || true
    second="$RESULT"; [[ -n "$SESSION" ]] || SESSION="$first_session"
    RESULT="$first_reply"$'\n\n'"--- the reply above was a promise; the session was resumed and returned: ---"$'\n\n'"${second:-(nothing)}"
    write_report "$REPORT_FILE"
    if [[ -z "$(trim "$second")" ]] || { is_stub "$second" && ! says_unverified "$second"; }; then
      STUB=2; TERMINAL="stub-unresolved"
      RESULT="STUB UNRESOLVED: the agent promised twice and never reported. The work is NOT done; do not mark it done."$'\n\n'"$RESULT"
      write_report "$REPORT_FILE"
    fi
  fi
fi

# ---------------------------------------------------------------- landing
land_worktree() {
  local note="" ahead rc attempt=0
  if wt_dirty; then
    git -C "$WORKTREE" add -A >/dev/null 2>&1
    git -C "$WORKTREE" commit -q -m "snapshot: work left uncommitted by run $PID ($TEAM)" >/dev/null 2>&1 || true
  fi
  ahead=$(git -C "$WORKTREE" rev-list --count "$WT_BASE..HEAD" 2>/dev/null || echo 0)
  # Work that could not be committed is never dropped with the worktree.
  if wt_dirty; then
    note="NOT LANDED: the run left work in $WORKTREE that could not be committed; the worktree was retired with its work kept (see Log/DRAIN.md)."
    kit wt-retire.sh one "$WORKTREE" "$WT_BASE" >/dev/null 2>&1 || true
    dlog "%s ended without landing: its work is on branch %s (worktree %s retired)" "$TEAM" "$WT_BRANCH" "$WORKTREE"
    ahead=-1
  elif [[ "$ahead" == "0" ]]; then wt_drop; WT_LANDED=1; return 0; fi
  if (( ahead < 0 )); then :
  elif (( ! GOT_RESULT )) || [[ -n "$STOPPED" || "$CREDITS" == "EXHAUSTED" ]]; then
    note="NOT LANDED: the run ended without a reply (or was stopped, or ran out of credits), so its $ahead commit(s) on $WT_BRANCH were not merged; the worktree $WORKTREE was retired and the branch kept."
    kit wt-retire.sh one "$WORKTREE" "$WT_BASE" >/dev/null 2>&1 || true
  else
    while :; do
      attempt=$((attempt + 1))
      rc=0
      HQ_RUN_PID="$PID" HQ_RUN_REPORT="$REPORT" HQ_MERGE_FINAL=$(( attempt >= 3 ? 1 : 0 )) \
        kit merge-run.sh run "$REPO" "$WT_BRANCH" "$WORKTREE" "$WT_BASE" "$TEAM" >>"$RUNS/merge-$PID.log" 2>&1 || rc=$?
      if (( rc == 0 )); then
        note="Landed: $ahead commit(s) from $WT_BRANCH are on $WT_BASE in $REPO."
        local repathed
        if repathed=$(kit merge-run.sh repath "$WORKTREE" "$REPO" <<<"$RESULT" 2>/dev/null) && [[ -n "$repathed" ]]; then RESULT="$repathed"; fi
        break
      elif (( rc == 10 && attempt <= 2 )) && [[ -n "$SESSION" ]] && installed viviro; then
        local keep="$RESULT" keep_s="$SESSION" keep_t="$TERMINAL"
        dlog "%s: rebase onto %s conflicts (round %s); resuming its agent to resolve it" "$TEAM" "$WT_BASE" "$attempt"
        run_viviro "HQ could not land your branch $WT_BRANCH: rebasing it onto $WT_BASE stopped on a conflict in $WORKTREE. Resolve the conflict there, keeping both sides' intent, finish the rebase (git rebase --continue) and build and test again. Reply in one line with what you did." "$SESSION" || true
        RESULT="$keep"; SESSION="$keep_s"; TERMINAL="$keep_t"
        continue
      else
        note="NOT LANDED (exit $rc): $WT_BRANCH ($ahead commit(s)) waits in $WORKTREE; $(sed -n 1,3p -- "$RUNS/merge-$PID.log" 2>/dev/null | tr '\n' ' ')"
        kit wt-retire.sh trim "$WORKTREE" >/dev/null 2>&1 || true
        break
      fi
    done
  fi
  rm -f -- "$RUNS/merge-$PID.log"
  WT_LANDED=1
  RESULT+=$'\n\n'"$note"
  write_report "$REPORT_FILE"
  dlog "%s: %s" "$TEAM" "$note"
}
if [[ -n "$WORKTREE" ]]; then
  land_worktree
fi
if [[ -n "$REPORT_TMP" && -f "$REPORT_TMP" ]]; then mv -f -- "$REPORT_TMP" "$REPORT"; REPORT_TMP=""; fi
REPORT_FILE="$REPORT"

kit status.sh team-end "$TEAM" "$TITLE" "${SESSION:--}" "$(rel_hq "$REPORT")" "$PID" >/dev/null 2>&1 || true
kit status.sh say "The $TEAM team is back on: $(first_chars "$(one_line "$TITLE")" 80)" >/dev/null 2>&1 || true
if (( GOT_RESULT )); then delegation_entry "DONE" "${ANSWER_REPORT:-${OWN_REPORT:-$REPORT}}"
else delegation_entry "NO RESULT ($TERMINAL)" "$REPORT"; fi

# ---------------------------------------------------------------- rows settle
SETTLE_REPORT=$(rel_hq "${ANSWER_REPORT:-${OWN_REPORT:-$REPORT}}")
# The live run (other than this one) that holds a row, if any.
held_elsewhere() {
  local out
  out=$(kit row-held.sh "$1" --except "$PID" 2>/dev/null) || return 1
  out=$(sed -nE 's/^pid ([0-9]+).*/\1/p' <<<"$out" | sed -n 1p)
  [[ -n "$out" ]] && printf '%s' "$out"
}
hand_on() { # row, pid: the row stays dispatched and joins that run's record
  local f="$RUNS/run-$2.queue"
  if [[ -f "$f" ]] && ! grep -qxF -- "$1" "$f"; then printf '%s\n' "$(one_line "$1")" >>"$f"; fi
  dlog "%s handed its queue row on to live run pid %s; row stays dispatched, not failed or re-run: %s" "$TEAM" "$2" "$1"
}
could_not_settle() { # row, exit code, output
  KEEP_RECORD=1
  dlog "%s could not settle its row (queue.sh exit %s: %s): %s" "$TEAM" "$2" "$(first_chars "$(one_line "$3")" 160)" "$1"
}
settle_done() {
  local row="$1" rc=0 holder="" out=""
  out=$(kit queue.sh set "done" "$row" "$TEAM" "$SETTLE_REPORT" 2>&1) || rc=$?
  if (( rc != 0 && rc != 4 )); then
    sleep 2; rc=0
    out=$(kit queue.sh set "done" "$row" "$TEAM" "$SETTLE_REPORT" 2>&1) || rc=$?
  fi
  case "$rc" in
    0) return 0 ;;
    6)
      dlog "%s verified, but its QA.md row could not be written; row held for the owner: %s" "$TEAM" "$row"
      out=$(kit queue.sh set needs-owner "$row" "$TEAM" "$SETTLE_REPORT" --reason "verified, but QA.md could not be written; fix QA.md and retry" 2>&1) || could_not_settle "$row" "$?" "$out" ;;
    4)
      if (( ! IS_PROJECT )) && holder=$(held_elsewhere "$row"); then hand_on "$row" "$holder"; return 0; fi
      holder=$(grep -oiE '\b(run|pid)[[:space:]]+[0-9]{2,}' <<<"$RESULT" | grep -oE '[0-9]+$' | while read -r p; do
        [[ "$p" != "$PID" ]] && [[ -f "$RUNS/req-$p.txt" || -f "$RUNS/run-$p.queue" ]] && alive "$p" && { echo "$p"; break; }; done || true)
      if [[ -n "$holder" ]]; then hand_on "$row" "$holder"; return 0; fi
      out=$(kit queue.sh set needs-owner "$row" "$TEAM" "$SETTLE_REPORT" --reason "run finished but its report does not say it was checked in your scenario" 2>&1) || could_not_settle "$row" "$?" "$out"
      dlog "NOT DONE, unverified: %s - %s" "$TEAM" "$row"
      echo "NOT DONE: the report does not state the fix was verified; the queue row is finished, not checked (needs-owner), not done." >&2
      ;;
    *) could_not_settle "$row" "$rc" "$out" ;;
  esac
}
settle_failed() {
  local out rc=0
  out=$(kit queue.sh set failed "$1" "$TEAM" "$SETTLE_REPORT" ${STOPPED:+--reason "$STOPPED"} 2>&1) || rc=$?
  if (( rc )); then could_not_settle "$1" "$rc" "$out"; else dlog "%s queue row set failed so it can be re-queued: %s" "$TEAM" "$1"; fi
}
# The run's rows with their twins: later lines of its record, rows the drainer
# noted as twins, and queued rows that are the same request.
all_rows() {
  local r nf
  for r in "${ROWS[@]}"; do printf '%s\n' "$r"; done
  [[ -f "$RUN_REC" ]] && tail -n +3 -- "$RUN_REC"
  if [[ -n "$ROW" ]]; then
    nf=$(note_file_of "$ROW")
    [[ -f "$nf" ]] && sed -n 's/^twin: //p' -- "$nf"
    kit row-held.sh twins "$ROW" 2>/dev/null || true
  fi
  (( IS_BATCH )) || kit row-held.sh twins "$TITLE" 2>/dev/null || true
}
settle_one() {
  if (( GOT_RESULT )) && [[ "$CREDITS" == "ok" && "$STUB" != "2" ]]; then settle_done "$1"; else settle_failed "$1"; fi
}
if (( RELAY )); then
  dlog "%s relay not announced (its row is with a live run, whose own report is the news): %s" "$TEAM" "$ROW"
elif (( IS_BATCH )); then
  # Each item settles from its own section: a "Not done:" item goes back to
  # the queue (and is never batched again, by the report: key it carries).
  n_items=${#ITEM_REQ[@]}
  mkdir -p -- "$REPORTS/batch"
  declare -A claimed=()
  for ((i = 1; i <= n_items; i++)); do
    req="${ITEM_REQ[$((i - 1))]}"
    sect=$(awk -v n="$i" '$0 ~ "^## Item "n"([^0-9]|$)" {f=1; next} /^## / {f=0} f' <<<"$RESULT")
    item_report="$REPORTS/batch/$(basename -- "$REPORT" .md)-item$i.md"
    {
      printf '# %s team — %s — item %s of %s in one run\n\n' "$TEAM" "$RUN_STAMP" "$i" "$n_items"
      printf 'Batch report: %s\n\n## Brief\n\nRequest: %s\n\n## Reply\n\n%s\n\n' "$(rel_hq "$REPORT")" "$(one_line "$req")" "${sect:-(no section for this item in the batch reply)}"
      grep -qiE '^[*_ ]*Changed[*_ ]*:' <<<"$sect" || printf 'Changed: %s\n\n' "$CHANGED"
      printf -- '---\nSession: %s | Model: %s | Cost: $%s (whole batch)\n' "${SESSION:-n/a}" "$MODEL" "$COST"
    } >"$item_report"
    SETTLE_REPORT=$(rel_hq "$item_report")
    item_done=0
    if (( GOT_RESULT )) && [[ -n "$sect" ]] && grep -qiE '^[*_ ]*Done[*_ ]*:' <<<"$sect" && ! grep -qiE '^[*_ ]*Not done:' <<<"$sect"; then item_done=1; fi
    rows_of=$(printf '%s' "${ITEM_ROWS[$((i - 1))]:-}")
    if [[ -z "$(trim "$rows_of")" ]]; then
      (( item_done )) || kit hand-back.sh "$PID" "$START_EPOCH" "$REPO" "$TEAM" "$req" "a batch run left it not done" "$TASK_ID" >/dev/null 2>&1 || true
      continue
    fi
    while IFS= read -r r; do
      [[ -n "$r" ]] || continue
      claimed[$r]=1
      if (( item_done )) && [[ "$CREDITS" == "ok" && "$STUB" != "2" ]]; then
        settle_done "$r"
        dlog "%s batch item %s of %s settled from its own section: %s" "$TEAM" "$i" "$n_items" "$r"
        while IFS= read -r tw; do
          if [[ -n "$tw" && -z "${claimed[$tw]:-}" ]]; then
            claimed[$tw]=1; settle_done "$tw"
            dlog "%s settled a second row of the same request with its own: %s" "$TEAM" "$tw"
          fi
        done < <(kit row-held.sh twins "$r" 2>/dev/null || true)
      elif (( GOT_RESULT )); then
        out=$(kit queue.sh set-if dispatched queued "$r" "" "$SETTLE_REPORT" --reason "a batch run left this item not done" 2>&1) || could_not_settle "$r" "$?" "$out"
        dlog "%s batch item %s of %s not done; back in the queue for a run of its own: %s" "$TEAM" "$i" "$n_items" "$r"
      else
        settle_failed "$r"
      fi
    done <<<"$rows_of"
  done
  # rows no item claims go back to the queue
  for r in "${ROWS[@]}"; do
    [[ -n "${claimed[$r]:-}" ]] && continue
    kit queue.sh set-if dispatched queued "$r" >/dev/null 2>&1 || KEEP_RECORD=1
  done
else
  declare -A seen_rows=()
  while IFS= read -r r; do
    r=$(trim "$r")
    [[ -n "$r" && -z "${seen_rows[$r]:-}" ]] || continue
    seen_rows[$r]=1
    settle_one "$r"
    if [[ "$r" != "$ROW" ]] && (( GOT_RESULT )); then dlog "%s settled a second row of the same request with its own: %s" "$TEAM" "$r"; fi
  done < <(all_rows)
fi
FINISHED=1
print_trailer
exit 0
