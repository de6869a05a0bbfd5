#!/usr/bin/python3 -I
# queue-reap.py: the file work of queue-reap.sh.
# report-for HQ WORDS SINCE: the newest report that carries the row's words.
# put-back QUEUE WORDS ADDED TMP: the row gets its retry mark (exit 1: QUEUE.md kept
# changing).
import glob, os, re, sys

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import LinkRefused, open_plain_read, read_text, write_whole  # noqa: E402


def report_for(hq, words, since):
    since = int(since or 0)
    def toks(t):
        return set(w for w in re.findall(r"[a-z0-9]+", t.lower().replace("'", "").replace("\u2019", "")) if len(w) >= 5)
    want = toks(words)
    if not want:
        sys.exit(0)
    files = []
    for p in glob.glob(os.path.join(hq, "Log", "Reports", "2*.md")):
        try:
            m = os.stat(p).st_mtime
        except OSError:
            continue
        if m >= since and os.path.isfile(p):
            files.append((m, p))
    files.sort()
    best = {"q": (0.0, None), "o": (0.0, None)}
    for _, p in files:
        try:
            with open(open_plain_read(p), encoding="utf-8", errors="replace") as f:
                text = f.read(8000)
        except OSError:
            continue
        for line in text.split("\n"):
            kind = "q" if line.startswith("Queue:") else "o" if line.startswith(("Request:", "Done:")) else None
            if not kind:
                continue
            score = len(want & toks(line)) / len(want)
            if score >= best[kind][0] and score > 0:  # ties go to the later file
                best[kind] = (score, p)
    for kind in ("q", "o"):
        score, p = best[kind]
        if p and score >= 0.7:
            print(os.path.relpath(p, hq))
            break


def put_back(path, words, added, tmp):
    for _ in range(5):
        with open(open_plain_read(path), encoding="utf-8", newline="") as f:
            text = f.read()
        lines = text.split("\n")
        done = False
        for i, line in enumerate(lines):
            if not re.match(r"- \[[ xX]\] ", line) or "<!--" not in line:
                continue
            body = line[6:]
            w = re.sub(r"\s+<!--.*$", "", body).rstrip("\r")
            c = line[line.rfind("<!--"):]
            if w != words or not re.search(r"(<!--|\s)status:queued(\s|-->)", c) or re.search(r"\sretry:", c):
                continue
            m = re.search(r"\sadded:(\S+)", c)
            if (m.group(1) if m else "") != added:
                continue
            extra = ""
            if added and not re.search(r"\slast:", c):
                extra += " last:" + added
            extra += " retry:1"
            k = line.rfind("-->")
            head = line[:k].rstrip()
            lines[i] = head + extra + " " + line[k:]
            done = True
            break
        if not done:
            sys.exit(0)
        try:
            if not write_whole(path, "\n".join(lines), tmp=tmp, still=lambda: read_text(path, newline="") == text):
                continue
        except LinkRefused as e:
            sys.stderr.write("queue-reap: %s\n" % e)
            sys.exit(1)
        sys.exit(0)
    sys.exit(1)


VERBS = {"report-for": report_for, "put-back": put_back}

if __name__ == "__main__":
    VERBS[sys.argv[1]](*sys.argv[2:])
