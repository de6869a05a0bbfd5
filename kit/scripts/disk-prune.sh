#!/usr/bin/env bash
# Frees what rebuilds itself before the disk fills: idle Rust target/ folders,
# superseded builds and developer caches, every delete through clean.sh.
# usage: disk-prune.sh auto|now|--dry-run
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
# The lock helpers, the kit's git and its writer that refuses links.
. "$here/list-lock.sh"
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
LOG="$HQ/Log"
CACHES=${XDG_CACHE_HOME:-$HOME/.cache}
num() { [[ ${1:-} =~ ^[0-9]+$ ]] && printf '%s' "$1" || printf '%s' "$2"; }
PRUNE_FREE=$(num "${HQ_PRUNE_FREE_GB:-}" 30)
TARGET_DAYS=$(num "${HQ_PRUNE_TARGET_DAYS:-}" 2)
EVERY_MIN=$(num "${HQ_PRUNE_EVERY_MIN:-}" 360)
RETRY_MIN=$(num "${HQ_PRUNE_RETRY_MIN:-}" 30)

mode=${1:-auto}
case $mode in auto | now | --dry-run) ;; *) echo "usage: disk-prune.sh auto|now|--dry-run" >&2; exit 2 ;; esac
[[ $# -le 1 ]] || { echo "usage: disk-prune.sh auto|now|--dry-run" >&2; exit 2; }
dry=0; [[ $mode == --dry-run ]] && dry=1

before=$("$here/disk-full.sh" gb 2>/dev/null | head -n 1)
[[ $before =~ ^[0-9]+$ ]] || before=""

# True when the stamp file is missing or older than the given minutes.
older_than() { [[ ! -e $1 ]] || [[ -n $(find "$1" -maxdepth 0 -mmin "+$2" 2>/dev/null) ]]; }

if [[ $mode == auto ]]; then
  [[ -n $before ]] && (( before < PRUNE_FREE )) || exit 0
  older_than "$LOG/.disk-prune-last" "$EVERY_MIN" || exit 0
  older_than "$LOG/.disk-prune-try" "$RETRY_MIN" || exit 0
fi

lock="$LOG/.disk-prune.lock"
if (( ! dry )); then
  mkdir -p -- "$LOG" || exit 0
  if ! mkdir -- "$lock" 2>/dev/null; then
    # An hour-old lock belongs to a prune that died.
    [[ -n $(find "$lock" -maxdepth 0 -mmin +60 2>/dev/null) ]] || exit 0
    rm -rf -- "$lock"
    mkdir -- "$lock" 2>/dev/null || exit 0
  fi
  trap 'rmdir -- "$lock" 2>/dev/null' EXIT
  trap 'exit 130' INT TERM HUP
  [[ -L $LOG/.disk-prune-try ]] || touch -- "$LOG/.disk-prune-try"
fi

notes=()
out=()
targets=()
procs=$(ps -eo args= 2>/dev/null)
# A command line that begins, after an optional folder, with the pattern.
busy() { grep -Eq "^([^ ]*/)?($1)" <<<"$procs"; }

# Build folders.
if busy 'cargo( |$)|rustc( |$)'; then
  notes+=("skipped target/ folders: a Rust build is running")
else
  roots=()
  if [[ -n ${HQ_PRUNE_ROOTS:-} ]]; then
    IFS=: read -r -a roots <<<"$HQ_PRUNE_ROOTS"
  else
    roots=("$HOME/Code" "$HQ"/Teams/*/Work "$HQ/projects")
  fi
  for root in "${roots[@]}"; do
    [[ -n $root && -d $root ]] || continue
    while IFS= read -r -d '' t; do
      parent=$(dirname -- "$t")
      [[ -f $parent/Cargo.toml || -d $parent/src-tauri || -f $(dirname -- "$parent")/Cargo.toml ]] || continue
      [[ -z $(find "$t" -maxdepth 3 -mmin "-$(( TARGET_DAYS * 1440 ))" -print -quit 2>/dev/null) ]] || continue
      targets+=("$t")
    done < <(find "$root" -maxdepth 6 \( -name node_modules -o -name .git \) -prune -o -type d -name target -print0 -prune 2>/dev/null)
  done
fi

# Superseded builds.
for b in "$LOG"/Builds/*-SUPERSEDED; do
  [[ -d $b ]] && targets+=("$b")
done

size_of() { du -sh -- "$1" 2>/dev/null | cut -f1; }
# Runs a cache clean with a three-minute deadline.
clean_cmd() { timeout 180 "$@" >/dev/null 2>&1; }

if [[ -z ${HQ_PRUNE_SKIP_CACHES:-} ]]; then
  if command -v uv >/dev/null 2>&1; then
    if busy 'uv (pip|sync|add|lock|venv|tool|python) '; then
      notes+=("skipped the uv cache: uv is installing")
    elif (( dry )); then
      notes+=("would run uv cache clean ($(size_of "$(uv cache dir 2>/dev/null)"))")
    elif [[ ${UV_LINK_MODE:-} == symlink ]]; then
      notes+=("skipped the uv cache: UV_LINK_MODE=symlink venvs point into it")
    elif clean_cmd uv cache clean --force; then
      notes+=("cleaned the uv cache")
    else
      notes+=("skipped the uv cache: uv cache clean failed or ran past 3 minutes")
    fi
  fi
  if command -v npm >/dev/null 2>&1; then
    if busy 'npm (ci|install|i|add|update)( |$)|npx |node [^ ]*/npx(-cli\.js)? '; then
      notes+=("skipped the npm cache: npm is installing")
    elif (( dry )); then
      notes+=("would run npm cache clean --force ($(size_of "$HOME/.npm/_cacache"))")
    elif clean_cmd npm cache clean --force; then
      notes+=("cleaned the npm cache")
    else
      notes+=("skipped the npm cache: npm cache clean failed")
    fi
  fi
  for c in Homebrew pip node-gyp cargo-xwin; do
    d="$CACHES/$c"
    [[ -d $d ]] || continue
    case $c in
      Homebrew) busy 'brew |[^ ]*ruby [^ ]*/brew\.rb' && { notes+=("skipped $c: brew is running"); continue; } ;;
      pip) busy 'pip3? install|python3?[0-9.]* -m pip install' && { notes+=("skipped $c: pip is installing"); continue; } ;;
      cargo-xwin) busy 'cargo-xwin|cargo xwin ' && { notes+=("skipped $c: a Windows build is running"); continue; } ;;
    esac
    targets+=("$d")
  done
fi

if (( ${#targets[@]} )); then
  args=(); (( dry )) && args+=(--dry-run)
  mapfile -t out < <("$here/clean.sh" "${args[@]}" "${targets[@]}" 2>&1)
fi

for n in "${notes[@]}"; do printf '%s\n' "$n"; done
for l in "${out[@]}"; do printf '%s\n' "$l"; done

after=$("$here/disk-full.sh" gb 2>/dev/null | head -n 1)
[[ $after =~ ^[0-9]+$ ]] || after=""
if (( ! dry )); then
  count=0
  for l in "${notes[@]}" "${out[@]}"; do
    [[ $l == removed* || $l == cleaned* ]] && count=$(( count + 1 ))
  done
  if (( count > 0 )) || { [[ -n $before && -n $after ]] && (( after > before )); }; then
    [[ -L $LOG/.disk-prune-last ]] || touch -- "$LOG/.disk-prune-last"
  fi
  printf '%s | DISK PRUNE (%s): %sG -> %sG free, %s items removed (rebuildable output only, through clean.sh)\n' \
    "$(date '+%Y-%m-%d %H:%M')" "$mode" "${before:-?}" "${after:-?}" "$count" | append_plain "$LOG/DRAIN.md"
fi
printf 'free: %sG -> %sG\n' "${before:-?}" "${after:-?}"
exit 0
