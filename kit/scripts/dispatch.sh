#!/usr/bin/env bash
# dispatch.sh: runs one delegated agent session headless and files its report.
#   dispatch.sh TEAM "BRIEF" [SESSION]    TEAM: a key under Teams/, an absolute
#   dispatch.sh TEAM - [SESSION]          folder, or an HQ desk name; BRIEF may
#   HQ_DETACH=1 dispatch.sh TEAM "BRIEF"  be a file; "-" reads standard input.
# Exit: 0 started or finished, 2 usage, 3 no such team, 4 no session and no
# result, 5 disk too low or full, 6 HQ paused, 7 detach or hand-off failed,
# 130 ended by a signal.
#
# The run is dispatch.py beside the real file of this script. exec keeps this
# process's pid, by which the run's records, its line ticket and its callers
# know it, and Python reads the whole program before it starts, so an edit of
# the kit on disk never changes a run in flight.
here=$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")
exec python3 -I "$here/dispatch.py" "$@"
