#!/usr/bin/env bash
# Is HQ's volume too full to run work? A full disk holds work instead of
# killing it: the marker Log/.disk-full stays until a real measurement shows
# room again.
# usage: disk-full.sh gb|low|mark|clear|hold <pid> <team> <task>
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
# The lock helpers, the kit's git and its writer that refuses links.
. "$here/list-lock.sh"
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
MIN=${HQ_MIN_FREE_GB:-5}
[[ $MIN =~ ^[0-9]+$ ]] || MIN=5
marker="$HQ/Log/.disk-full"

usage() { echo "usage: disk-full.sh gb|low|mark|clear|hold <pid> <team> <task>" >&2; exit 2; }

# Free space in whole GB, or nothing when it cannot be measured. First the
# volume's space available to us (statvfs, decimal GB), then df's figure.
free_gb() {
  if [[ -n ${HQ_FAKE_FREE_GB+x} ]]; then
    [[ $HQ_FAKE_FREE_GB =~ ^[0-9]+$ ]] && printf '%s\n' "$HQ_FAKE_FREE_GB"
    return 0
  fi
  local v=""
  if [[ -z ${HQ_FAKE_NO_PROBE:-} ]]; then
    v=$(python3 -I -c 'import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize//10**9)' "$HQ" 2>/dev/null)
    [[ $v =~ ^[0-9]+$ ]] && { printf '%s\n' "$v"; return 0; }
  fi
  if [[ -n ${HQ_FAKE_DF_KB+x} ]]; then
    v=$HQ_FAKE_DF_KB
  else
    v=$(df -Pk -- "$HQ" 2>/dev/null | awk 'NR == 2 { print $4 }')
  fi
  [[ $v =~ ^[0-9]+$ ]] && printf '%s\n' $(( v / 1048576 ))
  return 0
}

GB=$(free_gb)
is_low() {
  if [[ -n $GB ]]; then (( GB < MIN )); else [[ -e $marker ]]; fi
}
mark() {
  is_low || return 1
  if [[ -n $GB ]]; then
    { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; } && printf '%s %sG free\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$GB" | write_plain "$marker"
  fi
  return 0
}

verb=${1:-low}
case $verb in
  gb) printf '%s\n' "$GB" ;;
  low)
    [[ $# -le 1 ]] || usage
    if is_low; then printf '%sG free\n' "${GB:-unknown }"; exit 0; fi
    exit 1
    ;;
  mark) mark || exit 1 ;;
  clear)
    if [[ -n $GB ]] && (( GB >= MIN )); then rm -f -- "$marker"; fi
    ;;
  hold)
    [[ $# -eq 4 ]] || usage
    pid=$2 team=$3 task=$4
    mark || true
    { [[ -d $HQ/Log ]] || mkdir -- "$HQ/Log"; }
    printf '%s | %s DISPATCH DIED (pid %s gone, no report, DISK FULL: %sG free, held not failed): %s\n' \
      "$(date '+%Y-%m-%d %H:%M')" "$team" "$pid" "${GB:-?}" "$task" | append_plain "$HQ/Log/DRAIN.md"
    reason="disk full: ${GB:-?}G free, held until there is room (HQ_MIN_FREE_GB=$MIN)"
    while IFS= read -r row || [[ -n $row ]]; do
      row=${row%$'\r'}
      [[ -n ${row//[[:space:]]/} ]] || continue
      "$here/queue.sh" set-if dispatched queued "$row" "" "" --reason "$reason" >/dev/null 2>&1 || true
    done
    ;;
  *) usage ;;
esac
exit 0
