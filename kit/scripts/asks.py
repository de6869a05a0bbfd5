#!/usr/bin/python3 -I
# asks.py: the file work of asks.sh, which runs it with HQ, its own pid, the
# operation and the operation's arguments (every value an argument, never code).
import os, re, sys, time

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
import files
from files import open_plain, open_plain_read  # noqa: E402

hq, pid, op = sys.argv[1], sys.argv[2], sys.argv[3]
args = sys.argv[4:]
ASKS = os.path.join(hq, "ASKS.md")
DONE = os.path.join(hq, "ASKS-DONE.md")
TODO = os.path.join(hq, "TODO.md")
QUEUE = os.path.join(hq, "QUEUE.md")
JOURNAL = os.path.join(hq, "Log", ".asks-journal")
DONE_HEAD = ("# Decisions \u2014 settled\n\nAsks cleared from the live panel. Nothing here was deleted; "
             "this is the record of what was asked and how it was answered.\n")
STATES = ["open", "answered", "held", "handled"]


def read(path):
    try:
        with open(open_plain_read(path), encoding="utf-8", newline="") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write_whole(path, text):
    try:
        files.write_whole(path, text, tmp="%s.tmp.%s" % (path, pid))
    except files.LinkRefused as e:
        sys.stderr.write("%s\n" % e)
        sys.exit(1)
    except OSError as e:
        sys.stderr.write("could not write %s: %s\n" % (os.path.basename(path), e.strerror))
        sys.exit(1)


def rewrite(path, change):
    """change(text) -> new text or None; written only when the file did not
    change under us (a writer that ignores the lock), a few attempts."""
    for _ in range(5):
        text = read(path) or ""
        new = change(text)
        if new is None or new == text:
            return text
        if (read(path) or "") != text:
            continue
        write_whole(path, new)
        return new
    sys.stderr.write("%s kept changing while the change was being applied (5 attempts); nothing was written\n"
                     % os.path.basename(path))
    sys.exit(1)


def journal(line):
    try:
        os.makedirs(os.path.dirname(JOURNAL), exist_ok=True)
        with open(open_plain(JOURNAL, append=True), "a", encoding="utf-8") as f:
            f.write(line + "\n")
    except OSError:
        pass


def compact():
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())


def minute():
    return time.strftime("%Y-%m-%d %H:%M")


def value_after(line, key):
    i = line.find(key)
    if i < 0:
        return ""
    return line[i + len(key):].split(" ")[0].split("\t")[0]


def words_of(line):
    for box in ("- [ ] ", "- [x] "):
        if line.startswith(box):
            line = line[len(box):]
            break
    return re.split(r"\s+<!--", line, maxsplit=1)[0].strip()


def lines_of(text):
    return text.split("\n") if text else []


def out(s):
    sys.stdout.write(s + "\n")


if op == "state":
    ask_id, state = args
    mark = "id:" + ask_id + " "
    carrying = [l for l in lines_of(read(ASKS) or "") if mark in l]
    if not carrying:
        sys.stderr.write("no ask with id %s in ASKS.md\n" % ask_id)
        sys.exit(1)
    if not any("state:open" in l for l in carrying):
        # Settled rows are never changed again; a second answer would queue
        # a duplicate reply.
        now = value_after(carrying[0], "state:") or ("answered" if carrying[0].startswith("- [x]") else "open")
        sys.stderr.write("ask %s is already %s; %s\n" % (
            ask_id, now, "answering it again would queue a duplicate reply" if state == "answered" else "nothing changed"))
        sys.exit(1)

    def change(text):
        lines = text.split("\n")
        for i, line in enumerate(lines):
            if mark in line and "state:open" in line:
                if line.startswith("- [ ]"):
                    line = "- [x]" + line[5:]
                lines[i] = line.replace("state:open", "state:%s answered:%s" % (state, compact()), 1)
        return "\n".join(lines)

    text = rewrite(ASKS, change)
    first = next((l for l in text.split("\n") if mark in l), "")
    journal(first.rstrip("\r"))
    out(value_after(first, "team:"))

elif op == "question":
    mark = "id:" + args[0] + " "
    carrying = [l.rstrip("\r") for l in lines_of(read(ASKS) or "") if mark in l]
    first = carrying[0] if carrying else ""
    out(words_of(first))
    out(value_after(first, " project:"))
    out(value_after(first, "team:"))
    out("open" if any("state:open" in l for l in carrying) else "settled")

elif op == "tag-reply":
    ask_id = args[0]
    mark = "Answer to " + ask_id + " "

    def change(text):
        lines = text.split("\n")
        for i, line in enumerate(lines):
            body = line.rstrip("\r")
            cr = line[len(body):]
            if mark in body and "answers:" not in body and body.endswith(" -->"):
                lines[i] = body[:-4] + " answers:" + ask_id + " -->" + cr
        return "\n".join(lines)

    rewrite(QUEUE, change)

elif op == "todo-done":
    item = args[0]
    mark = "id:" + item + " "
    text = read(TODO) or ""
    if not any(l.startswith("- [ ] ") and mark in l for l in lines_of(text)):
        sys.stderr.write("no open action item with id %s in TODO.md\n" % item)
        sys.exit(1)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())

    def change(text):
        lines = text.split("\n")
        for i, line in enumerate(lines):
            body = line.rstrip("\r")
            cr = line[len(body):]
            if body.startswith("- [ ] ") and mark in body:
                body = "- [x] " + body[6:]
                k = body.rfind(" -->")
                body = body[:k] + " done:" + stamp + body[k:] if k >= 0 else body + "  <!-- done:" + stamp + " -->"
                lines[i] = body + cr
        return "\n".join(lines)

    rewrite(TODO, change)

elif op == "linked-items":
    mark = "ask:" + args[0] + " "
    for line in lines_of(read(TODO) or ""):
        line = line.rstrip("\r")
        if not line.startswith("- [ ] ") or mark not in line:
            continue
        k = line.rfind("<!--")
        m = re.match(r"<!--\s*id:(\S+)", line[k:]) if k >= 0 else None
        if m:
            out(m.group(1))

elif op == "clear":
    archive = read(DONE)
    if archive is None:
        write_whole(DONE, DONE_HEAD)
        archive = DONE_HEAD
    settled = re.compile(r"state:(answered|held|handled)")
    for _ in range(5):
        text = read(ASKS) or ""
        lines = lines_of(text)
        moving = [l for l in lines if settled.search(l)]
        if (read(ASKS) or "") == text:
            break
    else:
        sys.stderr.write("ASKS.md kept changing while the change was being applied (5 attempts); nothing was written\n")
        sys.exit(1)
    if moving:
        if not archive.endswith("\n"):
            archive += "\n"
        archive += "\n## Cleared %s\n\n" % minute() + "\n".join(l.rstrip("\r") for l in moving) + "\n"
        write_whole(DONE, archive)
        write_whole(ASKS, "\n".join(l for l in lines if not settled.search(l)))
    out("cleared %d ask(s) to ASKS-DONE.md" % len(moving))

elif op == "show":
    lines = lines_of(read(ASKS) or "")
    if args:
        for line in lines:
            if "state:" + args[0] in line:
                line = line.rstrip("\r")
                k = line.rfind("<!--")
                out(line[:k].rstrip() if k >= 0 else line)
    else:
        for s in STATES:
            out("%-9s %d" % (s, sum(1 for l in lines if "state:" + s in l)))

elif op == "reconcile":
    snap = read(args[0]) or ""
    if read(DONE) is None:
        write_whole(DONE, DONE_HEAD)
    order, last = [], {}
    for line in lines_of(snap):
        line = line.rstrip("\r")
        if not line.startswith(("- [ ] ", "- [x] ")):
            continue
        k = line.rfind("<!--")
        m = re.match(r"<!-- id:(\S+)", line[k:]) if k >= 0 else None
        if not m:
            continue
        if m.group(1) not in last:
            order.append(m.group(1))
        last[m.group(1)] = line
    restored = resettled = 0
    to_live, to_done, resettle = [], [], {}
    text = read(ASKS) or ""
    archive = read(DONE) or ""
    for ask_id in order:
        mark, line = "id:" + ask_id + " ", last[ask_id]
        live = [l for l in lines_of(text) if mark in l]
        if not live:
            if mark in archive:
                continue
            (to_live if "state:open" in line else to_done).append(line)
            restored += 1
            sys.stderr.write("restored ask %s\n" % ask_id)
        elif "state:open" in live[0] and "state:open" not in line:
            resettle[mark] = line
            resettled += 1
            sys.stderr.write("re-settled ask %s (a rewrite re-opened it)\n" % ask_id)
    if to_done:
        if not archive.endswith("\n"):
            archive += "\n"
        archive += "\n## Dropped by a rewrite, restored %s\n\n" % minute() + "\n".join(to_done) + "\n"
        write_whole(DONE, archive)
    if to_live or resettle:
        def change(text):
            lines = text.split("\n")
            for i, l in enumerate(lines):
                for mark, line in resettle.items():
                    if mark in l:
                        lines[i] = line
            new = "\n".join(lines)
            if to_live:
                if new and not new.endswith("\n"):
                    new += "\n"
                new += "\n".join(to_live) + "\n"
            return new
        rewrite(ASKS, change)
    if restored or resettled:
        try:
            os.makedirs(os.path.join(hq, "Log"), exist_ok=True)
            with open(open_plain(os.path.join(hq, "Log", "DECISIONS.md"), append=True), "a", encoding="utf-8") as f:
                f.write("%s | ASKS.md was rewritten by something other than note.sh/asks.sh: restored %d dropped ask(s), "
                        "re-settled %d\n" % (minute(), restored, resettled))
        except OSError:
            pass
    out("reconcile: restored %d, re-settled %d" % (restored, resettled))

elif op == "match":
    STOP = set("""the and for you your with that this what have from they them then than when will would could should
about into just also only already done did does doing been were was are its our out can may there their here want
need needs make made yes now not all any one two new get got put it's i'm we're think thing things because something
why recommend matters""".split())

    def words(text):
        text = text.lower().replace("'", "").replace("\u2019", "").replace("re-", "")
        got = set()
        for w in re.findall(r"[a-z0-9]+", text):
            if w in STOP or (len(w) < 3 and w not in ("x", "ad")):
                continue
            for end in ("ings", "ing", "ed", "es", "s"):
                if w.endswith(end) and len(w) - len(end) >= 3:
                    w = w[:-len(end)]
                    break
            got.add(w)
        return got

    said = words(args[0])
    hits = []
    for name, path in (("ASKS", ASKS), ("TODO", TODO)):
        for line in lines_of(read(path) or ""):
            line = line.rstrip("\r")
            if not line.startswith("- [ ] "):
                continue
            k = line.rfind("<!--")
            if k < 0 or not line[k:].startswith("<!-- id:"):
                continue
            st = re.search(r"(?:^|\s)state:(\S+)", line[k + 4:])
            if st and st.group(1) != "open":
                continue
            text = line[6:k].strip()
            shown = text.split(" Why it matters:")[0]
            shared = said & words(text)
            if len(shared) >= 2:
                hits.append((len(shared), len(hits), shown, name, value_after(line[k:], "id:"), sorted(shared)))
    hits.sort(key=lambda h: (-h[0], h[1]))
    for n, _, shown, name, ask_id, shared in hits[:6]:
        out("- %s  [%s %s]  (shares: %s)" % (shown[:150], name, ask_id, ", ".join(shared)))
