#!/usr/bin/python3 -I
"""pending.sh: the things out in the world the owner is tracking that wait on
someone else (a store review, a payment, a filing, a reply), kept in
PENDING.md. Rows are added from reports and answered Decisions by `scan`,
and close only on a live read that the caller states. Never touches the
network: reading the thing live is the caller's job.

usage: pending.sh add "<what>" --waiting-on "<who>" --keys "<key; key>" [--check "<how>"] [--since YYYY-MM-DD]
                  [--status "<state>"] [--source "<where>"] [--id p-...]
       pending.sh seen <id or fragment> "<state>" --live "<what you read, where>"
       pending.sh resolve <id or fragment> "<state>" --live "<what you read, where>"
       pending.sh list [--all]
       pending.sh show <id or fragment>
       pending.sh context
       pending.sh match "<text>"        (or the text on standard input)
       pending.sh scan [--quiet] [--if-stale <seconds>] [--no-facts]
"""
import json
import os
import re
import subprocess
import sys
import time
from datetime import date, datetime

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import lock_drop, lock_take, open_plain_read, write_whole  # noqa: E402

USAGE = __doc__[__doc__.index("usage:"):]


def _hq():
    if os.environ.get("PENDING_HQ"):
        return os.environ["PENDING_HQ"]
    here = os.path.dirname(os.path.realpath(__file__))
    up = os.path.dirname(here)
    return os.path.dirname(up) if os.path.basename(up) == ".viviro" else up


HQ = _hq()
DATA = os.environ.get("HQ_APP_CONFIG") or os.path.join(
    os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share"), "com.tamlix.app")
LIST = os.environ.get("PENDING_FILE") or os.path.join(HQ, "PENDING.md")
STATE = os.environ.get("PENDING_STATE") or os.path.join(HQ, "Log", ".pending-scan.json")
TRANSCRIPT = os.environ.get("PENDING_TRANSCRIPT") or os.path.join(DATA, "transcript.jsonl")
MEMORY = os.environ.get("PENDING_MEMORY") or os.path.join(os.path.dirname(os.path.realpath(__file__)), "memory.sh")

FIELDS = ["what", "state", "since", "waiting on", "status", "last live read", "check", "keys", "source",
          "check-ins", "report says", "fact", "resolved"]
HEADING = "# Pending in the world"
PREAMBLE = ("Things out in the world the owner is tracking that wait on someone else: a store review, a payment, "
            "a filing, a reply. Rows are added by `pending.sh scan` from reports and answered Decisions, and close "
            "only on a live read through `pending.sh resolve`. Edit this file through the script, never by hand.")
DEFAULT_CHECK = "read it live where it lives (the portal, store or account) in the Tamlix browser"
SCAN_CHECK = "read it live where it lives in the Tamlix browser"
ID_RE = re.compile(r"p-[A-Za-z0-9_.-]+")

STOP = set("""a an the of in on at to for and or is are was were be been it its this that with from by as now still
yet so then than into out up just also very not no has have had do does did will would can could he she they we you
i my our your his her their what when which who why how all any some new""".split())
GENERIC = {"review", "apple", "app store", "store", "google play", "play store", "google", "payment", "app", "status",
           "submission", "approval", "pending", "irs", "state", "bank", "refund", "filing", "application", "phone"}
STATUS_RE = re.compile(r"\b(?:real|live|out|approve|approved|accepted|rejected|review|status|yet|submitted|"
                       r"heard\s+back|through|cleared|paid|arrived|landed|any\s+news|update|released|available|still)\b",
                       re.I)
THIRD_RE = re.compile(r"\b(?:App Store Connect|App Store review|App Review|TestFlight external|Apple's|Apple|"
                      r"Google Play|Play Console|Microsoft Store|Partner Center|Steam|Valve|USPTO|IRS|"
                      r"Secretary of State|the state|registered agent|the bank|escrow|the county|the city|"
                      r"the lender|the insurer|Stripe|PayPal|Meta|Product Hunt)(?![A-Za-z0-9])")
SEND_RE = re.compile(
    r"\b(?:submitted|sent|filed|mailed|wired|paid|applied|uploaded)\b.{0,60}?"
    r"(?:\bfor\s+app\s+review\b|\bfor\s+review\b"
    r"|\bto\s+(?:(?:apple|google|the)\s+)?[\w'-]+\s+for\s+review\b"
    r"|\bfor\s+approval\b"
    r"|\bwith\s+(?:the\s+)?(?:uspto|irs|state)\b"
    r"|\b(?:is|are|now|still|went)\s+(?:in|under)\s+(?:[\w'-]+\s+)?(?:app\s+)?review\b"
    r"|\bwaiting\s+for\s+review\b|\bwaiting_for_review\b|\bin\s+review\b"
    r"|\b(?:payment|wire|transfer|refund|filing|application)\s+(?:(?:is|was)\s+)?"
    r"(?:sent|submitted|filed|pending|requested)\b)", re.I)
NOT_YET_RE = re.compile(r"\b(?:once|if|will|would|should|recommend|before|after\s+you|needs\s+your|may\s+i|could|plan|"
                        r"next\s+step|not\s+yet|never)\b", re.I)
RESOLVED_RE = re.compile(
    r"\b(?:apple|google|app\s+review|the\s+reviewer|uspto|irs|the\s+state)\s+(?:has\s+)?"
    r"(?:approved|rejected|accepted|granted)\b"
    r"|\b(?:approved|rejected)\s+by\s+(?:apple|google|app\s+review|the\s+uspto|the\s+irs|the\s+state)\b"
    r"|\bready\s+for\s+(?:sale|distribution)\b"
    r"|\b(?:is|went)\s+live\s+on\s+the\s+(?:apple\s+)?app\s+store\b"
    r"|\bnow\s+on\s+the\s+(?:apple\s+)?app\s+store\b"
    r"|\b(?:payment|wire|transfer)\s+(?:received|cleared)\b"
    r"|\brefund\s+(?:received|issued)\b", re.I)
STEP_RE = re.compile(r"\b(review|approval|payment|refund|filing|application|trademark)\b", re.I)
ASK_SEND_RE = re.compile(r"\b(?:send|submit|file|pay|wire|apply)\b[^?]{0,80}?"
                         r"(?:\bfor\s+review\b|\bto\s+(?:Apple|Google|the\s+USPTO|the\s+IRS|the\s+state)\b"
                         r"|\bfor\s+approval\b)", re.I)
MARKERS = ["\n## Result", "\nDone:", "\nResult:", "\n# Result", "\nVerified:"]
LIVE_REFUSAL = ('pending.sh: refused. A row %s only on a live read: pass --live "<what you read, where>" '
                "(the portal, store or account page this turn). A report, a log line or an earlier turn is not a "
                "live read.")


class Usage(Exception):
    pass


def die(msg, code):
    print(msg, file=sys.stderr)
    sys.exit(code)


def collapse(text):
    return " ".join(str(text or "").split())


def today():
    return date.today().isoformat()


def local_minute():
    return datetime.now().strftime("%Y-%m-%d %H:%M")


# ---- the list ---------------------------------------------------------------

def parse(text):
    rows, row = [], None
    for line in text.split("\n"):
        line = line.rstrip("\r")
        if line.startswith("## "):
            ident = line[3:].strip()
            if ID_RE.fullmatch(ident):
                row = {"id": ident}
                rows.append(row)
                continue
        if row is not None and line.startswith("- ") and ": " in line:
            name, value = line[2:].split(": ", 1)
            if name in FIELDS:
                row[name] = collapse(value)
    return rows


def is_open(row):
    return row.get("state", "open") != "resolved"


def render(rows):
    rows = sorted(rows, key=lambda r: (0 if is_open(r) else 1, r.get("since", ""), r["id"]))
    out = [HEADING, "", PREAMBLE]
    for r in rows:
        out += ["", "## " + r["id"]]
        out += ["- %s: %s" % (f, collapse(r[f])) for f in FIELDS if collapse(r.get(f))]
    return "\n".join(out) + "\n"


def read_text(path):
    try:
        with open(open_plain_read(path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def load():
    return parse(read_text(LIST))


def write_if_unchanged(path, before, text):
    """Publishes text over path through a sibling, only when path still reads
    as `before`; False when something else changed it meanwhile."""
    return write_whole(path, text, still=lambda: read_text(path) == before)


def change(apply, attempts=5):
    """Runs apply(rows) on the list under its lock and writes the result back
    whole. apply returns its output lines and whether anything changed. A
    held lock does not stop the command: it goes on, and the re-read check
    still keeps another writer's change from being lost."""
    held = lock_take(LIST)
    if not held:
        print("pending.sh: %s.lock.d is held by another writer; going on with the re-read check" % LIST,
              file=sys.stderr)
    try:
        for _ in range(attempts):
            before = read_text(LIST)
            rows = parse(before)
            lines, changed = apply(rows)
            text = render(rows)
            if not changed or text == before or (not before and not rows):
                return lines
            folder = os.path.dirname(os.path.abspath(LIST))
            os.makedirs(folder, exist_ok=True)
            if write_if_unchanged(LIST, before, text):
                return lines
        die("pending.sh: PENDING.md kept changing while the change was being applied (%d attempts); "
            "nothing was changed — try again" % attempts, 1)
    finally:
        if held:
            lock_drop(LIST)


# ---- ids, keys and matching -------------------------------------------------

def slug_of(text):
    words = [w for w in re.findall(r"[a-z0-9]+", (text or "").lower()) if w not in STOP][:5]
    return "-".join(words) or "item"


def new_id(day, text, taken):
    base = "p-%s-%s" % (day.replace("-", ""), slug_of(text))
    ident, n = base, 2
    while ident in taken:
        ident, n = "%s-%d" % (base, n), n + 1
    return ident


def keys_of(row):
    return [k.strip().lower() for k in (row.get("keys") or "").split(";") if k.strip()]


def key_hits(text, keys):
    low = (text or "").lower()
    return {k for k in keys if re.search(r"(?<![^\W_])" + re.escape(k) + r"(?![^\W_])", low)}


def about(text, row, need_status=False):
    hits = key_hits(text, keys_of(row))
    if len(hits) >= 2:
        return True
    if any(k not in GENERIC for k in hits):
        return not need_status or bool(STATUS_RE.search(text or ""))
    return False


def find(rows, ref):
    for r in rows:
        if r["id"] == ref:
            return r
    low = ref.lower()
    found = [r for r in rows if low in r["id"].lower() or low in (r.get("what") or "").lower()]
    if any(is_open(r) for r in found):
        found = [r for r in found if is_open(r)]
    return found[0] if len(found) == 1 else None


def add_source(row, source):
    have = [s.strip() for s in (row.get("source") or "").split(";") if s.strip()]
    if source and source not in have:
        row["source"] = "; ".join(have + [source])
        return True
    return False


def days_since(day):
    try:
        return (date.today() - date.fromisoformat(day)).days
    except (TypeError, ValueError):
        return None


# ---- commands ---------------------------------------------------------------

def options(args, known, flags=()):
    """Positional arguments and the values of the named options."""
    pos, opts = [], {}
    i = 0
    while i < len(args):
        a = args[i]
        if a in flags:
            opts[a] = True
        elif a in known:
            if i + 1 >= len(args):
                raise Usage(a + " needs a value")
            opts[a] = args[i + 1]
            i += 1
        else:
            pos.append(a)
        i += 1
    return pos, opts


def cmd_add(args):
    line = ('usage: pending.sh add "<what>" --waiting-on "<who>" --keys "<key; key>" [--check "<how>"] '
            '[--since YYYY-MM-DD] [--status "<state>"] [--source "<where>"] [--id p-...]')
    try:
        pos, o = options(args, {"--waiting-on", "--keys", "--check", "--since", "--status", "--source", "--id"})
    except Usage:
        die(line, 2)
    text = collapse(" ".join(pos))
    who, keys = collapse(o.get("--waiting-on")), collapse(o.get("--keys"))
    if not text or not who or not keys:
        die(line, 2)
    since = o.get("--since") or today()
    try:
        date.fromisoformat(since)
    except ValueError:
        die("pending.sh: --since wants a day like 2026-01-31, not %r" % since, 2)
    if o.get("--id") and not ID_RE.fullmatch(o["--id"]):
        die("pending.sh: --id must be p- followed by letters, digits, _ . or -", 2)
    keys = "; ".join(dict.fromkeys(k.strip().lower() for k in keys.split(";") if k.strip()))
    source = collapse(o.get("--source"))

    def apply(rows):
        probe = text + " " + keys.replace(";", " ")
        for r in rows:
            if is_open(r) and (r.get("waiting on") or "").lower() == who.lower() and \
                    len(key_hits(probe, keys_of(r))) >= 2:
                changed = add_source(r, source)
                return ["%s already open (same thing): %s" % (r["id"], r.get("what", ""))], changed
        taken = {r["id"] for r in rows}
        ident = new_id(since, text, taken) if not o.get("--id") else o["--id"]
        n = 2
        while ident in taken:
            ident, n = "%s-%d" % (o["--id"], n), n + 1
        rows.append({"id": ident, "what": text, "state": "open", "since": since, "waiting on": who,
                     "status": collapse(o.get("--status")) or "waiting",
                     "check": collapse(o.get("--check")) or DEFAULT_CHECK, "keys": keys, "source": source})
        return [ident], True

    print("\n".join(change(apply)))


def cmd_read(args, closing):
    verb = "resolve" if closing else "seen"
    line = 'usage: pending.sh %s <id or fragment> "<state>" --live "<what you read, where>"' % verb
    try:
        pos, o = options(args, {"--live"})
    except Usage:
        die(line, 2)
    if len(pos) < 2:
        die(line, 2)
    live = collapse(o.get("--live"))
    if not live:
        die(LIVE_REFUSAL % ("closes" if closing else "is updated"), 4)
    ref, state = pos[0], collapse(" ".join(pos[1:]))

    def apply(rows):
        row = find(rows, ref)
        if row is None:
            die("pending.sh: no single row matches %r" % ref, 3)
        read = "%s %s (%s)" % (local_minute(), state, live)
        row["status"] = state
        row["last live read"] = read
        row.pop("report says", None)
        if closing:
            row["state"] = "resolved"
            row["resolved"] = read
        return ["%s %s: %s" % (row["id"], "resolved" if closing else "read live", state)], True

    print("\n".join(change(apply)))


def cmd_list(args):
    everything = "--all" in args
    rows = [r for r in load() if everything or is_open(r)]
    rows.sort(key=lambda r: (0 if is_open(r) else 1, r.get("since", ""), r["id"]))
    if not rows:
        print("nothing pending in the world")
        return
    for r in rows:
        print("%s  [%s] %s — waiting on %s since %s; %s" % (
            r["id"], r.get("state", "open"), r.get("what", ""), r.get("waiting on", "?"), r.get("since", "?"),
            r.get("last live read") or r.get("status") or "waiting"))


def cmd_show(args):
    row = find(load(), args[0]) if args else None
    if row is None:
        die("pending.sh: no single row matches", 3)
    print("## " + row["id"])
    for f in FIELDS:
        if row.get(f):
            print("- %s: %s" % (f, row[f]))


CONTEXT_HEAD = ("# Pending in the world (PENDING.md: every open item he is tracking that waits on someone else; "
                "read this before any status answer)")
CONTEXT_RULE = ("A question about any of these is about that row: read it live this turn, say its state, then record "
                "the read with `pending.sh seen <id> \"<state>\" --live \"<what you read, where>\"` (or `resolve` when "
                "it is done). Never answer from the newest report alone, and never say it was not submitted, sent or "
                "started while its row is open. When it cannot be read live, say \"I haven't checked today; last read "
                "<date>: <state>\".")


def cmd_context(args):
    rows = [r for r in load() if is_open(r)]
    if not rows:
        return
    rows.sort(key=lambda r: (r.get("since", ""), r["id"]))
    out = [CONTEXT_HEAD]
    for r in rows:
        age = days_since(r.get("since"))
        line = "- %s — waiting on %s since %s%s. Last known: %s." % (
            r.get("what", ""), r.get("waiting on", "?"), r.get("since", "?"),
            " (%d days)" % age if age is not None else "",
            r.get("last live read") or r.get("status") or "waiting")
        days = [d.strip() for d in (r.get("check-ins") or "").split(",") if d.strip()]
        if len(days) >= 2:
            line += " He has asked about it on %d days (%s), so it is a standing question." % (
                len(days), ", ".join(d[5:] for d in days[-6:]))
        if r.get("report says"):
            line += " A report says: %s; verify live before you say so." % r["report says"]
        line += " Live check: %s. [%s]" % (r.get("check") or DEFAULT_CHECK, r["id"])
        out.append(line)
    out.append(CONTEXT_RULE)
    print("\n".join(out))


def cmd_match(args):
    text = " ".join(args)
    if not text and not sys.stdin.isatty():
        text = sys.stdin.read()
    hits = [r for r in load() if is_open(r) and about(text, r)]
    for r in hits:
        print("%s\t%s\t%s" % (r["id"], r.get("what", ""), ";".join(keys_of(r))))
    sys.exit(0 if hits else 1)


# ---- scan -------------------------------------------------------------------

def sentences(body):
    body = re.sub(r"(?m)^[ \t]*#.*$", "", body)
    paras = re.split(r"\n[ \t]*\n|\n[ \t]*(?:[-*+]|\d+[.)])[ \t]+", "\n" + body)
    out = []
    for p in paras:
        p = collapse(p)
        if not p:
            continue
        for s in re.split(r"(?<=[.!?])\s+(?=[A-Z\"'“(])", p):
            s = s.strip()
            if 21 <= len(s) <= 599:
                out.append(s)
    return out


def capital_words(sentence, n=None):
    words = []
    for w in re.findall(r"(?<![\w'-])(?:[A-Z][\w'’-]*|iPhone|iOS|iPad|macOS)", sentence):
        w = w.rstrip(".").lower()
        if w in STOP or w in ("done", "waiting", "review", "in"):
            continue
        words.append(w)
    return words[:n] if n else words


def unique_keys(words):
    out = []
    for w in words:
        w = w.lower().rstrip(".")
        if len(w) > 2 and w not in out:
            out.append(w)
    return out[:6]


def party_of(name):
    name = re.sub(r"'s$", "", name)
    return "Apple" if name in ("App Store Connect", "App Store review", "App Review") else name


def candidate(sentence):
    """(party, keys, text) when the sentence says something was sent to a third
    party and now waits on it, else None."""
    m = SEND_RE.search(sentence)
    if not m:
        return None
    if NOT_YET_RE.search(sentence[max(0, m.start() - 80):m.start()]):
        return None
    if sentence[m.end():].lstrip().startswith("?"):
        return None
    if re.search(r"\bdecision\b", sentence, re.I) or re.search(r"\bq-\d{8}T", sentence):
        return None
    third = THIRD_RE.search(sentence)
    if not third:
        return None
    party = party_of(third.group(0))
    words = [party] + capital_words(sentence)
    step = STEP_RE.search(m.group(0))
    if step:
        words.append(step.group(1))
    keys = unique_keys(words)
    if len(keys) < 2:
        return None
    text = re.sub(r"^(?:Done|Result|Status):\s*", "", sentence)[:200]
    return party, keys, text


def load_state():
    try:
        with open(STATE, encoding="utf-8") as f:
            st = json.load(f)
        if not isinstance(st, dict):
            raise ValueError
    except (OSError, ValueError):
        st = {}
    st.setdefault("reports", [])
    st.setdefault("asks", [])
    return st


def save_state(st):
    os.makedirs(os.path.dirname(os.path.abspath(STATE)), exist_ok=True)
    write_whole(STATE, json.dumps(st, indent=1, sort_keys=True))


def report_pass(rows, st, say, first_scan):
    folder = os.path.join(HQ, "Log", "Reports")
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".md"))
    except OSError:
        return 0
    seen = set(st["reports"])
    added = 0
    for name in names:
        if name in seen:
            continue
        st["reports"].append(name)
        seen.add(name)
        path = os.path.join(folder, name)
        try:
            if not os.path.isfile(path):
                continue
            if first_scan and time.time() - os.stat(path).st_mtime > 21 * 86400:
                continue
            text = read_text(path)
        except OSError:
            continue
        rel = "Log/Reports/" + name
        body = text
        for marker in MARKERS:
            i = text.find(marker)
            if i >= 0:
                body = text[i:]
                break
        m = re.match(r"(\d{4})(\d\d)(\d\d)", name)
        day = "%s-%s-%s" % m.groups() if m else today()
        for s in sentences(body):
            mine = [r for r in rows if is_open(r) and about(s, r)]
            if mine and RESOLVED_RE.search(s) and not NOT_YET_RE.search(s):
                for r in mine:
                    r["report says"] = "%s: %s (%s)" % (day, s[:160], rel)
                continue
            c = candidate(s)
            if not c:
                continue
            if mine:
                for r in mine:
                    add_source(r, rel)
                continue
            party, keys, what = c
            ident = "p-%s-%s" % (day.replace("-", ""), slug_of(" ".join(keys)))
            if any(r["id"] == ident for r in rows):
                continue
            rows.append({"id": ident, "what": what, "state": "open", "since": day, "waiting on": party,
                         "status": "waiting (from the report; not read live yet)", "keys": "; ".join(keys),
                         "source": rel, "check": SCAN_CHECK})
            added += 1
            say("added %s from %s" % (ident, rel))
    return added


def ask_pass(rows, st, say):
    text = read_text(os.path.join(HQ, "ASKS.md"))
    seen = set(st["asks"])
    added = 0
    for line in text.split("\n"):
        i = line.rfind("<!--")
        if i < 0:
            continue
        m = re.search(r"\bid:(\S+)(?:.*?)\bstate:(?:answered|handled) answered:(\d{8})", line[i:])
        if not m or m.group(1) in seen:
            continue
        ask_id, stamp = m.group(1), m.group(2)
        st["asks"].append(ask_id)
        seen.add(ask_id)
        question = re.sub(r"^- \[[ xX]\] ", "", line[:i]).strip()
        if not ASK_SEND_RE.search(question) or not THIRD_RE.search(question):
            continue
        if any(is_open(r) and about(question, r) for r in rows) or \
                any("ASKS " + ask_id in (r.get("source") or "") for r in rows):
            continue
        day = "%s-%s-%s" % (stamp[:4], stamp[4:6], stamp[6:8])
        c = candidate(question.replace("?", " is submitted for review."))
        if c:
            party, keys = c[0], c[1]
        else:
            party = party_of(THIRD_RE.search(question).group(0))
            keys = unique_keys([party] + capital_words(question, 5))
        ident = "p-%s-%s" % (stamp[:8], slug_of(" ".join(keys)))
        if any(r["id"] == ident for r in rows):
            continue
        rows.append({"id": ident, "what": "%s (his yes %s)" % (question.split("?")[0][:200].strip(), day),
                     "state": "open", "since": day, "waiting on": party,
                     "status": "his yes recorded; not read live yet", "keys": "; ".join(keys),
                     "source": "ASKS " + ask_id, "check": SCAN_CHECK})
        added += 1
        say("added %s from ASKS %s" % (ident, ask_id))
    return added


def transcript_lines():
    """The transcript's lines and whether its start was cut off."""
    try:
        size = os.path.getsize(TRANSCRIPT)
        with open(TRANSCRIPT, "rb") as f:
            cut = size > 8_000_000
            if cut:
                f.seek(size - 8_000_000)
                f.readline()
            data = f.read()
    except OSError:
        return None, False
    return data.decode("utf-8", "replace").split("\n"), cut


def turn_of(line):
    try:
        t = json.loads(line)
        ts = float(t["ts"])
        return t, datetime.fromtimestamp(ts).date().isoformat()
    except (ValueError, TypeError, KeyError, OverflowError, OSError):
        return None, None


def checkin_pass(rows, facts, say, fact_cache):
    open_rows = [r for r in rows if is_open(r)]
    if not open_rows or not os.path.isfile(TRANSCRIPT):
        return
    lines, cut = transcript_lines()
    if lines is None:
        return
    first = None
    for line in lines[:50]:
        _, day = turn_of(line)
        if day:
            first = day
            break
    turns = []
    for line in lines:
        t, day = turn_of(line)
        if t and t.get("role") == "owner" and isinstance(t.get("text"), str) and 1 <= len(t["text"]) <= 600:
            turns.append((day, t["text"]))
    for r in open_rows:
        old = [d.strip() for d in (r.get("check-ins") or "").split(",") if d.strip()]
        keep = {d for d in old if first is None or d < first or (cut and d == first)}
        newest = None
        for day, text in turns:
            if day >= (r.get("since") or "") and about(text, r, need_status=True):
                keep.add(day)
                newest = text
        days = sorted(keep)
        if days:
            r["check-ins"] = ", ".join(days)
        if not facts or len(days) < 2:
            continue
        m = re.match(r"(\S+) \((\d+) days\)", r.get("fact") or "")
        if m and int(m.group(2)) == len(days):
            continue
        fid = fact_cache.get((r["id"], len(days)))
        if fid is None:
            fid = remember(r, days, newest, m.group(1) if m else None)
            fact_cache[(r["id"], len(days))] = fid
        if fid:
            r["fact"] = "%s (%d days)" % (fid, len(days))
            say("fact %s for %s: %d days" % (fid, r["id"], len(days)))


def remember(row, days, quote, previous):
    statement = ("The owner tracks \"%s\" (waiting on %s since %s) and has asked about it on %d days: %s. "
                 "Any question about it means this pending item; read it live before answering (PENDING.md %s)."
                 % (row.get("what", ""), row.get("waiting on", "?"), row.get("since", "?"), len(days),
                    ", ".join(days), row["id"]))
    cmd = [MEMORY, "remember", statement, "--about", "; ".join(keys_of(row))]
    if quote:
        cmd += ["--quote", collapse(quote)[:300]]
    if previous:
        cmd += ["--supersedes", previous]
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL,
                             cwd=HQ).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    m = re.search(r"\bf-[A-Za-z0-9_.:-]*[A-Za-z0-9]", out or "")
    return m.group(0) if m else None


def cmd_scan(args):
    try:
        _, o = options(args, {"--if-stale"}, flags={"--quiet", "--no-facts"})
    except Usage:
        die("usage: pending.sh scan [--quiet] [--if-stale <seconds>] [--no-facts]", 2)
    quiet = bool(o.get("--quiet"))
    if o.get("--if-stale") is not None:
        try:
            limit = float(o["--if-stale"])
        except ValueError:
            die("usage: pending.sh scan [--quiet] [--if-stale <seconds>] [--no-facts]", 2)
        try:
            if time.time() - os.stat(STATE).st_mtime < limit:
                return
        except OSError:
            pass
    fact_cache = {}
    result = {}

    def apply(rows):
        st = load_state()
        first_scan = "at" not in st
        said = []
        added = report_pass(rows, st, said.append, first_scan)
        added += ask_pass(rows, st, said.append)
        checkin_pass(rows, not o.get("--no-facts"), said.append, fact_cache)
        result["state"], result["added"] = st, added
        result["open"] = sum(1 for r in rows if is_open(r))
        return said, True

    said = change(apply)
    st = result["state"]
    st["at"] = int(time.time())
    save_state(st)
    if not quiet:
        for line in said:
            print(line)
        print("scan: %d new row(s); %d open" % (result["added"], result["open"]))


def main(argv):
    if not argv or argv[0] in ("help", "-h", "--help"):
        print(USAGE, end="")
        return
    cmd, args = argv[0], argv[1:]
    table = {"add": cmd_add, "seen": lambda a: cmd_read(a, False), "resolve": lambda a: cmd_read(a, True),
             "list": cmd_list, "show": cmd_show, "context": cmd_context, "match": cmd_match, "scan": cmd_scan}
    if cmd not in table:
        die("pending.sh: unknown command %r (see pending.sh help)" % cmd, 2)
    table[cmd](args)


if __name__ == "__main__":
    main(sys.argv[1:])
