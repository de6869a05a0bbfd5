#!/usr/bin/env python3
# note.py: the text work of note.sh.
# flatten TEXT: the words as one line of plain words (no comment markers).
# token TEXT: a value for inside a comment (white space %20, "%" %25).
# twin TEXT FILE: the open Action Item of FILE that says the same, cut to 90 characters.
import re, sys


def flatten(text):
    out = []
    for ch in text:
        if ch.isspace():
            out.append(" ")
        elif ord(ch) < 32 or 127 <= ord(ch) <= 159:
            continue
        else:
            out.append(ch)
    s = " ".join("".join(out).split())
    print(s.replace("<!--", "< !--").replace("-->", "-- >"))


def token(text):
    v = "".join(c for c in text if not (ord(c) < 32 or 127 <= ord(c) <= 159) or c.isspace())
    v = v.strip().replace("<!--", "").replace("-->", "")
    print("".join("%20" if c.isspace() else "%25" if c == "%" else c for c in v))


def twin(text, path):
    def words(t):
        return set(re.findall(r"[a-z0-9]{4,}", t.lower().replace("\x27", "")))
    new = words(text)
    try:
        lines = open(path, encoding="utf-8").read().split("\n")
    except OSError:
        lines = []
    for line in lines:
        if not line.startswith("- [ ] "):
            continue
        said = line[6:].split("<!--", 1)[0].strip()
        old = words(said)
        if len(new) >= 3 and len(old) >= 3 and len(new & old) >= 0.7 * min(len(new), len(old)):
            print(said[:90])
            break


VERBS = {"flatten": flatten, "token": token, "twin": twin}

if __name__ == "__main__":
    VERBS[sys.argv[1]](*sys.argv[2:])
