#!/usr/bin/env bash
# list-lock.sh: the list lock shared with the program, sourced by the kit's
# scripts (never run on its own).
# "<file>.lock.d" is made with one mkdir, 100 tries 0.1 s apart. A lock older
# than 30 s is abandoned; breakers take "<lock>.break" first and look again,
# so two of them never remove a fresh lock. A caller that passes "wait" as
# the second argument only waits: it never breaks an old lock.
# lock_take <file> [wait]: 0 when held, 1 when the tries ran out.
# lock_drop <file>: removes the lock (a missing one is no error).
lock_stale() { local m; m=$(stat -c %Y -- "$1" 2>/dev/null) || return 1; (( $(date +%s) - m > 30 )); }
lock_take() {
  local lock="$1.lock.d" i
  for ((i = 0; i < 100; i++)); do
    mkdir -- "$lock" 2>/dev/null && return 0
    if [[ "${2:-}" != wait ]] && lock_stale "$lock"; then
      if mkdir -- "$lock.break" 2>/dev/null; then
        lock_stale "$lock" && rmdir -- "$lock" 2>/dev/null
        rmdir -- "$lock.break" 2>/dev/null
        continue
      fi
      lock_stale "$lock.break" && rmdir -- "$lock.break" 2>/dev/null
    fi
    sleep 0.1
  done
  return 1
}
lock_drop() { rmdir -- "$1.lock.d" 2>/dev/null || true; }
