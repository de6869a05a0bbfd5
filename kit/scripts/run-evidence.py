#!/usr/bin/python3 -I
"""run-evidence.py: find a dispatched queue row's run by the repository it ran
in and the time it ran, not by its words alone.

usage: run-evidence.py <hq> "<row text>" <added stamp> <project tag> [settle seconds] [--words]

Prints one line, or nothing:
  REPORT <path relative to HQ>   a finished report of the row's run
  BUSY <why>                     a run of that repository is still finishing
  (nothing)                      no sign of a run: the row's run is gone
--words also accepts a report that quotes the row's own words.
HQ_EVIDENCE_HOLD_H (hours, default 2): how long reports that match no row
clearly keep the row busy."""
import calendar
import os
import re
import subprocess
import sys
import time

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = os.path.dirname(os.path.realpath(__file__))
if _here not in sys.path:
    sys.path.insert(0, _here)
from files import kit_git, open_plain_read  # noqa: E402


READ = 8000


def words_of(text):
    t = text.lower().replace("'", "").replace("\u2019", "")
    return {w for w in re.findall(r"[^\W_]+", t) if len(w) >= 5}


def fold(text):
    return "".join(c for c in text.lower() if c.isalnum())


def parse_stamp(s):
    if not re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z", s or ""):
        return None
    try:
        return calendar.timegm(time.strptime(s, "%Y-%m-%dT%H:%M:%SZ"))
    except ValueError:
        return None


def name_time(name):
    """The local start time a report's name begins with (yyyymmdd-HHMM)."""
    m = re.match(r"(\d{8}-\d{4})", name)
    if not m:
        return None
    try:
        return time.mktime(time.strptime(m.group(1), "%Y%m%d-%H%M"))
    except (ValueError, OverflowError):
        return None


def read_head(path, n=READ):
    try:
        with open(open_plain_read(path), encoding="utf-8", errors="replace") as f:
            return f.read(n)
    except OSError:
        return None


def registry(hq):
    teams = os.path.join(hq, "Teams")
    try:
        for t in sorted(os.listdir(teams)):
            p = os.path.join(teams, t, "Projects", "REGISTRY.md")
            if os.path.isfile(p):
                return p
    except OSError:
        pass
    return os.path.join(teams, "REGISTRY.md")


def repo_of(hq, slug):
    text = read_head(registry(hq), 10 ** 7) or ""
    for line in text.split("\n"):
        if not line.lstrip().startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 3 and cells[1].replace("`", "").strip().lower() == slug:
            return cells[2] or None
    return None


def live_slug(hq, tag, cache={}):
    if tag not in cache:
        out = ""
        try:
            here = os.path.dirname(os.path.abspath(__file__))
            r = subprocess.run([os.path.join(here, "project-slug.sh"), tag], capture_output=True, text=True, timeout=20)
            out = r.stdout.strip().split("\n")[0].strip()
        except (OSError, subprocess.SubprocessError):
            pass
        cache[tag] = (out or tag).lower()
    return cache[tag]


def brief_of(text):
    """The report's "## Brief" section (the head of the text when it has none)."""
    m = re.search(r"^## Brief[^\n]*\n(.*?)(?=^## Reply|\Z)", text, re.S | re.M)
    return m.group(1) if m else text


def field(text, key):
    m = re.search(r"^" + key + r":[ \t]*(.*)$", text, re.M)
    return m.group(1).strip() if m else None


def same_path(a, b):
    norm = lambda p: os.path.normpath(p.strip().strip("`").rstrip("/")) if p else ""
    return norm(a) == norm(b)


def quotes_row(text, brief, row_fold, uploads):
    for q in re.findall(r"^Queue:[ \t]*(.*)$", brief, re.M):
        qf = fold(q)
        if not qf:
            continue
        a, b = qf[:60], row_fold[:60]
        if a == b or (a in row_fold and len(qf) >= 40) or (b in qf and len(row_fold) >= 40):
            return True
    if len(row_fold) >= 40 and row_fold[:60] in fold(brief):
        return True
    return any(u in text for u in uploads)


def main(argv):
    use_words = "--words" in argv
    args = [a for a in argv if a != "--words"]
    if len(args) < 4:
        return
    hq, row, added, tag = args[0], args[1], args[2], args[3].strip()
    try:
        settle = int(args[4]) if len(args) > 4 and args[4] else 600
    except ValueError:
        settle = 600
    try:
        hold = float(os.environ.get("HQ_EVIDENCE_HOLD_H", "2")) * 3600
    except ValueError:
        hold = 7200
    start = parse_stamp(added.strip())
    if start is None:
        return
    if not use_words and tag in ("", "hq", "-"):
        return
    slug = repo = None
    if tag not in ("", "hq", "-"):
        slug = live_slug(hq, tag)
        repo = repo_of(hq, slug)
    if not repo and not use_words:
        return

    # A lone dispatched row of a repository owns any report of it.
    lone = False
    if slug:
        n = 0
        for line in (read_head(os.path.join(hq, "QUEUE.md"), 10 ** 8) or "").split("\n"):
            if "status:dispatched" not in line:
                continue
            m = re.search(r"\sproject:(\S+)", line[line.rfind("<!--"):] if "<!--" in line else "")
            if m and m.group(1) not in ("hq", "-") and live_slug(hq, m.group(1)) == slug:
                n += 1
        lone = n == 1

    row_fold = fold(row)
    row_words = words_of(row)
    uploads = set(re.findall(r"uploads/\d{4}-\d{2}-\d{2}/[0-9a-f]{8}-", row))
    reports = os.path.join(hq, "Log", "Reports")
    try:
        names = sorted((n for n in os.listdir(reports) if n.startswith("2")), reverse=True)
    except OSError:
        names = []
    now = time.time()
    candidates = []  # (name, score), newest first
    busy = None
    near = []  # for a row with no repository: files started around its time
    for name in names:
        path = os.path.join(reports, name)
        if not os.path.isfile(path) or name.endswith(".stderr"):
            continue
        try:
            mtime = os.stat(path).st_mtime
        except OSError:
            continue
        nt = name_time(name)
        text = None
        if not repo and use_words and (name.endswith(".md") or name.endswith(".landing")) and nt is not None \
                and start - 180 <= nt <= start + 30:
            text = read_head(path)
            if text is not None and not re.search(r"^Queue:", brief_of(text), re.M):
                near.append(name)
        if mtime < start - 60 or (nt is not None and nt < start - 150):
            continue
        if text is None:
            text = read_head(path)
        if text is None:
            continue
        brief = brief_of(text)
        quoted = use_words and quotes_row(text, brief, row_fold, uploads)
        rrepo = field(text, "Repo")
        if not quoted:
            if not repo:
                continue
            if name.endswith(".log"):
                if not (rrepo and same_path(rrepo, repo)) and repo not in text:
                    continue
            elif not (rrepo and same_path(rrepo, repo)):
                continue
        if name.endswith(".md"):
            if quoted:
                print("REPORT " + os.path.relpath(path, hq))
                return
            share_row = len(row_words & words_of(brief)) / len(row_words) if row_words else 0.0
            req = words_of(field(text, "Request") or "")
            share_req = len(req & row_words) / len(req) if req else 0.0
            candidates.append((name, max(share_row, share_req), mtime))
        elif name.endswith(".landing"):
            busy = busy or "landing " + name
        elif name.endswith(".log") and now - mtime <= settle:
            busy = busy or "log " + name

    if candidates:
        best = max(candidates, key=lambda c: c[1])  # first of equals: the newest
        if best[1] >= 0.5 or (len(candidates) == 1 and lone):
            print("REPORT " + os.path.relpath(os.path.join(reports, best[0]), hq))
            return
        if len(candidates) > 1:
            newest = max(candidates, key=lambda c: c[2])
            if now - newest[2] < hold:
                busy = busy or "reports of this repo, none clearly this row's: " + newest[0]
    elif not repo and use_words and near:
        if len(near) == 1 and near[0].endswith(".md"):
            print("REPORT " + os.path.relpath(os.path.join(reports, near[0]), hq))
            return
        busy = busy or "her turn's run is still landing or is one of several: " + near[0]

    if not busy and repo:
        try:
            cmd, genv = kit_git(["git", "-C", repo, "worktree", "list", "--porcelain"])
            r = subprocess.run(cmd, env=genv, capture_output=True, text=True, timeout=30)
            for m in re.finditer(r"^branch refs/heads/run/(\d{8}-\d{6})-", r.stdout, re.M):
                try:
                    t = time.mktime(time.strptime(m.group(1), "%Y%m%d-%H%M%S"))
                except ValueError:
                    continue
                if t >= start - 600:
                    busy = "worktree run/" + m.group(1)
                    break
        except (OSError, subprocess.SubprocessError):
            pass
    if busy:
        print("BUSY " + busy)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except Exception:  # unreadable inputs are no sign of a run
        pass
