#!/usr/bin/env bash
# memory.sh: the ledger's command line. The ledger is a local SQLite database
# of everything that happened in HQ, built only from plain-text files on this
# computer, so it can always be rebuilt. This wrapper finds HQ and hands the
# caller's arguments and standard input to memory.py beside it.
set -euo pipefail

dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
parent=$(dirname -- "$dir")
if [[ $(basename -- "$parent") == .viviro ]]; then
  hq=$(dirname -- "$parent")
else
  hq=$parent
fi
self_name=$(basename -- "${BASH_SOURCE[0]}")
export MEMORY_SCRIPT_HQ="$hq"
export MEMORY_SELF="$dir/$self_name"
export MEMORY_HQ_ROOT="${MEMORY_HQ_ROOT:-$hq}"

if ! command -v python3 >/dev/null 2>&1; then
  echo "memory.sh: python3 not found" >&2
  exit 2
fi

exec python3 -I "$dir/memory.py" "$@"
