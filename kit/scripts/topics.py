#!/usr/bin/python3 -I
"""topics.sh: a subject the owner keeps bringing up becomes a project with its own agent.

Reads the owner's own chat turns from the ledger (every turn put through the
ledger's strict redaction first), counts the words he keeps coming back to,
asks a one-shot model judge whether the busiest candidate is a subject of its
own and, when it is, makes it a project: a small git repository under
projects/, a registry row, a knowledge file, an announcement report with the
undo in it, and a first run of the project's agent that writes a dossier page.
Later mentions go into the knowledge file and refresh the page.

  topics.sh show [--all]        the counts, the candidates and why each word is or is not a project
  topics.sh scan [--dry-run]    make at most one topic over the line into a project
  topics.sh tick                follow-ups every 15 minutes, a scan at most every 6 hours
  topics.sh undo <slug>         take a topic-born project back; its subject is never proposed again
  topics.sh follow [--dry-run]  new mentions into the knowledge files; a due dossier refresh
  topics.sh context             the prompt hook: the hook's JSON in, added context out
"""
import glob
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
from datetime import datetime, timedelta, timezone

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
import files
from files import brain_program, read_text, sandboxed, write_whole

USAGE = "usage: topics.sh show [--all] | scan [--dry-run] | tick | undo <slug> | follow [--dry-run] | context"


def _hq():
    if os.environ.get("HQ_ROOT"):
        return os.path.abspath(os.environ["HQ_ROOT"])
    up = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    return os.path.dirname(up) if os.path.basename(up) == ".viviro" else up


def _num(name, default):
    try:
        value = float(os.environ.get(name, ""))
        return value if value == value else default
    except ValueError:
        return default


KIT = os.path.dirname(os.path.realpath(__file__))
HQ = _hq()
LEDGER = os.environ.get("HQ_TOPIC_LEDGER") or os.path.join(HQ, "Team", "Memory", "ledger.sqlite")
STATE = os.environ.get("HQ_TOPIC_STATE") or os.path.join(HQ, "Team", "Memory", "topics.json")
LOCK = STATE + ".lock.d"
PROJECTS = os.environ.get("HQ_TOPIC_PROJECTS_DIR") or os.path.join(HQ, "projects")
APPCONFIG = os.environ.get("HQ_TOPIC_APPCONFIG") or os.environ.get("HQ_APP_CONFIG") or os.path.join(
    os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share"), "com.tamlix.app")
EVENTS = os.path.join(HQ, "Log", "TOPICS.md")
MANUAL = os.environ.get("HQ_TOPIC_MANUAL") or os.path.join(HQ, "VIVIRO.md")
STYLE = os.path.join(HQ, "docs", "monstera-care", "monstera-care.html")
REDACTOR = os.environ.get("HQ_TOPIC_REDACTOR") or os.path.join(KIT, "memory.sh")
RUNNER = os.environ.get("HQ_TOPIC_RUN") or os.path.join(KIT, "project.sh")

MIN_CONVOS = int(_num("HQ_TOPIC_MIN_CONVOS", 4))
MIN_DAYS = int(_num("HQ_TOPIC_MIN_DAYS", 3))
WINDOW_DAYS = _num("HQ_TOPIC_WINDOW_DAYS", 30)
GAP_MIN = _num("HQ_TOPIC_GAP_MIN", 30)
ROUTED_MAX = _num("HQ_TOPIC_ROUTED_MAX", 0.5)
KNOW_MIN = int(_num("HQ_TOPIC_KNOW_MIN", 3))
JUDGE_MAX = int(_num("HQ_TOPIC_JUDGE_MAX", 3))
EVERY_H = _num("HQ_TOPIC_EVERY_H", 6)
REFRESH_H = _num("HQ_TOPIC_REFRESH_H", 6)
FOLLOW_MIN = _num("HQ_TOPIC_FOLLOW_MIN", 15)
FIRST_MODEL = os.environ.get("HQ_TOPIC_FIRST_MODEL") or "opus"
REFRESH_MODEL = os.environ.get("HQ_TOPIC_REFRESH_MODEL") or "sonnet"
JUDGE_MODEL = os.environ.get("HQ_TOPIC_MODEL") or "haiku"

BEGIN = "<!-- topics.sh: begin (written by bin/topics.py; do not edit) -->"
END = "<!-- topics.sh: end -->"
QUOTES = "## What he has said about it"
NOTES = "## Agent notes"

STOP = set("""
a about above actually additionally after again against ago ahead all almost already also although always am
amazing an and another any anything anyway anyways appear appears are aren around as ask asked asking at away
awesome back bad basically be because been before being below best better between big bit both bottom but by
call came can cant case change changed check checked come comes coming could couldn currently day days did
didn different do does doesn doing don done down each easy either else end enough even ever every everything
example exactly feel feels few find fine first fix fixed for found from full get gets getting give go goes
going gone good got gotta great guess had happen happened happening hard has have haven having he hear help
her here hey him his hit hmm hold how however idea if im important in instead into is isn issue it its itself
just keep kind know last later least left less let lets like likely line little look looked looking looks lot
lots made make makes making many may maybe me mean means might mine more most much must my myself need needed
needs never new next nice no none nope not nothing now of off oh ok okay on once one only open opened or other
others our out over own part perfect please point possible pretty probably put quick quite rather re really
right said same saw say says see seeing seem seems seen send set should show side since small so some someone
something sometimes soon sort sounds start started still stop such super sure take taking talk tell than thank
thanks that the their them then there these they thing things think this those though through time times to
today together told tomorrow too top total tried try trying turn two uh um under understand until up us use
used using very wait want wanted wanting was wasn way we well went were what whatever when where whether which
while who why will with without won work worked working works would wouldn wrong yeah yes yet you your yours
able add added agent agents app apps button can't click don't i'm it's that's there's we're you're i'd i'll
gonna wanna kinda alright someday dunno via per etc thats whats isnt three four five six seven eight nine ten
hundred thousand second seconds minute minutes hour hours week weeks month message messages page pages screen
text reply word words story test testing tests version build built run running question answer project
projects team teams owner dovrin dovrins tamlix mac macbook computer viviro ai html file files she they theirs
doesn't didn't isn't wasn't aren't won't couldn't shouldn't wouldn't update updated install installed
recommendation recommend write wrote written checking handle handled long longer supposed whole current item
task bug code log read report disappear auto decision people area bring brought certain clear close closed
correct cool create created definitely easier especially exist fact far fast follow form forward free gave
general hand happy higher include inside interesting jump keeps kept level live load lose main mark matter
mode move moved name near normal note notice number old order original outside past pick place play pop pull
ready real reason remember rest return short simple slow sound space specific stay step stuff sudden suggest
support system thought type usually value view visible wish wonder worry yesterday problem saying sending
continue curious avoid existing similar large piece position choice act engage forever hearing died saved
starting strange toward unfortunately we've wow adding considered expecting
""".split())


class Fail(Exception):
    """A refusal with its exit code; the message goes to standard error."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


# ---- time -------------------------------------------------------------------

def parse_time(text):
    """A UTC datetime from an ISO time ("Z" or an offset; no zone is UTC), or None."""
    if not text:
        return None
    t = str(text).strip().replace("Z", "+00:00")
    for candidate in (t, t.replace(" ", "T", 1)):
        try:
            dt = datetime.fromisoformat(candidate)
        except ValueError:
            continue
        return (dt if dt.tzinfo else dt.replace(tzinfo=timezone.utc)).astimezone(timezone.utc)
    m = re.fullmatch(r"(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)\+00:00", t)
    if m:
        return datetime(*map(int, m.groups()), tzinfo=timezone.utc)
    return None


def now():
    return parse_time(os.environ.get("HQ_TOPIC_NOW")) or datetime.now(timezone.utc)


def iso(dt):
    return dt.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def local(dt, fmt):
    return dt.astimezone().strftime(fmt)


def plural(n, noun):
    return "%d %s" % (n, noun if n == 1 else noun + "s")


# ---- files ------------------------------------------------------------------

def log_event(text):
    os.makedirs(os.path.dirname(EVENTS), exist_ok=True)
    line = "- %s | %s\n" % (local(now(), "%Y-%m-%d %H:%M"), text)
    head = ""
    if not os.path.exists(EVENTS):
        head = ("# Topics that became projects\n\nOne line per event, written by `bin/topics.sh`. "
                "Undo one with `bin/topics.sh undo <slug>`.\n\n")
    with open(files.open_plain(EVENTS, append=True), "a", encoding="utf-8") as f:
        f.write(head + line)


def rel(path):
    try:
        r = os.path.relpath(path, HQ)
    except ValueError:
        return path
    return path if r.startswith("..") else r


def rewrite_list(path, change, attempts=5):
    """Rewrites a shared list file under its lock with the re-read check:
    change(text) gives the new text (None: nothing to do)."""
    if not files.lock_take(path):
        raise Fail("topics.sh: could not lock %s; nothing changed" % rel(path), 5)
    try:
        for _ in range(attempts):
            before = read_text(path)
            after = change(before)
            if after is None or after == before:
                return False
            if write_whole(path, after, still=lambda: read_text(path) == before):
                return True
        raise Fail("topics.sh: %s kept changing while it was being rewritten; nothing changed" % rel(path), 1)
    finally:
        files.lock_drop(path)


# ---- the command lock and the state -----------------------------------------

def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OverflowError, ValueError):
        return True
    return True


def _holder():
    try:
        return int(read_text(os.path.join(LOCK, "pid")).strip())
    except ValueError:
        return None


class CommandLock:
    def __enter__(self):
        os.makedirs(os.path.dirname(LOCK), exist_ok=True)
        waited = 0.0
        while True:
            try:
                os.mkdir(LOCK)
            except FileExistsError:
                pid = _holder()
                try:
                    old = time.time() - os.stat(LOCK).st_mtime > 60
                except OSError:
                    continue
                if (pid is not None and not _alive(pid)) or (pid is None and old):
                    shutil.rmtree(LOCK, ignore_errors=True)
                    continue
                if waited >= 600:
                    raise Fail("topics.sh: another topics command (pid %s) holds %s; nothing changed"
                               % (pid if pid is not None else "?", LOCK), 5)
                time.sleep(0.5)
                waited += 0.5
                continue
            with open(files.open_plain(os.path.join(LOCK, "pid"), new=True), "w") as f:
                f.write("%d\n" % os.getpid())
            return self

    def __exit__(self, *exc):
        if _holder() == os.getpid():
            shutil.rmtree(LOCK, ignore_errors=True)


def load_state():
    try:
        with open(STATE, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return {"topics": {}}
    except OSError as e:
        raw, why = None, str(e)
    else:
        why = None
        try:
            state = json.loads(raw.decode("utf-8"))
            if isinstance(state, dict) and isinstance(state.get("topics"), dict):
                return state
            why = "not an object with a topics object"
        except (ValueError, UnicodeDecodeError) as e:
            why = "not JSON: %s" % e
    kept = "%s.corrupt-%s" % (STATE, datetime.now().strftime("%Y%m%d-%H%M%S"))
    for old in sorted(glob.glob(glob.escape(STATE) + ".corrupt-*")):
        try:
            with open(old, "rb") as f:
                if raw is not None and f.read() == raw:
                    kept, raw = old, None  # these bytes are already kept
                    break
        except OSError:
            pass
    if raw is not None:
        try:
            fd = os.open(kept, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "wb") as f:
                f.write(raw)
        except FileExistsError:
            pass
    if os.environ.get("HQ_TOPIC_RESET") == "1":
        global RESET
        RESET = True
        log_event("topic state was unreadable (%s); started afresh on HQ_TOPIC_RESET=1, the old bytes kept in %s"
                  % (why, kept))
        return {"topics": {}}
    raise Fail("topics.sh: %s is unreadable (%s); nothing changed. Its bytes are kept in %s. Fix the file, or run "
               "again with HQ_TOPIC_RESET=1 to start afresh." % (STATE, why, kept), 4)


RESET = False


def load_for_change():
    """The state for a command that holds the lock; a state started afresh
    over unreadable bytes (kept aside) is written at once."""
    state = load_state()
    if RESET:
        save_state(state)
    return state


def save_state(state):
    os.makedirs(os.path.dirname(STATE), exist_ok=True)
    write_whole(STATE, json.dumps(state, indent=1, sort_keys=True) + "\n")


# ---- words ------------------------------------------------------------------

MARKER_RE = re.compile(r"\[[^\[\]]*redacted\]|\ba contact\b", re.I)
TOKEN_RE = re.compile(r"[^\W_][\w'+-]*")
TEST_RE = re.compile(r"^\s*(?:say only|reply with|quick check|testing|portrait timing test|badge test)"
                     r"|\b(?:voice|timing)\s+test\b|\btest\s+(?:for|message)\b", re.I)
ROUTED_RE = re.compile(r"\bpid\b\D{0,3}\d{3,}|\b(?:sent|handed|routed|dispatched|passed|gave)\b[^\n.!?]{0,80}?"
                       r"\b(?:agent|team|desk|floor)\b|\bon the queue\b|\bqueued\b", re.I)


def stem(token):
    w = token.lower().strip("'.-+")
    if w.endswith("'s"):
        w = w[:-2]
    if len(w) > 4 and w.endswith("ies"):
        w = w[:-3] + "y"
    elif len(w) > 4 and w.endswith("s") and not w.endswith(("ss", "us", "is", "os", "ys", "as")):
        w = w[:-1]
    return w


def topic_words(text):
    """The distinct topic words of a text, in order of first use."""
    out = []
    for tok in TOKEN_RE.findall(MARKER_RE.sub(" ", text or "")):
        tok = tok.rstrip("'-")
        if len(tok) < 2 or tok.isdigit():
            continue
        if len(tok) == 2 and not (tok.isupper() or any(c.isdigit() for c in tok)):
            continue
        w = stem(tok)
        if len(w) < 2 or w in STOP or tok.lower() in STOP:
            continue
        if w not in out:
            out.append(w)
    return out


def forms(word):
    out = {word} | {word + s for s in ("ing", "ed", "er", "ers", "es", "ation", "e")}
    for s in ("ing", "ed", "er", "ation"):
        if word.endswith(s) and len(word) - len(s) >= 4:
            out |= {word[:-len(s)], word[:-len(s)] + "e"}
    return out


def meets(text_words, project_words):
    tw = set(text_words)
    for w in project_words:
        if tw & forms(w):
            return True
    return any(w in forms(t) for t in tw for w in project_words)


def shorten(text, limit):
    t = " ".join(MARKER_RE.sub(" ", text or "").split())
    return t if len(t) <= limit else t[:limit - 1] + "…"


# ---- the owner's turns ------------------------------------------------------

def redact(texts):
    """The texts through the ledger's strict redaction, or None (with the sentence said)."""
    if not os.access(REDACTOR, os.X_OK) or os.path.isdir(REDACTOR):
        print("topics: no redactor at %s; his words are not read" % REDACTOR, file=sys.stderr)
        return None
    try:
        done = subprocess.run([REDACTOR, "redact", "--strict"], input=json.dumps(texts), capture_output=True,
                              text=True, timeout=300, cwd=HQ)
        out = json.loads(done.stdout) if done.returncode == 0 else None
    except (OSError, subprocess.SubprocessError, ValueError):
        out = None
    if not isinstance(out, list) or len(out) != len(texts) or not all(isinstance(t, str) for t in out):
        print("topics: the redactor failed; his words are not read", file=sys.stderr)
        return None
    return out


def read_turns(at):
    """The owner's turns in the window, redacted: dicts of ts, dt, turn_id, text, routed."""
    if not os.path.isfile(LEDGER):
        return []
    try:
        con = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(LEDGER), uri=True, timeout=30)
        try:
            rows = con.execute("SELECT ts, text, meta FROM records WHERE kind = 'transcript_turn' "
                               "ORDER BY ts, id").fetchall()
        finally:
            con.close()
    except sqlite3.Error as e:
        print("topics: could not read the ledger: %s" % e, file=sys.stderr)
        return []
    start = at - timedelta(days=WINDOW_DAYS)
    owner, replies = [], {}
    for ts, text, meta in rows:
        try:
            meta = json.loads(meta or "{}")
        except ValueError:
            meta = {}
        if not isinstance(meta, dict):
            meta = {}
        turn_id = str(meta.get("turn_id") or "")
        if meta.get("role") == "owner":
            dt = parse_time(ts)
            words = re.sub(r"^owner: ", "", text or "")
            if dt and start <= dt <= at and not TEST_RE.search(words):
                owner.append({"ts": iso(dt), "dt": dt, "turn_id": turn_id, "text": words})
        elif turn_id:
            replies.setdefault(turn_id, []).append(text or "")
    if not owner:
        return []
    clean = redact([t["text"] for t in owner])
    if clean is None:
        return []
    for t, c in zip(owner, clean):
        t["text"] = c
        t["routed"] = bool(t["turn_id"]) and bool(ROUTED_RE.search("\n".join(replies.get(t["turn_id"], []))))
    return owner


def tally(turns):
    counts = {}
    for i, t in enumerate(turns):
        for w in topic_words(t["text"]):
            c = counts.setdefault(w, {"turns": [], "times": 0, "last": None, "days": set(), "routed": 0})
            c["turns"].append(i)
            if c["last"] is None or (t["dt"] - c["last"]).total_seconds() >= GAP_MIN * 60:
                c["times"] += 1
                c["last"] = t["dt"]
            c["days"].add(t["ts"][:10])
            c["routed"] += 1 if t["routed"] else 0
    return counts


# ---- the registry and who already owns a word --------------------------------

def registry_path():
    found = sorted(glob.glob(os.path.join(HQ, "Teams", "*", "Projects", "REGISTRY.md")))
    return found[0] if found else os.path.join(HQ, "Teams", "REGISTRY.md")


def cells(line):
    s = line.strip()
    if not s.startswith("|"):
        return None
    s = s[1:]
    if s.endswith("|"):
        s = s[:-1]
    return [c.strip() for c in s.split("|")]


def is_separator(cs):
    return all(re.fullmatch(r":?-{2,}:?", c.replace(" ", "")) for c in cs if c) and any(cs)


def registry_tables(text):
    """(header cells, [(line index, cells)]) of each table whose header holds Path and Slug or Key."""
    tables, header, rows = [], None, []
    lines = text.split("\n")
    for i, line in enumerate(lines + [""]):
        cs = cells(line) if i < len(lines) else None
        if cs is None:
            if header is not None:
                tables.append((header, rows))
            header, rows = None, []
            continue
        if header is None:
            names = [c.strip("`* ").lower() for c in cs]
            header = names if "path" in names and ("slug" in names or "key" in names) else []
            continue
        if is_separator(cs):
            continue
        if header:
            rows.append((i, cs))
    return [(h, r) for h, r in tables if h]


def col(header, *names):
    for n in names:
        if n.lower() in header:
            return header.index(n.lower())
    return None


def registry_projects():
    """[{slug, name, path, stack, purpose}] from the registry's tables."""
    out = []
    for header, rows in registry_tables(read_text(registry_path())):
        k = col(header, "slug", "key")
        for _, cs in rows:
            def cell(*names):
                j = col(header, *names)
                return cs[j].strip() if j is not None and j < len(cs) else ""
            slug = cs[k].replace("`", "").replace(" ", "") if k < len(cs) else ""
            if slug:
                out.append({"slug": slug, "name": cell("name"), "path": cell("path").strip("`"),
                            "stack": cell("stack/language"), "purpose": cell("one-line purpose")})
    return out


def words_of_field(text):
    ws = set(topic_words(text))
    ws |= {stem(p) for p in re.findall(r"[A-Za-z0-9]+", text or "") if len(p) > 2}
    return ws


def coverage():
    owners = {}

    def own(words, who):
        for w in words:
            owners.setdefault(w, who)

    reg = registry_path()
    projects = registry_projects()
    for p in projects:
        who = "project " + p["slug"]
        for field in (p["name"], p["slug"].replace("-", " "), p["stack"], p["purpose"]):
            own(words_of_field(field), who)
    for p in projects:
        know = os.path.join(os.path.dirname(reg), p["slug"] + ".md")
        counts = {}
        for tok in TOKEN_RE.findall(MARKER_RE.sub(" ", read_text(know))):
            for w in topic_words(tok):
                counts[w] = counts.get(w, 0) + 1
        own(sorted(w for w, n in counts.items() if n >= KNOW_MIN), "project " + p["slug"])
    for old, new in re.findall(r"Merged: `([^`]+)` -> `([^`]+)`", read_text(reg)):
        own(words_of_field(old.replace("-", " ")), "project " + new)
    for card in sorted(glob.glob(os.path.join(APPCONFIG, "shared-agents", "*", "card.json"))):
        try:
            with open(card, encoding="utf-8") as f:
                c = json.load(f)
        except (OSError, ValueError):
            continue
        if not isinstance(c, dict):
            continue
        texts = [c.get(k) for k in ("name", "title", "team", "description")]
        texts += c.get("knows") if isinstance(c.get("knows"), list) else []
        who = "shared agent " + str(c.get("name") or os.path.basename(os.path.dirname(card)))
        for t in texts:
            if isinstance(t, str):
                own(words_of_field(t), who)
    return owners


def covered_by(word, owners):
    for f in sorted(forms(word)):
        if f in owners:
            return owners[f]
    return None


def assess(counts, turns, state, owners):
    """Rows (word, times, days, turns, routed, reason or None), busiest first."""
    rows = []
    topics = state.get("topics", {})
    for w, c in counts.items():
        n, d, t, r = c["times"], len(c["days"]), len(c["turns"]), c["routed"]
        keys = {turns[i]["ts"] for i in c["turns"]}
        rec = topics.get(w) if isinstance(topics.get(w), dict) else None
        why = None
        if n < MIN_CONVOS:
            why = "%d times (needs %d)" % (n, MIN_CONVOS)
        elif d < MIN_DAYS:
            why = "%d days (needs %d)" % (d, MIN_DAYS)
        elif covered_by(w, owners):
            why = "covered by %s" % covered_by(w, owners)
        elif t and r / t > ROUTED_MAX:
            why = "%d of %d turns already went to an agent" % (r, t)
        elif rec and rec.get("state") in ("created", "declined", "undone"):
            why = "already %s" % rec["state"] + (" (%s)" % rec["slug"] if rec.get("slug") else "")
        else:
            for other, orec in topics.items():
                if other == w or not isinstance(orec, dict):
                    continue
                shared = keys & set(orec.get("turn_keys") or [])
                if keys and len(shared) * 2 >= len(keys):
                    why = "same turns as '%s' (%s)" % (other, orec.get("state", "?"))
                    break
            if why is None and rec and rec.get("state") == "rejected" and \
                    n < int(rec.get("convos") or 0) + MIN_CONVOS:
                why = "judged not a project at %d times: %s" % (int(rec.get("convos") or 0), rec.get("why", ""))
        rows.append((w, n, d, t, r, why))
    rows.sort(key=lambda x: (-x[1], -x[2], x[0]))
    return rows


def group(candidates, counts):
    order = sorted(candidates, key=lambda w: (-counts[w]["times"], -len(w), w))
    groups = []
    for w in order:
        mine = set(counts[w]["turns"])
        for g in groups:
            lead = set(counts[g[0]]["turns"])
            if len(lead & mine) * 2 >= min(len(lead), len(mine)):
                g.append(w)
                break
        else:
            groups.append([w])
    return groups


# ---- the judge --------------------------------------------------------------

JUDGE_OPENING = ("The owner of a personal assistant keeps bringing up one word across separate conversations. Decide "
                 "if it is a SUBJECT OF ITS OWN that deserves an ongoing project with its own agent (a hobby, an "
                 "interest, an idea, a body of research or building he keeps returning to), or NOT (a feature or part "
                 "of the assistant app itself, a command he gives the app such as a timer or opening a website, a "
                 "filler word, or something with no work behind it).")


def kit_lines(*args):
    try:
        out = subprocess.run([os.path.join(KIT, "guard-args.sh"), *args], capture_output=True, text=True,
                             timeout=30, stdin=subprocess.DEVNULL).stdout
    except (OSError, subprocess.SubprocessError):
        return []
    return [l for l in out.split("\n") if l]


def engine_order():
    try:
        first = subprocess.run([os.path.join(KIT, "brain.sh"), "engine"], capture_output=True, text=True,
                               timeout=30, stdin=subprocess.DEVNULL).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        first = ""
    order = ["codex", "viviro"] if first == "codex" else ["viviro", "codex"]
    return [e for e in order if os.environ.get("HQ_NO_" + e.upper()) != "1" and brain_program(e)]


def answer_of(text):
    i, j = (text or "").find("{"), (text or "").rfind("}")
    if i < 0 or j <= i:
        return None
    try:
        v = json.loads(text[i:j + 1])
    except ValueError:
        return None
    return v if isinstance(v, dict) and "project" in v else None


def run_engine(engine, prompt, folder):
    try:
        if engine == "viviro":
            done = subprocess.run(sandboxed([brain_program("viviro"), "-p", prompt, "--model", JUDGE_MODEL, "--output-format", "text",
                                             *kit_lines("viviro")], APPCONFIG),
                                  capture_output=True, text=True, timeout=180, cwd=folder, stdin=subprocess.DEVNULL)
            return done.stdout
        last = os.path.join(folder, "last-message.txt")
        env = dict(os.environ)
        config = kit_lines("config")
        if config:
            env["TAMLIX_GUARD_CONFIG"] = config[0]
        program = brain_program("codex")
        guard = kit_lines("codex", "-") or ["-s", "read-only"]
        subprocess.run(sandboxed([program, "exec", "-C", folder, "--skip-git-repo-check", *guard, "-o", last, "-"],
                                 APPCONFIG),
                       input=prompt, capture_output=True, text=True, timeout=300, cwd=folder, env=env)
        text = read_text(last)
        try:
            os.unlink(last)
        except OSError:
            pass
        return text
    except (OSError, subprocess.SubprocessError):
        return ""


def judge(word, label, quotes):
    fixed = os.environ.get("HQ_TOPIC_JUDGE") or "viviro"
    if fixed in ("yes", "no"):
        return {"project": fixed == "yes", "name": word.upper() if len(word) <= 3 else word.title(), "slug": word,
                "purpose": "Everything the owner keeps coming back to about %s." % word,
                "why": "HQ_TOPIC_JUDGE=" + fixed}
    prompt = "\n".join([JUDGE_OPENING, "", "Word: " + label, "What he said (date: words):"]
                       + ["- " + q for q in quotes]
                       + ["", "Reply with one JSON object and nothing else: "
                          '{"project": true or false, "name": "a 2 to 4 word project name", '
                          '"slug": "lower-case-with-hyphens", "purpose": "one sentence: what the project is for", '
                          '"why": "one short line"}'])
    folder = tempfile.mkdtemp(prefix="topics-judge-")
    try:
        for engine in engine_order():
            verdict = answer_of(run_engine(engine, prompt, folder))
            if verdict:
                return verdict
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return None


# ---- making a project -------------------------------------------------------

def slugify(text, word):
    s = re.sub(r"[^a-z0-9]+", "-", (text or "").lower()).strip("-")
    return s or re.sub(r"[^a-z0-9]+", "-", word.lower()).strip("-") or "topic"


def unique_slug(base):
    taken = {p["slug"] for p in registry_projects()}
    slug, n = base, 2
    while slug in taken or os.path.lexists(os.path.join(PROJECTS, slug)):
        slug, n = "%s-%d" % (base, n), n + 1
    return slug


def cell_value(value):
    return " ".join(str(value).replace("|", "/").split())


def set_registry_cells(slug, values):
    def change(text):
        lines = text.split("\n")
        for header, rows in registry_tables(text):
            k = col(header, "slug")
            if k is None or col(header, "path") is None:
                continue
            for i, cs in rows:
                if len(cs) != len(header) or cs[k].replace("`", "").strip() != slug:
                    continue
                for name, value in values.items():
                    j = col(header, name)
                    if j is not None:
                        cs[j] = cell_value(value)
                lines[i] = "| " + " | ".join(cs) + " |"
        return "\n".join(lines)
    reg = registry_path()
    if os.path.exists(reg):
        rewrite_list(reg, change)


def run_quiet(cmd, timeout=120, env=None):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL,
                              cwd=HQ, env=env)
    except (OSError, subprocess.SubprocessError):
        return None


def org_chart():
    run_quiet([sys.executable or "python3", os.path.join(KIT, "org-chart.py")], timeout=120)


def know_path(slug):
    return os.path.join(os.path.dirname(registry_path()), slug + ".md")


def create(word, info, verdict, group_turns, dry):
    """Makes the project; gives its record details, or None."""
    fields = [str(verdict.get(k) or "") for k in ("name", "slug", "purpose", "why")]
    clean = redact(fields)
    if clean is None:
        print("no project made for '%s': the redactor could not run" % word)
        return None
    vname, vslug, vpurpose, vwhy = [" ".join(c.split()) for c in clean]
    name = vname or word
    slug = unique_slug(slugify(vslug or word, word))
    purpose = vpurpose or "Everything the owner keeps coming back to about %s." % word
    path = os.path.join(PROJECTS, slug)
    if dry:
        print("WOULD CREATE %s (%s) at %s: %s" % (name, slug, path, purpose))
        return None
    at = now()
    day = local(at, "%Y-%m-%d")
    n, d = info["times"], len(info["days"])
    dates = sorted(info["days"])
    os.makedirs(PROJECTS, exist_ok=True)
    os.mkdir(path)
    readme = ("# %s\n\n%s\n\nStarted by Dovrin on %s because the owner kept bringing up **%s**: %s on %s, %s to %s. "
              "Nobody asked for this folder by name; it exists so the subject has one home and one agent.\n\n"
              "His own words are not kept in this folder or its history: they stay in Dovrin's private memory, "
              "outside git, and the project's agent works from a redacted copy in HQ.\n"
              % (name, purpose, day, word, plural(n, "separate time"), plural(d, "day"), dates[0], dates[-1]))
    with open(os.path.join(path, "README.md"), "w", encoding="utf-8") as f:
        f.write(readme)
    genv = dict(os.environ, GIT_AUTHOR_NAME="Dovrin", GIT_COMMITTER_NAME="Dovrin",
                GIT_AUTHOR_EMAIL="dovrin@localhost.invalid", GIT_COMMITTER_EMAIL="dovrin@localhost.invalid")
    for cmd in (["git", "init", "-q"], ["git", "add", "--", "README.md"],
                ["git", "commit", "-q", "-m", "start: %s, from a topic the owner keeps bringing up" % name]):
        cmd, cenv = files.kit_git(cmd, genv, path)
        done = subprocess.run(cmd, cwd=path, env=cenv, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            print("topics: %s failed in %s: %s" % (" ".join(cmd[:2]), path, done.stderr.strip()[:300]),
                  file=sys.stderr)
    run_quiet([os.path.join(KIT, "add-project.sh"), path, slug, name])
    set_registry_cells(slug, {
        "status": "Active — started %s from a topic he keeps bringing up" % day,
        "one-line purpose": purpose,
        "owner agent": "project agent (project.sh)",
        "notes": "Made by bin/topics.sh from %d mentions of '%s'. Undo: bin/topics.sh undo %s." % (n, word, slug)})
    know = know_path(slug)
    page = os.path.join(path, "index.html")
    quotes = ["- %s: \"%s\"" % (t["ts"][:10], shorten(t["text"], 400)) for t in group_turns]
    os.makedirs(os.path.dirname(know), exist_ok=True)
    write_whole(know, "# %s\n\nRepo: `%s`\n\n%s\n\n**Why this project exists:** Dovrin made it on %s with "
                "`bin/topics.sh`, because the owner brought up **%s** %s on %s. Its agent keeps one dossier page, "
                "`%s`; every later mention is added below and the page refreshed. Undo: `bin/topics.sh undo %s`.\n\n"
                "%s\n\n%s\n\n%s\n\n(empty: the project agent writes this on its first run.)\n"
                % (name, path, purpose, day, word, plural(n, "separate time"), plural(d, "day"), page, slug,
                   QUOTES, "\n".join(quotes), NOTES))
    report = os.path.join(HQ, "Log", "Reports", "%s-Dovrin-topic-became-a-project-%s.md" % (local(at, "%Y%m%d-%H%M"),
                                                                                            slug))
    last3 = " / ".join('"%s"' % shorten(t["text"], 120) for t in group_turns[-3:])
    os.makedirs(os.path.dirname(report), exist_ok=True)
    with open(files.open_plain(report), "w", encoding="utf-8") as f:
        f.write("# Dovrin team — %s\n\n## Brief\n\nFrom: Dovrin (HQ), topic watcher\nTeam: %s\n"
                "Request: a topic the owner keeps bringing up becomes a project with its own agent (owner, 2026-10-02)\n\n"
                "## Reply\n\nyou've brought up **%s** %s over %s, so it's a project now: **%s**, with its own agent. "
                "it's reading up on it now and will put what you're after, and what it found, on one page: %s. "
                "don't want it? say \"undo the %s project\" and it's gone.\n\n"
                "- **Project:** %s (`%s`), repo `%s`, knowledge file `%s`\n"
                "- **Dossier:** `%s`, written by the first run, refreshed on new mentions\n"
                "- **Why:** %s on %s between %s and %s; the line reads %d times on %d days within %s days. "
                "The judge: %s\n"
                "- **Lately you said:** %s\n"
                "- **Undo:** `bin/topics.sh undo %s`: registry row out, the repo to the Trash, never proposed again\n"
                % (local(at, "%Y-%m-%d %H:%M"), HQ, word, plural(n, "separate time"), plural(d, "day"), name, page,
                   slug, name, slug, path, know, page, plural(n, "separate time"), plural(d, "day"), dates[0],
                   dates[-1], MIN_CONVOS, MIN_DAYS, "%g" % WINDOW_DAYS, shorten(vwhy, 200), last3, slug))
    log_event("created `%s` (%s) from '%s': %s, %s. Report: %s" % (slug, name, word, plural(n, "time"),
                                                                  plural(d, "day"), rel(report)))
    org_chart()
    return {"slug": slug, "name": name, "path": path, "report": rel(report), "know": know}


# ---- dossier runs and follow-ups --------------------------------------------

def brief_for(rec, mentions, first):
    page = os.path.join(rec["path"], "index.html")
    if first:
        return ("Dovrin made this project because the owner keeps bringing up '%s'. Read every quote under "
                "\"%s\" in the knowledge file %s, and the README in %s. Work out what he is after: a decision, a "
                "how-to, a plan, or a thing to build. Do short research and give a source for every claim. Write ONE "
                "page, %s, in the house style of %s, with the sections What you've said (a short dated summary in "
                "your own words: no verbatim quotes, and never a name, e-mail address, phone number, address, "
                "account number or key, since the page goes into git), What it seems you're after, The useful "
                "answer (every claim linked to its source), Open questions and One next step. Commit it. Leave the "
                "quotes section of the knowledge file as it is and put what you learned under \"%s\". Name the page "
                "by its full path on your Done: line, and say on your Verified: line that you opened the page and "
                "checked it." % (rec.get("word", ""), QUOTES, rec["know"], rec["path"], page, STYLE, NOTES))
    lines = "\n".join("- %s: \"%s\"" % (m[0][:10], shorten(m[1], 300)) for m in mentions)
    return ("The owner has brought up '%s' again. New mentions:\n%s\n\nRevise the page %s where these words change "
            "it: the summary of what he said, what he seems to be after, the useful answer, the open questions and "
            "the one next step. Same house style (%s), same rules (no verbatim quotes, no names or contact details), "
            "committed. Put what you learned under \"%s\" in %s. Name the page by its full path on your Done: line, "
            "and say on your Verified: line that you opened the page and checked it."
            % (rec.get("word", ""), lines, page, STYLE, NOTES, rec["know"]))


def start_dossier(slug, rec, dossier, at):
    # Set whether or not the run starts, so a failing start is tried again
    # only after the refresh interval.
    dossier["last_run"] = iso(at)
    page = os.path.join(rec["path"], "index.html")
    first = not os.path.exists(page)
    mentions = [list(m) for m in dossier.get("pending", [])]
    if mentions:
        clean = redact([m[1] for m in mentions])
        if clean is None:
            print("%s's agent not started: the redactor could not run" % slug)
            return
        for m, c in zip(mentions, clean):
            m[1] = c
    if os.environ.get("HQ_TOPIC_DOSSIER") == "off":
        print("dossier runs are off (HQ_TOPIC_DOSSIER=off); %s's agent not started" % slug)
        return
    if not os.access(RUNNER, os.X_OK):
        print("no runner at %s; %s's agent not started" % (RUNNER, slug))
        return
    env = dict(os.environ, PROJECT_MODEL=FIRST_MODEL if first else REFRESH_MODEL)
    try:
        done = subprocess.run([RUNNER, slug, brief_for(rec, mentions, first)], capture_output=True, text=True,
                              timeout=120, cwd=HQ, env=env, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.SubprocessError) as e:
        print("could not start %s's agent: %s" % (slug, e))
        return
    out = (done.stdout or "") + (done.stderr or "")
    m = re.search(r"\bpid\D{0,3}(\d+)", done.stdout or "")
    if done.returncode != 0 or not m:
        print("could not start %s's agent (exit %d): %s" % (slug, done.returncode, shorten(out, 300)))
        return
    pid = int(m.group(1))
    dossier["pid"] = pid
    dossier["inflight"] = dossier.get("inflight", []) + mentions
    dossier["pending"] = []
    what = "writing the dossier" if first else "refreshing the dossier with %s" % plural(len(mentions), "new mention")
    log_event("`%s`: its agent is %s (%s), pid %d" % (slug, what, rel(page), pid))
    print("DOSSIER %s: %s pid %d -> %s" % (slug, "first run" if first else "refresh", pid, page))


def created(state):
    """slug -> (lead record, the words of that project)."""
    out = {}
    for w, rec in sorted(state.get("topics", {}).items()):
        if isinstance(rec, dict) and rec.get("state") == "created" and rec.get("slug"):
            lead, words = out.get(rec["slug"], (None, []))
            if lead is None or rec.get("word") == w:
                lead = rec
            out[rec["slug"]] = (lead, words + [w])
    return out


def add_quotes(know, lines):
    """New quotes at the end of the quotes section (the section comes back at
    the end of the file when an agent dropped it)."""
    text = read_text(know)
    block = "\n".join(lines)
    m = re.search(r"(?m)^" + re.escape(QUOTES) + r"[ \t]*$", text)
    if not m:
        new = text.rstrip("\n") + "\n\n" + QUOTES + "\n\n" + block + "\n"
    else:
        nxt = re.search(r"(?m)^## ", text[m.end():])
        if nxt is None:
            new = text.rstrip("\n") + "\n" + block + "\n"
        else:
            cut = m.end() + nxt.start()
            new = text[:cut].rstrip("\n") + "\n" + block + "\n\n" + text[cut:]
    write_whole(know, new)


def follow(state, dry, turns=None):
    at = now()
    projects = created(state)
    if not projects:
        return
    if turns is None:
        turns = read_turns(at)
    dossiers = state.setdefault("dossiers", {})
    for slug, (rec, words) in sorted(projects.items()):
        d = dossiers.setdefault(slug, {"seen_until": rec.get("seen_until") or rec.get("at"), "pending": [],
                                       "inflight": []})
        since = parse_time(d.get("seen_until") or rec.get("seen_until") or rec.get("at"))
        new = [t for t in turns if (since is None or t["dt"] > since) and meets(topic_words(t["text"]), words)]
        if new:
            print("%s: %s%s" % (slug, plural(len(new), "new mention"), " (dry run: nothing written)" if dry else ""))
            if not dry:
                add_quotes(rec["know"], ["- %s: \"%s\"" % (t["ts"][:10], shorten(t["text"], 400)) for t in new])
                d.setdefault("pending", []).extend([t["ts"], shorten(t["text"], 400)] for t in new)
                d["seen_until"] = new[-1]["ts"]
                log_event("`%s`: %s added to %s" % (slug, plural(len(new), "new mention"), rel(rec["know"])))
        page = os.path.join(rec["path"], "index.html")
        alive = bool(d.get("pid")) and _alive(int(d["pid"]))
        if not alive and d.get("inflight"):
            last = parse_time(d.get("last_run"))
            try:
                written = last is not None and os.stat(page).st_mtime >= last.timestamp()
            except OSError:
                written = False
            if not dry:
                if written:
                    d["inflight"] = []
                else:
                    d["pending"] = d["inflight"] + d.get("pending", [])
                    d["inflight"] = []
                    d.pop("last_run", None)
                    log_event("`%s`: its refresh run ended without updating %s; its mentions are pending again"
                              % (slug, rel(page)))
        if not alive:
            last = parse_time(d.get("last_run"))
            due = last is None or (at - last).total_seconds() >= REFRESH_H * 3600
            if due and (d.get("pending") or not os.path.exists(page)):
                if dry:
                    print("WOULD RUN %s's agent: %s -> %s" % (
                        slug, "refresh" if os.path.exists(page) else "first dossier", page))
                else:
                    start_dossier(slug, rec, d, at)


# ---- the assistant's manual -------------------------------------------------

def write_manual(state):
    if not os.path.exists(MANUAL):
        return
    text = read_text(MANUAL)
    while BEGIN in text:
        i = text.index(BEGIN)
        j = text.find(END, i)
        text = text[:i].rstrip("\n") + ("\n" + text[j + len(END):].lstrip("\n") if j >= 0 else "\n")
    projects = created(state)
    if projects:
        lines = [BEGIN, "## Projects made from subjects he keeps bringing up", "",
                 "Each of these is a project Dovrin made because the owner keeps bringing its subject up. On a turn "
                 "about one of them, read its knowledge file before you answer and answer from it; point him to the "
                 "page by its full path. Work on it goes to its agent: `bin/project.sh <slug> \"<his words>\"`.", ""]
        for slug, (rec, words) in sorted(projects.items()):
            lines.append("- **%s** (`%s`), when he says %s: knowledge `%s`, page `%s`"
                         % (rec.get("name", slug), slug, ", ".join(words), rec["know"],
                            os.path.join(rec["path"], "index.html")))
        lines.append(END)
        text = text.rstrip("\n") + "\n\n" + "\n".join(lines) + "\n"
    if text != read_text(MANUAL):
        write_whole(MANUAL, text)


# ---- verbs ------------------------------------------------------------------

def cmd_show(args):
    at = now()
    state = load_state()
    turns = read_turns(at)
    counts = tally(turns)
    rows = assess(counts, turns, state, coverage())
    everything = "--all" in args
    print("%d owner turns in the last %g days; line: brought up %d separate times on %d days, at most %d%% already "
          "sent to an agent." % (len(turns), WINDOW_DAYS, MIN_CONVOS, MIN_DAYS, round(ROUTED_MAX * 100)))
    floor = 0 if everything else max(2, MIN_CONVOS - 1)
    shown = [r for r in rows if r[1] >= floor][:400 if everything else 40]
    for w, n, d, t, r, why in shown:
        print("  %-16s %3d times %2d days %3d/%-3d routed  %s" % (w, n, d, r, t, why or "CANDIDATE"))
    for w, rec in sorted(state.get("topics", {}).items()):
        if isinstance(rec, dict):
            print("  state: %s: %s%s" % (w, rec.get("state", "?"), " -> " + rec["slug"] if rec.get("slug") else ""))


def scan(state, dry):
    at = now()
    turns = read_turns(at)
    counts = tally(turns)
    rows = assess(counts, turns, state, coverage())
    candidates = [r[0] for r in rows if r[5] is None]
    if not candidates:
        print("no topic over the line")
        return
    judged = 0
    fixed = (os.environ.get("HQ_TOPIC_JUDGE") or "viviro") in ("yes", "no")
    for g in group(candidates, counts):
        lead = g[0]
        info = counts[lead]
        label = lead + (" (always with: %s)" % ", ".join(g[1:6]) if len(g) > 1 else "")
        idx = sorted({i for w in g for i in counts[w]["turns"]})
        gturns = [turns[i] for i in idx]
        quotes = ["%s: %s" % (t["ts"][:10], shorten(t["text"], 240)) for t in gturns[-12:]]
        if dry and not fixed:
            print("WOULD JUDGE '%s' (%d times, %d days)" % (lead, info["times"], len(info["days"])))
            continue
        if judged >= JUDGE_MAX:
            print("judged %d this scan; '%s' waits for the next one" % (judged, lead))
            return
        judged += 1
        verdict = judge(lead, label, quotes)
        if verdict is None:
            print("judge unavailable for '%s'; trying again next scan" % lead)
            return
        keys = sorted({t["ts"] for t in gturns})
        if not verdict.get("project"):
            why = " ".join(str(verdict.get("why") or "").split())
            print("not a project: '%s': %s" % (lead, why))
            if not dry:
                for w in g:
                    state["topics"][w] = {"state": "rejected", "convos": counts[w]["times"], "why": why,
                                          "at": iso(at), "turn_keys": keys}
                save_state(state)
                log_event("'%s' crossed the line (%d times on %d days) but is not a project: %s"
                          % (lead, info["times"], len(info["days"]), why))
            continue
        try:
            made = create(lead, info, verdict, gturns, dry)
        except (OSError, subprocess.SubprocessError) as e:
            print("no project made for '%s': %s" % (lead, e))
            return
        if dry:
            print("WOULD RUN its agent once: the dossier page projects/%s/index.html"
                  % slugify(str(verdict.get("slug") or lead), lead))
            return
        if made is None:
            return
        for w in g:
            state["topics"][w] = dict(made, state="created", word=lead, seen_until=gturns[-1]["ts"],
                                      convos=counts[w]["times"], at=iso(at), turn_keys=keys)
        state.setdefault("dossiers", {})[made["slug"]] = {"seen_until": gturns[-1]["ts"], "pending": [],
                                                          "inflight": []}
        save_state(state)
        write_manual(state)
        print("CREATED %s (%s): %s; report %s" % (made["name"], made["slug"], made["path"], made["report"]))
        start_dossier(made["slug"], state["topics"][lead], state["dossiers"][made["slug"]], at)
        save_state(state)
        return


def cmd_scan(args):
    dry = "--dry-run" in args
    if dry:
        scan(load_state(), True)
        return
    with CommandLock():
        scan(load_for_change(), False)


def cmd_follow(args):
    dry = "--dry-run" in args
    if dry:
        follow(load_state(), True)
        return
    with CommandLock():
        state = load_for_change()
        follow(state, False)
        save_state(state)


def cmd_tick(args):
    if os.environ.get("HQ_TOPICS") == "off" or os.path.exists(os.path.join(HQ, ".viviro", "PAUSED")):
        return
    with CommandLock():
        state = load_for_change()
        at = now()
        last = parse_time(state.get("last_follow"))
        if created(state) and (last is None or (at - last).total_seconds() >= FOLLOW_MIN * 60):
            state["last_follow"] = iso(at)
            follow(state, False)
            save_state(state)
        last = parse_time(state.get("last_scan"))
        if last is None or (at - last).total_seconds() >= EVERY_H * 3600:
            state["last_scan"] = iso(at)
            save_state(state)
            scan(state, False)


def trash(path, slug):
    """Moves a folder to the Trash; gives where it went."""
    if not os.environ.get("HQ_TOPIC_TRASH") and shutil.which("gio"):
        done = run_quiet(["gio", "trash", "--", path], timeout=60)
        if done is not None and done.returncode == 0 and not os.path.lexists(path):
            return "the Trash"
    folder = os.environ.get("HQ_TOPIC_TRASH") or os.path.join(
        os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share"), "Trash", "files")
    os.makedirs(folder, exist_ok=True)
    dest = os.path.join(folder, "%s-%s" % (slug, datetime.now().strftime("%Y%m%d%H%M%S")))
    shutil.move(path, dest)
    return dest


def cmd_undo(args):
    want = " ".join(args).strip().lower()
    if not want:
        raise Fail(USAGE, 2)
    with CommandLock():
        state = load_for_change()
        match = None
        for w, rec in sorted(state.get("topics", {}).items()):
            if isinstance(rec, dict) and rec.get("state") == "created" and want in (
                    w, str(rec.get("slug", "")).lower(), str(rec.get("name", "")).lower(),
                    str(rec.get("word", "")).lower()):
                match = rec
                break
        if match is None:
            raise Fail("topics.sh: no project made from a topic matches '%s'" % want, 3)
        slug, path = match["slug"], match["path"]
        d = state.get("dossiers", {}).get(slug) or {}
        if d.get("pid") and _alive(int(d["pid"])):
            raise Fail("topics.sh: %s's agent (pid %s) is still working on its page; nothing undone. Undo again when "
                       "it ends, or stop that run first." % (slug, d["pid"]), 6)

        def drop_rows(text):
            keep = []
            for line in text.split("\n"):
                cs = cells(line)
                if cs and any(c.strip("`").strip() in (slug, path) for c in cs):
                    continue
                keep.append(line)
            return "\n".join(keep)
        reg = registry_path()
        if os.path.exists(reg):
            rewrite_list(reg, drop_rows)
        know = match.get("know") or know_path(slug)
        if os.path.exists(know):
            hist = os.path.join(os.path.dirname(know), "history")
            os.makedirs(hist, exist_ok=True)
            dest = os.path.join(hist, "%s-undone-%s.md" % (slug, local(now(), "%Y-%m-%d")))
            n = 2
            while os.path.exists(dest):
                dest = os.path.join(hist, "%s-undone-%s-%d.md" % (slug, local(now(), "%Y-%m-%d"), n))
                n += 1
            os.replace(know, dest)
        moved = False
        if os.path.isdir(path) and not os.path.islink(path):
            trash(path, slug)
            moved = True
        at = iso(now())
        for w, rec in state["topics"].items():
            if isinstance(rec, dict) and rec.get("state") == "created" and rec.get("slug") == slug:
                rec["state"] = "undone"
                rec["undone_at"] = at
        state.get("dossiers", {}).pop(slug, None)
        save_state(state)
        write_manual(state)
        word = match.get("word", slug)
        log_event("undone `%s` ('%s'): registry row out, knowledge file to history/, repo and dossier page to the "
                  "Trash; '%s' is never proposed again" % (slug, word, word))
        org_chart()
        print("undone: %s is no longer a project%s. '%s' won't be turned into one again."
              % (slug, " and its folder (with the dossier page) is in the Trash" if moved else "", word))


def cmd_context(args):
    try:
        hook = json.loads(sys.stdin.read() or "{}")
        prompt = hook.get("prompt") if isinstance(hook, dict) else None
        if not isinstance(prompt, str) or not prompt.strip() or prompt.lstrip().startswith("BRIEF") \
                or len(prompt) > 4000:
            return
        state = load_state()
        said = topic_words(prompt)
        parts = []
        for slug, (rec, words) in sorted(created(state).items()):
            if not meets(said, words):
                continue
            know = read_text(rec["know"])
            if len(know) > 8000:
                know = know[:8000] + "\n…(clipped; read the whole file)\n"
            page = os.path.join(rec["path"], "index.html")
            parts.append("This turn is about %s, a project Dovrin made because he keeps bringing it up (project `%s`). "
                         "Answer from what is already known below before looking anything up. Its dossier page is "
                         "%s%s; give that full path if you point him to it. Work on it goes to its agent: "
                         "bin/project.sh %s \"<his words>\".\n\nKnowledge file %s:\n\n%s"
                         % (rec.get("name", slug), slug, page, "" if os.path.exists(page) else " (not written yet)",
                            slug, rec["know"], know))
        if parts:
            print(json.dumps({"hookSpecificOutput": {"hookEventName": "UserPromptSubmit",
                                                     "additionalContext": "\n\n---\n\n".join(parts)}}))
    except Exception:  # the hook never fails a turn
        return


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    verbs = {"show": cmd_show, "scan": cmd_scan, "tick": cmd_tick, "undo": cmd_undo, "follow": cmd_follow,
             "context": cmd_context}
    if argv[0] not in verbs:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        verbs[argv[0]](argv[1:])
    except Fail as e:
        print(str(e), file=sys.stderr)
        return e.code
    except files.LinkRefused as e:
        print("topics.sh: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main(sys.argv[1:]))
