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

# The kit's git runs as the program's own untrusted git does: what a
# repository's own settings name (HQ's, a project's, a run worktree's, all of
# which agents can write) starts no program here, outside their sandbox: no
# hooks, no fsmonitor, no filter, diff or merge driver, no ssh command,
# pager, editor, credential helper or signing program, no remote's own
# upload or receive command, no ext:: transport.
_kit_git_fixed=(-c core.hooksPath=/dev/null -c core.fsmonitor=false -c core.sshCommand=ssh -c core.gitProxy=
  -c core.pager=cat -c core.editor=true -c sequence.editor=true -c core.askPass=/usr/bin/false
  -c credential.helper= -c diff.external= -c interactive.diffFilter= -c gpg.program=/usr/bin/false
  -c gpg.ssh.program=/usr/bin/false -c gpg.x509.program=/usr/bin/false -c commit.gpgSign=false
  -c tag.gpgSign=false -c protocol.ext.allow=never -c core.alternateRefsCommand= -c log.showSignature=false)
git() {
  local dir=() a keys=() key
  for ((a = 1; a < $#; a++)); do
    if [[ ${!a} == -C ]]; then
      local b=$((a + 1))
      dir=(-C "${!b}")
      break
    fi
  done
  # The drivers and remotes are named in the settings: each one's command is
  # made a harmless one (a filter none, a text conversion cat, a merge driver
  # a conflict, a remote's command git's own; a diff command fails the diff).
  while IFS= read -r key; do
    case $key in
      *.textconv) keys+=(-c "$key=cat") ;;
      *.driver) keys+=(-c "$key=false") ;;
      *.uploadpack) keys+=(-c "$key=git-upload-pack") ;;
      *.receivepack) keys+=(-c "$key=git-receive-pack") ;;
      filter.*) keys+=(-c "$key=" -c "${key%.*}.required=false") ;;
      ?*) keys+=(-c "$key=") ;;
    esac
  done < <(GIT_CONFIG_NOSYSTEM=1 command git "${dir[@]}" config --name-only --get-regexp \
    '^(filter|diff|merge|remote)\..*\.(clean|smudge|process|command|textconv|driver|uploadpack|receivepack)$' \
    2>/dev/null)
  GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 GIT_ASKPASS=/usr/bin/false GIT_PAGER=cat PAGER=cat GIT_EDITOR=true \
    GIT_SEQUENCE_EDITOR=true GIT_SSH_COMMAND= GIT_SSH= GIT_EXTERNAL_DIFF= \
    command git "${_kit_git_fixed[@]}" "${keys[@]}" "$@"
}

# append_plain <file>: appends standard input to an HQ log or list file, never
# through a link an agent made in its place (to a file outside HQ, a key, a
# start-up file) nor to a file that has a second name: what was opened must
# be the very file the name holds now.
append_plain() {
  local f=$1 fd opened named
  if [[ -L $f ]]; then
    echo "refusing to write through a link: ${f##*/}; nothing changed" >&2
    return 1
  fi
  { exec {fd}>>"$f"; } 2>/dev/null || return 1
  opened=$(stat -L -c '%d:%i:%h' "/dev/fd/$fd" 2>/dev/null)
  named=$(stat -c '%d:%i:%h' -- "$f" 2>/dev/null)
  if [[ -z $opened || $opened != "$named" || ${opened##*:} != 1 ]]; then
    exec {fd}>&-
    echo "refusing to write through a link: ${f##*/}; nothing changed" >&2
    return 1
  fi
  cat >&"$fd"
  exec {fd}>&-
}
