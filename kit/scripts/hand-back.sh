#!/usr/bin/env bash
# hand-back.sh: a run that ends before it starts work gives its request back
# to the queue, unless the request is already safe somewhere.
# usage: hand-back.sh <pid> <arrival epoch> <repo> <team> "<request>" ["<why>"] [<task id>]
# The outcome is one line in Log/DRAIN.md. Never fails its caller: exit 0.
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
QUEUE="$HQ/QUEUE.md"

pid=${1:-}; arrival=${2:-}; repo=${3:-}; team=${4:-}; request=${5:-}; why=${6:-}; task=${7:-}
[[ -n "$why" ]] || why="it ended"
[[ "$task" =~ ^[A-Za-z0-9-]+$ ]] || task=""
request=${request//$'\r'/ }; request=${request//$'\n'/ }

cut120() { printf '%s' "$1" | head -c 120 | iconv -f UTF-8 -t UTF-8 -c 2>/dev/null || printf '%s' "${1:0:120}"; }
say() {
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null
  printf '%s | %s left the line for %s before starting (pid %s, %s): %s\n' \
    "$(date '+%Y-%m-%d %H:%M')" "$team" "$repo" "$pid" "$why" "$1" | append_plain "$HQ/Log/DRAIN.md" 2>/dev/null || true
}

if [[ -z "${request//[[:space:]]/}" ]]; then
  say "no request to hand back"
  exit 0
fi

holder_of() { # holder_of TEXT: "pid N" of another live run working on it
  local h
  h=$("$KIT/row-held.sh" "$1" --except "$pid" 2>/dev/null) && [[ "$h" == pid\ * ]] && { printf '%s' "${h%%$'\n'*}"; return 0; }
  return 1
}

# 1-3. the request is already a queued row, or another run works on it.
if row=$("$KIT/row-held.sh" adopt "$request" 2>/dev/null) && [[ -n "$row" ]]; then
  say "its row is still queued: $(cut120 "${row%%$'\n'*}")"; exit 0
fi
if holder=$(holder_of "$request"); then
  say "$holder still works on it; nothing to hand back: $(cut120 "$request")"; exit 0
fi
if row=$("$KIT/row-held.sh" open "$request" 2>/dev/null) && [[ -n "$row" ]]; then
  say "its row is already in the queue: $(cut120 "${row%%$'\n'*}")"; exit 0
fi

# 4. the owner's row tied to this run by identity: its task id, or the exact
# texts the program recorded for the run. Never by time alone.
texts=()
rec="$HQ/Log/.dispatch/req-$pid.txt"
if [[ -f "$rec" && "$(sed -n 1p -- "$rec" | tr -d ' \t\r')" == "$pid" ]]; then
  mapfile -t texts < <(tail -n +4 -- "$rec" | tr -d '\r' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | grep -v '^$')
fi
as_task=""; [[ -n "$task" ]] && as_task=" as task $task"
epoch_of() { [[ "$1" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] && date -u -d "$1" +%s 2>/dev/null; }
tok() { local re="[[:space:]]$2:([^[:space:]]*)"; [[ "$1" =~ $re ]] && printf '%s' "${BASH_REMATCH[1]}"; }
arr=${arrival%%.*}; [[ "$arr" =~ ^[0-9]+$ ]] || arr=""

if [[ -f "$QUEUE" ]]; then
  while IFS= read -r line; do
    line=${line%$'\r'}
    c="<!--${line##*<!--}"
    [[ "$line" == *"<!--"* ]] || continue
    status=$(tok " ${c#<!--}" status)
    [[ "$status" == queued || "$status" == dispatched ]] || continue
    words=${line:6}; words=$(printf '%s' "$words" | sed -E 's/[[:space:]]+<!--.*$//')
    rtask=$(tok "$c" task)
    tied=0
    if [[ -n "$task" && "$rtask" == "$task" ]]; then tied=1
    else
      for t in "${texts[@]}"; do [[ "$t" == "$words" ]] && { tied=1; break; }; done
    fi
    if ((!tied)); then
      # A request written just as this run started is not its row without a task id.
      if [[ -n "$arr" && -z "$rtask" && "$(tok "$c" kind)" == request ]]; then
        a=$(epoch_of "$(tok "$c" added)") && ((a >= arr - 30 && a <= arr + 90)) &&
          say "a row written as it started is not tied to it (no task id), left alone: $(cut120 "$words")"
      fi
      continue
    fi
    if [[ "$status" == queued ]]; then
      say "its row (the owner's, tied to this run$as_task) is still queued: $(cut120 "$words")"; exit 0
    fi
    if holder=$(holder_of "$words"); then
      say "its row is held by $holder; nothing to hand back: $(cut120 "$words")"; exit 0
    fi
    key=$words; [[ -n "$task" && "$rtask" == "$task" ]] && key="task:$task"
    if "$KIT/queue.sh" set-if dispatched queued "$key" 2>/dev/null | grep -q 'item(s) ->'; then
      say "its row (the owner's, tied to this run$as_task) is back in the queue: $(cut120 "$words")"; exit 0
    fi
  done < <(grep -E '^- \[[ xX]\] ' -- "$QUEUE" 2>/dev/null)
fi

# 5. queue the request again, tagged with the project of the repository it
# waited for, so the drainer sends it back to the same agent.
slug=""
reg="$HQ/Teams/REGISTRY.md"
for f in "$HQ"/Teams/*/Projects/REGISTRY.md; do [[ -f "$f" ]] && { reg=$f; break; }; done
if [[ -n "$repo" && -f "$reg" ]]; then
  slug=$(awk -v want="${repo%/}" -F'|' '
    function clean(s) { gsub(/`/, "", s); gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    /^[ \t]*\|/ { p = clean($4); sub(/\/$/, "", p); if (p == want) { print clean($3); exit } }' "$reg")
fi
if [[ -n "$slug" ]]; then
  "$KIT/note.sh" queue "$request" "$slug" >/dev/null 2>&1
  say "its request is back in the queue for $slug: $(cut120 "$request")"
else
  "$KIT/note.sh" queue "$request" >/dev/null 2>&1
  say "its request is back in the queue: $(cut120 "$request")"
fi
exit 0
