#!/usr/bin/python3 -I
# routines.py: reads ROUTINES.md for routines.sh, which runs it with HQ and the
# clock in Unix seconds; prints one record per routine (see routines.sh).
import math, os, re, sys
from datetime import datetime, timezone

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import open_plain_read  # noqa: E402

hq, now = sys.argv[1], int(sys.argv[2])
SEP = "\x1f"

def read(path):
    with open(open_plain_read(path), encoding="utf-8", errors="replace") as f:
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
