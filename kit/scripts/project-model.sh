#!/usr/bin/env bash
# Which model a project run uses: PROJECT_MODEL when set; else the owner's
# pick for the current model level (viviro-models.json in the program's data
# folder); else "sonnet" on the eco level and "opus" otherwise. The level is
# kept by HQ's own model-tier.sh when HQ has one, else by the program
# (throttle.json in the data folder).
set -uo pipefail

here=$(cd -- "$(dirname -- "$0")" && pwd)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
data=${HQ_APP_CONFIG:-${XDG_DATA_HOME:-$HOME/.local/share}/com.tamlix.app}

if [[ -n ${PROJECT_MODEL:-} ]]; then
  printf '%s\n' "$PROJECT_MODEL"
  exit 0
fi

level=""
tier="$HQ/.viviro/scripts/model-tier.sh"
if [[ -f $tier && -x $tier ]]; then
  level=$(timeout 5 "$tier" profile 2>/dev/null | head -n 1 | tr -d '[:space:]')
elif [[ -f $data/throttle.json ]]; then
  level=$(jq -r 'if type == "object" and (.level | type) == "string" then .level else empty end' \
    "$data/throttle.json" 2>/dev/null | head -n 1)
fi
case $level in max | balanced | eco) ;; *) level=balanced ;; esac

# The owner's pick: only a string that is a Viviro model id counts.
pick=""
if [[ -f $data/viviro-models.json ]]; then
  pick=$(sed '1s/^\xEF\xBB\xBF//' "$data/viviro-models.json" |
    jq -r --arg l "$level" 'if type == "object" and (.[$l] | type) == "string" then .[$l] else empty end' 2>/dev/null |
    head -n 1)
  [[ $pick =~ ^viviro-[A-Za-z0-9.-]+$ ]] || pick=""
fi
if [[ -n $pick ]]; then
  printf '%s\n' "$pick"
elif [[ $level == eco ]]; then
  echo sonnet
else
  echo opus
fi
