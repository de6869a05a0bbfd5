#!/usr/bin/env python3
# dispatch.py: the row and prompt text work of dispatch.sh.
# row-status QUEUE WORDS: the status of the row whose words are exactly WORDS.
# row-report QUEUE WORDS: the report: value of that row.
# repoint REPO WORKTREE: the prompt on standard input with every mention of the
# repository but its Repo: line pointed at the worktree.
import re, sys


def row_status(path, want):
    want = want.strip()
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
    except OSError:
        sys.exit(0)
    fenced = False
    for line in lines:
        line = line.rstrip("\r")
        if line.lstrip().startswith(("```", "~~~")):
            fenced = not fenced
            continue
        if fenced or not (line.startswith("- [ ] ") or line[:6].lower() == "- [x] "):
            continue
        text = line[6:].rstrip()
        i = text.rfind("<!--")
        if i < 0 or not text.endswith("-->") or len(text) - i < 7:
            continue
        words, body = text[:i].rstrip().strip(), text[i + 4:-3].strip()
        if words != want:
            continue
        for tok in body.split():
            k, _, v = tok.partition(":")
            if _ and k.lower() == "status" and v.strip() not in ("", "-"):
                print(v.strip())
                sys.exit(0)


def row_report(path, want):
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
    except OSError:
        sys.exit(0)
    for line in lines:
        if line[:6].lower() not in ("- [ ] ", "- [x] "):
            continue
        text = line[6:].rstrip()
        i = text.rfind("<!--")
        if i < 0 or not text.endswith("-->") or text[:i].strip() != want.strip():
            continue
        for tok in text[i + 4:-3].split():
            k, _, v = tok.partition(":")
            if k.lower() == "report" and v not in ("", "-"):
                print(v.replace("%20", " ").replace("%25", "%"))
                sys.exit(0)


def repoint(repo, wt):
    text = sys.stdin.read()
    pat = re.compile(re.escape(repo) + r"(?![A-Za-z0-9_.-])")
    out = [l if l.lstrip().startswith("Repo:") else pat.sub(lambda m: wt, l) for l in text.split("\n")]
    sys.stdout.write("\n".join(out))


VERBS = {"row-status": row_status, "row-report": row_report, "repoint": repoint}

if __name__ == "__main__":
    VERBS[sys.argv[1]](*sys.argv[2:])
