#!/usr/bin/env bash
# The command-line arguments that carry the program's secret protections into
# every model launch a script makes, one per line:
#   guard-args.sh viviro                       --settings <protect/viviro-settings.json>
#   guard-args.sh codex <writable-dir>|-       the sandbox or permission profile, and the hook
#   guard-args.sh config                       the guard configuration folder
# Without a guard configuration it refuses (exit 1): a launch without the
# guard must be a visible failure, never a quiet unguarded run.
set -uo pipefail

usage() { echo "usage: guard-args.sh viviro | codex <writable-dir>|- | config" >&2; exit 2; }

verb=${1:-}
case $verb in
  viviro | config) [[ $# -eq 1 ]] || usage ;;
  codex) [[ $# -eq 2 && -n $2 ]] || usage ;;
  *) usage ;;
esac

conf=""
for c in "${HQ_APP_CONFIG:-}" "${XDG_DATA_HOME:-$HOME/.local/share}/com.tamlix.app"; do
  [[ -n $c && -f $c/protect/viviro-settings.json ]] && { conf=$c; break; }
done
if [[ -z $conf ]]; then
  echo "guard-args.sh: no guard configuration found (protect/viviro-settings.json in HQ_APP_CONFIG or the Tamlix data folder); refusing to give launch arguments without the secret guard" >&2
  exit 1
fi

case $verb in
  config) printf '%s\n' "$conf" ;;
  viviro) printf '%s\n' --settings "$conf/protect/viviro-settings.json" ;;
  codex)
    dir=$2
    if [[ $dir == *[[:cntrl:]]* ]]; then
      echo "guard-args.sh: control character in the writable folder" >&2
      exit 2
    fi
    deny="$conf/protect/codex-deny.txt"
    hook="$conf/protect/codex-hook.txt"
    # Permission profiles and the hook override exist from Codex 0.154 on;
    # asked of the Codex the run starts (the one the program handed the kit).
    new=0
    ver=$("${CODEX_BIN:-${HQ_BRAIN_CODEX:-codex}}" --version 2>/dev/null | grep -oE '[0-9]+\.[0-9]+' | head -n 1)
    if [[ $ver =~ ^([0-9]+)\.([0-9]+)$ ]]; then
      if (( 10#${BASH_REMATCH[1]} > 0 || 10#${BASH_REMATCH[2]} >= 154 )); then new=1; fi
    fi
    # As root inside the program's sandbox (bwrap) Codex cannot start a
    # sandbox of its own (a user namespace nested in ours that maps uid 0
    # needs a capability the sandbox drops), and a profile that fences
    # anything makes it start one even to read AGENTS.md: the program's
    # sandbox around it is the fence, and the hook still judges every command.
    if [[ $(id -u) == 0 && -n ${HQ_SANDBOX:-} && ${TAMLIX_SANDBOX_PROBED:-} == bwrap-runs* ]]; then
      if [[ $new == 1 ]]; then
        printf '%s\n' -c 'default_permissions="tamlix"' -c 'permissions.tamlix.filesystem={":root" = "write"}'
      else
        printf '%s\n' -s danger-full-access
      fi
    elif [[ $new == 1 && -s $deny ]]; then
      entries='":tmpdir" = "write", ":slash_tmp" = "write", ":root" = "read"'
      if [[ $dir != - ]]; then
        q=${dir//\\/\\\\}
        q=${q//\"/\\\"}
        entries+=", \"$q\" = \"write\""
      fi
      while IFS= read -r line || [[ -n $line ]]; do
        line=${line%$'\r'}
        [[ -n ${line//[[:space:]]/} ]] && entries+=", $line"
      done <"$deny"
      printf '%s\n' -c 'default_permissions="tamlix"' -c "permissions.tamlix.filesystem={$entries}"
    elif [[ $dir == - ]]; then
      printf '%s\n' -s read-only
    else
      printf '%s\n' -s workspace-write
    fi
    if [[ $new == 1 && -s $hook ]]; then
      first=$(head -n 1 -- "$hook")
      first=${first%$'\r'}
      [[ -n $first ]] && printf '%s\n' --dangerously-bypass-hook-trust -c "$first"
    fi
    ;;
esac
exit 0
