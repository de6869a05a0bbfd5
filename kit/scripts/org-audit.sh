#!/usr/bin/env bash
# usage: org-audit.sh
#
# Walks HQ's organisation (VIVIRO.md, Team/, .viviro/agents/, the floors under
# Teams/ and projects/) and prints one line per check: "ok", "WARN" or "FAIL".
# Exit 0 when no check failed, else 1. Changes no file.
set -uo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
shopt -s nullglob

fails=0
warns=0
section() { printf '\n== %s (%s)\n' "$1" "$2"; }
ok() { printf 'ok    %s\n' "$1"; }
warn() { printf 'WARN  %s\n' "$1"; warns=$((warns + 1)); }
fail() { printf 'FAIL  %s\n' "$1"; fails=$((fails + 1)); }
# verdict <status of the check just run> <ok text> <fail text>
verdict() { if (($1 == 0)); then ok "$2"; else fail "$3"; fi; }

# Agents are roles, never people: a fixed list of common first names.
FIRST_NAMES="james john robert michael william david richard joseph thomas charles mary patricia jennifer linda
elizabeth barbara susan jessica sarah karen emma olivia ava sophia mia noah liam lucas"
is_first_name() { local n; for n in $FIRST_NAMES; do [[ $1 == "$n" ]] && return 0; done; return 1; }
names_regex() { local r="" n; for n in $FIRST_NAMES; do r+="${r:+|}${n^}"; done; printf '%s' "$r"; }

has_scope() { grep -Eq '^>[[:space:]]*\*\*Scope(\.\*\*|\*\*\.)' -- "$1" 2>/dev/null; }
header_value() { # the value of a key in an agent file's header block
  awk -v k="$2" 'NR == 1 { if ($0 != "---") exit; next }
    $0 == "---" { exit }
    { line = $0; if (match(line, "^" k ":[[:space:]]*")) { v = substr(line, RLENGTH + 1); gsub(/^["'\'']|["'\'']$/, "", v); print v; exit } }' "$1"
}
has_header_key() { awk -v k="$2" 'NR == 1 { if ($0 != "---") exit 1; next } $0 == "---" { exit 1 } $0 ~ "^" k ":" { found = 1; exit 0 } END { exit !found }' "$1"; }
in_backticks() { grep -qF -- "\`$1\`" "$2" 2>/dev/null; }

# ---- HQ ----------------------------------------------------------------------
section "HQ" "$HQ"
manual="$HQ/VIVIRO.md"
if has_scope "$manual"; then ok "VIVIRO.md has its Scope line"; else fail "VIVIRO.md has no '> **Scope.**' line"; fi
for team in "$HQ"/Teams/*/; do
  key=$(basename -- "$team")
  low=${key,,}
  [[ -f $HQ/.viviro/agents/$low.md ]]; verdict $? "department head file .viviro/agents/$low.md for Teams/$key" \
    "Teams/$key has no department head agent file .viviro/agents/$low.md"
  in_backticks "$key" "$HQ/Teams/REGISTRY.md"; verdict $? "Teams/REGISTRY.md names \`$key\`" \
    "Teams/REGISTRY.md does not name \`$key\`"
  in_backticks "$low" "$manual"; verdict $? "VIVIRO.md names \`$low\`" "VIVIRO.md does not name \`$low\`"
done
for f in "$HQ"/.viviro/agents/*.md; do
  name=$(basename -- "$f" .md)
  in_backticks "$name" "$manual"; verdict $? "HQ agent $name is in VIVIRO.md" "HQ agent $name is not referenced in VIVIRO.md"
  [[ $name =~ ^[a-z]+$ ]]; verdict $? "HQ agent $name is one lower-case word" "HQ agent name '$name' is not one lower-case word"
  model=$(header_value "$f" model)
  [[ $model =~ ^(fable|opus|sonnet|haiku)$ ]]; verdict $? "HQ agent $name runs on $model" \
    "HQ agent $name has model '${model:-none}' (fable, opus, sonnet or haiku)"
done
for f in "$HQ"/Team/*.md; do
  base=$(basename -- "$f" .md)
  case $base in ROSTER|MODELS|VOICE) continue ;; esac
  [[ -f $HQ/.viviro/agents/${base,,}.md ]]; verdict $? "profile Team/$base.md has its agent file" \
    "profile Team/$base.md has no agent file .viviro/agents/${base,,}.md"
done

# ---- floors ------------------------------------------------------------------
floors=()
for d in "$HQ"/Teams/*/; do floors+=("${d%/}"); done
for d in "$HQ"/projects/*/; do [[ -f $d/VIVIRO.md ]] && floors+=("${d%/}"); done
trust="$HOME/.viviro.json"
for floor in "${floors[@]}"; do
  dir=$(cd -- "$floor" 2>/dev/null && pwd -P) || dir=$floor
  section "Floor ${floor#"$HQ"/}" "$dir"
  v="$dir/VIVIRO.md"
  if [[ ! -f $v ]]; then fail "no VIVIRO.md; the floor's other checks are skipped"; continue; fi
  if has_scope "$v"; then ok "VIVIRO.md has its Scope line"; else fail "VIVIRO.md has no '> **Scope.**' line"; fi
  if grep -qi coordinator -- "$v"; then ok "VIVIRO.md names its coordinator"; else warn "VIVIRO.md never says coordinator"; fi
  if [[ -f $dir/Log/DELEGATIONS.md ]]; then ok "Log/DELEGATIONS.md exists"; else warn "no Log/DELEGATIONS.md"; fi
  settings=""
  [[ -f $dir/.viviro/settings.json ]] && settings="$dir/.viviro/settings.json"
  [[ -z $settings && -f $dir/.viviro/settings.local.json ]] && settings="$dir/.viviro/settings.local.json"
  if [[ -z $settings ]]; then
    warn "no .viviro/settings.json: headless runs would be denied tools"
  elif jq empty -- "$settings" >/dev/null 2>&1; then
    ok "${settings#"$dir"/} parses"
  else
    fail "${settings#"$dir"/} is not valid JSON"
  fi
  if [[ -f $trust ]] && jq -e --arg p "$dir" '.projects[$p].hasTrustDialogAccepted == true' -- "$trust" >/dev/null 2>&1; then
    ok "trusted workspace in ~/.viviro.json"
  else
    fail "not a trusted workspace: set projects[\"$dir\"].hasTrustDialogAccepted to true in ~/.viviro.json (headless runs ignore the settings' permissions otherwise)"
  fi
  roster="$dir/Team/ROSTER.md"
  if [[ -f $roster ]]; then ok "Team/ROSTER.md exists"; else fail "no Team/ROSTER.md"; fi
  agents=("$dir"/.viviro/agents/*.md)
  ((${#agents[@]})) || warn "no agent files in .viviro/agents"
  for f in "${agents[@]}"; do
    file=$(basename -- "$f" .md)
    name=$(header_value "$f" name)
    [[ $name == "$file" ]]; verdict $? "agent $file: name matches its file" "agent $file: name: is '${name:-missing}', not '$file'"
    [[ $file =~ ^[a-z]+$ ]]; verdict $? "agent $file: one lower-case word" "agent $file: the name is not one lower-case word"
    if is_first_name "${file,,}"; then fail "agent $file: a person's first name (agents are roles, never people)"; fi
    has_header_key "$f" description; verdict $? "agent $file: has a description" "agent $file: no description:"
    model=$(header_value "$f" model)
    if [[ -z $model ]]; then fail "agent $file: no model:"
    elif [[ $model =~ ^(fable|opus|sonnet|haiku)$ ]]; then ok "agent $file: model $model"
    else warn "agent $file: model '$model' is not fable, opus, sonnet or haiku"; fi
    [[ -f $dir/Team/${file^^}.md ]]; verdict $? "agent $file: profile Team/${file^^}.md" "agent $file: no profile Team/${file^^}.md"
    grep -qw -- "$file" "$roster" 2>/dev/null; verdict $? "agent $file: on the roster" "agent $file: not on Team/ROSTER.md"
    if grep -qw -- "$file" "$v"; then ok "agent $file: in VIVIRO.md"; else warn "agent $file: not mentioned in VIVIRO.md"; fi
  done
  for f in "$dir"/Team/*.md; do
    base=$(basename -- "$f" .md)
    case $base in ROSTER|LEAD|MODELS|Hiring*) continue ;; esac
    [[ -f $dir/.viviro/agents/${base,,}.md ]]; verdict $? "profile Team/$base.md has its agent file" \
      "profile Team/$base.md has no agent file .viviro/agents/${base,,}.md"
  done
  hits=$(grep -nwE -- "$(names_regex)" "$v" "$dir"/Team/*.md "${agents[@]}" 2>/dev/null |
    grep -viE 'hiring|prepared[ -]by' | head -n 3 | sed "s#^$dir/##" | tr '\n' ';') || true
  if [[ -n $hits ]]; then warn "first names in the floor's files (agents are roles, never people): ${hits%;}"
  else ok "no people's first names"; fi
done

# ---- the queue ---------------------------------------------------------------
if [[ -f $HQ/QUEUE.md ]]; then
  section "Queue" "$HQ/QUEUE.md"
  read -r queued dispatched done failed needs dangling < <(awk '
    function status(line,   i, t, n, k, parts) {
      i = 0; while ((n = index(substr(line, i + 1), "<!--")) > 0) i += n
      if (i == 0 || line !~ /-->[[:space:]]*$/) return ""
      t = substr(line, i + 4); sub(/-->[[:space:]]*$/, "", t)
      n = split(t, parts, /[[:space:]]+/)
      for (k = 1; k <= n; k++) if (tolower(parts[k]) ~ /^status:/) return tolower(substr(parts[k], 8))
      return ""
    }
    function report(line,   i, n, parts, k, t) {
      i = 0; while ((n = index(substr(line, i + 1), "<!--")) > 0) i += n
      t = substr(line, i + 4); n = split(t, parts, /[[:space:]]+/)
      for (k = 1; k <= n; k++) if (tolower(parts[k]) ~ /^report:/) return substr(parts[k], 8)
      return "-"
    }
    /^- \[[ xX]\] / {
      s = status($0)
      if (s == "") s = ($0 ~ /^- \[ \] /) ? "queued" : "ticked"
      c[s]++
      if (s == "dispatched" && report($0) == "-") d++
    }
    END { printf "%d %d %d %d %d %d\n", c["queued"], c["dispatched"], c["done"], c["failed"], c["needs-owner"], d }' "$HQ/QUEUE.md")
  ok "rows: queued $queued, dispatched $dispatched, done $done, failed $failed, needs-owner $needs"
  if ((dangling > 0)); then
    warn "$dangling queue item(s) dispatched with no report attached — reconcile with queue.sh"
  else
    ok "queue has no dangling dispatches"
  fi
fi

printf '\n== Summary: %d FAIL, %d WARN\n' "$fails" "$warns"
((fails == 0))
