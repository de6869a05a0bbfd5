#!/usr/bin/python3 -I
# qa.py: the file work of qa.sh, which runs it with QA_HQ and QA_KIT set and the
# verb and its arguments.
import calendar, hashlib, os, re, subprocess, sys, time

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import kit_git, open_plain_read, write_whole  # noqa: E402

HQ = os.environ["QA_HQ"]
KIT = os.environ["QA_KIT"]
QA = os.path.join(HQ, "QA.md")
TRY = os.path.join(HQ, "TRY.md")
TRY_DONE = os.path.join(HQ, "TRY-DONE.md")
COLUMNS = ["ID", "Status", "Done", "Project", "Owner's words", "How to test it yourself",
           "Report", "Commit", "Installed", "Checked"]
LIVE = {"hq", "HQ", "dovrin-home", "Dovrin"}
ATTEMPTS = 5

QA_HEADER = """# QA: did the fix actually work?

Every queue row that goes to done lands here, newest first. Nothing is finished until you have
tried it yourself, in your own real scenario, and said how it went.

This file is written by `.viviro/scripts/qa.sh` (through `queue.sh set done`) under the queue's
own lock `QUEUE.md.lock.d`; the app may change Status and Checked under the same lock.

Format (the contract with the app's Overview card):
- One table below; every row line starts with "| qa-" and has these ten cells.
- ID: "qa-" and 10 hex digits of the SHA-1 of the owner's words, U+001F and the queue row's
  added stamp. A redo of the same request replaces its row.
- Status: untested, passed or failed. Done: UTC YYYY-MM-DDTHH:MMZ.
- Installed: yes, no, n/a (nothing to install) or unknown.
- Checked: "-", or the local date of your verdict YYYY-MM-DD, optionally ": what happened".
- A cell is one line; a bar inside a cell is written as a backslash and a bar; an empty cell is "-".

Commands:
- `.viviro/scripts/qa.sh set <qa-id> passed|failed ["what happened"]` (failed queues the request again)
- `.viviro/scripts/qa.sh show untested`

"""


def err(text):
    sys.stderr.write(text + "\n")


def env_int(name, default):
    value = os.environ.get(name, "").strip()
    return int(value) if value.isdigit() else default


def read_text(path):
    """The file's text with line feeds only; None when it does not exist."""
    try:
        with open(open_plain_read(path), encoding="utf-8", errors="surrogateescape", newline="") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Changed(Exception):
    """The file changed under us although we hold its lock: a writer that ignores it."""


def write_atomic(path, text, before):
    """Publishes text as path through a finished sibling, but only when the
    file still holds what `before` says it held when we read it."""
    if not write_whole(path, text, still=lambda: read_text(path) == before, errors="surrogateescape"):
        raise Changed()


def utc_now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def flat(text):
    """One line: white space runs made one space, other control characters gone."""
    text = re.sub(r"[\x00-\x08\x0e-\x1f\x7f-\x9f]", "", str(text))
    return " ".join(text.split())


def defused(text):
    """Words that can never open or close a row's comment."""
    text = flat(text)
    while "<!--" in text or "-->" in text:
        text = text.replace("<!--", "").replace("-->", "")
    return flat(text)


def encode_value(value):
    return re.sub(r"\s", "%20", value.replace("%", "%25"))


def decode_value(value):
    value = value.replace("%20", " ").replace("%25", "%").strip()
    return None if value in ("", "-") else value


def sha10(text):
    return hashlib.sha1(text.encode("utf-8", "surrogateescape")).hexdigest()[:10]


# ---- reports -------------------------------------------------------------

FIELD_RE = re.compile(r"^\s*(?:[-*]\s+)?\**([A-Za-z][A-Za-z '/]{1,40}?)\**\s*:\**\s*(.*)$")
NOT_START = re.compile(r"^(no\b|none\b|not\b|n/?a\b|nothing|unverified|untested|could ?n[o']?t|couldn'?t|"
                       r"cannot|can'?t|unable|skipped|pending|todo|tbd|only\b|partly|partial|in part\b|-+$|\?)",
                       re.I)
NOT_ANY = re.compile(r"nothing was (checked|verified|tested)|should not be marked done|"
                     r"not (checked|verified|tested) (on|in|with)", re.I)
HEX_RE = re.compile(r"\b[0-9a-f]{7,40}\b")


def reply_part(text):
    text = text.replace("\r\n", "\n")
    at = text.find("\n## Reply\n")
    part = text[at + len("\n## Reply\n"):] if at >= 0 else text
    cut = part.rfind("\n---\nSession:")
    if cut >= 0:
        part = part[:cut]
    # A resumed session's last reply supersedes the promise above it.
    mark = part.rfind("the session was resumed and returned: ---")
    if mark >= 0:
        end = part.find("\n", mark)
        part = part[end + 1:] if end >= 0 else ""
    return part


def field(text, names):
    """The value of the first "Name: value" line with one of these names, with
    the lines that continue it."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        m = FIELD_RE.match(line)
        if not m or m.group(1).strip().lower() not in names:
            continue
        parts = [m.group(2).strip()] if m.group(2).strip() else []
        for following in lines[i + 1:]:
            s = following.strip()
            if not s:
                if parts:
                    break
                continue
            other = FIELD_RE.match(following)
            if other and other.group(1).strip().lower() not in names and s[0] not in "-*" and not s[0].isdigit():
                break
            parts.append(s)
        return " ".join(parts)
    return None


def clean(value):
    value = re.sub(r"[*`>]", "", value or "")
    return value.lstrip("-\u2022 ").strip()


def report_file(arg):
    if not arg or arg == "-":
        return None
    path = arg if os.path.isabs(arg) else os.path.join(HQ, arg)
    return path if os.path.isfile(path) else None


def report_text(path):
    try:
        with open(open_plain_read(path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def verdict(path):
    if not path:
        return False, "no report landed"
    value = clean(field(reply_part(report_text(path)), {"verified", "verification"}))
    if not value:
        return False, "the report has no Verified: line"
    if "<the command" in value or NOT_START.match(value) or NOT_ANY.search(value):
        return False, 'the report says it was not verified ("%s")' % value[:80]
    return True, value


def first_hash(text):
    for m in HEX_RE.finditer(text):
        word = m.group(0)
        if re.search(r"[0-9]", word) and re.search(r"[a-f]", word):
            return word[:7]
    return None


def commit_of(reply):
    named = field(reply, {"changed", "commit", "commits"})
    found = first_hash(named) if named else None
    if found:
        return found
    for m in re.finditer(r"(?i)commit[^\n]{0,40}", reply):
        found = first_hash(m.group(0))
        if found:
            return found
    return "-"


def test_line(reply, tags, words):
    value = clean(field(reply, {"test it yourself", "how to test it yourself", "how to test"}))
    if value and "<" not in value[:2]:
        return value[:400]
    if tags.get("answers"):
        return ("(no test line in the report) Open Decisions: %s should be closed, and what you chose "
                "should be in place." % tags["answers"])
    said = words if len(words) <= 160 else words[:157] + "..."
    return ('(no test line in the report) Do what you were doing when you asked "%s", '
            "and check it now works the way you asked." % said)


# ---- projects and installed builds ----------------------------------------

def registry():
    """slug -> absolute path, from the one registry HQ keeps (first slug wins)."""
    teams = os.path.join(HQ, "Teams")
    found = []
    try:
        for name in sorted(os.listdir(teams)):
            p = os.path.join(teams, name, "Projects", "REGISTRY.md")
            if os.path.isfile(p):
                found.append(p)
    except OSError:
        pass
    text = read_text(found[0] if found else os.path.join(teams, "REGISTRY.md")) or ""
    rows = {}
    for line in text.split("\n"):
        if not line.lstrip().startswith("|"):
            continue
        cells = line.split("|")
        if len(cells) <= 4:
            continue
        slug = cells[2].replace("`", "").strip()
        path = cells[3].replace("`", "").strip()
        if slug and path.startswith("/"):
            rows.setdefault(slug, path)
    return rows


def folder_slugs():
    out = {}
    for slug, path in registry().items():
        out.setdefault(os.path.basename(path.rstrip("/")), slug)
    return out


def project_of(tags, report):
    tagged = tags.get("project")
    if tagged and tagged != "hq":
        return tagged
    slugs = folder_slugs()
    if report:
        rest = os.path.basename(report)[14:]
        best = ""
        for base in slugs:
            if base and rest.startswith(base + "-") and len(base) > len(best):
                best = base
        if best:
            return slugs[best]
    team = tags.get("team")
    if team:
        return slugs.get(team, team)
    return tagged or "hq"


def installed_builds():
    out = {}
    for line in (read_text(os.path.join(HQ, "Log", "Builds", "INSTALLED")) or "").split("\n"):
        fields = line.split()
        if len(fields) >= 2:
            out.setdefault(fields[0], fields[1])
    return out


def git_ok(repo, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    try:
        cmd, env = kit_git(["git", "-C", repo, *args], env)
        return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode
    except (OSError, subprocess.TimeoutExpired):
        return 128


def installed(project, commit, builds=None, paths=None):
    builds = installed_builds() if builds is None else builds
    live = project in LIVE  # HQ's own scripts run from HQ's own tree
    if project not in builds and not live:
        return "n/a"
    # Only a hash ever reaches git: a cell edited by hand must not become an option.
    if not re.fullmatch(r"[0-9a-f]{7,40}", commit or ""):
        return "n/a" if live else "unknown"
    repo = HQ if live else (registry() if paths is None else paths).get(project)
    if not repo or not os.path.isdir(repo) or git_ok(repo, "cat-file", "-e", commit + "^{commit}") != 0:
        return "unknown"
    target = "HEAD" if live else builds[project]
    if not live and not re.fullmatch(r"[0-9A-Fa-f]{4,64}", target):
        return "unknown"
    rc = git_ok(repo, "merge-base", "--is-ancestor", commit, target)
    return {0: "yes", 1: "no"}.get(rc, "unknown")


# ---- QA rows --------------------------------------------------------------

ROW_RE = re.compile(r"^\s*(?:\d+:)?- \[[ xX]\]\s*(.*?)(?:\s*<!--(.*?)-->)?\s*$")


def queue_row(line):
    m = ROW_RE.match(line.rstrip("\r\n"))
    if not m or not m.group(1).strip():
        return None
    tags = {}
    for token in (m.group(2) or "").split():
        t = re.fullmatch(r"([a-z_]+):(\S*)", token)
        if t and t.group(1) not in tags:
            tags[t.group(1)] = decode_value(t.group(2))
    return m.group(1).strip(), {k: v for k, v in tags.items() if v is not None}


def slug_of_words(words):
    head = words.encode("utf-8", "surrogateescape")[:60].decode("utf-8", "ignore")
    return re.sub(r"[^A-Za-z0-9]+", "-", head).strip("-").lower()


def find_report(words):
    slug = slug_of_words(words)
    if len(slug) < 8:
        return None
    folder = os.path.join(HQ, "Log", "Reports")
    try:
        names = sorted((n for n in os.listdir(folder) if n.endswith("-" + slug + ".md")), reverse=True)
    except OSError:
        return None
    paths = [os.path.join(folder, n) for n in names if os.path.isfile(os.path.join(folder, n))]
    for p in paths:
        if verdict(p)[0]:
            return p
    return paths[0] if paths else None


def qa_id(words, added):
    return "qa-" + sha10(words + "\x1f" + (added or ""))


def make_row(line, report_arg, done):
    parsed = queue_row(line)
    if not parsed:
        return None
    words, tags = parsed
    given = report_arg if report_arg and report_arg != "-" else tags.get("report")
    report = report_file(given) or find_report(words)
    reply = reply_part(report_text(report)) if report else ""
    project = project_of(tags, report)
    commit = commit_of(reply) if report else "-"
    if report:
        shown = os.path.relpath(report, HQ)
        if shown.startswith(".."):
            shown = report
    else:
        shown = given or "-"
    return {
        "ID": qa_id(words, tags.get("added")), "Status": "untested", "Done": done, "Project": project,
        "Owner's words": words, "How to test it yourself": test_line(reply, tags, words), "Report": shown,
        "Commit": commit, "Installed": installed(project, commit), "Checked": "-",
        "_tags": tags,
    }


def split_cells(line):
    cells = [""]
    for i, c in enumerate(line):
        if c == "|" and (i == 0 or line[i - 1] != "\\"):
            cells.append("")
        else:
            cells[-1] += c
    cells = cells[1:-1]
    return [c.strip().replace("\\|", "|") for c in cells]


def parse_qa(text):
    columns = COLUMNS
    rows = []
    for raw in (text or "").split("\n"):
        line = raw.rstrip("\r").lstrip(" \t")
        if not line.startswith("|"):
            continue
        cells = split_cells(line)
        if cells and cells[0] == "ID":
            columns = cells
            continue
        if not line.startswith("| qa-"):
            continue
        row = {c: "-" for c in COLUMNS}
        for name, value in zip(columns, cells):
            if name in row:
                row[name] = value or "-"
        rows.append(row)
    return rows


def cell(value):
    return flat(value).replace("|", "\\|") or "-"


def qa_text(rows):
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    lines += ["| " + " | ".join(cell(r.get(c, "-")) for c in COLUMNS) + " |" for r in rows]
    return QA_HEADER + "\n".join(lines) + "\n"


def update_qa(change):
    """Runs change(rows) on QA.md's rows and saves what it gives back (None:
    nothing to save); returns change's second value."""
    for _ in range(ATTEMPTS):
        try:
            before = read_text(QA)
        except OSError as e:
            err("qa.sh: could not read QA.md (%s)" % e.strerror)
            sys.exit(1)
        rows, result = change(parse_qa(before))
        if rows is None:
            return result
        try:
            write_atomic(QA, qa_text(rows), before)
            return result
        except Changed:
            continue
        except OSError as e:
            err("qa.sh: could not write QA.md (%s); it was left as it was" % e.strerror)
            sys.exit(1)
    err("qa.sh: QA.md kept changing while it was being saved (%d attempts); nothing was written" % ATTEMPTS)
    sys.exit(1)


def known_row(rows, wanted):
    for i, r in enumerate(rows):
        if r["ID"] == wanted:
            return i
    print("no QA row %s" % wanted, file=sys.stderr)
    sys.exit(3)


def cmd_add(line, report):
    row = make_row(line, report, time.strftime("%Y-%m-%dT%H:%MZ", time.gmtime()))
    if not row:
        err("qa.sh: not a queue row")
        sys.exit(2)
    update_qa(lambda rows: ([row] + [r for r in rows if r["ID"] != row["ID"]], None))
    print("%s untested installed:%s project:%s" % (row["ID"], row["Installed"], row["Project"]))


def cmd_set(wanted, status, note):
    if status not in ("passed", "failed", "untested"):
        err("status: passed|failed|untested")
        sys.exit(2)
    note = flat(note)

    def change(rows):
        i = known_row(rows, wanted)
        checked = "-"
        if status != "untested":
            checked = time.strftime("%Y-%m-%d") + (": " + note if note else "")
        rows[i] = dict(rows[i], Status=status, Checked=checked)
        return rows, None
    update_qa(change)
    print("%s -> %s" % (wanted, status))


def cmd_requeue(wanted, note):
    """A failed verdict puts the request back in the queue, for the same project."""
    rows = [r for r in parse_qa(read_text(QA)) if r["ID"] == wanted]
    if not rows:
        print("no QA row %s" % wanted, file=sys.stderr)
        sys.exit(3)
    row = rows[0]
    words = "" if row["Owner's words"] == "-" else row["Owner's words"]
    note = flat(note)
    text = 'QA failed (%s): "%s" still does not work' % (wanted, words)
    if note:
        text += ": " + note
    text = defused(text + ". Fix it for the owner's real scenario and verify that.")
    project = row["Project"] if row["Project"] not in ("hq", "HQ", "-", "Dovrin") else ""
    argv = [os.path.join(KIT, "note.sh"), "queue", text] + ([project] if project else [])
    try:
        rc = subprocess.run(argv, stdout=subprocess.DEVNULL).returncode
    except OSError as e:
        err("qa.sh: could not run note.sh (%s)" % e.strerror)
        sys.exit(1)
    if rc != 0:
        sys.exit(rc)
    print("re-queued" + (" for " + project if project else ""))


def cmd_set_test(wanted, line):
    def change(rows):
        i = known_row(rows, wanted)
        rows[i] = dict(rows[i], **{"How to test it yourself": flat(line)[:400]})
        return rows, None
    update_qa(change)
    print("%s test line set" % wanted)


def cmd_refresh():
    builds, paths = installed_builds(), registry()

    def change(rows):
        for r in rows:
            r["Installed"] = installed(r["Project"], r["Commit"], builds, paths)
        return rows, len(rows)
    print("%d QA row(s) refreshed" % update_qa(change))


def estimated_done(row):
    name = os.path.basename(row["Report"]) if row["Report"] != "-" else ""
    m = re.search(r"(\d{8})-(\d{4})-", name)
    if m:
        try:
            local = time.strptime(m.group(1) + m.group(2), "%Y%m%d%H%M")
            return time.strftime("%Y-%m-%dT%H:%MZ", time.gmtime(time.mktime(local)))
        except (ValueError, OverflowError):
            pass
    tags = row["_tags"]
    for key in ("dismissed", "added"):
        value = tags.get(key, "")
        if re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d", value):
            return value[:16] + "Z"
    return ""


def cmd_backfill(days):
    since = time.strftime("%Y-%m-%d", time.gmtime(time.time() - days * 86400))
    found = []
    for name in ("QUEUE-DONE.md", "QUEUE.md"):
        for line in (read_text(os.path.join(HQ, name)) or "").split("\n"):
            if "status:done" not in line:
                continue
            row = make_row(line, "-", "")
            if row:
                row["Done"] = estimated_done(row)
                if row["Done"] and row["Done"][:10] >= since:
                    found.append(row)
    found.sort(key=lambda r: r["Done"])

    def change(rows):
        have = {r["ID"] for r in rows}
        added = 0
        for row in found:
            if row["ID"] not in have:
                rows.insert(0, row)
                have.add(row["ID"])
                added += 1
        rows.sort(key=lambda r: r["Done"] if r["Done"] != "-" else "", reverse=True)
        return rows, added
    print("%d QA row(s) backfilled since %s" % (update_qa(change), since))


def cmd_show(status):
    for r in parse_qa(read_text(QA)):
        if status and r["Status"] != status:
            continue
        print("%s  %-8s %-7s %-12s %s" % (r["ID"], r["Status"], r["Installed"], r["Project"],
                                          r["Owner's words"][:90]))


# ---- the to-try list ------------------------------------------------------

ITEM_RE = re.compile(r"^- \[([ xX])\] (.*?)\s*<!--(.*)-->\s*$")
WORD_RE = re.compile(r"[a-z0-9]{5,}")


def try_header(cap):
    return ("# To try\n\nThe few things worth trying by hand, newest first, at most %d open. "
            "Not Action Items (those are your own to-dos in TODO.md).\n"
            "Self-pruning: a QA verdict, a tick, a newer item saying the same thing, 14 days, or the cap "
            "moves an item to TRY-DONE.md (kept, never deleted). Every done row stays in QA.md.\n\n" % cap)


DONE_HEADER = "# To try: retired\n\nItems that left TRY.md, kept whole with why:. Never deleted.\n\n"


class Item:
    def __init__(self, line, m):
        self.line = line
        self.ticked = m.group(1) != " "
        self.words = m.group(2)
        self.tokens = m.group(3).split()

    def value(self, key):
        for token in self.tokens:
            k, colon, v = token.partition(":")
            if colon and k.lower() == key:
                return decode_value(v)
        return None

    def has(self, key, value):
        return "%s:%s" % (key, value) in self.tokens


def items_of(text):
    out = []
    for raw in (text or "").split("\n"):
        line = raw.rstrip("\r")
        m = ITEM_RE.match(line)
        if m:
            out.append(Item(line, m))
    return out


def distinctive(text):
    return set(WORD_RE.findall(text.lower().replace("'", "").replace("\u2019", "")))


def same_thing(a, b):
    wa, wb = distinctive(a), distinctive(b)
    if len(wa) < 3 or len(wb) < 3:
        return False
    return len(wa & wb) >= 0.75 * min(len(wa), len(wb))


def retired_line(item, why, stamp):
    line = item.line.rstrip()
    at = line.rfind("-->")
    line = line[:at].rstrip() + " retired:%s why:%s " % (stamp, why) + line[at:]
    if why in ("passed", "ticked"):
        line = "- [x] " + line[6:]
    return line


def why_value(reason):
    return "_".join(defused(reason).split()) or "-"


def try_change(op, args):
    cap, days = env_int("HQ_TRY_CAP", 6), env_int("HQ_TRY_DAYS", 14)
    for _ in range(ATTEMPTS):
        try:
            before = read_text(TRY)
        except OSError as e:
            err("qa.sh: could not read TRY.md (%s); the to-try list was left as it was" % e.strerror)
            sys.exit(1)
        items = items_of(before)
        retired = []
        added = False
        now = time.time()
        stamp = utc_now()

        def retire(chosen, why):
            for it in chosen:
                if it in items:
                    items.remove(it)
                    retired.append(retired_line(it, why, stamp))

        if op == "add":
            ref, line, project = args[0], args[1], args[2] if len(args) > 2 else ""
            ref = encode_value(defused(ref))
            project = encode_value(defused(project)) or "-"
            line = re.sub(r"(?i)^try(?::|\b)\s*", "", defused(line))
            if len(line) > 160:
                line = line[:157] + "..."
            if ref and line and not any(it.has("qa", ref) or it.has("queue", ref) for it in items):
                retire([it for it in items
                        if (it.value("project") or "-") == project and same_thing(it.words, line)], "superseded")
                key = "queue" if ref.startswith("q-") else "qa"
                new = "- [ ] %s  <!-- id:t-%s %s:%s project:%s added:%s -->" % (
                    line, sha10(ref + line), key, ref, project, stamp)
                items.insert(0, Item(new, ITEM_RE.match(new)))
                added = True
        elif op == "close":
            retire([it for it in items if it.has("qa", args[0])], why_value(args[1]))
        elif op == "retire-queue":
            retire([it for it in items if it.has("queue", args[0])], why_value(args[1]))
        retire([it for it in items if it.ticked], "ticked")
        stale = []
        for it in items:
            a = it.value("added") or ""
            try:
                if len(a) == 20 and now - calendar.timegm(time.strptime(a, "%Y-%m-%dT%H:%M:%SZ")) >= days * 86400:
                    stale.append(it)
            except ValueError:
                pass
        retire(stale, "stale")
        while len(items) > cap:
            retire([items[-1]], "cap")

        if retired:
            try:
                done_before = read_text(TRY_DONE)
            except OSError as e:
                err("qa.sh: could not read TRY-DONE.md (%s); the to-try list was left as it was" % e.strerror)
                sys.exit(1)
            done_text = done_before or ""
            if not done_text.split("\n", 1)[0].startswith("# "):
                done_text = DONE_HEADER + done_text
            done_text = done_text.rstrip() + "\n"
            if not done_text.rsplit("\n", 2)[-2].startswith("- ["):
                done_text += "\n"  # a blank line between the heading lines and the first item
            have = {it.value("id") for it in items_of(done_text)} - {None}
            fresh = []
            for line in retired:
                rid = Item(line, ITEM_RE.match(line)).value("id")
                if rid is None or rid not in have:
                    fresh.append(line)
                    have.add(rid)
            if fresh:
                try:
                    write_atomic(TRY_DONE, done_text + "\n".join(fresh) + "\n", done_before)
                except Changed:
                    continue
                except OSError as e:
                    err("qa.sh: could not write TRY-DONE.md (%s); the to-try list was left as it was" % e.strerror)
                    sys.exit(1)
        text = try_header(cap) + "".join(it.line + "\n" for it in items)
        try:
            if text != before:
                write_atomic(TRY, text, before)
        except Changed:
            continue
        except OSError as e:
            err("qa.sh: could not write TRY.md (%s); the to-try list was left as it was" % e.strerror)
            sys.exit(1)
        if added:
            print("to-try item added")
        if retired:
            print("%d item(s) left the to-try list" % len(retired))
        return
    err("qa.sh: TRY.md kept changing while the to-try list was being updated (%d attempts); "
        "it was left as it was" % ATTEMPTS)
    sys.exit(1)


def try_show():
    for it in items_of(read_text(TRY)):
        if not it.ticked:
            print("- [ ] " + it.words)


def main(argv):
    verb, args = argv[0], argv[1:]
    if verb == "verified":
        ok, why = verdict(report_file(args[0] if args else ""))
        print(why if ok else "NOT VERIFIED: " + why)
        sys.exit(0 if ok else 1)
    if verb == "add":
        cmd_add(args[0], args[1] if len(args) > 1 else "")
    elif verb == "set":
        cmd_set(args[0], args[1], " ".join(args[2:]))
    elif verb == "requeue":
        cmd_requeue(args[0], " ".join(args[1:]))
    elif verb == "set-test":
        cmd_set_test(args[0], " ".join(args[1:]))
    elif verb == "refresh":
        cmd_refresh()
    elif verb == "backfill":
        cmd_backfill(int(args[0]))
    elif verb == "show":
        cmd_show(args[0] if args else "")
    elif verb == "try":
        try_change(args[0], args[1:])
    elif verb == "try-show":
        try_show()


main(sys.argv[1:])
