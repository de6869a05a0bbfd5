#!/usr/bin/python3 -I
# memory.py: the ledger's command line behind memory.sh, which finds HQ and sets
# MEMORY_SCRIPT_HQ, MEMORY_SELF and MEMORY_HQ_ROOT (standard library only; sqlite3
# with FTS5; no network).
import calendar
import difflib
import hashlib
import hmac
import json
import math
import os
import re
import secrets
import sqlite3
import subprocess
import sys
import time
from bisect import bisect_left, bisect_right
from collections import Counter

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = os.path.dirname(os.path.realpath(__file__))
if _here not in sys.path:
    sys.path.insert(0, _here)
from files import kit_git, open_plain, open_plain_read  # noqa: E402
from files import read_text as _files_read_text  # noqa: E402

ARGS = sys.argv[1:]
SELF = os.environ.get("MEMORY_SELF", "memory.sh")
SCRIPT_HQ = os.environ.get("MEMORY_SCRIPT_HQ") or os.getcwd()
HQ = os.environ.get("MEMORY_HQ_ROOT") or SCRIPT_HQ
MEM = os.path.join(HQ, "Team", "Memory")
DB = os.environ.get("MEMORY_DB") or os.path.join(MEM, "ledger.sqlite")
OFF = os.path.join(MEM, "OFF")
REDACTIONS = os.path.join(MEM, "REDACTIONS.md")
FACTS_MD = os.path.join(MEM, "FACTS.md")
BODIES = os.path.join(MEM, "report-bodies.json")
_home = os.environ.get("HOME") or os.path.expanduser("~")
APP_DATA = os.environ.get("HQ_APP_CONFIG") or os.path.join(
    os.environ.get("XDG_DATA_HOME") or os.path.join(_home, ".local", "share"), "com.tamlix.app")
TRANSCRIPT_DEFAULT = os.path.join(APP_DATA, "transcript.jsonl")
TRANSCRIPT = os.environ.get("MEMORY_TRANSCRIPT") or TRANSCRIPT_DEFAULT

NOT_BUILT = "the ledger has not been built yet — run: memory.sh ingest"
KINDS = ["queue", "ask", "todo", "delegation", "decision", "promotion", "drain", "report", "brief",
         "status_event", "recap", "project", "transcript_turn", "dossier", "journal", "git_commit",
         "history_turn"]
META_KEEP = {"sha", "id", "turn_id", "session", "asks", "checked", "qc", "ts", "hash"}

USAGE = """usage: memory.sh <command> [options]

The ledger: a local SQLite record of everything that happened in HQ, built only
from plain-text files on this computer.


  ingest [--full] [--quiet] [--no-embed] [--if-stale SECONDS]
                          read every source and add what is new
  stats                   totals and ranges
  sql "SELECT ..."        one read-only query
  delete ID... [--yes]    the owner's removal of records (tombstoned)
  rescrub [--quiet]       apply today's redaction to every stored row
  redact [--strict]       redact a JSON list of strings read on stdin
  ask [options] [--] QUESTION...
                          --since DATE  --project SLUG  --kind KIND (repeatable)
                          --limit N  --full  --json  --no-vec
  remember [options] [--] FACT...
                          --quote Q  --about "a; b"  --when TIME
                          --supersedes ID  --project SLUG
  facts [--all] [--limit N] [--json]
  brief                   the short facts block of every turn
  extract [--quiet] [--redo]
  embed [--rebuild] [--limit N] [--quiet]
  eval                    run the desk's recall test set
  import-history --folder PATH [--folder PATH...] [--dry-run] [--json]

Text that comes from a message goes after "--", so it is never read as an option.
"""


def die(msg, code=2):
    sys.stderr.write("memory.sh: %s\n" % msg)
    sys.exit(code)


def warn(msg):
    sys.stderr.write("memory.sh: %s\n" % msg)


# ---------------------------------------------------------------- times

def stamp(epoch=None):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() if epoch is None else epoch))


def compact_stamp(epoch=None):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(time.time() if epoch is None else epoch))


def local_minute():
    return time.strftime("%Y-%m-%d %H:%M", time.localtime())


_TS = re.compile(r"^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?(?:\.\d+)?)?\s*"
                 r"(Z|z|[+-]\d{2}:?\d{2})?$")
_TS_COMPACT = re.compile(r"^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?)?Z?$")


def epoch_of(s):
    """Unix time of a time text, or None. Hyphenated forms without a zone are
    local time (HQ files are written in local time); compact forms are UTC."""
    if s is None:
        return None
    s = str(s).strip()
    try:
        m = _TS.match(s)
        if m:
            y, mo, d = int(m.group(1)), int(m.group(2)), int(m.group(3))
            h, mi, sec = int(m.group(4) or 0), int(m.group(5) or 0), int(m.group(6) or 0)
            if not (1 <= mo <= 12 and 1 <= d <= 31 and h < 24 and mi < 60 and sec < 61):
                return None
            z = m.group(7)
            if z is None:
                return int(time.mktime((y, mo, d, h, mi, sec, 0, 0, -1)))
            base = calendar.timegm((y, mo, d, h, mi, sec, 0, 0, 0))
            if z in ("Z", "z"):
                return base
            zz = z.replace(":", "")
            off = int(zz[1:3]) * 3600 + int(zz[3:5]) * 60
            return base - off if zz[0] == "+" else base + off
        m = _TS_COMPACT.match(s)
        if m:
            y, mo, d = int(m.group(1)), int(m.group(2)), int(m.group(3))
            h, mi, sec = int(m.group(4) or 0), int(m.group(5) or 0), int(m.group(6) or 0)
            if not (1 <= mo <= 12 and 1 <= d <= 31 and h < 24 and mi < 60 and sec < 61):
                return None
            return calendar.timegm((y, mo, d, h, mi, sec, 0, 0, 0))
    except (ValueError, OverflowError):
        return None
    return None


def to_utc(s):
    e = epoch_of(s)
    return stamp(e) if e is not None else None


def file_ts(path):
    try:
        return stamp(os.stat(path).st_mtime)
    except OSError:
        return None


# ---------------------------------------------------------------- small files

def read_text(path):
    return _files_read_text(path, missing=None)


def append_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(open_plain(path, append=True), "a", encoding="utf-8") as f:
        f.write(text)


def rel_source(path):
    """A file's source label: relative to HQ, absolute when outside it."""
    ap = os.path.abspath(path)
    root = os.path.abspath(HQ)
    if ap == root or ap.startswith(root.rstrip("/") + "/"):
        return os.path.relpath(ap, root)
    return ap


def sorted_glob(pattern):
    import glob
    return sorted(p for p in glob.glob(os.path.join(HQ, pattern), recursive=True) if os.path.isfile(p))


def off():
    return os.path.exists(OFF)


def unbuilt(say=NOT_BUILT):
    """True when there is no ledger yet; `say`, when given, tells the caller so."""
    if os.path.exists(DB):
        return False
    if say:
        print(say)
    return True


def collapse(s):
    return re.sub(r"\s+", " ", s or "").strip()


REDACTIONS_HEAD = ("# Redactions\n\nWhat the ingest filter refused, by class and source. "
                   "The class is logged; the content never is. Append-only.\n")


def log_tally(tally, label):
    """Appends one run's redaction tally: classes and counts, never content."""
    if not tally:
        return
    lines = ["", "## %s — ingest run %s" % (stamp(), label)]
    for (src, cls), n in sorted(tally.items()):
        lines.append("- class:%s source:%s occurrences:%d" % (cls, src, n))
    head = "" if os.path.exists(REDACTIONS) else REDACTIONS_HEAD
    append_text(REDACTIONS, head + "\n".join(lines) + "\n")


def log_admin(entry):
    head = "" if os.path.exists(REDACTIONS) else REDACTIONS_HEAD
    append_text(REDACTIONS, head + "\n## %s\n- %s\n" % (stamp(), entry))


# ---------------------------------------------------------------- redaction

STOP_NAMES = set("""contact contacts tenant tenants redacted dovrin codex gemini owner birthday
birthdays number numbers phone phones email emails gmail address addresses card cards call calls text
texts message messages family group people person company name names calendar today tomorrow yesterday
morning evening night inbox notes home list lists apple safari pages reminders mail finder google station
lease rent team dev finance them their letter letters meeting meetings dinner lunch invite work works what
what's that this there here where whose which when who whom your yours mine hers his something anything
nothing everyone someone else thing things stuff just each early behind drawer store user cloudflare chrome
appointment checkup followup viviro""".split())

THINGS = {"viviro code", "dovrin hq", "combined budget", "system settings", "full disk",
          "apple numbers", "tam lix", "dev team", "finance team", "status json", "new york",
          "north carolina", "home depot", "app store", "time machine", "activity monitor", "quick look",
          "apple music", "sound check", "test html", "design bible", "market of", "call the",
          "last cohort", "build log", "action items", "morning screen", "memory desk", "hiring desk",
          "org desk", "dev lead", "finance lead", "real time"}

# The vendor's no-reply address that signs the agents' commits.
ALLOWED_EMAILS = {"noreply@vorazo.com"}

L = r"[^\W\d_]"          # one letter, any script
NOGLUE_B = r"(?<![A-Za-z0-9_.\-])"
NOGLUE_A = r"(?![A-Za-z0-9_\-])(?!\.\d)"
# Names are bounded at four words, so a long run of capitalised words cannot
# make a pattern try every start against every end.
CAPNAME = r"[A-Z][a-z]{2,}(?:[ \t]+[A-Z][a-z]+){1,3}"
CAPNAME1 = r"[A-Z][a-z]+(?:[ \t]+[A-Z][a-z]+){0,3}"
ATTR_FULL = (r"birthdays?|numbers?|phones?|cell|e-?mails?|address(?:es)?|cards?|contacts?|lease|rent|"
             r"tenancy|medication|prescription|doctor")
ATTR_SHORT = r"birthdays?|numbers?|phones?|cell|e-?mails?|address(?:es)?|cards?|contacts?"

RX_EMAIL = re.compile(r"(?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}")
RX_POSS = re.compile(r"\b(" + CAPNAME + r")['’]s\s+(?i:(" + ATTR_FULL + r"))\b")
RX_ROLE = re.compile(r"\b(?i:(doctor|dr\.|tenant|landlord|contractor|neighbou?r|colleague|coworker|"
                     r"therapist|dentist|realtor))[ \t]+(" + CAPNAME1 + r")\b")
RX_LPOSS = re.compile(r"(?<![\w'’-])(" + L + r"[\w'’-]{2,}(?:[ \t]+" + L + r"[\w'’-]*)?)['’]s\s+(" +
                      ATTR_SHORT + r")\b", re.I)
RX_PAIR = re.compile(r"\b[A-Z][a-z]{2,}(?:[ \t]+[A-Z][a-z]+){1,3}\b")
RX_CONTACT_WORD = re.compile(
    r"(?i)\b(?:birthdays?|birthdate|born\s+on|date\s+of\s+birth|e-?mails?|gmail|phones?|cell|numbers?|"
    r"contacts?|address(?:es)?|door\s+code|texts?|calls?|called|texted|married|wedding|funeral|invite|rsvp|"
    r"letters?|cards?|meetings?|appointments?|dinner|lunch|works?\s+at|worked\s+at)\b")
RX_SSN = re.compile(NOGLUE_B + r"\d{3}[ \-]\d{2}[ \-]\d{4}" + NOGLUE_A)
RX_EIN = re.compile(NOGLUE_B + r"\d{2}-\d{7}" + NOGLUE_A)
RX_GOVLABEL = re.compile(
    r"(?i)\b(ssn|itin|ein|social\s+security(?:\s+(?:number|no\.))?|"
    r"(?:taxpayer|tax\s+payer|employer)\s+id(?:entification)?(?:\s+number)?|tax\s+id)"
    r"(\s*(?:is|number|no\.|#|:)?\s*)(\d{9})(?!\d)")
RX_KEYS = re.compile(
    r"sk-ant-[A-Za-z0-9_\-]{12,}|sk-(?:proj|svcacct|admin)-[A-Za-z0-9_\-]{20,}|sk-[A-Za-z0-9]{24,}|"
    r"(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|"
    r"xox[abposr]-[A-Za-z0-9\-]{10,}|(?<![A-Z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Z0-9])|"
    r"AIza[0-9A-Za-z_\-]{30,}")
RX_PEM = re.compile(r"-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----", re.S)
SECRET_VAL = r"[A-Za-z0-9/+_\-.=~]"
RX_KEYNAME = re.compile(
    r"(?<![A-Za-z0-9_\-])([\"']?)([A-Za-z0-9_\-]*(?i:api[_\-]?key|client[_\-]?secret|access[_\-]?token|refresh[_\-]?token|"
    r"auth[_\-]?token|id[_\-]?token|password|passwd|secret[_\-]?key|private[_\-]?key))\1[ \t]*[:=][ \t]*"
    r"([\"']?)" + SECRET_VAL + r"{8,}\3")
RX_AUTH = re.compile(r"(?i)\b((?:proxy-)?authorization)[ \t]*[:=][ \t]*(?:(?:bearer|basic|token)[ \t]+)?"
                     + SECRET_VAL + r"{8,}")
RX_BEARER = re.compile(r"(?i)\bbearer\s+" + SECRET_VAL + r"{16,}")
RX_ACCOUNT = re.compile(r"(?i)\b(account|acct|routing|iban|card)((?:[ \t]*(?:number|no\.|#))?)[ \t]*[:#]?[ \t]*"
                        r"(\d[\d \-]{7,}\d)")
RX_BALANCE = re.compile(r"(?i)\b(balance|net\s+worth|principal|payoff)\s*(?:is|of|:|=)\s*\$?\d[\d,]*(?:\.\d{2})?")
RX_HEALTH = re.compile(r"(?i)\b(?:diagnosed\s+with|prescribed|prescription\s+for|blood\s+pressure\s+(?:of|is)|"
                       r"medication\s+for)[^\n.;]{0,80}")
RX_PHONE = re.compile(NOGLUE_B + r"(?:\+1[ .\-]?)?(?:\(\d{3}\)|\d{3})[ .\-]\d{3}[ .\-]\d{4}" + NOGLUE_A)
RX_CARD = re.compile(NOGLUE_B + r"\d(?:[ \-]?\d){12,18}" + NOGLUE_A)
RX_ROUTING = re.compile(NOGLUE_B + r"\d{4} ?\d{5}" + NOGLUE_A)
RX_TENANT = re.compile(r"\b(?i:(current[ \t]+tenant|tenant|lessee|occupant|resident|landlord))"
                       r"([ \t]*[:\-][ \t]*|[ \t]+)([A-Z][a-z]+(?:[ \t]+[A-Z][a-z]+){1,3})\b")
RX_COORD = re.compile(r"\"([A-Z][a-z]+)[ \t]*[-–—][ \t]*([A-Z][^\"\n]{0,60}?"
                      r"(?:Coordinator|Manager|Agent|Specialist|Officer))\"")
RX_ADDRESS = re.compile(
    r"\b\d{1,6}[ \t]+(?:(?:NE|NW|SE|SW|N|S|E|W|North|South|East|West)\.?[ \t]+)?"
    r"(?:\d+(?:st|nd|rd|th)|[A-Z][a-z]+)(?:[ \t]+[A-Z][a-z]+){0,3}[ \t]+"
    r"(?:Street|St|Avenue|Ave|Road|Rd|Drive|Dr|Lane|Ln|Alley|Aly|Boulevard|Blvd|Court|Ct|Way|Circle|Cir|"
    r"Place|Pl|Terrace|Trail)\b\.?"
    r"(?:,?[ \t]+(?:Unit|Apt|Suite|Ste)\.?[ \t]*#?\d+[A-Za-z]?)?"
    r"(?:,?[ \t]+[A-Z][a-z]+(?:[ \t]+[A-Z][a-z]+)*,?[ \t]+[A-Z]{2}[ \t]+\d{5}(?:-\d{4})?)?")
RX_RENT = re.compile(r"(?i)\b(monthly\s+rent|rent|late\s+fee|deposit)(?:\s*(?:is|of|:|=))?\s*"
                     r"\$\d[\d,]*(?:\.\d{1,2})?(?:\s?(?:thousand|million)\b|[kKmM]\b)?")
RX_DOLLAR = re.compile(r"\$\d[\d,]*(?:\.\d{1,2})?(?:\s?(?:thousand|million)\b|[kKmM]\b)?")
RX_DOLLAR_WORD = re.compile(r"(?i)\b\d[\d,]*(?:\.\d+)?\s*(?:dollars|usd|bucks)\b|\busd\s*\$?\d[\d,]*(?:\.\d+)?")
RX_LOWER_WORD = re.compile(r"(?<![^\W\d_'’\-])[a-z][\w'’\-]{2,}")
RX_DIGIT = re.compile(r"\d")
RX_CAPTOKEN = re.compile(r"^[A-Z][a-z][A-Za-z'’\-]*$")


def name_tokens(name):
    out = []
    for tok in re.split(r"[\s,]+", name):
        tok = tok.strip(".'\"’-")
        if len(tok) >= 4 and re.fullmatch(L + r"(?:" + L + r"|['’\-])*", tok) and tok.lower() not in STOP_NAMES:
            out.append(tok)
    return out


def all_stop(name):
    return all(w.lower() in STOP_NAMES for w in re.split(r"[\s,]+", name) if w)


def luhn_ok(digits):
    total = 0
    for i, ch in enumerate(reversed(digits)):
        d = int(ch)
        if i % 2 == 1:
            d *= 2
            if d > 9:
                d -= 9
        total += d
    return total % 10 == 0


def routing_ok(d):
    if len(d) != 9:
        return False
    n = [int(c) for c in d]
    if (3 * (n[0] + n[3] + n[6]) + 7 * (n[1] + n[4] + n[7]) + (n[2] + n[5] + n[8])) % 10:
        return False
    p = int(d[:2])
    return p <= 12 or 21 <= p <= 32 or 61 <= p <= 72 or p == 80


def is_person_source(src):
    return bool(re.search(r"(?:^|/)docs/", src or "")) or (src or "").endswith("transcript.jsonl")


def is_report_source(src):
    return bool(re.search(r"(?:^|/)Log/(?:Reports|Briefs)/", src or ""))


class Redactor:
    """One run's redaction: the rules are fixed; the harvested names and the
    words written in lower case live in memory only, for this run."""

    def __init__(self):
        self.harvested = {}      # lower-case token -> token
        self.lower_words = set()
        self._rx_harvest = None
        self.owner_domains = [d.strip().lower() for d in os.environ.get("MEMORY_OWNER_DOMAINS", "").split(",")
                              if d.strip()]
        self.user = (os.environ.get("USER") or "").strip().lower()

    # -- the names pass
    def harvest(self, texts):
        found = []
        # One pass over the whole corpus: texts are kept apart by a blank
        # line, which no name pattern crosses.
        texts = ["\n\n".join(texts)]
        for t in texts:
            for m in RX_POSS.finditer(t):
                if not all_stop(m.group(1)):
                    found += name_tokens(m.group(1))
            for m in RX_ROLE.finditer(t):
                if not all_stop(m.group(2)):
                    found += name_tokens(m.group(2))
            for m in RX_LPOSS.finditer(t):
                if len(m.group(1).split()) == 2:
                    found += name_tokens(m.group(1))
        counts = Counter(RX_LOWER_WORD.findall(texts[0]))
        self.lower_words |= {w for w, n in counts.items() if n >= 3}
        for tok in found:
            if tok.lower() not in self.lower_words:
                self.harvested.setdefault(tok.lower(), tok)
        self._rx_harvest = None

    def add_names(self, toks):
        for tok in toks:
            if tok.lower() not in self.lower_words and tok.lower() not in STOP_NAMES:
                self.harvested.setdefault(tok.lower(), tok)
        self._rx_harvest = None

    @staticmethod
    def _names_rx(toks):
        toks = sorted(set(t.lower() for t in toks), key=lambda t: (-len(t), t))
        if not toks:
            return None
        return re.compile(r"(?<![\w])(?:" + "|".join(re.escape(t) for t in toks) + r")(?![\w])", re.I)

    # -- one text
    def redact(self, text, source, strict=False):
        counts = Counter()
        names = []
        tenant = [False]
        person = is_person_source(source)
        report = is_report_source(source)

        def sub(rx, fn, t):
            return rx.sub(fn, t)

        def email(m):
            addr = m.group(0)
            local, _, dom = addr.rpartition("@")
            if not strict and (addr.lower() in ALLOWED_EMAILS
                               or any(dom.lower().endswith(d) for d in self.owner_domains)
                               or (self.user and local.lower() == self.user)):
                return addr
            counts["third-party-contact"] += 1
            return "[email redacted]"
        t = sub(RX_EMAIL, email, text)

        def poss(m):
            if all_stop(m.group(1)):
                return m.group(0)
            names.extend(name_tokens(m.group(1)))
            counts["third-party-detail"] += 1
            return "a contact's %s" % m.group(2)
        t = sub(RX_POSS, poss, t)

        def role(m):
            if all_stop(m.group(2)):
                return m.group(0)
            names.extend(name_tokens(m.group(2)))
            counts["third-party-detail"] += 1
            return "%s a contact" % m.group(1)
        t = sub(RX_ROLE, role, t)

        if person:
            def lposs(m):
                toks = name_tokens(m.group(1))
                if not toks:
                    return m.group(0)
                if len(m.group(1).split()) == 2:
                    names.extend(toks)
                counts["third-party-detail"] += 1
                return "a contact's %s" % m.group(2)
            t = sub(RX_LPOSS, lposs, t)
            out = []
            for line in t.split("\n"):
                if RX_CONTACT_WORD.search(line) and any(self._looks_like_name(p.group(0))
                                                        for p in RX_PAIR.finditer(line)):
                    counts["third-party-detail"] += 1
                    out.append("[third-party contact detail redacted]")
                else:
                    out.append(line)
            t = "\n".join(out)

        def fixed(rx, repl, cls):
            def fn(m):
                counts[cls] += 1
                return repl(m) if callable(repl) else repl
            return fn
        # Cheap gates: most texts hold no digit and none of the secret words,
        # and these rules cannot match without them.
        low = t.lower()
        digits = RX_DIGIT.search(t) is not None
        if digits:
            t = sub(RX_SSN, fixed(RX_SSN, "[government id redacted]", "government-id"), t)
            t = sub(RX_EIN, fixed(RX_EIN, "[government id redacted]", "government-id"), t)
            t = sub(RX_GOVLABEL, fixed(RX_GOVLABEL, lambda m: m.group(1) + m.group(2) + "[government id redacted]",
                                       "government-id"), t)
        t = sub(RX_KEYS, fixed(RX_KEYS, "[secret redacted]", "secret"), t)
        if "private key" in low:
            t = sub(RX_PEM, fixed(RX_PEM, "[private key redacted]", "secret"), t)
        if any(w in low for w in ("key", "secret", "token", "passw")):
            t = sub(RX_KEYNAME, fixed(RX_KEYNAME, lambda m: m.group(2) + ": [secret redacted]", "secret"), t)
        if "authorization" in low:
            t = sub(RX_AUTH, fixed(RX_AUTH, lambda m: m.group(1) + ": [secret redacted]", "secret"), t)
        if "bearer" in low:
            t = sub(RX_BEARER, fixed(RX_BEARER, "Bearer [secret redacted]", "secret"), t)
        if digits:
            t = sub(RX_ACCOUNT, fixed(RX_ACCOUNT, lambda m: m.group(1) + m.group(2) + " [account number redacted]",
                                      "financial-account"), t)
            t = sub(RX_BALANCE, fixed(RX_BALANCE, lambda m: m.group(1) + ": [amount redacted]", "financial-balance"), t)
        if any(w in low for w in ("diagnos", "prescri", "blood", "medication")):
            t = sub(RX_HEALTH, fixed(RX_HEALTH, "[health detail redacted]", "health"), t)
        if digits:
            t = sub(RX_PHONE, fixed(RX_PHONE, "[phone redacted]", "third-party-contact"), t)

        # Checksums tell a card or routing number from an id or a time stamp.
        for rx, ok, marker in ((RX_CARD, luhn_ok, "[card number redacted]"),
                               (RX_ROUTING, routing_ok, "[routing number redacted]")):
            if not digits:
                break
            found = [0, 0]

            def chk(m, ok=ok, marker=marker, found=found):
                found[0] += 1
                if ok(re.sub(r"\D", "", m.group(0))):
                    found[1] += 1
                    return marker
                return m.group(0)
            t = rx.sub(chk, t)
            if found[1]:
                counts["financial-account"] += found[0]

        def tenant_fn(m):
            names.extend(name_tokens(m.group(3)))
            tenant[0] = True
            counts["third-party-role"] += 1
            sep = m.group(2) if m.group(2).strip() else " "
            return m.group(1) + sep + "a tenant"
        t = sub(RX_TENANT, tenant_fn, t)

        def coord(m):
            names.extend(name_tokens(m.group(1)))
            counts["third-party-role"] += 1
            return '"a coordinator"'
        if '"' in t:
            t = sub(RX_COORD, coord, t)
        if digits:
            t = sub(RX_ADDRESS, fixed(RX_ADDRESS, "[address redacted]", "address"), t)

        if report and digits:
            t = sub(RX_RENT, fixed(RX_RENT, lambda m: m.group(1) + " [amount redacted]", "amount"), t)
            t = sub(RX_DOLLAR, fixed(RX_DOLLAR, "[amount redacted]", "amount"), t)
            t = sub(RX_DOLLAR_WORD, fixed(RX_DOLLAR_WORD, "[amount redacted]", "amount"), t)

        # Name scrub: a name given up once is gone from the whole record.
        repl = "a tenant" if tenant[0] else "a contact"
        if person and self.harvested:
            rx = self._names_rx(list(self.harvested.values()) + names) if names else self._harvest_rx()
        else:
            rx = self._names_rx(names)
        if rx is not None:
            def scrub(m):
                counts["third-party-name"] += 1
                return repl
            t = rx.sub(scrub, t)

        if person:
            out = []
            for line in t.split("\n"):
                if line.count("a contact") >= 2 and "[third-party" not in line:
                    counts["third-party-detail"] += 1
                    out.append("[third-party contact detail redacted]")
                else:
                    out.append(line)
            t = "\n".join(out)
        return t, dict(counts)

    def _harvest_rx(self):
        if self._rx_harvest is None:
            self._rx_harvest = self._names_rx(list(self.harvested.values()))
        return self._rx_harvest

    def _looks_like_name(self, pair):
        words = pair.split()
        if " ".join(words).lower() in THINGS:
            return False
        if any(w.lower() in STOP_NAMES for w in words):
            return False
        return words[0].lower() not in self.lower_words

    def redact_meta(self, meta, source, strict=False):
        counts = Counter()

        def walk(v, key=None):
            if key in META_KEEP:
                return v
            if isinstance(v, str):
                r, c = self.redact(v, source, strict)
                counts.update(c)
                return r
            if isinstance(v, list):
                return [walk(x) for x in v]
            if isinstance(v, dict):
                return {k: walk(x, k) for k, x in v.items()}
            return v
        return walk(meta), dict(counts)


# ---------------------------------------------------------------- the ledger file

def schema_path():
    for root in (HQ, SCRIPT_HQ):
        p = os.path.join(root, "Team", "Memory", "schema.sql")
        if os.path.isfile(p):
            return p
    return None


def open_ledger():
    os.makedirs(MEM, exist_ok=True)
    os.makedirs(os.path.dirname(os.path.abspath(DB)), exist_ok=True)
    sp = schema_path()
    if sp is None:
        die("schema.sql not found under Team/Memory/ — cannot build the ledger")
    # The ledger is opened by name, and SQLite follows links: it must be the
    # plain file its name holds, never a link an agent put there (to the
    # program's settings, say, which SQLite would then overwrite).
    try:
        fd = open_plain(DB, append=True, mode=0o600)
    except OSError as e:
        die("the ledger %s cannot be opened as a plain file: %s" % (DB, e))
    os.fchmod(fd, 0o600)
    os.close(fd)
    for side in ("-journal", "-wal", "-shm"):
        if os.path.islink(DB + side):
            die("refusing to open the ledger: %s is a link" % os.path.basename(DB + side))
    con = sqlite3.connect(DB, timeout=30, isolation_level=None)
    con.execute("PRAGMA busy_timeout = 30000")
    con.execute("PRAGMA secure_delete = ON")
    con.executescript(read_text(sp) or "")
    migrate(con)
    for side in ("-wal", "-shm"):
        if os.path.exists(DB + side):
            try:
                os.chmod(DB + side, 0o600)
            except OSError:
                pass
    return con


def migrate(con):
    """Brings an older ledger up to date, additively only."""
    def cols(table):
        return {r[1] for r in con.execute("PRAGMA table_info(%s)" % table)}
    if "src_key" not in cols("records"):
        con.execute("ALTER TABLE records ADD COLUMN src_key TEXT")
    if "src_key" not in cols("deletions"):
        con.execute("ALTER TABLE deletions ADD COLUMN src_key TEXT")
    con.execute("CREATE TABLE IF NOT EXISTS embeddings (record_id INTEGER NOT NULL, chunk INTEGER NOT NULL, "
                "model TEXT NOT NULL, dim INTEGER NOT NULL, vec BLOB NOT NULL, PRIMARY KEY (record_id, chunk)) "
                "WITHOUT ROWID")
    con.execute("CREATE TABLE IF NOT EXISTS facts (id TEXT PRIMARY KEY, ts TEXT, statement TEXT NOT NULL, "
                "quote TEXT, about TEXT, status TEXT NOT NULL DEFAULT 'current', supersedes TEXT, "
                "project TEXT NOT NULL DEFAULT 'hq', source TEXT NOT NULL DEFAULT 'remembered')")
    con.execute("CREATE INDEX IF NOT EXISTS records_src_key ON records(src_key) WHERE src_key IS NOT NULL")
    con.execute("CREATE INDEX IF NOT EXISTS deletions_src_key ON deletions(src_key) WHERE src_key IS NOT NULL")


def hmac_key(con):
    con.execute("INSERT OR IGNORE INTO ledger_meta (k, v) VALUES ('hmac_key', ?)", (secrets.token_hex(32),))
    return bytes.fromhex(con.execute("SELECT v FROM ledger_meta WHERE k = 'hmac_key'").fetchone()[0])


def meta_get(con, k):
    r = con.execute("SELECT v FROM ledger_meta WHERE k = ?", (k,)).fetchone()
    return r[0] if r else None


def meta_set(con, k, v):
    con.execute("INSERT INTO ledger_meta (k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v", (k, v))


def fields(source, kind, ts, text):
    return "\x1f".join([source, kind, ts or "", text]).encode("utf-8")


def content_hash(source, kind, ts, text):
    return hashlib.sha256(fields(source, kind, ts, text)).hexdigest()


def purge(con, label):
    """Makes removal real on disk: index rebuilt, file vacuumed, WAL truncated.
    Gives whether the file is clean."""
    con.execute("INSERT INTO records_fts(records_fts) VALUES ('rebuild')")
    con.execute("VACUUM")
    ok = False
    for i in range(20):
        busy = con.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone()[0]
        if not busy:
            ok = True
            break
        time.sleep(0.5)
    if not ok:
        warn("%s: another reader held the WAL open, so it was not truncated; run `memory.sh rescrub` again to finish"
             % label)
    free = con.execute("PRAGMA freelist_count").fetchone()[0]
    return ok and free == 0


def report_bodies_on():
    """Teams whose report bodies the owner switched on; missing or malformed
    file: every team off."""
    try:
        with open(open_plain_read(BODIES), encoding="utf-8") as f:
            data = json.load(f)
        teams = data.get("teams") if isinstance(data, dict) else None
        if not isinstance(teams, dict):
            return set()
        return {k for k, v in teams.items() if v is True}
    except (OSError, ValueError):
        return set()


def is_off_body(kind, team, meta, on):
    if kind != "report":
        return False
    if isinstance(meta, str):
        try:
            meta = json.loads(meta)
        except ValueError:
            meta = {}
    return not (isinstance(meta, dict) and meta.get("pointer") is True) and team not in on


# ---------------------------------------------------------------- held chat turns

def held_turns():
    """The chat turns the application still holds, with their Unix times:
    [(epoch, "role: text")] sorted by time."""
    folders = [APP_DATA]
    if os.environ.get("MEMORY_TRANSCRIPT"):
        d = os.path.dirname(os.path.abspath(TRANSCRIPT))
        if d not in folders:
            folders.append(d)
    out = []
    seen_files = set()
    for d in folders:
        paths = [os.path.join(d, "transcript.jsonl")]
        if d == os.path.dirname(os.path.abspath(TRANSCRIPT)):
            paths.append(os.path.abspath(TRANSCRIPT))
        for p in paths:
            if p in seen_files:
                continue
            seen_files.add(p)
            for obj in jsonl(p):
                text = obj.get("text")
                ts = obj.get("ts")
                if isinstance(text, str) and text.strip() and isinstance(ts, (int, float)):
                    out.append((float(ts), "%s: %s" % (obj.get("role") or "?", text.strip())))
        runs = os.path.join(d, "runs")
        try:
            ids = sorted(os.listdir(runs))
        except OSError:
            ids = []
        for rid in ids:
            try:
                with open(os.path.join(runs, rid, "meta.json"), encoding="utf-8") as f:
                    m = json.load(f)
            except (OSError, ValueError):
                continue
            if not isinstance(m, dict):
                continue
            if isinstance(m.get("prompt"), str) and m["prompt"].strip() and isinstance(m.get("started_at"), (int, float)):
                out.append((float(m["started_at"]), "owner: " + m["prompt"].strip()))
            if isinstance(m.get("text"), str) and m["text"].strip() and isinstance(m.get("finished_at"), (int, float)):
                out.append((float(m["finished_at"]), "dovrin: " + m["text"].strip()))
    out.sort(key=lambda x: x[0])
    return out


def jsonl(path):
    try:
        f = open(open_plain_read(path), encoding="utf-8", errors="replace")
    except OSError:
        return
    with f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            try:
                obj = json.loads(line)
            except ValueError:
                continue
            if isinstance(obj, dict):
                yield obj


class Prover:
    """Finds a chat turn's unredacted words among the held turns, proven by
    the record's own identity key, never by similarity."""

    def __init__(self, key, turns):
        self.key = key
        self.turns = turns
        self.times = [t[0] for t in turns]

    def words(self, source, ts, src_key, text):
        e = epoch_of(ts)
        if e is None or not src_key:
            return None
        role = text.split(":", 1)[0] + ":" if ":" in text else None
        if not role:
            return None
        tried = set()
        for i in range(bisect_left(self.times, e - 3600), bisect_right(self.times, e + 3600)):
            cand = self.turns[i][1]
            if not cand.startswith(role) or cand in tried:
                continue
            tried.add(cand)
            if hmac.new(self.key, fields(source, "transcript_turn", ts, cand), hashlib.sha256).hexdigest() == src_key:
                return cand
        return None


def names_taken_earlier(con, red, prover):
    """Names an earlier pass took out of held chat turns: where the stored text
    says "a contact", the unredacted side held a name."""
    found = []
    for rid, source, ts, sk, text in con.execute(
            "SELECT id, source, ts, src_key, text FROM records WHERE kind = 'transcript_turn' "
            "AND src_key IS NOT NULL AND text LIKE '%a contact%'"):
        raw = prover.words(source, ts, sk, text)
        if raw is None:
            continue
        a, b = text.split(), raw.split()
        sm = difflib.SequenceMatcher(None, a, b, autojunk=False)
        for op, i1, i2, j1, j2 in sm.get_opcodes():
            if op != "replace" or "a contact" not in " ".join(a[i1:i2]):
                continue
            for w in b[j1:j2]:
                w = w.strip(".,;:!?()[]\"“”")
                w = re.sub(r"['’]s$", "", w)
                if (RX_CAPTOKEN.match(w) and re.match(r"^[A-Z][a-z]{2,}", w) and w.lower() not in STOP_NAMES
                        and w.lower() not in red.lower_words):
                    found.append(w)
    red.add_names(found)


def prepare_names(con, red, key):
    """The names pass of a run: names harvested from the notes, the journal and
    the held chat turns, plus those earlier passes took from held turns."""
    turns = held_turns()
    texts = [read_text(p) or "" for p in sorted_glob("docs/*.md") + sorted_glob("docs/journal/*.md")]
    texts += [t for _, t in turns]
    red.harvest(texts)
    prover = Prover(key, turns)
    if con is not None:
        names_taken_earlier(con, red, prover)
    return prover


# ---------------------------------------------------------------- the one write path

class Run:
    def __init__(self, con, red, key, full=False):
        self.con = con
        self.red = red
        self.key = key
        self.full = full
        self.started = stamp()
        self.added = Counter()
        self.tally = Counter()
        self.redacted_rows = 0
        self.deleted_seen = 0
        self.rekeyed = 0
        self.rewritten = 0
        self.scanned = 0
        self.unreadable = []
        self.bodies_removed = 0
        self.refused_delete = 0
        self.on = report_bodies_on()
        # Rows from before identities existed; most ledgers have none, and
        # then the adoption lookup is skipped.
        self.has_legacy = con.execute("SELECT EXISTS (SELECT 1 FROM records WHERE src_key IS NULL)").fetchone()[0]

    def src_key(self, source, kind, ts, raw):
        return hmac.new(self.key, fields(source, kind, ts, raw), hashlib.sha256).hexdigest()

    def emit(self, kind, source, text, ts=None, project="hq", team="hq", meta=None, file_mtime=None):
        """Gives "added", "held", "rewritten", "deleted" or None (no words)."""
        con = self.con
        raw = (text or "").strip()
        if not raw:
            return None
        meta = meta or {}
        project = project or "hq"
        team = team or "hq"
        sk = self.src_key(source, kind, ts, raw)
        red, classes = self.red.redact(raw, source)
        rmeta, _ = self.red.redact_meta(meta, source)
        changed = 1 if (red != raw or rmeta != meta) else 0
        h = content_hash(source, kind, ts, red)
        mj = json.dumps(rmeta, ensure_ascii=False, sort_keys=True)
        t = con.execute("SELECT hash, src_key FROM deletions WHERE src_key = ? OR hash = ? LIMIT 1", (sk, h)).fetchone()
        if t:
            if t[1] is None:
                con.execute("UPDATE deletions SET src_key = ? WHERE hash = ?", (sk, t[0]))
            self.deleted_seen += 1
            return "deleted"
        row = con.execute("SELECT id, text, meta, project, team FROM records WHERE src_key = ?", (sk,)).fetchone()
        if row:
            rid = row[0]
            if row[1] == red:
                if (row[2], row[3], row[4]) != (mj, project, team):
                    con.execute("UPDATE records SET meta = ?, project = ?, team = ? WHERE id = ?", (mj, project, team, rid))
                return "held"
            if con.execute("SELECT 1 FROM records WHERE hash = ? AND id != ?", (h, rid)).fetchone():
                con.execute("UPDATE records SET text = ?, meta = ?, redacted = ?, project = ?, team = ? WHERE id = ?",
                            (red, mj, changed, project, team, rid))
            else:
                con.execute("UPDATE records SET text = ?, hash = ?, meta = ?, redacted = ?, project = ?, team = ? "
                            "WHERE id = ?", (red, h, mj, changed, project, team, rid))
            con.execute("DELETE FROM embeddings WHERE record_id = ?", (rid,))
            self.rewritten += 1
            return "rewritten"
        same = con.execute("SELECT id, src_key FROM records WHERE hash = ?", (h,)).fetchone()
        if same:
            if same[1] is None:
                con.execute("UPDATE records SET src_key = ? WHERE id = ?", (sk, same[0]))
                self.rekeyed += 1
            return "held"
        if self.has_legacy and not source.startswith("git:"):
            legacy = con.execute("SELECT id, ingested_at FROM records INDEXED BY records_kind_ts WHERE kind = ? "
                                 "AND ts IS ? AND source = ? AND src_key IS NULL", (kind, ts, source)).fetchall()
            if len(legacy) == 1 and file_mtime is not None:
                at = epoch_of(legacy[0][1])
                if at is not None and file_mtime <= at:
                    rid = legacy[0][0]
                    if con.execute("SELECT 1 FROM records WHERE hash = ? AND id != ?", (h, rid)).fetchone():
                        con.execute("UPDATE records SET src_key = ?, text = ?, meta = ?, redacted = ? WHERE id = ?",
                                    (sk, red, mj, changed, rid))
                    else:
                        con.execute("UPDATE records SET src_key = ?, hash = ?, text = ?, meta = ?, redacted = ? "
                                    "WHERE id = ?", (sk, h, red, mj, changed, rid))
                    con.execute("DELETE FROM embeddings WHERE record_id = ?", (rid,))
                    self.rekeyed += 1
                    return "held"
        cur = con.execute("INSERT OR IGNORE INTO records (hash, src_key, source, kind, project, team, ts, text, meta, "
                          "redacted, ingested_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                          (h, sk, source, kind, project, team, ts, red, mj, changed, self.started))
        if cur.rowcount:
            self.added[kind] += 1
            for cls, n in classes.items():
                self.tally[(source, cls)] += n
            if changed:
                self.redacted_rows += 1
            return "added"
        return "held"

    # -- incremental reading
    def changed(self, key, kind, mtime, size):
        row = self.con.execute("SELECT kind, mtime, size FROM sources WHERE path = ?", (key,)).fetchone()
        return self.full or row is None or row[0] != kind or row[1] != mtime or row[2] != size

    def note_source(self, key, kind, mtime, size, added):
        self.con.execute("INSERT INTO sources (path, kind, mtime, size, last_ingested, records) VALUES (?,?,?,?,?,?) "
                         "ON CONFLICT(path) DO UPDATE SET kind = excluded.kind, mtime = excluded.mtime, "
                         "size = excluded.size, last_ingested = excluded.last_ingested, "
                         "records = sources.records + excluded.records",
                         (key, kind, mtime, size, self.started, added))

    def read_file(self, path, kind, parser, *extra, source_kind=None):
        try:
            st = os.stat(path)
        except OSError:
            return
        self.scanned += 1
        src = rel_source(path)
        sk = source_kind or kind
        if not self.changed(src, sk, st.st_mtime, st.st_size):
            return
        text = read_text(path)
        if text is None:
            return
        before = sum(self.added.values())
        for rec in parser(path, src, text, *extra):
            self.emit(rec.get("kind", kind), src, rec["text"], rec.get("ts") or file_ts(path), rec.get("project", "hq"),
                      rec.get("team", "hq"), rec.get("meta"), file_mtime=st.st_mtime)
        self.note_source(src, sk, st.st_mtime, st.st_size, sum(self.added.values()) - before)


# ---------------------------------------------------------------- parsers

def split_trailer(text):
    t = text.rstrip()
    i = t.rfind("<!--")
    if i >= 0 and t.endswith("-->") and len(t) - i >= 7:
        return t[:i].rstrip(), t[i + 4:-3].strip()
    return t, ""


def decode_value(v):
    return v.replace("%20", " ").replace("%25", "%")


RX_H2_DATE = re.compile(r"^##\s+(?:Cleared\s+)?(\d{4}-\d{2}-\d{2})(?:\s+(\d{1,2}:\d{2}))?")
RX_BOX = re.compile(r"^\s*[-*]\s+\[([ xX]?)\]\s?(.*)$")
RX_TOKEN = re.compile(r"(?<!\S)([A-Za-z_]+):(\S*)")


def parse_checklist(path, src, text, team_default):
    section = None
    for line in text.split("\n"):
        line = line.rstrip("\r")
        m = RX_H2_DATE.match(line)
        if m:
            section = to_utc(m.group(1) + (" " + m.group(2) if m.group(2) else ""))
            continue
        m = RX_BOX.match(line)
        if not m:
            continue
        words, body = split_trailer(m.group(2))
        words = words.strip()
        if not words:
            continue
        meta = {}
        for k, v in RX_TOKEN.findall(body):
            if k not in meta:
                meta[k] = decode_value(v)
        meta["checked"] = m.group(1).lower() == "x"
        meta["line"] = words
        ts = None
        for k in ("added", "done"):
            if meta.get(k) and meta[k] != "-":
                ts = to_utc(meta[k])
                if ts:
                    break
        if not ts and meta.get("id"):
            mq = re.match(r"^q-(\d{8}T\d{6}Z)", meta["id"])
            md = re.match(r"^d-(\d{8})-(\d{4})-", meta["id"])
            if mq:
                ts = to_utc(mq.group(1))
            elif md:
                d, hm = md.group(1), md.group(2)
                ts = to_utc("%s-%s-%s %s:%s" % (d[:4], d[4:6], d[6:], hm[:2], hm[2:]))
        if not ts and meta.get("answered"):
            ts = to_utc(meta["answered"])
        ts = ts or section or file_ts(path)
        yield {"text": words, "ts": ts, "project": meta.get("project") or "hq",
               "team": meta.get("team") or team_default, "meta": meta}


def blocks(text, starts):
    cur = []
    out = []
    for line in text.split("\n"):
        if starts(line) and cur:
            out.append("\n".join(cur))
            cur = []
        cur.append(line.rstrip("\r"))
    if cur:
        out.append("\n".join(cur))
    return out


RX_DELEG = re.compile(r"^##\s+(\d{4}-\d{2}-\d{2})\s+(\d{1,2}:\d{2})\s*\|\s*([^|]*?)\s*\|\s*([^|]*?)\s*\|(.*)$")
RX_SLUG = re.compile(r"^[a-z0-9][a-z0-9-]*$")


def parse_delegations(path, src, text, team, file_project):
    for b in blocks(text, lambda ln: ln.startswith("## ")):
        first = b.split("\n", 1)[0]
        m = RX_DELEG.match(first)
        if not m:
            continue
        meta = {"agent": m.group(3), "status": m.group(4)}
        for line in b.split("\n")[1:]:
            lm = re.match(r"^\s*(?:[-*]\s*)?\**(Session|Result|Brief|Project|Review)\**:\s*(.*)$", line)
            if lm and lm.group(1).lower() not in meta:
                meta[lm.group(1).lower()] = lm.group(2).strip()
        project = file_project
        pv = meta.get("project", "")
        if pv.startswith("/"):
            base = os.path.basename(re.split(r"[\s(]", pv, 1)[0].rstrip("/")).lower()
            if RX_SLUG.match(base):
                project = base
        t = team if team is not None else ((m.group(3).split() or ["hq"])[0])
        yield {"text": b.strip(), "ts": to_utc(m.group(1) + " " + m.group(2)), "project": project, "team": t,
               "meta": meta}


RX_DATED = re.compile(r"^##\s+(\d{4}-\d{2}-\d{2})(?:\s+(\d{1,2}:\d{2}))?\s*(?:\|\s*)?(.*)$")


def parse_dated(path, src, text):
    for b in blocks(text, lambda ln: ln.startswith("## ")):
        m = RX_DATED.match(b.split("\n", 1)[0])
        if not m or not m.group(3).strip():
            continue
        yield {"text": b.strip(), "ts": to_utc(m.group(1) + (" " + m.group(2) if m.group(2) else "")),
               "team": "HQ", "meta": {"title": m.group(3).strip()}}


RX_DTBAR = re.compile(r"^(?:##\s+)?(\d{4}-\d{2}-\d{2})\s+(\d{1,2}:\d{2})\s*\|(.*)$")


def parse_promotions(path, src, text):
    for b in blocks(text, lambda ln: ln.startswith("## ") or bool(RX_DTBAR.match(ln))):
        m = RX_DTBAR.match(b.split("\n", 1)[0])
        if not m:
            continue
        team = m.group(3).split("|")[0].strip()
        meta = {"team": team} if team else {}
        yield {"text": b.strip(), "ts": to_utc(m.group(1) + " " + m.group(2)), "team": team or "HQ", "meta": meta}


RX_DRAIN = re.compile(r"^(\d{4}-\d{2}-\d{2})\s+(\d{1,2}:\d{2})\s*\|")


def parse_drain(path, src, text):
    for b in blocks(text, lambda ln: bool(RX_DRAIN.match(ln))):
        m = RX_DRAIN.match(b)
        if m:
            yield {"text": b.strip(), "ts": to_utc(m.group(1) + " " + m.group(2)), "team": "HQ"}


RX_REPORT_NAME = re.compile(r"^(\d{8})-(\d{4})-([A-Za-z0-9]+)-(.+)\.md$")
RX_DATE_NAME = re.compile(r"^(\d{4}-\d{2}-\d{2})\.md$")


def folder_team(path):
    parts = rel_source(path).split("/")
    if len(parts) > 2 and parts[0] == "Teams":
        return parts[1]
    return "hq"


def whole_file_info(path):
    """Time, team (or None) and slug from a file's name."""
    name = os.path.basename(path)
    m = RX_REPORT_NAME.match(name)
    if m:
        d, hm = m.group(1), m.group(2)
        return to_utc("%s-%s-%s %s:%s" % (d[:4], d[4:6], d[6:], hm[:2], hm[2:])), m.group(3), m.group(4)
    m = RX_DATE_NAME.match(name)
    if m:
        return to_utc(m.group(1)), None, None
    return None, None, None


def whole_meta(path, text):
    meta = {"file": os.path.basename(path)}
    stem = os.path.splitext(os.path.basename(path))[0]
    n = sum(1 for ln in text.split("\n") if ln.startswith("NEEDS OWNER:"))
    if n:
        meta["asks"] = ["d-%s-%d" % (stem, i) for i in range(1, n + 1)]
    return meta


def parse_whole(path, src, text, team):
    ts, _, _ = whole_file_info(path)
    yield {"text": text, "ts": ts, "team": team, "meta": whole_meta(path, text)}


def report_title(path, text):
    for ln in text.split("\n"):
        m = re.match(r"^#{1,3}\s+(.+?)\s*#*\s*$", ln)
        if m:
            return m.group(1)[:160]
    _, _, slug = whole_file_info(path)
    slug = slug or os.path.splitext(os.path.basename(path))[0]
    return slug.replace("-", " ")[:160]


def parse_report(path, src, text, team, pointer):
    ts, _, _ = whole_file_info(path)
    if not pointer:
        yield {"text": text, "ts": ts, "team": team, "meta": whole_meta(path, text)}
        return
    title = report_title(path, text)
    date = (ts or file_ts(path) or "")[:10]
    yield {"text": "Report: %s\nTeam: %s\nDate: %s\nPath: %s" % (title, team, date, src), "ts": ts, "team": team,
           "meta": {"pointer": True, "title": title}}


def parse_project(path, src, text, team):
    project = os.path.splitext(os.path.basename(path))[0].lower()
    fts = file_ts(path)
    base = os.path.basename(path)
    yield {"text": text, "ts": fts, "project": project, "team": team, "meta": {"file": base}}
    inside = False
    for ln in text.split("\n"):
        if ln.startswith("## "):
            inside = bool(re.match(r"^##\s+quality[- ]control log\s*$", ln.strip(), re.I))
            continue
        if not inside or not ln.strip().startswith("|"):
            continue
        cells = [c.strip() for c in ln.strip().strip("|").split("|")]
        if len(cells) < 3 or all(re.fullmatch(r"[\s:\-]*", c) for c in cells):
            continue
        if not cells[0] or cells[0].lower() == "date":
            continue
        yield {"text": "QC %s | %s" % (project, " | ".join(cells)), "ts": to_utc(cells[0]) or fts,
               "project": project, "team": team, "meta": {"qc": True, "file": base}}


def parse_status(path, src, text):
    try:
        data = json.loads(text)
    except ValueError:
        return
    events = data.get("events") if isinstance(data, dict) else None
    if not isinstance(events, list):
        return
    for ev in events:
        if not isinstance(ev, dict):
            continue
        words = " ".join(str(ev[k]).strip() for k in ("team", "agent", "event", "text")
                         if ev.get(k) not in (None, "") and str(ev[k]).strip())
        ets = ev.get("ts")
        if isinstance(ets, (int, float)) and not isinstance(ets, bool):
            ets = stamp(ets)
        yield {"text": words, "ts": to_utc(ets) if ets else None,
               "project": str(ev.get("project") or "hq"), "team": str(ev.get("team") or "hq"), "meta": ev}


def parse_recap(path, src, text):
    ts = None
    meta = {}
    for ln in text.split("\n"):
        m = re.match(r"^\s*(?:[-*]\s*)?\**(Written|Slot|Period|Title|By|Next)\**:\s*(.*)$", ln)
        if not m:
            continue
        if m.group(1) == "Written":
            ts = ts or to_utc(m.group(2).strip())
        elif m.group(1).lower() not in meta:
            meta[m.group(1).lower()] = m.group(2).strip()
    yield {"text": text, "ts": ts, "team": "HQ", "meta": meta}


def parse_transcript(path, src, text):
    for line in text.split("\n"):
        line = line.strip()
        if not line:
            continue
        try:
            obj = json.loads(line)
        except ValueError:
            continue
        if not isinstance(obj, dict) or not isinstance(obj.get("text"), str) or not obj["text"].strip():
            continue
        ts = obj.get("ts")
        meta = {k: obj[k] for k in ("id", "turn_id", "role", "report_path") if obj.get(k) is not None}
        yield {"text": "%s: %s" % (obj.get("role") or "?", obj["text"].strip()),
               "ts": stamp(ts) if isinstance(ts, (int, float)) and not isinstance(ts, bool) else None,
               "team": "HQ", "meta": meta}


# ---------------------------------------------------------------- registry and git

def registry_path():
    import glob
    regs = sorted(glob.glob(os.path.join(HQ, "Teams", "*", "Projects", "REGISTRY.md")))
    regs = [p for p in regs if os.path.isfile(p)]
    if regs:
        return regs[0]
    p = os.path.join(HQ, "Teams", "REGISTRY.md")
    return p if os.path.isfile(p) else None


def registry_rows():
    """(slug, path) of each registered project; (slug, None) for a row whose
    path is not absolute."""
    p = registry_path()
    out = []
    if not p:
        return out
    for ln in (read_text(p) or "").split("\n"):
        ln = ln.strip()
        if not ln.startswith("|"):
            continue
        cells = [c.strip() for c in ln.strip("|").split("|")]
        if len(cells) < 3:
            continue
        slug = cells[1].strip("`").strip()
        path = cells[2].strip("`").strip()
        if not RX_SLUG.match(slug):
            continue
        out.append((slug, path if path.startswith("/") else None))
    return out


def git(args, timeout):
    cmd, env = kit_git(["git"] + args, cwd="/")
    return subprocess.run(cmd, env=env, cwd="/", capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


def ingest_git(run):
    seen = set()
    for slug, path in registry_rows():
        if not path or path in seen or not os.path.isdir(os.path.join(path, ".git")):
            continue
        seen.add(path)
        key = "git:%s" % slug
        try:
            p = git(["-C", path, "log", "-1", "--pretty=%H %ct"], 30)
            head = p.stdout.decode("utf-8", "replace").strip()
            err = p.stderr.decode("utf-8", "replace").strip()
            if p.returncode != 0 or not head:
                run.unreadable.append((slug, (err.split("\n")[0][:80] if err and p.returncode else "no commits")))
                continue
        except (OSError, subprocess.TimeoutExpired) as e:
            run.unreadable.append((slug, str(e).split("\n")[0][:80]))
            continue
        run.scanned += 1
        try:
            ct = float(head.split()[1])
        except (IndexError, ValueError):
            ct = 0.0
        if not run.changed(key, "git_commit", ct, 0):
            continue
        cap = os.environ.get("MEMORY_MAX_COMMITS", "2000")
        if not cap.isdigit():
            cap = "2000"
        try:
            p = git(["-C", path, "log", "--no-merges", "-n", cap, "--date=iso-strict",
                     "--pretty=format:%H%x1f%ad%x1f%an%x1f%s%x1f%b%x1e"], 120)
        except (OSError, subprocess.TimeoutExpired) as e:
            run.unreadable.append((slug, str(e).split("\n")[0][:80]))
            continue
        if p.returncode != 0:
            run.unreadable.append((slug, p.stderr.decode("utf-8", "replace").strip().split("\n")[0][:80]))
            continue
        before = sum(run.added.values())
        for c in p.stdout.decode("utf-8", "replace").split("\x1e"):
            parts = c.strip("\n").split("\x1f")
            if len(parts) < 5 or not parts[0].strip():
                continue
            sha, date, author, subject, body = parts[0].strip(), parts[1], parts[2], parts[3], parts[4]
            text = subject + ("\n\n" + body.strip() if body.strip() else "")
            run.emit("git_commit", key, text, to_utc(date), slug, "projects",
                     {"sha": sha[:12], "author": author, "repo": path, "subject": subject})
        run.note_source(key, "git_commit", ct, 0, sum(run.added.values()) - before)


# ---------------------------------------------------------------- ingest

def remove_off_bodies(run):
    con = run.con
    gone = 0
    for rid, source, team, meta in con.execute("SELECT id, source, team, meta FROM records WHERE kind = 'report'").fetchall():
        if is_off_body("report", team, meta, run.on):
            con.execute("DELETE FROM embeddings WHERE record_id = ?", (rid,))
            con.execute("DELETE FROM records WHERE id = ?", (rid,))
            con.execute("UPDATE sources SET kind = 'report:off' WHERE path = ?", (source,))
            gone += 1
    if gone:
        log_admin("class:report-bodies-off records:%d" % gone)
    run.bodies_removed = gone


def ingest_sources(run):
    rf = run.read_file
    for name in ("QUEUE.md", "QUEUE-DONE.md"):
        rf(os.path.join(HQ, name), "queue", parse_checklist, "hq")
    for name in ("ASKS.md", "ASKS-DONE.md"):
        rf(os.path.join(HQ, name), "ask", parse_checklist, "hq")
    for name in ("TODO.md", "TODO-DONE.md"):
        rf(os.path.join(HQ, name), "todo", parse_checklist, "hq")
    rf(os.path.join(HQ, "Log", "DELEGATIONS.md"), "delegation", parse_delegations, "HQ", "hq")
    for p in sorted_glob("Teams/*/Log/DELEGATIONS.md"):
        rf(p, "delegation", parse_delegations, folder_team(p), "hq")
    for p in sorted_glob("projects/*/Log/DELEGATIONS.md"):
        rf(p, "delegation", parse_delegations, None, rel_source(p).split("/")[1].lower())
    rf(os.path.join(HQ, "Log", "DECISIONS.md"), "decision", parse_dated)
    rf(os.path.join(HQ, "Log", "PROMOTIONS.md"), "promotion", parse_promotions)
    rf(os.path.join(HQ, "Log", "DRAIN.md"), "drain", parse_drain)
    remove_off_bodies(run)
    reports = sorted_glob("Log/Reports/*.md") + sorted(set(sorted_glob("Teams/*/Log/Reports/**/*.md")))
    for p in reports:
        _, team, _ = whole_file_info(p)
        team = team or folder_team(p)
        on = team in run.on
        rf(p, "report", parse_report, team, not on, source_kind="report" if on else "report:pointer")
    for p in sorted_glob("Log/Briefs/*.md"):
        rf(p, "brief", parse_whole, "HQ")
    rf(os.path.join(HQ, "STATUS.json"), "status_event", parse_status)
    rf(os.path.join(HQ, "RECAP.md"), "recap", parse_recap)
    for p in sorted_glob("Teams/*/Projects/*.md") + sorted_glob("projects/*/Projects/*.md"):
        if os.path.basename(p) != "TEMPLATE.md":
            rf(p, "project", parse_project, folder_team(p))
    ingest_transcript(run)
    for p in sorted_glob("docs/*.md"):
        rf(p, "dossier", parse_whole, "HQ")
    for p in sorted_glob("docs/journal/*.md"):
        rf(p, "journal", parse_whole, "HQ")
    ingest_git(run)
    read_facts_file(run)


def ingest_transcript(run):
    path = TRANSCRIPT
    try:
        st = os.stat(path)
    except OSError:
        return
    run.scanned += 1
    src = TRANSCRIPT if os.environ.get("MEMORY_TRANSCRIPT") else TRANSCRIPT_DEFAULT
    if not run.changed(src, "transcript_turn", st.st_mtime, st.st_size):
        return
    text = read_text(path)
    if text is None:
        return
    before = sum(run.added.values())
    for rec in parse_transcript(path, src, text):
        run.emit("transcript_turn", src, rec["text"], rec["ts"] or file_ts(path), "hq", "HQ", rec["meta"],
                 file_mtime=st.st_mtime)
    run.note_source(src, "transcript_turn", st.st_mtime, st.st_size, sum(run.added.values()) - before)


def first_half(full, quiet, internal=False):
    """The keyword ledger: every source read, one commit. Gives the Run."""
    con = open_ledger()
    key = hmac_key(con)
    red = Redactor()
    run = Run(con, red, key, full)
    prepare_names(con, red, key)
    con.execute("BEGIN IMMEDIATE")
    try:
        run_id = con.execute("INSERT INTO runs (started, mode) VALUES (?, ?)",
                             (run.started, "full" if full else "incremental")).lastrowid
        ingest_sources(run)
        con.execute("UPDATE runs SET finished = ?, added = ?, scanned = ?, redacted = ? WHERE id = ?",
                    (stamp(), sum(run.added.values()), run.scanned, run.redacted_rows, run_id))
        con.execute("COMMIT")
    except BaseException:
        con.execute("ROLLBACK")
        raise
    log_tally(run.tally, run.started)
    run.clean = True
    if run.bodies_removed or run.rewritten or run.rekeyed:
        run.clean = purge(con, "ingest")
    if not quiet:
        total = con.execute("SELECT count(*) FROM records").fetchone()[0]
        print("ingest %s — %d sources scanned, %d new records (%d in the ledger)"
              % ("full" if full else "incremental", run.scanned, sum(run.added.values()), total))
        any_new = False
        for k in KINDS + ["owner_fact"]:
            if run.added.get(k):
                any_new = True
                print("  %-16s %6d new" % (k, run.added[k]))
        if not any_new:
            print("  nothing new — every source is already in the ledger")
        if run.unreadable:
            print("  %d registered repo(s) could not be read, so no git history from them is in the ledger: %s"
                  % (len(run.unreadable), "; ".join("%s (%s)" % u for u in run.unreadable)))
        if run.bodies_removed:
            print("  %d report body record(s) removed: their team's bodies are switched OFF (pointers kept)"
                  % run.bodies_removed)
        if run.deleted_seen:
            print("  %d record(s) the owner deleted were seen again in their source and not re-added" % run.deleted_seen)
        if run.rekeyed:
            print("  %d existing record(s) re-keyed to their pre-redaction identity (not re-added)" % run.rekeyed)
        if run.rewritten:
            print("  %d held record(s) rewritten from their original words under today's rules" % run.rewritten)
        classes = Counter()
        for (_, cls), n in run.tally.items():
            classes[cls] += n
        if classes:
            print("  redacted at ingest: " + ", ".join("%s×%d" % (c, n) for c, n in sorted(classes.items())))
            print("  (classes logged to Team/Memory/REDACTIONS.md, never the content)")
    con.close()
    return run


def cmd_ingest(args):
    full = quiet = no_embed = False
    if_stale = None
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--full":
            full = True
        elif a == "--quiet":
            quiet = True
        elif a == "--no-embed":
            no_embed = True
        elif a == "--if-stale":
            i += 1
            if i >= len(args) or not re.fullmatch(r"\d+(?:\.\d+)?", args[i]):
                die("ingest --if-stale takes a number of seconds")
            if_stale = float(args[i])
        else:
            die("ingest takes --full, --quiet, --no-embed, --if-stale SECONDS; got %r" % a)
        i += 1
    if off():
        print("memory is off (Team/Memory/OFF exists) — nothing ingested, nothing read")
        return 0
    if if_stale is not None and os.path.exists(DB):
        try:
            con = sqlite3.connect(DB, timeout=30)
            last = con.execute("SELECT max(finished) FROM runs").fetchone()[0]
            con.close()
        except sqlite3.Error:
            last = None
        e = epoch_of(last) if last else None
        if e is not None and time.time() - e < if_stale:
            return 0
    first_half(full, quiet)
    second_half(no_embed)
    return 0


def second_half(no_embed):
    """Facts and vectors, after the keyword ledger has committed: a failure
    here is reported and never fails the ingest."""
    try:
        do_extract(quiet=True, redo=False)
        con = open_ledger()
        key = hmac_key(con)
        red = Redactor()
        run = Run(con, red, key)
        con.execute("BEGIN IMMEDIATE")
        read_facts_file(run)
        con.execute("COMMIT")
        log_tally(run.tally, run.started)
        con.close()
        if not no_embed:
            do_embed(rebuild=False, limit=None, quiet=True)
    except Exception as e:  # noqa: BLE001 - the keyword ledger is whole by now
        warn("extract/embed step skipped: %s" % e)


# ---------------------------------------------------------------- owner facts

FACTS_HEAD = ("# Owner facts\n\nWhat the owner has told Dovrin or done, in his words, dated, append-only. "
              "The ledger indexes this file (kind `owner_fact`); a fact that exists only in the index does not exist. "
              "Add one with `memory.sh remember`. `status: superseded-by f-…` retires a fact without deleting it. "
              "`source: auto` entries are picked out of chat by `memory.sh extract`; `source: remembered` were "
              "written deliberately.\n")

_I = r"(?:i|we)"
_AP = r"['’]?"
FACT_PATTERNS = [re.compile(p, re.I) for p in (
    r"\b" + _I + r"(?:['’]ve|\s+have)?\s+already\b",
    r"\balready\s+(?:did|done|set|have|had|paid|signed|backed|sent|made|installed)\b",
    r"\b" + _I + r"(?:['’]ve|\s+have)?(?:\s+just)?\s+(?:backed|paid|signed|bought|booked|ordered|scheduled|"
    r"installed|enabled|created|submitted|registered|renewed|cancelled|canceled|deleted|moved|turned|set\s+up|"
    r"signed\s+up|logged|sent|posted|published|decided|chose|picked|finished)\b",
    r"\b" + _I + r"\s+(?:decided|chose|picked|agreed)\b",
    r"\bfrom\s+now\s+on\b",
    r"\bgoing\s+forward\b",
    r"\bfor\s+the\s+record\b",
    r"\bremember\s+(?:that|this)\b",
    r"\bdon" + _AP + r"t\s+forget\b",
    r"\bkeep\s+in\s+mind\b",
    r"\b" + _I + r"\s+(?:prefer|always|never)\b",
    r"\bi\s+(?:really\s+)?(?:like|love|hate|dislike|don" + _AP + r"t\s+like)\b",
    r"\bmy\s+(?:favourite|favorite|birthday|wife|husband|partner|kid|son|daughter|dog|cat|job|work\s+computer|work|"
    r"company|business|address|phone|laptop)\b",
    r"\b(?:i" + _AP + r"m|i\s+am)\s+(?:going\s+to|gonna|planning|starting|switching|moving|travel)",
)]

Q_STOP = set("""a an the of in on at to for and or is are was were be been being am do does did done what when where
who whom which why how i we you he she it they them my our your their this that these those with about from as by
not no yes if then than so there here get got make made take taken say said tell told into out up down over under
again just also very can could should would will shall may might must have has had i'm we're it's dont don't
didn't isn't me us him her its that's what's let's thanks thank great cool shorter longer okay nice good awesome
sure yeah yep please perfect amazing""".split())


def fact_blocks(text):
    """[(id, {field: value})] of FACTS.md, in file order."""
    out = []
    for b in re.split(r"(?m)^(?=## f-)", text or ""):
        m = re.match(r"^## (f-[A-Za-z0-9_\-]+)\s*$", b.split("\n", 1)[0])
        if not m:
            continue
        f = {}
        for ln in b.split("\n")[1:]:
            fm = re.match(r"^- (\w+): ?(.*)$", ln)
            if fm and fm.group(1) not in f:
                f[fm.group(1)] = fm.group(2).strip()
        out.append((m.group(1), f))
    return out


class FactsFile:
    """FACTS.md as one run of remember or extract sees it: read once, kept in
    step with every block this run appends."""

    def __init__(self):
        self.text = read_text(FACTS_MD) or ""
        self.ids = set()
        self.current = {}       # lower-cased statement -> id of a fact no one supersedes
        self.superseded = set()
        for fid, f in fact_blocks(self.text):
            self._note(fid, f)

    def _note(self, fid, f):
        self.ids.add(fid)
        if f.get("supersedes"):
            self.superseded.add(f["supersedes"])
            for k, v in list(self.current.items()):
                if v == f["supersedes"]:
                    del self.current[k]
        if "when" in f and f.get("fact") and fid not in self.superseded:
            self.current.setdefault(f["fact"].strip().lower(), fid)

    def repeat_of(self, statement):
        return self.current.get(statement.strip().lower())

    def new_id(self, stamp_, statement):
        base = "f-" + stamp_[:16].replace("-", "").replace(":", "").replace("T", "-") + "-"
        digest = hashlib.sha1((stamp_ + "\n" + statement).encode("utf-8")).hexdigest()
        for n in (12, 20, 40):
            if base + digest[:n] not in self.ids:
                return base + digest[:n]
        return base + digest + "-" + str(len(self.text))

    def append(self, fid, lines, fields_):
        head = FACTS_HEAD if not os.path.exists(FACTS_MD) else ""
        block = head + "\n".join(lines) + "\n"
        append_text(FACTS_MD, block)
        self.text += block
        self._note(fid, fields_)


def write_fact(red, statement, quote=None, about=None, when=None, supersedes=None, project=None,
               source="remembered", origin=None, store=None):
    """Appends one fact; gives (id, written)."""
    store = store or FactsFile()
    tally = Counter()

    def clean(s):
        if s is None:
            return None
        # The owner's own words: redacted as he is redacted when he talks.
        r, c = red.redact(s, TRANSCRIPT_DEFAULT)
        tally.update(c)
        r = collapse(r)
        return r or None
    st = clean(statement) or "-"
    q = clean(quote)
    ab = clean(about)
    ts = (to_utc(when) if when else None) or stamp()
    if not supersedes:
        held = store.repeat_of(st)
        if held:
            return held, False
    fid = store.new_id(ts, st)
    fields_ = {"when": ts, "fact": st, "status": "current"}
    lines = ["", "## " + fid, "- when: " + ts, "- fact: " + st]
    if q:
        lines.append("- quote: " + q)
    if ab:
        lines.append("- about: " + ab)
    lines.append("- status: current")
    if supersedes:
        lines.append("- supersedes: " + supersedes)
        fields_["supersedes"] = supersedes
    if project and project != "hq":
        lines.append("- project: " + project)
    lines.append("- source: " + source)
    if origin:
        lines.append("- from: " + origin)
    os.makedirs(MEM, exist_ok=True)
    store.append(fid, lines, fields_)
    counts = Counter()
    for c, n in tally.items():
        counts[("Team/Memory/FACTS.md", c)] += n
    log_tally(counts, "facts " + stamp())
    return fid, True


def read_facts_file(run, force=False):
    path = FACTS_MD
    try:
        st = os.stat(path)
    except OSError:
        return
    run.scanned += 1
    src = rel_source(path)
    if not force and not run.changed(src, "owner_fact", st.st_mtime, st.st_size):
        return
    text = read_text(path)
    if text is None:
        return
    con = run.con
    before = sum(run.added.values())
    blocks_ = fact_blocks(text)
    for fid, f in blocks_:
        if not f.get("fact"):
            continue
        when = f.get("when") or stamp()
        ts = to_utc(when) or stamp()
        body = "OWNER FACT (%s): %s" % (ts[:10], f["fact"])
        if f.get("quote"):
            q = f["quote"]
            if len(q) >= 2 and q.startswith('"') and q.endswith('"'):
                q = q[1:-1]
            body += '\nHe said: "%s"' % q
        if f.get("about"):
            body += "\nAbout: %s" % f["about"]
        meta = {"fact_id": fid, "status": f.get("status") or "current", "origin": f.get("source") or "remembered"}
        project = f.get("project") or "hq"
        got = run.emit("owner_fact", src, body, ts, project, "HQ", meta, file_mtime=st.st_mtime)
        if got == "deleted":
            con.execute("DELETE FROM facts WHERE id = ?", (fid,))
            continue
        vals = []
        for k in ("fact", "quote", "about"):
            v = f.get(k)
            if v:
                v = collapse(run.red.redact(v, src)[0])
            vals.append(v)
        con.execute("INSERT OR REPLACE INTO facts (id, ts, statement, quote, about, status, supersedes, project, source) "
                    "VALUES (?,?,?,?,?,?,?,?,?)",
                    (fid, ts, vals[0], vals[1], vals[2], f.get("status") or "current", f.get("supersedes"), project,
                     f.get("source") or "remembered"))
    for fid, f in blocks_:
        if f.get("supersedes"):
            con.execute("UPDATE facts SET status = ? WHERE id = ? AND status = 'current'",
                        ("superseded-by " + fid, f["supersedes"]))
    run.note_source(src, "owner_fact", st.st_mtime, st.st_size, sum(run.added.values()) - before)


def facts_names(red):
    texts = [read_text(p) or "" for p in sorted_glob("docs/*.md")]
    texts += ["%s: %s" % (o.get("role") or "?", o["text"]) for o in jsonl(TRANSCRIPT) if isinstance(o.get("text"), str)]
    red.harvest(texts)


def cmd_remember(args):
    opts = {"--quote": None, "--about": None, "--when": None, "--supersedes": None, "--project": None}
    words = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--":
            words += args[i + 1:]
            break
        if a in opts:
            if i + 1 >= len(args):
                die("%s needs a value" % a)
            opts[a] = args[i + 1]
            i += 2
            continue
        words.append(a)
        i += 1
    statement = " ".join(words).strip()
    if not statement:
        die('remember needs the fact: memory.sh remember "The owner already backed up the signing key offline" '
            '--quote "I already backed it up offline" --about "signing key; backup; offline"')
    if opts["--when"] and not to_utc(opts["--when"]):
        die("remember --when takes a time such as 2026-09-24 or 2026-09-24T02:38:14Z; got %r" % opts["--when"])
    red = Redactor()
    facts_names(red)
    fid, written = write_fact(red, statement, opts["--quote"], opts["--about"], opts["--when"], opts["--supersedes"],
                              opts["--project"])
    if not written:
        print("already recorded as %s — nothing added" % fid)
        return 0
    print("remembered %s — in Team/Memory/FACTS.md and in the ledger (kind owner_fact)" % fid)
    if not off():
        first_half(False, True)
        second_half(True)
    return 0


def sentences(text):
    return [s.strip() for s in re.split(r"(?<=[.!?])\s+|\n+", text) if s.strip()]


def stems(text):
    return {w[:5] for w in re.findall(r"[a-z']+", text.lower()) if len(w) >= 3 and w not in Q_STOP}


KW_SKIP = {"already", "that", "have", "like", "with", "this"}


def do_extract(quiet, redo):
    if off() or unbuilt(None):
        return 0
    con = open_ledger()
    start = 0 if redo else int(meta_get(con, "extract_last_id") or 0)
    rows = con.execute("SELECT id, ts, text FROM records WHERE kind = 'transcript_turn' AND id > ? ORDER BY id",
                       (start,)).fetchall()
    red = store = None
    last = start
    read = new = 0
    for rid, ts, text in rows:
        last = max(last, rid)
        if not text.startswith("owner:"):
            continue
        read += 1
        words = text[len("owner:"):].strip()
        if len(words) < 12 or not any(p.search(words) for p in FACT_PATTERNS):
            continue
        sents = sentences(words)
        hits = [s for s in sents if any(p.search(s) for p in FACT_PATTERNS)] or sents[:1]
        quote = " ".join(hits)[:300]
        ctx = None
        # Walked back from this id (NOT INDEXED): the kind index would sort every turn for each one.
        prev = con.execute("SELECT text FROM records NOT INDEXED WHERE kind = 'transcript_turn' AND text LIKE 'dovrin:%' "
                           "AND id < ? AND (ts IS NULL OR ts <= ?) ORDER BY id DESC LIMIT 1",
                           (rid, ts or "9999")).fetchone()
        if prev:
            qs = stems(quote)
            best = 0
            for s in sentences(prev[0][len("dovrin:"):]):
                if len(s) < 15:
                    continue
                n = len(qs & stems(s))
                if n > best:
                    best, ctx = n, s[:280]
        day = (ts or stamp())[:10]
        statement = 'On %s the owner said%s: "%s"' % (day, ' (answering Dovrin\'s "%s")' % ctx if ctx else "", quote)
        kws = []
        for w in re.findall(r"[a-z][a-z0-9\-]{3,}", (quote + " " + (ctx or "")).lower()):
            if w not in Q_STOP and w not in KW_SKIP and w not in kws:
                kws.append(w)
            if len(kws) == 8:
                break
        if red is None:
            red = Redactor()
            facts_names(red)
        if store is None:
            store = FactsFile()
        _, written = write_fact(red, statement, quote, "; ".join(kws) or None, ts, None, None, "auto",
                                "ledger record %d" % rid, store)
        new += 1 if written else 0
    meta_set(con, "extract_last_id", str(last))
    con.close()
    if not quiet:
        print("extract — %d owner turn(s) read, %d new fact(s) in Team/Memory/FACTS.md" % (read, new))
    return 0


def cmd_extract(args):
    quiet = "--quiet" in args
    redo = "--redo" in args
    for a in args:
        if a not in ("--quiet", "--redo"):
            die("extract takes --quiet, --redo; got %r" % a)
    return do_extract(quiet, redo)


def cmd_facts(args):
    all_ = as_json = False
    limit = 20
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--all":
            all_ = True
        elif a == "--json":
            as_json = True
        elif a == "--limit":
            i += 1
            if i >= len(args) or not args[i].isdigit():
                die("facts --limit takes a number")
            limit = int(args[i])
        else:
            die("facts takes --all, --limit N, --json; got %r" % a)
        i += 1
    if unbuilt():
        return 0
    con = open_ledger()
    q = "SELECT id, ts, statement, quote, status, source FROM facts"
    if not all_:
        q += " WHERE status = 'current'"
    rows = con.execute(q + " ORDER BY ts DESC, id DESC LIMIT ?", (limit,)).fetchall()
    if as_json:
        print(json.dumps([dict(zip(("id", "ts", "statement", "quote", "status", "source"), r)) for r in rows],
                         ensure_ascii=False, indent=2))
    elif not rows:
        print("no owner facts yet")
    else:
        for r in rows:
            print("%s  %s  [%s] %s" % (r[0], (r[1] or "")[:16], r[5], r[2]))
    return 0


def cmd_brief(args):
    if off() or unbuilt(None):
        return 0
    con = sqlite3.connect(DB, timeout=30)
    try:
        rows = con.execute("SELECT id, ts, statement, quote, source FROM facts WHERE status = 'current' "
                           "AND (source != 'auto' OR ts >= ?) ORDER BY ts DESC, id DESC LIMIT 200",
                           (stamp(time.time() - 14 * 86400),)).fetchall()
    except sqlite3.Error:
        return 0
    keep = []
    for fid, ts, st, quote, source in rows:
        if source == "auto" and not any(p.search(quote or "") for p in FACT_PATTERNS[:9]):
            continue
        keep.append((ts, st))
        if len(keep) == 10:
            break
    if keep:
        print("# What he has told me or done (his facts, newest first; each is in Team/Memory/FACTS.md)")
        for ts, st in keep:
            print("- %s %s" % ((ts or "")[:10], collapse(st)[:260]))
    return 0


# ---------------------------------------------------------------- maintenance verbs

def cmd_stats(args):
    if args:
        die("stats takes no arguments")
    if unbuilt():
        return 0
    con = open_ledger()
    n = con.execute("SELECT count(*) FROM records").fetchone()[0]
    ns = con.execute("SELECT count(*) FROM sources").fetchone()[0]
    nr = con.execute("SELECT count(*) FROM records WHERE redacted = 1").fetchone()[0]
    size = sum(os.path.getsize(DB + s) for s in ("", "-wal") if os.path.exists(DB + s))
    keyed = con.execute("SELECT count(*) FROM records WHERE src_key IS NOT NULL").fetchone()[0]
    tombs = con.execute("SELECT count(*) FROM deletions").fetchone()[0]
    unpinned = con.execute("SELECT count(*) FROM deletions WHERE src_key IS NULL").fetchone()[0]
    lo, hi = con.execute("SELECT min(ts), max(ts) FROM records").fetchone()
    print("ledger: %s" % DB)
    print("records: %d   sources: %d   redacted rows: %d   size: %.1f MB" % (n, ns, nr, size / 1048576.0))
    print("identity: %d keyed before redaction, %d legacy (re-keyed by the next rescrub)   tombstones: %d (%d unpinned)"
          % (keyed, n - keyed, tombs, unpinned))
    print("oldest: %s   newest: %s" % (lo or "-", hi or "-"))
    print()
    print("%-16s %-8s %-20s %-20s" % ("kind", "records", "oldest", "newest"))
    for kind, c, a, b in con.execute("SELECT kind, count(*), min(ts), max(ts) FROM records GROUP BY kind "
                                     "ORDER BY count(*) DESC, kind"):
        print("%-16s %-8d %-20s %-20s" % (kind, c, a or "-", b or "-"))
    last = con.execute("SELECT started, mode, scanned, added FROM runs WHERE finished IS NOT NULL "
                       "ORDER BY id DESC LIMIT 1").fetchone()
    if last:
        print()
        print("last ingest: %s (%s) — %d sources, %d new records" % last)
    return 0


_SQL_ALLOWED = {sqlite3.SQLITE_READ, sqlite3.SQLITE_SELECT, sqlite3.SQLITE_FUNCTION,
                getattr(sqlite3, "SQLITE_RECURSIVE", 33)}


def _read_only_authorizer(action, a1, a2, db, trigger):
    if action in _SQL_ALLOWED:
        return sqlite3.SQLITE_OK
    if action == sqlite3.SQLITE_PRAGMA and (a1 or "").lower() == "data_version" and a2 is None:
        return sqlite3.SQLITE_OK
    return sqlite3.SQLITE_DENY


def cmd_sql(args):
    query = " ".join(a for a in args if a != "--").strip()
    if not query:
        die("sql needs a query")
    if not re.match(r"(?i)^\s*(select|with)\b", query):
        die("sql takes read-only SELECT/WITH queries only")
    if unbuilt():
        return 0
    from urllib.parse import quote
    try:
        con = sqlite3.connect("file:%s?mode=ro" % quote(os.path.abspath(DB)), uri=True, timeout=30)
        con.execute("PRAGMA query_only = ON")
        # The full-text table builds itself on a connection's first use, and
        # that step needs more than reads; build it before the guard goes up.
        try:
            con.execute("SELECT count(*) FROM records_fts WHERE records_fts MATCH 'x'").fetchall()
        except sqlite3.Error:
            pass
        con.set_authorizer(_read_only_authorizer)
        rows = con.execute(query).fetchall()
    except (sqlite3.Error, sqlite3.Warning) as e:
        die("query failed (sql is read-only): %s" % e)
    for r in rows:
        print(" | ".join("" if v is None else str(v) for v in r))
    print("(%d rows)" % len(rows))
    return 0


CLOSING = ("The source file this came from is not this desk's to edit — if the text is still in it, say so and it goes "
           "to whoever owns that file. Backups outside this machine (a backup drive, an export) are outside the desk's "
           "reach.")


def cmd_delete(args):
    yes = False
    ids = []
    for a in args:
        if a == "--yes":
            yes = True
        elif a == "--":
            continue
        elif re.fullmatch(r"\d+", a):
            ids.append(int(a))
        else:
            die("delete takes record ids (integers). %r is not one." % a)
    if not ids:
        die("delete needs at least one record id: memory.sh delete 412 --yes")
    if unbuilt("the ledger has not been built yet — nothing to delete"):
        return 0
    con = open_ledger()
    rows = []
    for rid in dict.fromkeys(ids):
        r = con.execute("SELECT id, kind, ts, source, hash, src_key, meta FROM records WHERE id = ?", (rid,)).fetchone()
        if r is None:
            print("no record %d in the ledger — nothing to delete" % rid)
        else:
            rows.append(r)
    if not rows:
        return 0
    if not yes:
        print("would delete %d record(s) — re-run with --yes to do it:" % len(rows))
        for rid, kind, ts, source, *_ in rows:
            print("  %d  kind=%s ts=%s  %s" % (rid, kind, ts or "-", source))
        return 0
    legacy = False
    con.execute("BEGIN IMMEDIATE")
    for rid, kind, ts, source, h, sk, meta in rows:
        con.execute("INSERT OR REPLACE INTO deletions (hash, src_key, record_id, kind, source, deleted_at) "
                    "VALUES (?,?,?,?,?,?)", (h, sk, rid, kind, source, stamp()))
        if kind == "owner_fact":
            try:
                fid = json.loads(meta).get("fact_id")
            except (ValueError, AttributeError):
                fid = None
            if fid:
                con.execute("DELETE FROM facts WHERE id = ?", (fid,))
        con.execute("DELETE FROM embeddings WHERE record_id = ?", (rid,))
        con.execute("DELETE FROM records WHERE id = ?", (rid,))
        legacy = legacy or sk is None
    con.execute("COMMIT")
    for rid, kind, ts, source, *_ in rows:
        log_admin("class:owner-delete record:%d kind:%s source:%s" % (rid, kind, source))
        print("deleted %d (kind=%s, from %s)" % (rid, kind, source))
    con.close()
    if legacy and not off():
        first_half(True, True)
        con = open_ledger()
        left = con.execute("SELECT count(*) FROM deletions WHERE src_key IS NULL").fetchone()[0]
        con.close()
        if left:
            print("%d tombstone(s) could not be pinned (their text is no longer in any source, so it cannot come back "
                  "either)." % left)
    con = open_ledger()
    clean = purge(con, "delete")
    con.close()
    print("%d record(s) gone from the ledger, its index and the file's free space, tombstoned so an ingest cannot "
          "restore them%s." % (len(rows), "" if clean else " (WAL not yet truncated — see above)"))
    print(CLOSING)
    return 0


def cmd_rescrub(args):
    quiet = False
    for a in args:
        if a == "--quiet":
            quiet = True
        else:
            die("rescrub takes --quiet; got %r" % a)
    if unbuilt():
        return 0
    con = open_ledger()
    key = hmac_key(con)
    red = Redactor()
    prover = prepare_names(con, red, key)
    scanned = rewritten = rehashed = chat = 0
    tally = Counter()
    pairs = []
    con.execute("BEGIN IMMEDIATE")
    rows = con.execute("SELECT id, source, kind, ts, text, meta, hash, src_key, redacted FROM records ORDER BY id").fetchall()
    for rid, source, kind, ts, text, meta, h, sk, flag in rows:
        scanned += 1
        raw = prover.words(source, ts, sk, text) if kind == "transcript_turn" else None
        if raw is not None:
            new, c = red.redact(raw, source)
            chat += 1
        else:
            new, c = red.redact(text, source)
        try:
            mobj = json.loads(meta)
        except ValueError:
            mobj = {}
        nmeta, mc = red.redact_meta(mobj, source)
        mj = json.dumps(nmeta, ensure_ascii=False, sort_keys=True)
        nh = content_hash(source, kind, ts, new)
        if new == text and mj == meta and nh == h:
            continue
        if raw is not None:
            nflag = 1 if (new != raw or nmeta != mobj) else 0
        else:
            nflag = 1 if (flag or new != text or mj != meta) else 0
        if nh != h and con.execute("SELECT 1 FROM records WHERE hash = ? AND id != ?", (nh, rid)).fetchone():
            other = con.execute("SELECT id FROM records WHERE hash = ?", (nh,)).fetchone()[0]
            pairs.append((min(other, rid), max(other, rid)))
            con.execute("UPDATE records SET text = ?, meta = ?, redacted = ? WHERE id = ?", (new, mj, nflag, rid))
        else:
            con.execute("UPDATE records SET text = ?, meta = ?, hash = ?, redacted = ? WHERE id = ?",
                        (new, mj, nh, nflag, rid))
            if nh != h:
                rehashed += 1
        if new != text or mj != meta:
            rewritten += 1
            con.execute("DELETE FROM embeddings WHERE record_id = ?", (rid,))
            for cls, n in list(c.items()) + list(mc.items()):
                tally[(source, cls)] += n
    for fid, st, q, ab in con.execute("SELECT id, statement, quote, about FROM facts").fetchall():
        vals = []
        for v in (st, q, ab):
            if v:
                r, c = red.redact(v, "Team/Memory/FACTS.md")
                tally.update({("Team/Memory/FACTS.md", k): n for k, n in c.items()})
                v = collapse(r)
            vals.append(v)
        if vals != [st, q, ab]:
            con.execute("UPDATE facts SET statement = ?, quote = ?, about = ? WHERE id = ?", (*vals, fid))
    con.execute("COMMIT")
    log_tally(tally, "rescrub " + stamp())
    note = None
    legacy = con.execute("SELECT count(*) FROM records WHERE src_key IS NULL").fetchone()[0]
    con.close()
    if legacy and not off():
        run = first_half(True, True)
        con = open_ledger()
        left = con.execute("SELECT count(*) FROM records WHERE src_key IS NULL").fetchone()[0]
        con.close()
        note = (run.rekeyed, left)
    con = open_ledger()
    clean = purge(con, "rescrub")
    con.close()
    if not quiet:
        print("rescrub — %d record(s) scanned, %d rewritten under the current rules, %d re-hashed"
              % (scanned, rewritten, rehashed))
        print("  %d chat turn(s) redacted again from their original words" % chat)
        if note:
            print("  identity: %d legacy row(s) re-keyed, %d not matched to any source" % note)
        print("  file: " + ("FTS rebuilt, vacuumed, WAL truncated — no free page holds old text" if clean
                            else "NOT fully purged — see the message above"))
        if pairs:
            print("  %d pair(s) are one record written twice by the old hashing; kept both, ids (kept, duplicate): %s"
                  " — merging is a delete, so it is the owner's call"
                  % (len(pairs), ", ".join("(%s, %s)" % p for p in pairs)))
        classes = Counter()
        for (_, cls), n in tally.items():
            classes[cls] += n
        if classes:
            print("  " + ", ".join("%s×%d" % (c, n) for c, n in sorted(classes.items())))
        else:
            print("  nothing changed — every row already matches the current rules")
    return 0


def cmd_redact(args):
    strict = False
    for a in args:
        if a == "--strict":
            strict = True
        else:
            die("redact takes --strict; got %r" % a)
    try:
        with open(sys.stdin.fileno(), encoding="utf-8", errors="replace", closefd=False) as f:
            data = json.loads(f.read())
    except (OSError, ValueError):
        data = None
    if not isinstance(data, list) or not all(isinstance(s, str) for s in data):
        die("redact takes a JSON list of strings on stdin")
    red = Redactor()
    out = [red.redact(s, TRANSCRIPT_DEFAULT, strict)[0] for s in data]
    sys.stdout.write(json.dumps(out, ensure_ascii=False))
    return 0


# ---------------------------------------------------------------- retrieval

KIND_PRIOR = {"owner_fact": 1.6, "decision": 1.5, "ask": 1.25, "promotion": 1.1, "todo": 1.1, "delegation": 0.7,
              "git_commit": 0.7, "brief": 0.6, "status_event": 0.5, "drain": 0.3}
VEC_EXCLUDED = {"status_event", "brief", "git_commit", "delegation"}
FUSION_K = 20
WIDTH = 700
CHUNK = 900
MAX_CHUNKS = 5
EMBED_MODEL = os.environ.get("MEMORY_EMBED_MODEL") or "BAAI/bge-small-en-v1.5"
MODELS_DIR = os.path.join(MEM, ".models")


def search_terms(question):
    out = []
    for tok in re.findall(r"[^\W_][\w'’\-.]*", question.lower()):
        tok = tok.strip(".'’-")
        if len(tok) >= 3 and tok not in Q_STOP and tok not in out:
            out.append(tok)
    return out


def fts_query(terms):
    # Each term is one quoted phrase with its own quotes removed, so no text
    # can become FTS syntax.
    return "text : (" + " OR ".join('"%s"' % t.replace('"', "") for t in terms) + ")"


def embedder_python():
    p = os.environ.get("MEMORY_EMBED_PY") or os.path.join(MEM, ".venv", "bin", "python")
    return p if os.path.isfile(p) and os.access(p, os.X_OK) else None


WORKER = r'''
import json, os, sqlite3, struct, sys, time
mode, db, model, cache = sys.argv[1:5]
limit = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] else None
CHUNK, MAX_CHUNKS = 900, 5
con = sqlite3.connect(db, timeout=30)
con.execute("PRAGMA busy_timeout = 30000")


def embedder():
    from fastembed import TextEmbedding
    return TextEmbedding(model_name=model, cache_dir=cache)


if mode == "query":
    req = json.loads(sys.stdin.read() or "{}")
    rows = con.execute("SELECT record_id, chunk, dim, vec FROM embeddings WHERE model = ?", (model,)).fetchall()
    if not rows:
        print("[]")
        sys.exit(0)
    q = list(embedder().query_embed([req.get("text", "")]))[0]
    try:
        import numpy as np
        dim = rows[0][2]
        mat = np.frombuffer(b"".join(r[3] for r in rows if r[2] == dim), dtype="<f4").reshape(-1, dim)
        keep = [r for r in rows if r[2] == dim]
        sims = mat @ np.asarray(q, dtype="<f4")
        order = np.argsort(-sims)[: int(req.get("top", 150))]
        out = [[int(keep[i][0]), int(keep[i][1]), float(sims[i])] for i in order]
    except ImportError:
        qv = [float(x) for x in q]
        scored = []
        for rid, ch, dim, blob in rows:
            v = struct.unpack("<%df" % dim, blob)
            scored.append((sum(a * b for a, b in zip(v, qv)), rid, ch))
        scored.sort(reverse=True)
        out = [[rid, ch, s] for s, rid, ch in scored[: int(req.get("top", 150))]]
    print(json.dumps(out))
    sys.exit(0)
t0 = time.time()
want = {}
for rid, text in con.execute("SELECT id, text FROM records WHERE kind != 'drain' ORDER BY id DESC"):
    t = (text or "").strip()
    need = min(MAX_CHUNKS, max(1, -(-len(t) // CHUNK)))
    have = con.execute("SELECT count(*) FROM embeddings WHERE record_id = ? AND model = ?", (rid, model)).fetchone()[0]
    if have >= need:
        continue
    want[rid] = [t[i * CHUNK:(i + 1) * CHUNK] or " " for i in range(need)]
    if limit and len(want) >= limit:
        break
chunks = sorted(((len(c), rid, i, c) for rid, cs in want.items() for i, c in enumerate(cs)))
emb = embedder() if chunks else None
done = 0
for g in range(0, len(chunks), 256):
    group = chunks[g:g + 256]
    vecs = list(emb.passage_embed([c[3] for c in group], batch_size=32))
    for (_, rid, i, _), v in zip(group, vecs):
        v = [float(x) for x in v]
        con.execute("INSERT OR REPLACE INTO embeddings (record_id, chunk, model, dim, vec) VALUES (?,?,?,?,?)",
                    (rid, i, model, len(v), struct.pack("<%df" % len(v), *v)))
    con.commit()
    done += len(group)
print(json.dumps({"records": len(want), "vectors": done, "seconds": round(time.time() - t0, 1)}))
'''


def run_worker(mode, stdin_text=None, limit=None, timeout=60):
    py = embedder_python()
    if not py:
        return None
    env = dict(os.environ, FASTEMBED_CACHE_PATH=MODELS_DIR, TOKENIZERS_PARALLELISM="false", PYTHONWARNINGS="ignore")
    argv = [py, "-c", WORKER, mode, os.path.abspath(DB), EMBED_MODEL, MODELS_DIR]
    if limit:
        argv.append(str(limit))
    try:
        p = subprocess.run(argv, input=stdin_text or "", capture_output=True, text=True, timeout=timeout, env=env,
                           cwd=HQ)
    except subprocess.TimeoutExpired:
        warn("embedder failed: no answer within %d seconds" % timeout)
        return None
    except OSError as e:
        warn("embedder failed: %s" % e)
        return None
    if p.returncode != 0:
        err = [ln for ln in p.stderr.strip().split("\n") if ln.strip()]
        warn("embedder failed: " + (err[-1] if err else "exit %d" % p.returncode))
        return None
    lines = [ln for ln in p.stdout.strip().split("\n") if ln.strip()]
    try:
        return json.loads(lines[-1]) if lines else None
    except ValueError:
        return None


def occurrences(low, term):
    out = []
    i = low.find(term)
    while i >= 0 and len(out) < 200:
        out.append(i)
        i = low.find(term, i + 1)
    return out


def keyword_score(text, ts, bm, terms, idf, now):
    low = text.lower()
    occ = {t: occurrences(low, t) for t in terms}
    total = sum(idf.values()) or 1.0
    coverage = sum(idf[t] for t in terms if occ[t]) / total
    events = sorted((p, t) for t, ps in occ.items() for p in ps)
    best, best_at = 0, None
    j = 0
    window = Counter()
    for i, (p, t) in enumerate(events):
        while j < len(events) and events[j][0] < p + WIDTH:
            window[events[j][1]] += 1
            j += 1
        if len(window) > best:
            best, best_at = len(window), p
        window[t] -= 1
        if not window[t]:
            del window[t]
    density = 2.5 * best / len(terms)
    e = epoch_of(ts) if ts else None
    age = max(0.0, (now - e) / 86400.0) if e is not None else 3650.0
    recency = 1.6 * math.exp(-age / 45.0)
    penalty = 1.8 * math.log10(max(len(text), 400) / 400.0)
    return -bm + 8.0 * coverage + density + recency - penalty, best_at


def passage(text, best_at, chunk=None, full=False):
    if full:
        return text
    if chunk is not None:
        start = chunk * CHUNK
        piece = text[start:start + CHUNK].strip()
        return ("… " if start > 0 else "") + piece + (" …" if start + CHUNK < len(text) else "")
    if len(text) <= WIDTH:
        return text
    if best_at is None:
        return text[:WIDTH].rstrip() + " …"
    start = max(0, min(best_at - WIDTH // 5, len(text) - WIDTH))
    return ("… " if start > 0 else "") + text[start:start + WIDTH].strip() + (" …" if start + WIDTH < len(text) else "")


def fact_current(con, meta):
    fid = meta.get("fact_id") if isinstance(meta, dict) else None
    if not fid:
        return True
    try:
        r = con.execute("SELECT status FROM facts WHERE id = ?", (fid,)).fetchone()
    except sqlite3.Error:       # a ledger older than the facts table
        return True
    return r is None or r[0] == "current"


def search(con, question, since=None, project=None, kinds=None, limit=8, use_vec=True):
    terms = search_terms(question)
    if not terms:
        return None
    on = report_bodies_on()
    where, params = [], []
    if since:
        where.append("r.ts >= ?")
        params.append(since)
    if project:
        where.append("r.project = ?")
        params.append(project)
    if kinds:
        where.append("r.kind IN (%s)" % ",".join("?" * len(kinds)))
        params += kinds
    filt = (" AND " + " AND ".join(where)) if where else ""
    try:
        cands = con.execute(
            "SELECT r.id, r.kind, r.project, r.team, r.ts, r.source, r.text, r.meta, r.redacted, "
            "bm25(records_fts, 10.0, 2.0, 1.0, 1.0) AS b FROM records_fts JOIN records r ON r.id = records_fts.rowid "
            "WHERE records_fts MATCH ?" + filt + " ORDER BY b LIMIT 300", [fts_query(terms)] + params).fetchall()
        n = con.execute("SELECT count(*) FROM records").fetchone()[0]
        idf = {}
        for t in terms:
            df = con.execute("SELECT count(*) FROM records_fts WHERE records_fts MATCH ?", (fts_query([t]),)).fetchone()[0]
            idf[t] = math.log((n + 1.0) / (df + 1.0)) + 0.2
    except sqlite3.Error as e:
        die("query failed: %s" % e)
    now = time.time()
    entries = {}
    for rid, kind, proj, team, ts, source, text, meta, red_, bm in cands:
        try:
            m = json.loads(meta)
        except ValueError:
            m = {}
        if is_off_body(kind, team, m, on):
            continue
        ks, at = keyword_score(text, ts, bm, terms, idf, now)
        entries[rid] = {"id": rid, "kind": kind, "project": proj, "team": team, "ts": ts, "source": source,
                        "text": text, "meta": m, "redacted": bool(red_), "kw": ks, "at": at, "cos": None, "chunk": None}
    floor = float(os.environ.get("MEMORY_VEC_FLOOR") or 0.62)
    hits = run_worker("query", json.dumps({"text": question[:600], "top": 150})) if use_vec else None
    any_vec = False
    if isinstance(hits, list):
        for h in hits:
            try:
                rid, chunk, cos = int(h[0]), int(h[1]), float(h[2])
            except (TypeError, ValueError, IndexError):
                continue
            if cos < floor:
                continue
            e = entries.get(rid)
            if e is None:
                r = con.execute("SELECT r.id, r.kind, r.project, r.team, r.ts, r.source, r.text, r.meta, r.redacted "
                                "FROM records r WHERE r.id = ?" + filt, [rid] + params).fetchone()
                if r is None or r[1] in VEC_EXCLUDED:
                    continue
                try:
                    m = json.loads(r[7])
                except ValueError:
                    m = {}
                if is_off_body(r[1], r[3], m, on):
                    continue
                e = entries[rid] = {"id": r[0], "kind": r[1], "project": r[2], "team": r[3], "ts": r[4],
                                    "source": r[5], "text": r[6], "meta": m, "redacted": bool(r[8]), "kw": None,
                                    "at": None, "cos": None, "chunk": None}
            if e["cos"] is None or cos > e["cos"]:
                e["cos"], e["chunk"] = cos, chunk
                any_vec = True
    ents = list(entries.values())
    if not any_vec:
        for e in ents:
            e["score"] = e["kw"]
            e["match"] = "lex"
    else:
        for rank, e in enumerate(sorted((e for e in ents if e["kw"] is not None), key=lambda e: -e["kw"])):
            e["kr"] = rank
        for rank, e in enumerate(sorted((e for e in ents if e["cos"] is not None), key=lambda e: -e["cos"])):
            e["vr"] = rank
        for e in ents:
            fused = 0.0
            if "kr" in e:
                fused += 1.0 / (FUSION_K + e["kr"])
            if "vr" in e:
                fused += 1.0 / (FUSION_K + e["vr"])
            fused *= KIND_PRIOR.get(e["kind"], 1.0)
            if e["kind"] == "owner_fact" and not fact_current(con, e["meta"]):
                fused *= 0.3
            e["score"] = 15.0 + 30.0 * fused / (2.0 / FUSION_K) + (0.01 * e["kw"] if e["kw"] is not None else 0.0)
            e["match"] = "both" if ("kr" in e and "vr" in e) else ("vec" if "vr" in e else "lex")
    ents.sort(key=lambda e: -e["score"])
    out, seen = [], set()
    for e in ents:
        head = collapse(e["text"]).lower()[:160]
        if head in seen:
            continue
        seen.add(head)
        out.append(e)
        if len(out) >= limit:
            break
    return out


def cmd_ask(args):
    since = project = None
    kinds = []
    limit = 8
    full = as_json = no_vec = False
    words = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--":
            words += args[i + 1:]
            break
        if a in ("--since", "--project", "--kind", "--limit"):
            if i + 1 >= len(args):
                die("%s needs a value" % a)
            v = args[i + 1]
            if a == "--since":
                since = v
            elif a == "--project":
                project = v
            elif a == "--kind":
                kinds.append(v)
            else:
                if not re.fullmatch(r"-?\d+", v):
                    die("ask --limit takes a number; got %r" % v)
                limit = max(1, int(v))
            i += 2
            continue
        if a == "--full":
            full = True
        elif a == "--json":
            as_json = True
        elif a == "--no-vec":
            no_vec = True
        else:
            words.append(a)
        i += 1
    question = " ".join(words).strip()
    if not question:
        die('ask needs a question: memory.sh ask "what did we decide about X"')
    since_ts = None
    if since is not None:
        since_ts = to_utc(since)
        if since_ts is None:
            die("ask --since takes a date such as 2026-09-24; got %r" % since)
    if off():
        print("memory is off (Team/Memory/OFF exists) — nothing retrieved")
        return 0
    if unbuilt():
        return 0
    con = sqlite3.connect(DB, timeout=30)
    con.execute("PRAGMA busy_timeout = 30000")
    found = search(con, question, since_ts, project, kinds, limit,
                   use_vec=not no_vec and not os.environ.get("MEMORY_NO_VEC"))
    if found is None:
        print("nothing to search on in that question")
        return 0
    if as_json:
        print(json.dumps([{"id": e["id"], "score": round(e["score"], 3), "kind": e["kind"], "project": e["project"],
                           "team": e["team"], "ts": e["ts"], "source": e["source"],
                           "text": passage(e["text"], e["at"], e["chunk"] if e["match"] == "vec" else None, full),
                           "meta": e["meta"], "redacted": e["redacted"], "match": e["match"],
                           "cos": round(e["cos"], 3) if e["cos"] is not None else None} for e in found],
                         ensure_ascii=False, indent=2))
        return 0
    since_note = " since %s" % since if since else ""
    if not found:
        print('not in the ledger — no passage matched "%s"%s' % (question, since_note))
        return 0
    print('# ledger: %d passage(s) for "%s"%s%s' % (len(found), question, since_note,
                                                    " project=%s" % project if project else ""))
    for n, e in enumerate(found, 1):
        print()
        print("[%d] kind=%s project=%s team=%s ts=%s score=%.2f match=%s%s%s"
              % (n, e["kind"], e["project"], e["team"], e["ts"] or "unknown", e["score"], e["match"],
                 " cos=%.2f" % e["cos"] if e["cos"] is not None else "", " redacted=yes" if e["redacted"] else ""))
        print("    source: %s" % e["source"])
        for ln in passage(e["text"], e["at"], e["chunk"] if e["match"] == "vec" else None, full).split("\n"):
            print("    " + ln)
    return 0


def do_embed(rebuild, limit, quiet):
    if unbuilt(None if quiet else NOT_BUILT):
        return 0
    if off():
        if not quiet:
            print("memory is off (Team/Memory/OFF exists) — nothing embedded")
        return 0
    if not embedder_python():
        if not quiet:
            print("no embedder on this machine: the ledger is keyword-only. Needs a python with `fastembed` "
                  "(MEMORY_EMBED_PY, or Team/Memory/.venv) — see the NEEDS HQ line in the desk's report.")
        return 0
    con = open_ledger()
    if rebuild:
        con.execute("DELETE FROM embeddings")
    missing = 0
    for rid, text in con.execute("SELECT id, text FROM records WHERE kind != 'drain'"):
        need = min(MAX_CHUNKS, max(1, -(-len((text or "").strip()) // CHUNK)))
        have = con.execute("SELECT count(*) FROM embeddings WHERE record_id = ? AND model = ?",
                           (rid, EMBED_MODEL)).fetchone()[0]
        if have < need:
            missing += 1
            break
    con.close()
    if not missing:
        if not quiet:
            print("embed — every record already has its vector")
        return 0
    res = run_worker("index", limit=limit, timeout=900)
    if not isinstance(res, dict):
        if not quiet:
            print("embed — the embedder did not finish (see above); keyword search still works")
        return 1
    if not quiet:
        print("embed — %d record(s), %d vector(s) in %.1fs (model %s)"
              % (res.get("records", 0), res.get("vectors", 0), float(res.get("seconds", 0)), EMBED_MODEL))
    return 0


def cmd_embed(args):
    rebuild = quiet = False
    limit = None
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--rebuild":
            rebuild = True
        elif a == "--quiet":
            quiet = True
        elif a == "--limit":
            i += 1
            if i >= len(args) or not args[i].isdigit():
                die("embed --limit takes a number")
            limit = int(args[i])
        else:
            die("embed takes --rebuild, --limit N, --quiet; got %r" % a)
        i += 1
    if unbuilt():
        return 0
    return do_embed(rebuild, limit, quiet)


# ---------------------------------------------------------------- history import

HARNESS_STRIP = re.compile(r"<(system-reminder|pasted_content|local-command-stdout|ide_[\w\-]*)\b[^>]*>.*?</\1\s*>",
                           re.S)
HARNESS_START = re.compile(
    r"^\s*(?:<(?:command-|local-command|system-reminder|environment_context|permissions|user_instructions|"
    r"turn_aborted|user_shell_command|INSTRUCTIONS|task-notification|ide_)|Caveat:|\[Request interrupted|"
    r"#\s[^\n]*AGENTS\.md|BRIEF[ \t]*\n[ \t]*From:)")


def canon(p):
    return os.path.realpath(p)


def within(child, parent):
    return child == parent or child.startswith(parent.rstrip("/") + "/")


def import_roots():
    home = canon(os.environ.get("MEMORY_HOME") or os.path.expanduser("~"))
    own = {canon(HQ), canon(SCRIPT_HQ), canon(os.path.dirname(os.path.abspath(TRANSCRIPT))), canon(APP_DATA)}
    if os.environ.get("MEMORY_APP_CONFIG"):
        own.add(canon(os.environ["MEMORY_APP_CONFIG"]))
    viviro = os.environ.get("MEMORY_VIVIRO_PROJECTS") or os.path.join(home, ".viviro", "projects")
    codex = os.path.join(os.environ.get("CODEX_HOME") or os.path.join(home, ".codex"), "sessions")
    return home, own, viviro, codex


def app_own(path, own):
    return any(within(path, o) or within(o, path) for o in own)


def folder_refusal(f, home, own):
    if not os.path.isabs(f) or ".." in f.split("/"):
        return "not an absolute path"
    if not os.path.isdir(f):
        return "not a folder on this computer"
    c = canon(f)
    if c == home or not within(c, home):
        return "not a folder under home"
    if any(seg.startswith(".") or seg == "Library" for seg in os.path.relpath(c, home).split("/")):
        return "inside a dot-folder or Library"
    if app_own(c, own):
        return "Tamlix's own folder (or a repo that holds it)"
    return None


def block_text(content):
    """The typed words of a message's content, or None when it holds anything
    but text (a tool result, an image)."""
    if isinstance(content, str):
        return content
    if not isinstance(content, list):
        return None
    parts = []
    for b in content:
        if not isinstance(b, dict) or b.get("type") not in ("text", "input_text") or not isinstance(b.get("text"), str):
            return None
        parts.append(b["text"])
    return "\n".join(parts)


def clean_turn(text):
    """(words, None) or (None, reason)."""
    t = HARNESS_STRIP.sub("", text).strip()
    if not t:
        return None, "empty-after-strip"
    if HARNESS_START.match(t):
        return None, "harness-text"
    if len(t) < 12:
        return None, "too-short"
    if len(t) > 4000:
        return None, "too-long"
    return t, None


def encode_folder(p):
    return re.sub(r"[^A-Za-z0-9]", "-", p)


def project_of(folder):
    for slug, path in registry_rows():
        if path and canon(path) == folder:
            return slug
    s = re.sub(r"[^a-z0-9]+", "-", os.path.basename(folder).lower()).strip("-")
    return s or "imported"


def walk_files(root):
    """Regular files under root, never following symbolic links."""
    out = []
    for d, dirs, files in os.walk(root, followlinks=False):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p):
                out.append(p)
    return out


def read_viviro(path):
    """(first cwd, [(cwd, ts, raw words or None, drop reason)])."""
    first = None
    cur = None
    turns = []
    for obj in jsonl(path):
        if isinstance(obj.get("cwd"), str):
            cur = obj["cwd"]
            first = first or cur
        typ = obj.get("type")
        if typ == "assistant":
            turns.append((cur, None, None, "assistant-prose"))
            continue
        if typ != "user":
            continue
        if (obj.get("toolUseResult") is not None or obj.get("isMeta") or obj.get("isSidechain")
                or str(obj.get("entrypoint") or "").startswith("sdk") or obj.get("promptSource") == "sdk"
                or obj.get("turnOrigin") == "sdk"):
            turns.append((cur, None, None, "not-typed"))
            continue
        msg = obj.get("message")
        words = block_text(msg.get("content")) if isinstance(msg, dict) else None
        if words is None:
            turns.append((cur, None, None, "not-typed"))
            continue
        turns.append((cur, obj.get("timestamp"), words, None))
    return first, turns


def read_codex(path):
    first = None
    cur = None
    turns = []
    for obj in jsonl(path):
        pl = obj.get("payload")
        if not isinstance(pl, dict):
            continue
        if obj.get("type") in ("session_meta", "turn_context"):
            if isinstance(pl.get("cwd"), str):
                cur = pl["cwd"]
                first = first or cur
            continue
        if obj.get("type") != "response_item" or pl.get("type") != "message":
            continue
        if pl.get("role") == "assistant":
            turns.append((cur, None, None, "assistant-prose"))
            continue
        if pl.get("role") != "user":
            turns.append((cur, None, None, "harness-text"))
            continue
        words = block_text(pl.get("content"))
        if words is None:
            turns.append((cur, None, None, "not-typed"))
            continue
        turns.append((cur, obj.get("timestamp"), words, None))
    return first, turns


def codex_first_cwd(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            obj = json.loads(f.readline())
        cwd = obj.get("payload", {}).get("cwd")
        return cwd if isinstance(cwd, str) else None
    except (OSError, ValueError, AttributeError):
        return None


def cmd_import_history(args):
    folders = []
    dry = as_json = False
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--folder" and i + 1 < len(args):
            folders.append(args[i + 1])
            i += 2
            continue
        if a == "--dry-run":
            dry = True
        elif a == "--json":
            as_json = True
        else:
            die("import-history takes --folder <path> (repeatable), --dry-run, --json; got %r" % a)
        i += 1
    if not folders:
        die("import-history needs the ticked folders: memory.sh import-history --folder <path> [--folder <path>…]")
    if off():
        print("memory is off (Team/Memory/OFF exists) — nothing read, nothing kept")
        return 0
    home, own, viviro_root, codex_root = import_roots()
    refused = []
    chosen = []
    typed = {}
    for f in folders:
        why = folder_refusal(f, home, own)
        if why:
            refused.append({"folder": f, "why": why})
            continue
        c = canon(f)
        if c not in chosen:
            chosen.append(c)
            typed[c] = f.rstrip("/") or f
    chosen.sort(key=lambda c: -len(c))

    def owner_of(cwd):
        if not cwd or not os.path.isabs(cwd):
            return None
        c = canon(cwd)
        if app_own(c, own):
            return None
        for ch in chosen:
            if within(c, ch):
                return ch
        return None

    per = {c: {"project": project_of(c), "viviro": 0, "codex": 0, "sessions": 0, "turns_seen": 0, "kept": 0,
               "redacted_rows": 0} for c in chosen}
    sessions = []   # (tool, path)
    seen = set()
    if chosen and os.path.isdir(viviro_root) and not os.path.islink(viviro_root):
        names = sorted(os.listdir(viviro_root))
        for c in chosen:
            encs = {encode_folder(typed[c]), encode_folder(c)}
            for n in names:
                d = os.path.join(viviro_root, n)
                if os.path.islink(d) or not os.path.isdir(d):
                    continue
                if any(n == e or n.startswith(e + "-") for e in encs):
                    for p in sorted(os.listdir(d)):
                        fp = os.path.join(d, p)
                        if p.endswith(".jsonl") and os.path.isfile(fp) and not os.path.islink(fp) and fp not in seen:
                            seen.add(fp)
                            sessions.append(("viviro", fp))
    if chosen and os.path.isdir(codex_root) and not os.path.islink(codex_root):
        for fp in walk_files(codex_root):
            n = os.path.basename(fp)
            if n.startswith("rollout-") and n.endswith(".jsonl") and owner_of(codex_first_cwd(fp)):
                sessions.append(("codex", fp))
    red = Redactor()
    if not dry:
        red.harvest([read_text(p) or "" for p in sorted_glob("docs/*.md") + sorted_glob("docs/journal/*.md")])
    con = run = None
    if not dry:
        con = open_ledger()
        run = Run(con, red, hmac_key(con))
        con.execute("BEGIN IMMEDIATE")
    read = left_own = left_other = 0
    dropped = Counter()
    held = deleted = added = 0
    for tool, fp in sessions:
        first, turns = (read_viviro if tool == "viviro" else read_codex)(fp)
        read += 1
        if not first or not os.path.isabs(first):
            left_other += 1
            continue
        if app_own(canon(first), own):
            left_own += 1
            continue
        ch = owner_of(first)
        if ch is None:
            left_other += 1
            continue
        st = per[ch]
        st[tool] += 1
        st["sessions"] += 1
        stem = os.path.splitext(os.path.basename(fp))[0]
        for cwd, ts, words, why in turns:
            if why:
                dropped[why] += 1
                continue
            st["turns_seen"] += 1
            if owner_of(cwd or first) != ch:
                dropped["other-folder-turn"] += 1
                continue
            t, why = clean_turn(words)
            if why:
                dropped[why] += 1
                continue
            st["kept"] += 1
            if dry:
                continue
            before = run.redacted_rows
            got = run.emit("history_turn", "%s-history:%s" % (tool, stem), "user: " + t, to_utc(ts) if ts else None,
                           st["project"], "import", {"tool": tool, "folder": os.path.basename(ch)})
            if got == "added":
                added += 1
                st["redacted_rows"] += run.redacted_rows - before
            elif got == "deleted":
                deleted += 1
            elif got:
                held += 1
    classes = Counter()
    if not dry:
        con.execute("COMMIT")
        log_tally(run.tally, "import " + stamp())
        for (_, c), n in run.tally.items():
            classes[c] += n
        con.close()
    if as_json:
        print(json.dumps({"dry_run": dry, "folders": {c: per[c] for c in chosen}, "refused_folders": refused,
                          "sessions_read": read, "sessions_left_out_own": left_own,
                          "sessions_left_out_other_folder": left_other, "turns_dropped": dict(dropped),
                          "already_held": held, "deleted_not_restored": deleted, "added": added,
                          "redacted_classes": dict(classes)}, ensure_ascii=False, indent=2, sort_keys=True))
        return 0
    print("import-history%s — %d folder(s) asked for, %d session(s) read"
          % (" (dry run, nothing written)" if dry else "", len(folders), read))
    for c in chosen:
        st = per[c]
        print("  %s → project %s: %d Viviro Code + %d Codex session(s), %d of your turns %s"
              % (c, st["project"], st["viviro"], st["codex"], st["kept"], "would be kept" if dry else "kept (new)"))
    for r in refused:
        print("  refused %s: %s" % (r["folder"], r["why"]))
    print("  left out: %d Tamlix-own session(s); dropped turns: %s"
          % (left_own, ", ".join("%s×%d" % kv for kv in sorted(dropped.items())) or "none"))
    if not dry:
        print("  already in the ledger: %d; deleted by the owner earlier and not restored: %d; redacted: %s"
              % (held, deleted, ", ".join("%s×%d" % kv for kv in sorted(classes.items())) or "nothing"))
    return 0


# ---------------------------------------------------------------- recall test and the verb table

def cmd_eval(args):
    prog = os.path.join(MEM, "eval", "run.py")
    if not os.path.isfile(prog):
        die("no eval set at Team/Memory/eval/")
    env = dict(os.environ)
    env.setdefault("MEMORY_SH", os.path.join(SCRIPT_HQ, ".viviro", "scripts", "memory.sh")
                   if os.path.isfile(os.path.join(SCRIPT_HQ, ".viviro", "scripts", "memory.sh")) else SELF)
    return subprocess.run([sys.executable, "-I", prog] + args, env=env, stdin=subprocess.DEVNULL).returncode


def cmd_brief_args(args):
    if args:
        die("brief takes no arguments")
    return cmd_brief(args)


VERBS = {"ingest": cmd_ingest, "stats": cmd_stats, "sql": cmd_sql, "delete": cmd_delete, "rescrub": cmd_rescrub,
         "redact": cmd_redact, "ask": cmd_ask, "remember": cmd_remember, "facts": cmd_facts, "brief": cmd_brief_args,
         "extract": cmd_extract, "embed": cmd_embed, "eval": cmd_eval, "import-history": cmd_import_history}


def main():
    if not ARGS or ARGS[0] in ("-h", "--help", "help"):
        sys.stdout.write(USAGE)
        return 0
    fn = VERBS.get(ARGS[0])
    if fn is None:
        sys.stderr.write("memory.sh: unknown command %r\n%s" % (ARGS[0], USAGE))
        return 2
    try:
        return fn(ARGS[1:]) or 0
    except sqlite3.Error as e:
        die("the ledger could not be used: %s" % e)
    except BrokenPipeError:
        return 0


sys.exit(main())
