#!/usr/bin/env bash
# Starts pending.py beside this script (links resolved) with the same arguments.
set -euo pipefail
here=$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")
exec python3 -I "$here/pending.py" "$@"
