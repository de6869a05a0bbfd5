#!/usr/bin/env bash
# usage: morning-refresh.sh [--slot overnight|midday|evening] [--dry]
#
# Rewrites RECAP.md (what happened, in Dovrin's voice) and curates ASKS.md in
# one headless agent session, then checks that the recap really was rewritten.
# Three recaps a day: the system scheduler runs this at 06:52, 13:07 and 19:22
# local time (the Next: line assumes those three). Exit 0 after a recap was
# written, 3 when RECAP.md was not rewritten, 4 when no engine is installed.
#
# Environment: HQ_REFRESH_NOWAIT=1 skips the wait for a running dispatch;
# HQ_NO_VIVIRO=1 / HQ_NO_CODEX=1 treat that engine as absent; HQ_NOW (Unix
# seconds) pins the clock for the slot and the period; HQ_REFRESH_TIMEOUT
# bounds the agent session (seconds, default 3600); HQ_REFRESH_POLL is the
# wait between dispatch checks (seconds, default 60).
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
KIT=$here
# The kit's writer that refuses links.
. "$here/list-lock.sh"
DATA="${HQ_APP_CONFIG:-${XDG_DATA_HOME:-$HOME/.local/share}/com.tamlix.app}"
# A scheduler's shell does not read the owner's profile. (/opt/homebrew/bin
# and the like do not exist on Linux; ~/.local/bin is where user installs go.)
PATH="$PATH:$HOME/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
export PATH

[[ -e $HQ/.drain-off ]] && exit 0

START=$(date +%s)
NOW=${HQ_NOW:-$START}
[[ $NOW =~ ^[0-9]+$ ]] || { echo "morning-refresh.sh: HQ_NOW must be Unix seconds" >&2; exit 2; }
POLL=${HQ_REFRESH_POLL:-60}
LIMIT=${HQ_REFRESH_TIMEOUT:-3600}
LOG="$HQ/Log/DRAIN.md"

log() {
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null || true
  printf '%s | %s\n' "$(date '+%Y-%m-%d %H:%M')" "$1" | append_plain "$LOG" 2>/dev/null || true
}

slot=""
dry=0
while (($#)); do
  case $1 in
    --slot)
      (($# >= 2)) || { echo "usage: morning-refresh.sh [--slot overnight|midday|evening] [--dry]" >&2; exit 2; }
      case $2 in
        overnight|midday|evening) slot=$2 ;;
        *) echo "unknown slot '$2'" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --dry) dry=1; shift ;;
    *) echo "usage: morning-refresh.sh [--slot overnight|midday|evening] [--dry]" >&2; exit 2 ;;
  esac
done
if [[ -z $slot ]]; then
  hour=$((10#$(date -d "@$NOW" +%H)))
  if ((hour < 11)); then slot=overnight; elif ((hour < 17)); then slot=midday; else slot=evening; fi
fi

# 1. Let a running dispatch finish first, for at most half an hour.
if ((dry == 0)) && [[ ${HQ_REFRESH_NOWAIT:-} != 1 ]] && [[ -x $KIT/dispatch-running.sh ]]; then
  t0=$(date +%s)
  waited=0
  first=""
  while :; do
    running=$("$KIT/dispatch-running.sh" --keep 2>/dev/null) || break
    [[ -n $running ]] || break
    [[ -n $first ]] || first=$(head -n 1 <<<"$running")
    (($(date +%s) - t0 >= 1800)) && break
    sleep "$POLL"
    waited=$(($(date +%s) - t0))
    ((waited > 0)) || waited=1
  done
  ((waited > 0)) && log "refresh waited ${waited}s for a dispatch ($first)"
fi

# 2. The period since the last recap, and when the next one is due.
period_start=""
if [[ -f $HQ/RECAP.md ]]; then
  period_start=$(sed -n 's/^Written: *//p' -- "$HQ/RECAP.md" 2>/dev/null | head -n 1 | tr -d '\r' | sed 's/[[:space:]]*$//')
fi
[[ -n $period_start ]] || period_start=$(date -u -d "@$((NOW - 18 * 3600))" +%Y-%m-%dT%H:%M:%SZ)
period_end=$(date -u -d "@$NOW" +%Y-%m-%dT%H:%M:%SZ)
today=$(date -d "@$NOW" +%Y-%m-%d)
case $slot in
  overnight) next_local="$today 13:07" ;;
  midday) next_local="$today 19:22" ;;
  evening) next_local="$(date -d "$today 12:00 +1 day" +%Y-%m-%d 2>/dev/null || true) 06:52" ;;
esac
next=""
if next_epoch=$(date -d "$next_local" +%s 2>/dev/null); then
  next=$(date -u -d "@$next_epoch" +%Y-%m-%dT%H:%M:%SZ)
fi

# 3. The prompt.
transcript="$DATA/transcript.jsonl"
prompt=$(cat <<PROMPT
You are Dovrin. Read Team/VOICE.md first and write in that voice. The voice is not optional: a recap in any other voice is a failed recap.

This is the $slot refresh. HQ is $HQ. The period runs from $period_start to $period_end.

1. Rewrite RECAP.md in the HQ root. Prose, not a list of events: what landed, what broke, whose fault it was and what it means, since $period_start. Sources: Log/DELEGATIONS.md, the newest files in Log/Reports/, the events in STATUS.json, Log/DECISIONS.md, and git log in each Active project of the registry (Teams/REGISTRY.md). The header, exactly, one per line:
Written: <now, RFC 3339 UTC>
Slot: $slot
Period: $period_start .. $period_end
Next: $next
Title: <a heading that fits the $slot slot>
By: Dovrin
then a blank line and the body. Overnight reads like a catch-up over coffee, midday like a check-in, evening like the close of the day. When nothing happened, write one line.

2. Rewrite ASKS.md, the curated Decisions. Read every "NEEDS OWNER:" line in the reports of the last few days and anything the queue drainer deferred (Log/DRAIN.md). Never delete an ask line: retire it with .viviro/scripts/asks.sh dismiss <id> "<why>" (it is archived, and anything dropped is put back afterwards). Curate: answer what you can yourself, merge duplicates, drop what has been resolved, and surface only what needs him.
Resolved means checked: before you keep or write an ask, read every newer report, Log/DECISIONS.md and his own lines of today in the conversation transcript ($transcript, role "owner"). A step that a later report calls done or live, or that he called done or unwanted, is retired with .viviro/scripts/asks.sh done <id> "<dated evidence>". Never bundle a finished step with a waiting one.
His line is money, what cannot be undone, anything legal, and taste (design and naming); everything else you decide yourself and record.
Each ask is written for him: one plain question, then "Why it matters:" in one sentence, then "Recommend:" with the answer to accept in one tap. No file paths, variable names or commit hashes.
Keep the format exactly: a line "Handled: N of M" counted from the rows as you leave them, with nothing after the count, then one line per ask of the form
- [ ] text  <!-- id:... team:... report:... state:open -->
No story of the pass in ASKS.md: what was retired, merged, answered or left goes into Log/ASKS-NOTES.md under a heading "## $today $slot" (create the file when it is missing); any words found after the Handled count move there word for word.
Keep the ids of open asks. Ids are "d-" + report name + "-" + n for asks harvested from reports and "q-" + a stamp for asks raised from the queue. Every ask carries project: and the registry key of the project it is about (read from the report's Repo or Add-dir lines or its project file, never guessed from prose), or project:hq for organisation-level items.

3. Write both files, append the notes, and say in one line what changed. Dispatch nothing and edit no other file.
PROMPT
)
if ((dry)); then
  printf '%s\n' "$prompt"
  exit 0
fi

# 4. Engines.
have_viviro=0
have_codex=0
viviro_bin=$(brain_program viviro) || viviro_bin=""
codex_bin=$(brain_program codex) || codex_bin=""
[[ ${HQ_NO_VIVIRO:-} != 1 && -n $viviro_bin ]] && have_viviro=1
[[ ${HQ_NO_CODEX:-} != 1 && -n $codex_bin ]] && have_codex=1
if ((have_viviro == 0 && have_codex == 0)); then
  if [[ -n ${HQ_BRAIN_VIVIRO+set}${HQ_BRAIN_CODEX+set} ]]; then
    log "REFRESH FAILED: neither viviro nor codex is installed on this computer"
    echo "REFRESH FAILED: neither viviro nor codex is installed on this computer" >&2
  else
    log "REFRESH FAILED: neither viviro nor codex found on PATH ($PATH)"
    echo "REFRESH FAILED: neither viviro nor codex found on PATH" >&2
  fi
  exit 4
fi
prefer=""
[[ -x $KIT/brain.sh ]] && prefer=$("$KIT/brain.sh" engine 2>/dev/null | head -n 1) || true
[[ $prefer == codex ]] || prefer=viviro

# 5. Snapshot ASKS.md so that anything the session drops can be put back.
snap=$(kit_tmp refresh-asks)
codex_out=""
codex_log=""
engine_out=""
PIDFILE="$HQ/Log/.dispatch/refresh-$$.pid"
cleanup() {
  rm -f -- "$snap" "$PIDFILE"
  [[ -n $codex_out ]] && rm -f -- "$codex_out"
  [[ -n $codex_log ]] && rm -f -- "$codex_log"
  [[ -n $engine_out ]] && rm -f -- "$engine_out"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT HUP
trap 'exit 143' TERM
[[ -f $HQ/ASKS.md && ! -L $HQ/ASKS.md ]] && cat -- "$HQ/ASKS.md" >"$snap"
journal="$HQ/Log/.asks-journal"
journal_lines=0
[[ -f $journal ]] && journal_lines=$(wc -l <"$journal")
mkdir -p -- "$HQ/Log/.dispatch"

# 6. The guard arguments every model launch carries.
viviro_guard=()
codex_guard=()
guard_config=""
if [[ -x $KIT/guard-args.sh ]]; then
  mapfile -t viviro_guard < <("$KIT/guard-args.sh" viviro 2>/dev/null || true)
  mapfile -t codex_guard < <("$KIT/guard-args.sh" codex "$HQ" 2>/dev/null || true)
  guard_config=$("$KIT/guard-args.sh" config 2>/dev/null | head -n 1) || true
fi
((${#codex_guard[@]})) || codex_guard=(-s workspace-write)

# The engine runs inside the program's sandbox when the program runs this
# (HQ_SANDBOX names its file), under a small shell that writes its pid and
# start time where the drainer looks for running dispatches, then becomes it.
sandbox=()
if [[ -n ${HQ_SANDBOX:-} ]]; then sandbox=("$HQ_SANDBOX" --sandbox --data "$DATA" --); fi
registered() {
  timeout -k 30 "$LIMIT" bash -c '
    . "$1" && printf "%s\n%s\n" "$$" "$(LC_ALL=C ps -o lstart= -p "$$" | sed "s/^ *//")" | new_plain "$2" || exit 1
    shift 2
    exec "$@"' refresh-engine "$KIT/list-lock.sh" "$PIDFILE" "$@"
}

result=""
run_viviro() {
  local json rc=0
  engine_out=$(kit_tmp refresh-viviro)
  # Its errors go to the log, opened only as the plain file its name holds.
  local errs PLAIN_FD
  if open_plain "$LOG" 2>/dev/null; then errs=$PLAIN_FD; else exec {errs}>/dev/null; fi
  registered env -u VIVIROCODE -u VIVIRO_CODE_ENTRYPOINT "${sandbox[@]}" "$viviro_bin" -p "$prompt" --output-format json \
    --permission-mode acceptEdits --model sonnet --fallback-model haiku \
    --disallowedTools "Edit(/$HQ/.viviro/scripts/**)" "Edit(/$HQ/.viviro/scripts-replaced/**)" \
    "Edit(/$HQ/Team/Memory/schema.sql)" "${viviro_guard[@]}" \
    </dev/null >"$engine_out" 2>&"$errs" || rc=$?
  exec {errs}>&-
  rm -f -- "$PIDFILE"
  json=$(cat -- "$engine_out")
  result=$(jq -r '.result // empty | tostring' <<<"$json" 2>/dev/null) || result=""
  if [[ -x $KIT/brain.sh ]] && "$KIT/brain.sh" auth-failed <<<"$json" >/dev/null 2>&1; then
    log "refresh: viviro could not run (sign-in): ${result:0:120}"
    result=""
    return 1
  fi
  if [[ -z $result ]]; then
    ((rc == 124)) && log "refresh: viviro ran out of time after ${LIMIT}s"
    return 1
  fi
  return 0
}

run_codex() {
  local rc=0
  codex_out=$(mktemp "${TMPDIR:-/tmp}/refresh-codex.XXXXXX")
  codex_log=$(kit_tmp refresh-codex-log)
  local -a envs=()
  [[ -n $guard_config ]] && envs=(TAMLIX_GUARD_CONFIG="$guard_config")
  registered env "${envs[@]}" "${sandbox[@]}" "$codex_bin" exec -C "$HQ" --skip-git-repo-check "${codex_guard[@]}" -o "$codex_out" \
    <<<"$prompt" >"$codex_log" 2>&1 || rc=$?
  rm -f -- "$PIDFILE"
  result=$(read_plain "$codex_out" 2>/dev/null) || result=""
  if [[ -z ${result//[[:space:]]/} ]]; then
    result=""
    local tail3
    tail3=$(tail -n 3 -- "$codex_log" | tr '\n' ' ')
    log "refresh: codex returned nothing: ${tail3:0:300}"
    return 1
  fi
  return 0
}

first=viviro
if { [[ $prefer == codex ]] && ((have_codex)); } || ((have_viviro == 0)); then first=codex; fi
log "refresh starting on $first"
if [[ $first == codex ]]; then
  if ! run_codex && ((have_viviro)); then
    log "refresh: codex returned nothing, falling back to viviro"
    run_viviro || true
  fi
elif ! run_viviro && ((have_codex)); then
  log "refresh: viviro failed, falling back to codex"
  run_codex || true
fi

# 10. Put back any ask the session dropped: the snapshot plus the journal
# lines written during the session.
if [[ -f $journal ]]; then
  [[ -L $journal ]] || tail -n "+$((journal_lines + 1))" -- "$journal" >>"$snap" 2>/dev/null || true
fi
if [[ -x $KIT/asks.sh ]] && out=$("$KIT/asks.sh" reconcile "$snap" 2>&1); then
  while IFS= read -r line; do [[ -n $line ]] && log "$line"; done <<<"$out"
else
  while IFS= read -r line; do [[ -n $line ]] && log "$line"; done <<<"${out:-}"
  log "ASKS reconcile failed"
fi
rm -f -- "$snap"

# 11. What the session said.
said=${result:-no result}
said=${said//[$'\r\n\t']/ }
said=${said%"${said##*[![:space:]]}"}
log "refresh ($slot): ${said:0:300}"

# 12. The app's parser rejects "Period: (a .. b)"; drop the parentheses but keep
# the file's time, which step 13 judges.
recap="$HQ/RECAP.md"
if [[ -f $recap && ! -L $recap ]] && grep -q '^Period: (.*)[[:space:]]*$' -- "$recap"; then
  stamp=$(stat -c %Y -- "$recap")
  sed 's/^Period: (\(.*\))[[:space:]]*$/Period: \1/' -- "$recap" | write_plain "$recap" && touch -d "@$stamp" -- "$recap" || true
fi

# 13. A session that ends without rewriting the recap is a failure.
mtime=0
[[ -f $recap ]] && mtime=$(stat -c %Y -- "$recap")
if ((mtime < START)) || ! grep -q "^Slot: ${slot}[[:space:]]*\$" -- "$recap" 2>/dev/null; then
  log "REFRESH FAILED: RECAP.md was not rewritten for the $slot slot (mtime $mtime < start $START)"
  echo "REFRESH FAILED: RECAP.md was not rewritten for the $slot slot" >&2
  exit 3
fi
exit 0
