#!/usr/bin/env bash
# row-held.sh: is a QUEUE.md row already worked by a live run, and is a request one that is
# already queued. Requests get reworded all the time, so "the same" is a fuzzy test.
# usage: row-held.sh "<row words>"|run:<key> [--except <pid>]   -> "pid N" of the live holder
#        row-held.sh adopt|twins|open "<request>" ; row-held.sh same "<text a>" "<text b>"
# exit: 0 held / found / same, 1 not, 2 usage. ROW_HELD_LOOSE=1 loosens the paraphrase test
# (for settling: a wrong "held" only delays, a wrong "not held" would run live work twice).
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
if [[ "$(basename -- "$(dirname -- "$here")")" == ".viviro" ]]; then
  HQ=$(dirname -- "$(dirname -- "$here")")
else
  HQ=$(dirname -- "$here")
fi

usage() { sed -n '4,5p' -- "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }

except=""
args=()
while (($#)); do
  case "$1" in
    --except) (($# >= 2)) || usage; except="$2"; shift 2 ;;
    --) shift; args+=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done
set -- "${args[@]+"${args[@]}"}"

mode=held
case "${1:-}" in
  adopt | twins | open) mode="$1"; shift; (($# >= 1)) || usage ;;
  same) mode=same; shift; (($# == 2)) || usage ;;
esac
(($# >= 1)) || usage
[[ -n "${1//[[:space:]]/}" ]] || usage
[[ -z "$except" || "$except" =~ ^[0-9]+$ ]] || usage

exec python3 -I "$here/row-held.py" "$HQ" "$mode" "$except" "$@" </dev/null
