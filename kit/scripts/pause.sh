#!/usr/bin/env bash
# pause.sh: the master pause. While .viviro/PAUSED exists nothing new starts;
# work already running finishes.
# usage: pause.sh pause|until <epoch>|expire|resume|status
# The last line printed is "paused since <stamp>" or "running".
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# The lock helpers, the kit's git and its writer that refuses links.
. "$here/list-lock.sh"
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi
PAUSED="$HQ/.viviro/PAUSED"

log_line() {
  { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null || true
  printf '%s | %s\n' "$(date '+%Y-%m-%d %H:%M')" "$1" | append_plain "$HQ/Log/DRAIN.md" 2>/dev/null || true
}

# One file operation each, so no lock: the new text goes to a sibling that
# replaces the file in one rename.
write_paused() {
  mkdir -p -- "$HQ/.viviro"
  if ! printf '%s' "$1" | write_plain "$PAUSED"; then
    echo "pause.sh: could not write $PAUSED" >&2
    exit 1
  fi
}

first_line() { local line=""; [[ -f "$PAUSED" ]] && IFS= read -r line <"$PAUSED"; printf '%s' "$line"; }
until_of() { sed -n 's/^until \([0-9][0-9]*\)[[:space:]]*$/\1/p' -- "$1" 2>/dev/null | head -n 1; }
now_utc() { date -u +%Y-%m-%dT%H:%M:%SZ; }

verb=${1:-status}
case "$verb" in
  pause)
    if [[ ! -e "$PAUSED" || -n "$(until_of "$PAUSED")" ]]; then
      began=$(first_line)
      write_paused "${began:-$(now_utc)}"$'\n'
      log_line "PAUSED: nothing new starts until resume (running floors finish)"
    fi
    ;;
  until)
    epoch=${2:-}
    if [[ ! "$epoch" =~ ^[0-9]{1,12}$ ]]; then
      echo "usage: pause.sh until <unix epoch>" >&2
      exit 2
    fi
    epoch=$((10#$epoch))
    write_paused "$(now_utc)"$'\n'"until $epoch"$'\n'
    log_line "PAUSED until $(date -d "@$epoch" '+%Y-%m-%d %H:%M'): nothing new starts; resumes on its own"
    ;;
  expire)
    if [[ -f "$PAUSED" ]]; then
      seen=$(cat -- "$PAUSED" 2>/dev/null; printf x)
      epoch=$(until_of "$PAUSED")
      aside="$PAUSED.expire.$$"
      if [[ -n "$epoch" ]] && (( $(date +%s) >= 10#$epoch )) && mv -- "$PAUSED" "$aside" 2>/dev/null; then
        if [[ "$(cat -- "$aside" 2>/dev/null; printf x)" == "$seen" ]]; then
          rm -f -- "$aside"
          log_line "RESUMED: the timed pause ended"
        else
          # A new pause was written between our read and the move: it stays,
          # unless an even newer one already took its place.
          ln -- "$aside" "$PAUSED" 2>/dev/null || true
          rm -f -- "$aside"
        fi
      fi
    fi
    ;;
  resume)
    if [[ -e "$PAUSED" ]]; then
      rm -f -- "$PAUSED"
      log_line "RESUMED: the queue drains again on the next tick"
    fi
    ;;
  status)
    ;;
  *)
    echo "usage: pause.sh pause|until <epoch>|expire|resume|status" >&2
    exit 2
    ;;
esac

if [[ -e "$PAUSED" ]]; then
  began=$(first_line)
  printf 'paused since %s\n' "${began:-unknown}"
else
  printf 'running\n'
fi
