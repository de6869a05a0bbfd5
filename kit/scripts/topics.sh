#!/usr/bin/env bash
# Starts topics.py beside this script with all arguments. A scheduler's shell
# does not read the owner's profile, so the usual install folders are added.
set -euo pipefail
PATH="$PATH:$HOME/.local/bin:/usr/local/bin"
export PATH
exec python3 -I "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/topics.py" "$@"
