#!/usr/bin/env bash
# Which engine HQ's own background sessions run on, and whether a viviro
# answer is a sign-in failure.
# usage: brain.sh engine | auth-failed < viviro.json
set -uo pipefail

data=${HQ_APP_CONFIG:-${XDG_DATA_HOME:-$HOME/.local/share}/com.tamlix.app}
settings=${HQ_APP_SETTINGS:-$data/settings.json}

case ${1:-} in
  engine)
    engine=${HQ_ENGINE:-}
    if [[ -z $engine && -f $settings ]]; then
      engine=$(jq -r 'if type == "object" and (.brain | type) == "string" then .brain else empty end' "$settings" 2>/dev/null)
    fi
    if [[ $engine == codex ]]; then echo codex; else echo viviro; fi
    ;;
  auth-failed)
    # jq sets the exit code: 0 only for a sign-in failure.
    jq -e '
      ((.is_error == true) or (.terminal_reason == "api_error"))
      and ((.result // "") | tostring | .[0:600]
           | test("not logged in|please run /login|invalid api key|authentication_error|oauth token (has )?(expired|revoked)|401|credit balance is too low"; "i"))
    ' >/dev/null 2>&1
    exit $(( $? == 0 ? 0 : 1 ))
    ;;
  *)
    echo "usage: brain.sh engine | auth-failed < viviro.json" >&2
    exit 2
    ;;
esac
