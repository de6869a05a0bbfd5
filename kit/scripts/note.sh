#!/usr/bin/env bash
# note.sh: append one row to an HQ list under the list's lock, never with a bare >>.
# usage: note.sh todo "<text>"                          -> TODO.md
#        note.sh queue "<text>" [project]               -> QUEUE.md (HQ_NOTE_STATUS, HQ_NOTE_META, HQ_NOTE_ALLOW_TWIN)
#        note.sh ask "<question>" [team] [project]      -> ASKS.md (and Log/.asks-journal)
#        note.sh append <file inside HQ> "<line>"       -> that file, the line as given
# Words are stored as plain words: comment markers are defused and line breaks become spaces.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi

bad_usage() { echo "usage: note.sh todo|queue|append ..." >&2; exit 2; }

# The list lock shared with the program.
# shellcheck source=list-lock.sh
. "$here/list-lock.sh"

locked=""
trap '[[ -n "$locked" ]] && lock_drop "$locked"; true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

kind="${1:-}"
(($#)) && shift
# A caller may put "--" before the words.
[[ "${1:-}" == "--" ]] && shift
case "$kind" in
  todo | queue | ask | append) ;;
  *) bad_usage ;;
esac

# Words written into a row: every white space a space, other control
# characters dropped, one line with single spaces, and no "<!--" or "-->"
# left to forge or end a row's comment.
flatten() { python3 -I "$here/note.py" flatten "$1"; }

# A value inside a comment: white space as %20, "%" as %25, no comment markers.
token_value() { python3 -I "$here/note.py" token "$1"; }

registry_file() {
  local f
  for f in "$HQ"/Teams/*/Projects/REGISTRY.md; do
    [[ -f "$f" ]] && { printf '%s\n' "$f"; return 0; }
  done
  printf '%s\n' "$HQ/Teams/REGISTRY.md"
}

# The project tag: followed through merges, checked against the registry,
# written as given in any case (never guessed).
project_tag() {
  local slug="$1" live reg
  [[ -z "$slug" || "$slug" == "-" || "$slug" == hq ]] && { printf '%s\n' "$slug"; return 0; }
  if [[ -f "$here/project-slug.sh" ]]; then
    live=$(bash "$here/project-slug.sh" "$slug" 2>/dev/null </dev/null | head -n 1) || live=""
    if [[ -n "$live" && "$live" != "$slug" ]]; then
      echo "note.sh: project '$slug' was merged into '$live'; tagging $live" >&2
      slug="$live"
    fi
  fi
  reg=$(registry_file)
  if ! { [[ -f "$reg" ]] && grep -qF -- "\`$slug\`" "$reg"; }; then
    echo "note.sh: project '$slug' is not in the project registry (writing it anyway)" >&2
  fi
  printf '%s\n' "$slug"
}

# A list file's name as the owner knows it: relative to HQ.
shown() {
  local rel="${1#"$(realpath -e -- "$HQ")"/}"
  printf '%s\n' "${rel#"$HQ"/}"
}

# Nothing is ever written through a link: a list file that is one may point
# anywhere (the owner's shell start-up file, say).
refuse_link() {
  echo "refusing to write through a link: $1" >&2
  exit 2
}

# One whole line added with one append, never through a link; a missing file
# starts with its heading, and a file that does not end in a line break gets
# one first so the row never joins the line before it.
append_line() {
  local rc=0 name
  name=$(basename -- "$1")
  python3 -I "$here/note.py" append "$1" "$2" "# ${name%.md}"$'\n\n' || rc=$?
  ((rc == 3)) && refuse_link "$(shown "$1")"
  return "$rc"
}

take() {
  # A caller that holds the queue's lock (HQ_QUEUE_LOCK_HELD=1) already
  # serialises QUEUE.md for us; waiting for it would only time out.
  # The lock stays the caller's too: only a lock taken here is dropped here.
  if [[ "$1" == "$HQ/QUEUE.md" && "${HQ_QUEUE_LOCK_HELD:-}" == 1 ]]; then
    :
  elif lock_take "$1"; then
    locked="$1"
  else
    echo "could not lock ${1#"$HQ"/} after 10s; not writing" >&2
    exit 1
  fi
  if [[ -L "$1" ]]; then refuse_link "$(shown "$1")"; fi
}

case "$kind" in
  todo)
    text=$(flatten "${1:?note.sh todo needs the text}")
    [[ -n "$text" ]] || { echo "note.sh: an action item needs some text" >&2; exit 1; }
    file="$HQ/TODO.md"
    take "$file"
    twin=$(python3 -I "$here/note.py" twin "$text" "$file")
    if [[ -n "$twin" ]]; then
      echo "already an open Action Item, not adding a second: $twin"
      exit 0
    fi
    append_line "$file" "- [ ] $text"
    ;;
  queue)
    text=$(flatten "${1:?note.sh queue needs the text}")
    [[ -n "$text" ]] || { echo "note.sh: a queue item needs some text" >&2; exit 1; }
    project=$(project_tag "${2:-}")
    status=queued
    [[ "${HQ_NOTE_STATUS:-}" == dispatched ]] && status=dispatched
    meta=$(printf '%s' "${HQ_NOTE_META:-}" | tr '\r\n\t' '   ' | sed -e 's/<!--//g' -e 's/-->//g' | tr -s ' ' | sed -e 's/^ //' -e 's/ $//')
    part=""
    [[ -n "$project" && "$project" != "-" ]] && part=" project:$(token_value "$project")"
    [[ -n "$meta" ]] && part="$part $meta"
    file="$HQ/QUEUE.md"
    take "$file"
    if [[ "${HQ_NOTE_ALLOW_TWIN:-}" != 1 && -f "$here/row-held.sh" ]]; then
      twin=$(bash "$here/row-held.sh" open -- "$text" </dev/null 2>/dev/null | head -n 1) || twin=""
      if [[ -n "$twin" ]]; then
        echo "already queued, not adding a second row: $twin"
        exit 0
      fi
    fi
    append_line "$file" "- [ ] $text  <!-- status:$status added:$(date -u +%Y-%m-%dT%H:%M:%SZ)$part -->"
    ;;
  ask)
    text=$(flatten "${1:?note.sh ask needs the question}")
    [[ -n "$text" ]] || { echo "note.sh: a Decision needs some text" >&2; exit 1; }
    team=$(token_value "${2:--}")
    [[ -n "$team" ]] || team="-"
    project=$(project_tag "${3:-}")
    part=""
    [[ -n "$project" && "$project" != "-" ]] && part=" project:$(token_value "$project")"
    file="$HQ/ASKS.md"
    take "$file"
    # Ids keep their one shape: a taken second waits for the next one.
    while :; do
      id="q-$(date -u +%Y%m%dT%H%M%SZ)"
      grep -qF -- "id:$id " "$file" || break
      sleep 0.25
    done
    line="- [ ] $text  <!-- id:$id team:$team report:- state:open$part -->"
    append_line "$file" "$line"
    { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } 2>/dev/null || true
    python3 -I "$here/note.py" append "$HQ/Log/.asks-journal" "$line" "" 2>/dev/null || true
    ;;
  append)
    target="${1:?note.sh append needs the file}"
    line="${2:?note.sh append needs the line}"
    [[ "$target" == /* ]] || target="$HQ/$target"
    hq_real=$(realpath -e -- "$HQ")
    dir_real=$(realpath -m -- "$(dirname -- "$target")")
    if [[ "$dir_real" != "$hq_real" && "$dir_real" != "$hq_real"/* ]]; then
      echo "refusing to write outside $hq_real" >&2
      exit 2
    fi
    file="$dir_real/$(basename -- "$target")"
    if [[ -L "$file" ]]; then
      echo "refusing to write through a link: $target" >&2
      exit 2
    fi
    [[ -d "$dir_real" ]] || { echo "note.sh: no folder $dir_real" >&2; exit 1; }
    # One line, whatever the caller passed.
    line=$(printf '%s' "$line" | tr '\r\n' '  ')
    take "$file"
    append_line "$file" "$line"
    ;;
esac
echo "appended to $(shown "$file")"
