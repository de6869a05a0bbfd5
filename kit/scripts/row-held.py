#!/usr/bin/python3 -I
# row-held.py: the work of row-held.sh, which runs it with HQ, the mode, the pid
# to leave out and the row words.
import difflib, os, re, subprocess, sys

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import open_plain_read  # noqa: E402

hq, mode, except_pid = sys.argv[1], sys.argv[2], sys.argv[3]
args = sys.argv[4:]
LOOSE = os.environ.get("ROW_HELD_LOOSE", "") == "1"
STOP = set("""that this with have from were what when where which also just does then them they about into your
some more only like make made being been additionally realized actually really will would could should still yet
its our the and for are not but can you she him her his had has was how why who any all one two""".split())


def fold(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def distinctive(text):
    return set(w for w in re.findall(r"[a-z0-9]{4,}", text.lower().replace("'", "")) if w not in STOP)


def is_answer(text):
    t = text.lstrip().lower()
    return t.startswith("answer to ") or t.startswith("qa failed (")


def longest_common(a, b):
    m = difflib.SequenceMatcher(None, a, b, autojunk=False)
    return m.find_longest_match(0, len(a), 0, len(b)).size


def quotation(r, t):
    if len(r) < 24 or len(t) < 24:
        return False
    n = longest_common(r, t)
    return n >= 60 and n >= 0.6 * min(len(r), len(t))


def paraphrase(row, text):
    w = distinctive(row)
    if len(w) >= 8 and len(w & distinctive(text)) >= (0.6 if LOOSE else 0.85) * len(w):
        return True
    if LOOSE and len(row) >= 60:
        a, b = fold(row)[:150], fold(text)[:150]
        if difflib.SequenceMatcher(None, a, b, autojunk=False).ratio() >= 0.75:
            return True
    return False


def same_request(row, text):
    r, t = fold(row), fold(text)
    if len(r) < 12 or not t:
        return False
    if is_answer(row) != is_answer(text):
        return False
    if t.startswith(r[:80]) or (len(r) >= 24 and r[:80] in t):
        return True
    return not is_answer(row) and (quotation(r, t) or paraphrase(row, text))


def revises(new, old):
    return len(distinctive(new) - distinctive(old)) >= 2


def row_words(line):
    for box in ("- [ ] ", "- [x] "):
        if line.startswith(box):
            line = line[len(box):]
            break
    return line.split("<!--", 1)[0].rstrip()


def started(pid):
    try:
        p = subprocess.run(["ps", "-o", "lstart=", "-p", pid], capture_output=True, text=True,
                           env=dict(os.environ, LC_ALL="C", LANG="C"))
    except OSError:
        return None
    return " ".join(p.stdout.split()) if p.returncode == 0 else None


def live_records():
    """(kind, pid, line) for every held text of a live run."""
    folder = os.path.join(hq, "Log", ".dispatch")
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return
    for name in names:
        m = re.fullmatch(r"(run)-(\d+)\.queue|(req)-(\d+)\.txt", name)
        if not m:
            continue
        kind = "queue" if m.group(1) else "req"
        try:
            with open(open_plain_read(os.path.join(folder, name)), encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
        except OSError:
            continue
        pid = lines[0].strip() if lines else ""
        if not pid.isdigit() or int(pid) < 2 or pid == except_pid:
            continue
        try:
            os.kill(int(pid), 0)
        except (OSError, OverflowError):
            continue   # gone, or not ours to signal: nothing counts as live
        when = " ".join(lines[1].split()) if len(lines) > 1 else ""
        # A reused pid is not the run's.
        if when and started(pid) != when:
            continue
        for held in lines[2:]:
            held = held.rstrip("\r")
            if held.strip():
                yield kind, pid, held


def queue_rows(statuses):
    try:
        with open(open_plain_read(os.path.join(hq, "QUEUE.md")), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError:
        return []
    out = []
    for line in lines:
        line = line.rstrip("\r")
        if " run:" in line or not any("status:" + s in line for s in statuses):
            continue
        words = row_words(line).strip()
        if words:
            out.append(words)
    return out


if mode == "same":
    a, b = args[0], args[1]
    sys.exit(0 if same_request(a, b) or same_request(b, a) else 1)

if mode in ("adopt", "twins", "open"):
    text = args[0]
    if text.startswith(("- [ ] ", "- [x] ")):
        text = row_words(text)
    statuses = ("queued", "dispatched") if mode == "open" else ("queued",)
    found = 0
    for words in queue_rows(statuses):
        if not same_request(words, text):
            continue
        if mode == "open" and revises(text, words):
            continue
        print(words)
        found += 1
        if mode != "twins":
            break
    sys.exit(0 if found else 1)

row = args[0]
if row.startswith("run:"):
    for kind, pid, held in live_records():
        if kind == "queue" and held.strip() == row.strip():
            print("pid " + pid)
            sys.exit(0)
    sys.exit(1)
r = fold(row)
for kind, pid, held in live_records():
    h = fold(held)
    if not h:
        continue
    if kind == "queue":
        hit = h == r or (len(h) >= 20 and h in r) or (
            not is_answer(held) and not is_answer(row) and (quotation(r, h) or paraphrase(row, held)))
    else:
        hit = same_request(row, held)
    if hit:
        print("pid " + pid)
        sys.exit(0)
sys.exit(1)
