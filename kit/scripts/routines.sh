#!/usr/bin/env bash
# usage: routines.sh show                      one line per routine in ROUTINES.md
#        routines.sh tick [--dry-run]          queue every due routine as a QUEUE.md row
#        routines.sh check <slug> [--dry-run]  may this routine run now? (exit 0 yes, 1 no)
#
# Each routine in ROUTINES.md runs under its own monthly cost cap (UTC month):
# no cap means it never runs unattended, an unreadable schedule never runs, a
# routine with a run queued or dispatched gets no second run, and one at its
# cap stops until the 1st and asks the owner once. HQ_NOW (Unix seconds) pins
# the clock. This script never edits ROUTINES.md.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
HQ=$(dirname -- "$here")
[[ $(basename -- "$HQ") == .viviro ]] && HQ=$(dirname -- "$HQ")
KIT=$here
NOW=${HQ_NOW:-$(date +%s)}
[[ $NOW =~ ^[0-9]+$ ]] || { echo "routines.sh: HQ_NOW must be Unix seconds, not '$NOW'" >&2; exit 2; }
SEP=$'\x1f'
DRY=0

usage() { sed -n '2,4s/^# \{0,1\}//p' -- "${BASH_SOURCE[0]}" >&2; exit 2; }

log() {
  local line
  line="$(date -d "@$NOW" '+%Y-%m-%d %H:%M') | $1"
  printf '%s\n' "$line"
  if ((DRY == 0)); then
    mkdir -p -- "$HQ/Log" 2>/dev/null || true
    printf '%s\n' "$line" >>"$HQ/Log/DRAIN.md" 2>/dev/null || true
  fi
}

# Refusals that every five-minute tick would repeat are written once a UTC day.
log_daily() {
  local key="$1" text="$2" tag
  tag="[$key $(date -u -d "@$NOW" +%Y-%m-%d)]"
  if [[ -f $HQ/Log/DRAIN.md ]] && grep -qF -- "$tag" "$HQ/Log/DRAIN.md" 2>/dev/null; then
    return 0
  fi
  log "$text $tag"
}

# The tick lock keeps two ticks from queueing the same run twice.
lock_stale() { local m; m=$(stat -c %Y -- "$1" 2>/dev/null) || return 1; (( $(date +%s) - m > 30 )); }
lock_take() {
  local lock="$1.lock.d" i
  for ((i = 0; i < 100; i++)); do
    mkdir -- "$lock" 2>/dev/null && return 0
    if lock_stale "$lock"; then
      if mkdir -- "$lock.break" 2>/dev/null; then
        lock_stale "$lock" && rmdir -- "$lock" 2>/dev/null
        rmdir -- "$lock.break" 2>/dev/null
        continue
      fi
      lock_stale "$lock.break" && rmdir -- "$lock.break" 2>/dev/null
    fi
    sleep 0.1
  done
  return 1
}
lock_drop() { rmdir -- "$1.lock.d" 2>/dev/null || true; }

# One record per routine, fields separated by 0x1F: verdict, slug, spend, cap,
# uncosted runs, month, request text, team, project, schedule. Exit 3 when
# ROUTINES.md is missing or unreadable.
evaluate() {
  python3 - "$HQ" "$NOW" <<'PY'
import math, os, re, sys
from datetime import datetime, timezone

hq, now = sys.argv[1], int(sys.argv[2])
SEP = "\x1f"

def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()

try:
    policy = read(os.path.join(hq, "ROUTINES.md"))
except OSError:
    sys.exit(3)

def split_row(line):
    """(ticked?, words, trailer body) of a list row, or None."""
    line = line.rstrip("\r")
    box = line[:6]
    if box != "- [ ] " and box.lower() != "- [x] ":
        return None
    text = line[6:].rstrip()
    i = text.rfind("<!--")
    if i >= 0 and text.endswith("-->") and len(text) - i >= 7:
        return text[:i].rstrip(), text[i + 4:-3].strip()
    return text, ""

def tokens(body):
    out = {}
    for tok in body.split():
        if ":" not in tok:
            continue
        key, value = tok.split(":", 1)
        key = key.lower()
        if key in out:
            continue
        value = re.sub(r"%2[05]", lambda m: " " if m.group(0) == "%20" else "%", value).strip()
        out[key] = None if value in ("", "-") else value
    return out

def sanitise(text):
    text = re.sub(r"\s", " ", text)
    text = re.sub(r"[\x00-\x1f\x7f-\x9f]", "", text)
    text = " ".join(text.split())
    return text.replace("<!--", "< !--").replace("-->", "-- >")

def parse_stamp(value):
    for fmt in ("%Y-%m-%dT%H:%M:%SZ", "%Y%m%dT%H%M%SZ"):
        try:
            return int(datetime.strptime(value or "", fmt).replace(tzinfo=timezone.utc).timestamp())
        except ValueError:
            pass
    return None

reports = os.path.join(hq, "Log", "Reports")
reports_real = os.path.realpath(reports)

def cost_of(report):
    """The last "Cost: $n" near the end of a report inside Log/Reports, or None."""
    if not report:
        return None
    path = report if os.path.isabs(report) else os.path.join(hq, report)
    try:
        if os.path.islink(path) or not os.path.isfile(path):
            return None
        real = os.path.realpath(path)
        if os.path.commonpath([real, reports_real]) != reports_real or real == reports_real:
            return None
        fd = os.open(real, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
        with os.fdopen(fd, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            f.seek(max(0, size - 4096))
            tail = f.read().decode("utf-8", "replace")
    except (OSError, ValueError):
        return None
    found = re.findall(r"Cost: \$\s*([0-9][0-9,]*(?:\.[0-9]+)?)", tail)
    if not found:
        return None
    value = float(found[-1].replace(",", ""))
    return value if math.isfinite(value) else None

runs = {}
for name in ("QUEUE.md", "QUEUE-DONE.md"):
    try:
        text = read(os.path.join(hq, name))
    except OSError:
        continue
    for line in text.split("\n"):
        row = split_row(line)
        if not row or not row[1]:
            continue
        t = tokens(row[1])
        if not t.get("routine") or not t.get("status"):
            continue
        runs.setdefault(t["routine"], []).append({
            "status": t["status"].lower(),
            "added": parse_stamp(t.get("added")),
            "report": t.get("report"),
        })

month = datetime.fromtimestamp(now, timezone.utc).strftime("%Y-%m")
local_now = datetime.fromtimestamp(now)
DAYS = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]
FULL = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]

def parse_every(every):
    s = (every or "").strip().lower()
    at = None
    m = re.fullmatch(r"(.*?)\s+(\d{1,2}):(\d\d)", s)
    if m:
        h, mi = int(m.group(2)), int(m.group(3))
        if h > 23 or mi > 59:
            return None
        s, at = m.group(1).strip(), (h, mi)
    if s == "hourly":
        return ("every", 3600, at)
    if s == "weekly":
        return ("every", 7 * 86400, at)
    m = re.fullmatch(r"(\d+)([hd])", s)
    if m:
        n = int(m.group(1))
        return ("every", n * (3600 if m.group(2) == "h" else 86400), at) if n > 0 else None
    if s == "daily":
        return ("daily", None, at)
    for i in range(7):
        if s in (DAYS[i], DAYS[i] + "s", FULL[i], FULL[i] + "s"):
            return ("weekday", i, at)
    m = re.fullmatch(r"monthly(?:\s+(\d{1,2})(?:st|nd|rd|th)?)?", s)
    if m:
        day = int(m.group(1) or 1)
        return ("monthly", day, at) if 1 <= day <= 31 else None
    return None

def is_due(rule, added):
    kind, n, at = rule
    come = at is None or (local_now.hour, local_now.minute) >= at
    local = [datetime.fromtimestamp(a) for a in added]
    today = local_now.date()
    ran_today = any(d.date() == today for d in local)
    if kind == "every":
        return not added or now - max(added) >= n
    if kind == "daily":
        return come and not ran_today
    if kind == "weekday":
        return local_now.weekday() == n and come and not ran_today
    ran_month = any((d.year, d.month) == (local_now.year, local_now.month) for d in local)
    return (local_now.day > n or (local_now.day == n and come)) and not ran_month

def money(v):
    return "%.2f" % v

seen = set()
for line in policy.split("\n"):
    row = split_row(line)
    if not row or not row[1]:
        continue
    t = tokens(row[1])
    slug = t.get("routine") or ""
    text = sanitise(row[0])
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*", slug) or slug in seen or not text:
        continue
    seen.add(slug)
    cap = None
    raw = (t.get("cap_usd") or "").strip()
    if raw.startswith("$"):
        raw = raw[1:]
    try:
        value = float(raw)
        if math.isfinite(value) and value > 0:
            cap = value
    except ValueError:
        pass
    mine = runs.get(slug, [])
    costs = [(r, cost_of(r["report"])) for r in mine]
    known = [c for _, c in costs if c is not None]
    spend, uncosted, finished_uncosted = 0.0, 0, 0
    for r, c in costs:
        if r["added"] is None or datetime.fromtimestamp(r["added"], timezone.utc).strftime("%Y-%m") != month:
            continue
        if c is not None:
            spend += c
        else:
            uncosted += 1
            if r["status"] not in ("queued", "dispatched"):
                finished_uncosted += 1
    guess = (sum(known) / len(known)) if known else ((cap or 0) / 10)
    judged = spend + finished_uncosted * guess
    in_flight = any(r["status"] in ("queued", "dispatched") for r in mine)
    every = t.get("every") or ""
    rule = parse_every(every)
    state = (t.get("state") or "active").lower()
    if (t.get("kind") or "").lower() == "digest":
        verdict = "app" if state == "active" else "paused"
    elif state != "active":
        verdict = "paused"
    elif cap is None:
        verdict = "no-cap"
    elif judged >= cap:
        verdict = "at-cap"
    elif rule is None:
        verdict = "bad-every"
    elif in_flight:
        verdict = "in-flight"
    elif is_due(rule, [r["added"] for r in mine if r["added"] is not None]):
        verdict = "due"
    else:
        verdict = "not-due"
    # Team and project go into a trailer: nothing in them may end the comment.
    def safe(v):
        return re.sub(r"[^A-Za-z0-9._/@+-]", "", v or "").replace("--", "-")
    fields = [verdict, slug, money(spend), money(cap) if cap is not None else "-", str(uncosted),
              month, text, safe(t.get("team")) or "-", safe(t.get("project")), every.replace(SEP, " ")]
    print(SEP.join(fields))
PY
}

records() {
  local rc=0
  RECORDS=$(evaluate) || rc=$?
  if ((rc == 3)); then return 3; fi
  if ((rc != 0)); then echo "routines.sh: could not read the routines (python3 failed)" >&2; exit 1; fi
  return 0
}

# The owner's Decision at the cap, once per routine per month.
cap_decision() {
  local slug="$1" spend="$2" cap="$3" unc="$4" month="$5" marker extra="" question
  marker="(routine:$slug cap:$month)"
  if grep -qsF -- "$marker" "$HQ/ASKS.md" "$HQ/ASKS-DONE.md"; then
    return 0
  fi
  if ((DRY)); then
    printf 'WOULD ASK: routine %s reached its cap\n' "$slug"
    return 0
  fi
  ((unc > 0)) && extra=" ($unc run(s) not yet costed)"
  question="Routine $slug has spent \$$spend of its \$$cap cap for $month$extra, so it will not run again until the 1st. Raise cap_usd in ROUTINES.md to let it run, or leave it. Recommend: leave it, unless this month needs more runs. $marker"
  if ! "$KIT/note.sh" ask "$question" - hq >/dev/null; then
    log "ROUTINE $slug AT CAP: \$$spend of \$$cap in $month; stopped, but the owner could not be asked (note.sh ask failed)"
    return 1
  fi
  log "ROUTINE $slug AT CAP: \$$spend of \$$cap in $month; stopped until the 1st and asked the owner"
}

queue_run() {
  local slug="$1" spend="$2" cap="$3" month="$4" text="$5" team="$6" project="$7" stamp key row
  if ((DRY)); then
    printf 'WOULD QUEUE routine %s ($%s of $%s this month): %s\n' "$slug" "$spend" "$cap" "$text"
    return 0
  fi
  stamp=$(date -u -d "@$NOW" +%Y-%m-%dT%H:%M:%SZ)
  key="$slug-${stamp//[^0-9]/}"
  row="- [ ] $text  <!-- status:queued added:$stamp routine:$slug run:$key team:$team report:-"
  [[ -n $project ]] && row+=" project:$project"
  row+=" -->"
  if ! "$KIT/note.sh" append "$HQ/QUEUE.md" "$row" >/dev/null; then
    log "ROUTINE $slug NOT QUEUED: note.sh could not append its row to QUEUE.md"
    return 1
  fi
  log "ROUTINE $slug queued as run:$key (\$$spend of \$$cap spent in $month): $text"
}

cmd_show() {
  if ! records; then echo "no ROUTINES.md"; return 0; fi
  local verdict slug spend cap unc month text team project every more
  while IFS=$SEP read -r verdict slug spend cap unc month text team project every; do
    [[ -n $slug ]] || continue
    more=""
    ((unc > 0)) && more=" (+$unc uncosted)"
    printf '%-10s %-20s $%s of $%s in %s%s  every:%s\n' "$verdict" "$slug" "$spend" "$cap" "$month" "$more" "$every"
  done <<<"$RECORDS"
}

cmd_tick() {
  records || return 0
  TICK_LOCK="$HQ/Log/.routines-tick"
  mkdir -p -- "$HQ/Log"
  if ! lock_take "$TICK_LOCK"; then
    echo "routines.sh: another tick holds $TICK_LOCK.lock.d; nothing queued" >&2
    return 0
  fi
  trap 'lock_drop "$TICK_LOCK"' EXIT
  trap 'exit 130' INT HUP
  trap 'exit 143' TERM
  local verdict slug spend cap unc month text team project every
  while IFS=$SEP read -r verdict slug spend cap unc month text team project every; do
    case $verdict in
      due) queue_run "$slug" "$spend" "$cap" "$month" "$text" "$team" "$project" || true ;;
      at-cap) cap_decision "$slug" "$spend" "$cap" "$unc" "$month" || true ;;
      no-cap) log_daily "routine-$slug-nocap" "ROUTINE $slug REFUSED: no cap_usd, so it does not run unattended" ;;
      bad-every) log_daily "routine-$slug-every" "ROUTINE $slug REFUSED: cannot read every:$every" ;;
    esac
  done <<<"$RECORDS"
}

cmd_check() {
  local want="$1"
  if ! records; then
    echo "no-policy: ROUTINES.md is missing or unreadable, so routine $want may not run"
    return 1
  fi
  local verdict slug spend cap unc month text team project every
  while IFS=$SEP read -r verdict slug spend cap unc month text team project every; do
    [[ $slug == "$want" ]] || continue
    case $verdict in
      due|not-due|in-flight)
        echo "ok: \$$spend of \$$cap"
        return 0 ;;
      at-cap)
        cap_decision "$slug" "$spend" "$cap" "$unc" "$month" >/dev/null 2>&1 || true
        echo "at-cap: routine $slug has spent \$$spend of its \$$cap cap in $month" ;;
      no-cap) echo "no-cap: routine $slug has no cap_usd, so it does not run unattended" ;;
      bad-every) echo "bad-every: routine $slug: cannot read every:$every" ;;
      app) echo "app: routine $slug is sent by the app itself, not queued" ;;
      *) echo "$verdict: routine $slug may not run" ;;
    esac
    return 1
  done <<<"$RECORDS"
  echo "routine $want is not in ROUTINES.md"
  return 1
}

cmd="${1:-show}"
(($#)) && shift
args=()
for a in "$@"; do
  if [[ $a == --dry-run ]]; then DRY=1; else args+=("$a"); fi
done
case $cmd in
  show) cmd_show ;;
  tick) cmd_tick ;;
  check)
    if ((${#args[@]} < 1)) || [[ -z ${args[0]} ]]; then
      echo "routines.sh: check needs a routine slug (usage: routines.sh check <slug> [--dry-run])" >&2
      exit 2
    fi
    cmd_check "${args[0]}" ;;
  *) usage ;;
esac
