#!/usr/bin/python3 -I
# merge-run.py: the text work of merge-run.sh.
# repath filter|reply|whole WORKTREE REPO [FILE]: worktree paths become repository
# paths (filter: standard input to standard output; reply: a report file below its
# first "## Reply" line; whole: the whole file). Exit 1 when a file has nothing to change.
# landed-worktrees DRAIN: "<worktree>\t<repo>" for every run landed from its own worktree.
import os, re, sys

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import LinkRefused, read_text, write_whole


def make(wt, repo):
    home = os.environ.get("HOME", "").rstrip("/")
    subs = [(re.compile(re.escape(wt) + r"(?![A-Za-z0-9_.\-])"), repo)]
    if home and wt.startswith(home + "/") and repo.startswith(home + "/"):
        subs.append((re.compile(r"(?<![\w/.\-])" + re.escape("~" + wt[len(home):]) + r"(?![A-Za-z0-9_.\-])"),
                     "~" + repo[len(home):]))

    def f(text):
        for rx, to in subs:
            text = rx.sub(lambda m: to, text)
        return text
    return f


def repath(mode, wt, repo, path=None):
    wt, repo = wt.rstrip("/"), repo.rstrip("/")
    f = make(wt, repo)
    if mode == "filter":
        sys.stdout.write(f(sys.stdin.read()))
        sys.exit(0)
    whole = mode == "whole"
    text = read_text(path, missing=None, errors="surrogateescape")
    if text is None or os.path.basename(wt) not in text:
        sys.exit(1)
    if whole:
        new = f(text)
    else:
        m = re.search(r"^## Reply[^\n]*$", text, re.M)
        if not m:
            sys.exit(1)
        new = text[:m.end()] + f(text[m.end():])
    if new == text:
        sys.exit(1)
    try:
        write_whole(path, new, tmp=path + ".repath." + str(os.getpid()), errors="surrogateescape")
    except LinkRefused as e:
        sys.stderr.write("merge-run: %s\n" % e)
        sys.exit(1)


def landed_worktrees(drain):
    runs, seen = {}, set()
    for line in read_text(drain).split("\n"):
        m = re.search(r" runs in its own worktree (.+?) on (\S+); no repo lock to wait for: ", line)
        if m:
            runs[m.group(2)] = m.group(1)
            continue
        m = re.search(r"merge-run: landed (\S+) in (.+?) \(", line)
        if m and m.group(1) in runs:
            pair = (runs[m.group(1)], m.group(2))
            if pair not in seen:
                seen.add(pair)
                print(pair[0] + "\t" + pair[1])


VERBS = {"repath": repath, "landed-worktrees": landed_worktrees}

if __name__ == "__main__":
    VERBS[sys.argv[1]](*sys.argv[2:])
