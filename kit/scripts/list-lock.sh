#!/usr/bin/env bash
# list-lock.sh: the list lock shared with the program, sourced by the kit's
# scripts (never run on its own).
# "<file>.lock.d" is made with one mkdir, 100 tries 0.1 s apart, and kept open
# and flock()ed by its holder (and the children it starts) while it holds it.
# A lock older than 30 s is abandoned unless its holder still has it locked:
# a live holder may take longer (an fsync on a busy disk) with its rewrite
# still to come. Breakers take "<lock>.break" first and look again, so two of
# them never remove a fresh lock. A caller that passes "wait" as the second
# argument only waits: it never breaks an old lock.
# lock_take <file> [wait]: 0 when held, 1 when the tries ran out.
# lock_drop <file>: removes the lock (a missing one is no error).
declare -gA _list_lock_fds=()
lock_stale() { local m; m=$(stat -c %Y -- "$1" 2>/dev/null) || return 1; (( $(date +%s) - m > 30 )); }
# Opened here, not by flock(1), which would make a file where the lock went.
lock_live() { local rc=0; flock -n -E 75 0 2>/dev/null <"$1" || rc=$?; ((rc == 75)); }
lock_hold() {
  local fd
  { exec {fd}<"$1"; } 2>/dev/null || return 0
  # Only a breaker that found an old lock holds it, and only for a moment.
  flock -w 10 "$fd" 2>/dev/null || true
  _list_lock_fds[$1]=$fd
}
lock_take() {
  local lock="$1.lock.d" i
  for ((i = 0; i < 100; i++)); do
    if mkdir -- "$lock" 2>/dev/null; then
      lock_hold "$lock"
      return 0
    fi
    if [[ "${2:-}" != wait ]] && lock_stale "$lock" && ! lock_live "$lock"; then
      if mkdir -- "$lock.break" 2>/dev/null; then
        lock_stale "$lock" && ! lock_live "$lock" && rmdir -- "$lock" 2>/dev/null
        rmdir -- "$lock.break" 2>/dev/null
        continue
      fi
      lock_stale "$lock.break" && rmdir -- "$lock.break" 2>/dev/null
    fi
    sleep 0.1
  done
  return 1
}
lock_drop() {
  local lock="$1.lock.d" fd
  rmdir -- "$lock" 2>/dev/null || true
  # Closed after the removal: until then no breaker takes it for abandoned.
  fd=${_list_lock_fds[$lock]:-}
  if [[ -n $fd ]]; then
    exec {fd}<&-
    unset '_list_lock_fds[$lock]'
  fi
}
