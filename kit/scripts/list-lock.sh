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

# brain_program ENGINE: the program of a brain the kit starts (viviro, codex
# or agy), the one the program found for her turns and handed the kit
# (HQ_BRAIN_<ENGINE>, empty when this computer has none); looked up on PATH
# only when the kit is run by hand, without it. Fails when there is none.
brain_program() {
  local name="HQ_BRAIN_${1^^}"
  if [[ -n ${!name+set} ]]; then
    [[ ${!name} == /* ]] || return 1
    printf '%s\n' "${!name}"
    return 0
  fi
  type -P -- "$1"
}

# The kit's git runs as the program's own untrusted git does: what a
# repository's own settings name (HQ's, a project's, a run worktree's, all of
# which agents can write) starts no program here, outside their sandbox: no
# hooks, no fsmonitor, no filter, diff or merge driver, no ssh or proxy
# command, pager, editor, credential helper or signing program, no remote's
# own upload or receive command, no ext:: transport; and it works on the
# repository the folder holds, wherever its settings or its .git say the work
# or the history lie (see _kit_git_place).
_kit_git_fixed=(-c core.hooksPath=/dev/null -c core.fsmonitor=false -c core.sshCommand=ssh -c core.gitProxy=
  -c core.pager=cat -c core.editor=true -c sequence.editor=true -c core.askPass=/usr/bin/false
  -c credential.helper= -c gpg.program=/usr/bin/false
  -c gpg.ssh.program=/usr/bin/false -c gpg.x509.program=/usr/bin/false -c commit.gpgSign=false
  -c tag.gpgSign=false -c protocol.ext.allow=never -c log.showSignature=false
  -c safe.bareRepository=explicit -c submodule.recurse=false -c fetch.recurseSubmodules=false
  -c push.recurseSubmodules=no)
# What steers git from outside a repository's own folder: none of it is taken
# from the environment the kit was started with.
_kit_git_unset=(-u GIT_DIR -u GIT_WORK_TREE -u GIT_INDEX_FILE -u GIT_OBJECT_DIRECTORY
  -u GIT_ALTERNATE_OBJECT_DIRECTORIES -u GIT_COMMON_DIR -u GIT_NAMESPACE -u GIT_CONFIG -u GIT_CONFIG_PARAMETERS
  -u GIT_CONFIG_COUNT -u GIT_EXEC_PATH -u GIT_TEMPLATE_DIR -u GIT_SSH_VARIANT -u GIT_EXTERNAL_DIFF
  -u GIT_DISCOVERY_ACROSS_FILESYSTEM)

# _kit_git_place <folder>: sets _kit_gd and _kit_wt to the repository that
# holds <folder> (both empty when none does): the nearest .git above it, taken
# only as a plain folder of its own (no commondir leading to another's
# history) or as the pointer of a worktree that its repository lists back (a
# .git file or folder an agent made to lead elsewhere is refused: 1).
_kit_git_place() {
  local d w line x back common
  _kit_gd="" _kit_wt=""
  d=$(cd -- "$1" 2>/dev/null && pwd -P) || return 0
  while :; do
    w=${d%/}/.git
    if [[ -L $w ]]; then
      echo "git: refusing $w: it is a link" >&2
      return 1
    elif [[ -d $w ]]; then
      if [[ -e $w/commondir ]]; then
        echo "git: refusing $w: it takes its history from another repository" >&2
        return 1
      fi
      _kit_gd=$w _kit_wt=$d
      return 0
    elif [[ -f $w ]]; then
      IFS= read -r line <"$w" || true
      x=${line#gitdir: }
      [[ $x == /* ]] || x=$d/$x
      # A worktree's own folder is <repository>/worktrees/<name>, whose
      # gitdir names this .git back and whose commondir is that repository.
      if x=$(cd -P -- "$x" 2>/dev/null && pwd) && [[ $line == "gitdir: "* && -f $x/gitdir && -f $x/commondir &&
        ${x%/*} == */worktrees ]]; then
        IFS= read -r back <"$x/gitdir" || true
        [[ $back == /* ]] || back=$x/$back
        IFS= read -r common <"$x/commondir" || true
        [[ $common == /* ]] || common=$x/$common
        if [[ $(realpath -e -- "$back" 2>/dev/null) == "$w" &&
          $(cd -P -- "$common" 2>/dev/null && pwd) == "${x%/worktrees/*}" ]]; then
          _kit_gd=$x _kit_wt=$d
          return 0
        fi
      fi
      echo "git: refusing $w: it leads to a repository that does not list this folder as its worktree" >&2
      return 1
    fi
    [[ $d == / ]] && return 0
    d=${d%/*}
    d=${d:-/}
  done
}

git() {
  local dir=() a keys=() key from=. place=() sub=""
  for ((a = 1; a <= $#; a++)); do
    case ${!a} in
      -C)
        local b=$((a + 1))
        dir=(-C "${!b}")
        from=${!b}
        a=$b ;;
      -c) a=$((a + 1)) ;;
      -*) ;;
      *) sub=${!a}; break ;;
    esac
  done
  # A new repository has no place yet; every other command works on the one
  # the folder holds, as that folder's own.
  if [[ $sub != init && $sub != clone ]]; then
    _kit_git_place "$from" || return 128
    [[ -n $_kit_gd ]] && place=(GIT_DIR="$_kit_gd" GIT_WORK_TREE="$_kit_wt")
  fi
  # The drivers, remotes and programs the repository's own settings name:
  # each one's command is made a harmless one (a filter none, a text
  # conversion cat, a merge driver a conflict, a remote's command git's own;
  # a diff command fails the diff). The owner's own and the system's are his.
  # (Only those that are set: an empty external diff program is one git
  # tries to run.)
  local scope
  while IFS=$'\t' read -r scope key; do
    [[ $scope == local || $scope == worktree ]] || continue
    case $key in
      *.textconv) keys+=(-c "$key=cat") ;;
      *.driver) keys+=(-c "$key=false") ;;
      *.uploadpack) keys+=(-c "$key=git-upload-pack") ;;
      *.receivepack) keys+=(-c "$key=git-receive-pack") ;;
      filter.*) keys+=(-c "$key=" -c "${key%.*}.required=false") ;;
      ?*) keys+=(-c "$key=") ;;
    esac
  done < <(env "${_kit_git_unset[@]}" GIT_CONFIG_NOSYSTEM=1 "${place[@]}" git "${dir[@]}" config --name-only \
    --show-scope --get-regexp '^((filter|diff|merge|remote)\..*\.(clean|smudge|process|command|textconv|driver|uploadpack|receivepack)|hook\..*\.command|credential\..+\.helper|diff\.external|interactive\.difffilter|core\.alternaterefscommand)$' \
    2>/dev/null)
  # (An ssh or proxy command of the owner's own environment is kept; an empty
  # proxy command stops git from taking one from the settings.)
  env "${_kit_git_unset[@]}" GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 GIT_ASKPASS=/usr/bin/false \
    SSH_ASKPASS=/usr/bin/false GIT_PAGER=cat PAGER=cat GIT_EDITOR=true GIT_SEQUENCE_EDITOR=true \
    GIT_PROXY_COMMAND="${GIT_PROXY_COMMAND:-}" "${place[@]}" git "${_kit_git_fixed[@]}" "${keys[@]}" "$@"
}

# The kit's writers and loggers never write through a link an agent put in a
# file's place or in a folder's on the way (to a key, a start-up file, a
# folder of programs), nor into a file that has a second name: what was
# opened must be the very plain file the name holds, where the name says.

# _physical <file>: where <file> lies once HQ's own path is resolved (the
# owner may keep HQ behind a link; below it, every folder must be what it
# says), or its folder's, for a file outside HQ.
_physical() {
  local f=$1 root=${HQ:-} top
  if [[ -n $root && $f == "$root"/* ]] && top=$(cd -P -- "$root" 2>/dev/null && pwd); then
    printf '%s/%s\n' "$top" "${f#"$root"/}"
  elif top=$(cd -P -- "$(dirname -- "$f")" 2>/dev/null && pwd); then
    printf '%s/%s\n' "${top%/}" "${f##*/}"
  else
    return 1
  fi
}

# _plain_fd <fd> <file>: whether the open <fd> is the very plain file <file>
# names now, with one name, lying where the name says.
_plain_fd() {
  local opened named
  opened=$(stat -L -c '%d:%i:%h:%F' "/dev/fd/$1" 2>/dev/null) || return 1
  named=$(stat -c '%d:%i:%h:%F' -- "$2" 2>/dev/null) || return 1
  [[ $opened == "$named" && $opened == *:*:1:regular* ]] || return 1
  [[ $(readlink "/proc/$BASHPID/fd/$1" 2>/dev/null) == "$(_physical "$2")" ]]
}

_refused_link() { echo "refusing to write through a link: ${1##*/}; nothing changed" >&2; return 1; }

# _plain_way <file>: whether the folders on the way to <file> are what they
# say (asked before a file is made there: no empty file is left in a folder a
# link leads to).
_plain_way() {
  local top
  top=$(cd -P -- "$(dirname -- "$1")" 2>/dev/null && pwd) || return 0
  [[ ${top%/}/${1##*/} == "$(_physical "$1")" ]]
}

# open_plain <file>: opens <file> for appending on a new descriptor, whose
# number goes in PLAIN_FD, only when it is the plain file its name holds.
open_plain() {
  local f=$1 fd
  { [[ -L $f ]] || ! _plain_way "$f"; } && { _refused_link "$f"; return 1; }
  { exec {fd}>>"$f"; } 2>/dev/null || return 1
  if ! _plain_fd "$fd" "$f"; then
    exec {fd}>&-
    _refused_link "$f"
    return 1
  fi
  PLAIN_FD=$fd
}

# append_plain <file>: appends standard input to an HQ log or list file.
append_plain() {
  local PLAIN_FD
  open_plain "$1" || return 1
  cat >&"$PLAIN_FD"
  exec {PLAIN_FD}>&-
}

# new_plain <file>: writes standard input to a file that must not be there
# yet, made exclusively (a link planted at its name is refused, never
# followed): 1 when it could not be made.
new_plain() {
  local f=$1 fd was=$-
  _plain_way "$f" || { _refused_link "$f"; return 1; }
  set -C
  { exec {fd}>"$f"; } 2>/dev/null || { [[ $was == *C* ]] || set +C; return 1; }
  [[ $was == *C* ]] || set +C
  if ! _plain_fd "$fd" "$f"; then
    exec {fd}>&-
    # Made through a folder that was a link: what was made there goes.
    rm -f -- "$f"
    _refused_link "$f"
    return 1
  fi
  cat >&"$fd"
  exec {fd}>&-
}

# write_plain <file>: replaces <file> whole with standard input, through a new
# sibling made as new_plain makes it and renamed over it; a link at the name
# is refused, and so is anything but a plain file (a device such as /dev/null,
# a pipe, a folder), which is never replaced.
write_plain() {
  local f=$1 tmp
  [[ -L $f ]] && { _refused_link "$f"; return 1; }
  [[ -e $f && ! -f $f ]] && { echo "refusing to replace what is not a plain file: ${f##*/}; nothing changed" >&2; return 1; }
  tmp="$f.tmp.$BASHPID.$SRANDOM"
  new_plain "$tmp" || return 1
  [[ -L $f ]] && { rm -f -- "$tmp"; _refused_link "$f"; return 1; }
  mv -fT -- "$tmp" "$f" 2>/dev/null || { rm -f -- "$tmp"; return 1; }
}

# kit_tmp NAME [-d]: a new temporary file (a folder, with -d) of the kit's own,
# made in this copy's data folder, which no agent's sandbox shows: nothing can
# be put in its place there to be written through or read back. In the
# temporary folder where there is no data folder.
kit_tmp() {
  local data=${HQ_APP_CONFIG:-${XDG_DATA_HOME:-$HOME/.local/share}/com.tamlix.app} dir
  dir=${TMPDIR:-/tmp}
  if [[ -d $data && ! -L $data ]]; then
    if [[ -d $data/kit-tmp && ! -L $data/kit-tmp ]] || mkdir -m 700 -- "$data/kit-tmp" 2>/dev/null; then
      dir=$data/kit-tmp
    fi
  fi
  mktemp ${2:+"$2"} "$dir/$1.XXXXXX"
}

# read_plain <file>: the file's bytes on standard output, only when it is the
# plain file its name holds (an agent may have put a link to a key there).
read_plain() {
  local f=$1 fd
  [[ -L $f ]] && { echo "refusing to read through a link: ${f##*/}" >&2; return 1; }
  { exec {fd}<"$f"; } 2>/dev/null || return 1
  if ! _plain_fd "$fd" "$f"; then
    exec {fd}<&-
    echo "refusing to read through a link: ${f##*/}" >&2
    return 1
  fi
  cat <&"$fd"
  exec {fd}<&-
}
