#!/usr/bin/python3 -I
# queue.py: the text work of queue.sh, which runs it under QUEUE.md's lock with
# HQ, the kit folder, its own pid, the verb and the verb's arguments.
import errno, os, re, subprocess, sys, time

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
import files

hq, kit, pid, verb = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
args = sys.argv[5:]
QUEUE = os.path.join(hq, "QUEUE.md")
DONE = os.path.join(hq, "QUEUE-DONE.md")
STATUSES = ["queued", "dispatched", "done", "failed", "needs-owner", "dismissed"]
STATUS_RE = re.compile(r"(^<!--|\s)status:([A-Za-z-]+)")
VALUE = r"(?:(?!-->)\S)*"


def now_utc():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def refuse_link(path):
    # A list that is a link may point anywhere (the owner's shell start-up
    # file, say): it is never read, and never replaced by a copy.
    if verb == "show":
        sys.stderr.write("refusing to read through a link: %s\n" % os.path.basename(path))
    else:
        sys.stderr.write("refusing to write through a link: %s; nothing changed\n" % os.path.basename(path))
    sys.exit(1)


def read(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as e:
        if e.errno == errno.ELOOP:
            refuse_link(path)
        raise
    with open(fd, encoding="utf-8", newline="") as f:
        return f.read()


def write_whole(path, text):
    files.write_whole(path, text, tmp="%s.tmp.%s" % (path, pid))


def split_cr(line):
    return (line[:-1], "\r") if line.endswith("\r") else (line, "")


def comment_of(line):
    i = line.rfind("<!--")
    return (line, "") if i < 0 else (line[:i], line[i:])


def status_of(line):
    m = STATUS_RE.search(comment_of(line)[1])
    return m.group(2) if m else None


def words_of(line):
    w = line.split("<!--", 1)[0].strip()
    for box in ("- [ ] ", "- [x] ", "- [X] "):
        if w.startswith(box):
            w = w[len(box):]
            break
    return w.strip()


def comment_tokens(comment):
    body = comment[4:]
    body = body.rstrip()
    if body.endswith("-->"):
        body = body[:-3]
    return body.split()


def token_value(comment, key):
    for tok in comment_tokens(comment):
        k, sep, v = tok.partition(":")
        if sep and k.lower() == key:
            v = v.replace("%20", " ").replace("%25", "%").strip()
            return None if v in ("", "-") else v
    return None


def drop_key(comment, key):
    return re.sub(r"(?i)(\s+|(?<=<!--))" + re.escape(key) + ":" + VALUE, "", comment)


def before_close(comment, extra):
    k = comment.rfind("-->")
    if k < 0:
        return comment.rstrip() + extra + " -->"
    return comment[:k].rstrip() + extra + " " + comment[k:]


def encode(value):
    out = []
    for ch in value:
        out.append("%20" if ch.isspace() else "%25" if ch == "%" else ch)
    return "".join(out)


def flat_reason(text):
    # The same flattening the program gives words written into a row, words
    # then joined with "_" so the reason stays one token.
    kept = []
    for ch in text:
        if ch.isspace():
            kept.append(" ")
        elif ord(ch) < 32 or 127 <= ord(ch) <= 159:
            continue
        else:
            kept.append(ch)
    s = " ".join("".join(kept).split())
    s = s.replace("<!--", "< !--").replace("-->", "-- >")
    return s.replace(" ", "_")


def cut(text, n):
    return text[:n]


def script(name):
    return os.path.join(kit, name)


def run_script(name, *argv):
    path = script(name)
    if not os.path.isfile(path):
        return None
    env = dict(os.environ, HQ_QUEUE_LOCK_HELD="1")
    p = subprocess.run(["bash", path, *argv], cwd=hq, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    return p


def out(line):
    sys.stdout.write(line + "\n")


def holds(line, fragment, token_form):
    if token_form:
        return fragment in comment_tokens(comment_of(line)[1])
    return fragment.lower() in line.lower()


# ---------------------------------------------------------------- show
if verb == "show":
    text = read(QUEUE) or ""
    lines = [split_cr(l)[0] for l in text.split("\n")]
    if args:
        want = args[0]
        for line in lines:
            if status_of(line) == want:
                out(comment_of(line)[0].rstrip())
    else:
        counts = {s: 0 for s in STATUSES}
        for line in lines:
            s = status_of(line)
            if s in counts:
                counts[s] += 1
        for s in STATUSES:
            out("%-12s%d" % (s, counts[s]))
    sys.exit(0)

# ---------------------------------------------------------------- set, set-if
if verb in ("set", "set-if"):
    reason_set, reason, try_set, try_line = args[0] == "1", args[1], args[2] == "1", args[3]
    pos = args[4:]
    if verb == "set-if":
        frm, status, fragment = pos[0], pos[1], pos[2]
        rest = pos[3:]
    else:
        frm, status, fragment = None, pos[0], pos[1]
        rest = pos[2:]
    team = rest[0] if len(rest) > 0 else ""
    report = rest[1] if len(rest) > 1 else ""
    if status not in STATUSES:
        sys.stderr.write("unknown status '%s' (one of: %s); nothing changed\n" % (status, " ".join(STATUSES)))
        sys.exit(2)
    if frm is not None and not re.fullmatch(r"[a-z-]+", frm):
        sys.stderr.write("malformed status '%s'; nothing changed\n" % frm)
        sys.exit(2)
    for value in (team, report):
        if "<!--" in value or "-->" in value or "\n" in value:
            sys.stderr.write("a team or report argument cannot hold a comment marker or a line break; nothing changed\n")
            sys.exit(2)
    token_form = re.fullmatch(r"(run|added|id|task):\S+", fragment) is not None
    move_all = os.environ.get("HQ_QUEUE_ALL", "") == "1"
    strict = os.environ.get("HQ_QUEUE_STRICT", "") == "1"
    keep_last = os.environ.get("HQ_KEEP_LAST", "") == "1"

    verdicts = {}   # report -> (verified, output)
    qa_adds = {}    # new line -> (ok, failure text)

    def verify(rep):
        if rep not in verdicts:
            p = run_script("qa.sh", "verified", rep or "")
            if p is None:
                verdicts[rep] = (False, "NOT VERIFIED: HQ has no qa.sh to check it")
            else:
                said = " ".join((p.stdout.strip() or p.stderr.strip()).split("\n")).strip()
                verdicts[rep] = (p.returncode == 0, said)
        return verdicts[rep]

    def qa_add(line):
        if line not in qa_adds:
            argv = ["add", line]
            if try_set:
                argv += ["--try", try_line]
            p = run_script("qa.sh", *argv)
            if p is None:
                qa_adds[line] = (False, "HQ has no qa.sh to write QA.md")
            elif p.returncode != 0:
                said = (p.stderr.strip() or p.stdout.strip()).split("\n")[-1].strip()
                qa_adds[line] = (False, cut(said or "qa.sh add exit %d" % p.returncode, 160))
            else:
                qa_adds[line] = (True, "")
        return qa_adds[line]

    def rewrite(line):
        body, cr = split_cr(line)
        head, comment = comment_of(body)
        comment = STATUS_RE.sub(lambda m: m.group(1) + "status:" + status, comment, count=1)
        if team:
            comment = re.sub(r"(?i)((?:^<!--|\s)team:)" + VALUE, lambda m: m.group(1) + encode(team), comment)
        if report:
            if re.search(r"(?i)(^<!--|\s)report:", comment):
                comment = re.sub(r"(?i)((?:^<!--|\s)report:)" + VALUE, lambda m: m.group(1) + encode(report), comment)
            else:
                comment = before_close(comment, " report:" + encode(report))
        comment = drop_key(comment, "reason")
        if status == "dispatched":
            comment = before_close(drop_key(comment, "last"), " last:" + now_utc())
        elif status == "queued" and not keep_last:
            comment = drop_key(comment, "last")
        if reason_set and status in ("failed", "needs-owner", "dismissed", "queued"):
            r = flat_reason(reason)
            if r:
                comment = before_close(comment, " reason:" + r)
        for box in ("- [ ]", "- [x]", "- [X]"):
            if head.startswith(box):
                head = ("- [x]" if status == "done" else "- [ ]") + head[len(box):]
                break
        return head + comment + cr

    for attempt in range(5):
        text = read(QUEUE)
        lines = (text or "").split("\n") if text else []
        heldrows = []
        for i, raw in enumerate(lines):
            line = split_cr(raw)[0]
            st = status_of(line)
            if st is None or (frm is not None and st != frm):
                continue
            if holds(line, fragment, token_form):
                heldrows.append(i)
        chosen = heldrows
        if len(heldrows) > 1 and not move_all:
            want = fragment.strip().lower()
            texts = [words_of(split_cr(lines[i])[0]).lower() for i in heldrows]
            chosen = [i for i, t in zip(heldrows, texts) if t == want]
            if not chosen and len(set(texts)) == 1:
                chosen = heldrows
            if not chosen:
                sys.stderr.write('AMBIGUOUS: %d rows hold "%s"; nothing changed (name the row by its whole text, run: or added:)\n'
                                 % (len(heldrows), cut(fragment, 80)))
                sys.exit(5)
            chosen = chosen[:1]
        moved, refused, qa_failed, pending = 0, [], [], False
        new_lines = list(lines)
        for i in chosen:
            line = split_cr(lines[i])[0]
            words = words_of(line)
            if status == "done":
                if status_of(line) == "done":
                    moved += 1
                    continue
                rep = report or token_value(comment_of(line)[1], "report") or ""
                ok, said = verify(rep)
                if not ok:
                    if report:
                        full = report if os.path.isabs(report) else os.path.join(hq, report)
                        if not os.path.exists(full):
                            pending = True
                    refused.append("%s - %s" % (cut(words, 80), said or "NOT VERIFIED"))
                    continue
            new = rewrite(lines[i])
            if status == "done":
                ok, why = qa_add(split_cr(new)[0])
                if not ok:
                    qa_failed.append("%s - %s" % (cut(words, 80), why))
                    continue
            new_lines[i] = new
            moved += 1
        new_text = "\n".join(new_lines)
        if text is not None and new_text != text:
            if read(QUEUE) != text:
                continue   # someone wrote without the lock: work it out again
            try:
                write_whole(QUEUE, new_text)
            except OSError as e:
                sys.stderr.write("could not write QUEUE.md: %s\n" % e.strerror)
                sys.exit(1)
        break
    else:
        sys.stderr.write("QUEUE.md kept changing while the change was being applied (5 attempts); nothing was written\n")
        sys.exit(1)

    for r in refused:
        out("REFUSED done (not verified): " + r)
    for r in qa_failed:
        out("REFUSED done (QA.md not written, row left as it was): " + r)
    if moved:
        out("%d item(s) -> %s" % (moved, status))
    elif not refused and not qa_failed:
        out("no match for: " + fragment)
    code = 4 if refused else 6 if qa_failed else 3 if (moved == 0 and strict) else 0
    if code == 4 and status == "done" and report and pending:
        try:
            wait = int(os.environ.get("HQ_QA_WAIT_SECS", "120") or "0")
        except ValueError:
            wait = 120
        if wait > 0:
            # The report is still being written: settle the row once it lands,
            # through the same gate, from a job that outlives this call.
            cur = "dispatched"
            for raw in (read(QUEUE) or "").split("\n"):
                if status_of(split_cr(raw)[0]) and holds(raw, fragment, token_form):
                    cur = status_of(split_cr(raw)[0]) or "dispatched"
                    break
            full = report if os.path.isabs(report) else os.path.join(hq, report)
            extra = ["--try", try_line] if try_set else []
            job = r'''
import os, subprocess, sys, time
full, wait, q, cur, frag, team, rep = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7]
extra = sys.argv[8:]
end = time.time() + wait
while time.time() < end and not os.path.exists(full):
    time.sleep(1)
time.sleep(1)
env = dict(os.environ, HQ_QA_WAIT_SECS="0")
env.pop("HQ_QUEUE_LOCK_HELD", None)
for to in ("done", "failed"):
    if subprocess.run(["bash", q, "set-if", cur, to, frag, team, rep, *extra], env=env,
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        break
'''
            subprocess.Popen([sys.executable, "-I", "-c", job, full, str(wait), script("queue.sh"), cur, fragment, team, report, *extra],
                             cwd=hq, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
            out("waiting up to %ds for %s to land, then settling the row through the same check" % (wait, report))
    sys.exit(code)

# ---------------------------------------------------------------- clear
if verb == "clear":
    try:
        text = read(QUEUE)
    except OSError as e:
        sys.stderr.write("could not read QUEUE.md: %s\n" % e.strerror)
        sys.exit(1)
    if text is None:
        out("0 done item(s) moved to QUEUE-DONE.md")
        sys.exit(0)
    lines = text.split("\n")
    done_idx = [i for i, l in enumerate(lines) if status_of(split_cr(l)[0]) == "done"]
    if not done_idx:
        out("0 done item(s) moved to QUEUE-DONE.md")
        sys.exit(0)
    try:
        archive = read(DONE)
    except OSError as e:
        sys.stderr.write("could not read QUEUE-DONE.md: %s; nothing was cleared\n" % e.strerror)
        sys.exit(1)
    if archive is None or archive == "":
        archive = ("# Queue \u2014 completed\n\nItems cleared from the live queue. Nothing here was deleted; "
                   "this is the record of what was asked and what shipped.\n")
    have = set(archive.split("\n"))
    fresh = []
    for i in done_idx:
        row = split_cr(lines[i])[0]
        if row not in have and row not in fresh:
            fresh.append(row)
    if fresh:
        if not archive.endswith("\n"):
            archive += "\n"
        archive += "\n## Cleared %s\n\n" % time.strftime("%Y-%m-%d %H:%M") + "\n".join(fresh) + "\n"
        try:
            write_whole(DONE, archive)
        except OSError as e:
            sys.stderr.write("could not write QUEUE-DONE.md: %s; nothing was cleared\n" % e.strerror)
            sys.exit(1)
    gone = set(done_idx)
    if read(QUEUE) != text:
        # A writer that ignores the lock changed it: the rows are archived
        # already, and the next clear finishes the job without doubling them.
        sys.stderr.write("QUEUE.md changed while it was being cleared; run clear again\n")
        sys.exit(1)
    try:
        write_whole(QUEUE, "\n".join(l for i, l in enumerate(lines) if i not in gone))
    except OSError as e:
        sys.stderr.write("could not write QUEUE.md: %s; nothing was cleared\n" % e.strerror)
        sys.exit(1)
    out("%d done item(s) moved to QUEUE-DONE.md" % len(done_idx))
    sys.exit(0)

# ---------------------------------------------------------------- unwrite
if verb == "unwrite":
    want = args[0].strip()
    text = read(QUEUE) or ""
    lines = text.split("\n") if text else []
    keep, taken = [], 0
    for raw in lines:
        line = split_cr(raw)[0]
        toks = comment_tokens(comment_of(line)[1])
        if ("kind:followup" in toks and any(s in toks for s in ("status:dispatched", "status:dismissed", "status:queued"))
                and words_of(line) == want):
            taken += 1
            continue
        keep.append(raw)
    if taken:
        try:
            write_whole(QUEUE, "\n".join(keep))
        except OSError as e:
            sys.stderr.write("could not write QUEUE.md: %s\n" % e.strerror)
            sys.exit(1)
        out("took back %d follow-up row(s)" % taken)
    else:
        out("no follow-up row to take back: " + want[:80])
    sys.exit(0)
