#!/usr/bin/python3 -I
# note.py: the text and file work of note.sh.
# flatten TEXT: the words as one line of plain words (no comment markers).
# token TEXT: a value for inside a comment (white space %20, "%" %25).
# twin TEXT FILE: the open Action Item of FILE that says the same, cut to 90 characters.
# append FILE LINE HEADING: LINE added with one append, never through a link (exit 3);
# a missing FILE starts with HEADING, and one that does not end in a line break gets one.
import os, re, sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from files import LinkRefused, open_plain, open_plain_read  # noqa: E402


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
        with open(open_plain_read(path), encoding="utf-8") as f:
            lines = f.read().split("\n")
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


def append(path, line, heading):
    try:
        try:
            # Never through a link, at its name or on the way below HQ.
            fd = open_plain(path, append=True, new=True, readable=True)
            data = os.fsencode(heading)
        except FileExistsError:
            fd = open_plain(path, append=True, readable=True)
            data = b""
    except LinkRefused:
        sys.exit(3)
    except OSError as e:
        sys.exit("note.sh: could not write %s: %s" % (path, e.strerror))
    try:
        size = os.fstat(fd).st_size
        if size > 0 and os.pread(fd, 1, size - 1) != b"\n":
            data += b"\n"
        data += os.fsencode(line) + b"\n"
        while data:
            data = data[os.write(fd, data):]
    except OSError as e:
        sys.exit("note.sh: could not write %s: %s" % (path, e.strerror))
    finally:
        os.close(fd)


VERBS = {"flatten": flatten, "token": token, "twin": twin, "append": append}

if __name__ == "__main__":
    VERBS[sys.argv[1]](*sys.argv[2:])
