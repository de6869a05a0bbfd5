#!/usr/bin/python3 -I
# todo-link.py: the work of todo-link.sh, which runs it under the locks of
# QUEUE.md and TODO.md with HQ, the kit folder, its own pid, the verb, 1 for a dry
# run and the verb's arguments. Exit 75: a list changed under it; run it again.
import calendar, errno, hashlib, os, re, subprocess, sys, time

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
import files

hq, kit, pid, verb, dry = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "1"
args = sys.argv[6:]
QUEUE, TODO = os.path.join(hq, "QUEUE.md"), os.path.join(hq, "TODO.md")
TODO_DONE = os.path.join(hq, "TODO-DONE.md")
TRY, TRY_DONE = os.path.join(hq, "TRY.md"), os.path.join(hq, "TRY-DONE.md")
ROW = re.compile(r"^- \[( |x)\] (.*?)\s*<!--(.*)-->\s*$")
NEEDS_YOU = re.compile(r"needs[ _]your?\b|your (account|key|decision|login|password)|entitlement|developer account|authkey"
                       r"|\.p8|sign[ _]in|log in|login|api key|credential", re.I)
NOT_TRIED = re.compile(r"not (been )?(tried|checked|tested)|never (tried|checked)|was not checked", re.I)
NOW = time.time()
UTC_NOW = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(NOW))
COMPACT_NOW = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(NOW))
printed = []


def say(line):
    printed.append(line)


def read(path):
    # A list that is a link may point anywhere: it is never read, and never
    # replaced by a copy.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        return ""
    except OSError as e:
        if e.errno == errno.ELOOP:
            sys.stderr.write("todo-link.sh: refusing to write through a link: %s; nothing changed\n"
                             % os.path.basename(path))
            sys.exit(1)
        raise
    with open(fd, encoding="utf-8", errors="replace", newline="") as f:
        return f.read()


def write_whole(path, text):
    files.write_whole(path, text, tmp="%s.tmp.%s" % (path, pid))


def strip_tail(lines):
    while lines and lines[-1].strip() == "":
        lines.pop()
    return lines


def parse(line):
    m = ROW.match(line.rstrip("\r"))
    return (m.group(1) == "x", m.group(2), m.group(3)) if m else None


def get(line, key):
    m = ROW.match(line.rstrip("\r"))
    if not m:
        return None
    v = re.search(r"(?:^|\s)" + re.escape(key) + r":(\S+)", m.group(3))
    return v.group(1) if v else None


def set_key(line, key, value):
    i = line.rfind("<!--")
    head, trailer = line[:i], line[i:]
    found = re.search(r"(^<!--|\s)" + re.escape(key) + r":(?:(?!-->)\S)+", trailer)
    if found:
        trailer = trailer[:found.start()] + found.group(1) + key + ":" + value + trailer[found.end():]
    else:
        k = trailer.rfind("-->")
        trailer = trailer[:k].rstrip() + " " + key + ":" + value + " " + trailer[k:]
    return head + trailer


def del_key(line, key):
    i = line.rfind("<!--")
    head, trailer = line[:i], line[i:]
    trailer = re.sub(r"(\s+|(?<=<!--))" + re.escape(key) + r":(?:(?!-->)\S)*", "", trailer)
    return head + trailer


def box(line, ticked):
    return ("- [x] " if ticked else "- [ ] ") + line[6:]


def shorten(text, n):
    text = " ".join(text.split())
    if len(text) > n:
        text = text[:n - 1].rstrip() + "\u2026"
    return text


def row_key(words, added):
    return "q-" + hashlib.sha1((words + (added or "")).encode("utf-8")).hexdigest()[:10]


def reason_of(line):
    r = get(line, "reason")
    return r.replace("_", " ") if r else ""


def report_path(line):
    rep = get(line, "report")
    if not rep or rep == "-":
        return None
    return rep if rep.startswith("/") else os.path.join(hq, rep)


TEST_LINE = re.compile(r"^[\s>*_-]*\**\s*test it yourself\s*\**\s*:?\s*\**\s*(\S.*)$", re.I)


def test_line(line):
    path = report_path(line)
    if not path:
        return None
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    found = None
    for l in text.split("\n"):
        m = TEST_LINE.match(l.rstrip("\r"))
        if m:
            found = m.group(1)
    if found is None:
        return None
    t = re.sub(r"^try\s*:?\s*", "", found.strip(), flags=re.I)
    t = t.strip(" *`")
    if len(t) < 12 or re.match(r"(none|n/a|na|nothing)\b", t, re.I):
        return None
    return t


def item_text(line, words):
    reason = reason_of(line)
    low = reason.lower()
    if low.startswith("stale"):
        return 'needs you: "%s" has sat with no run for over a day: re-queue it or drop it' % shorten(words, 60)
    needs = NEEDS_YOU.search(reason) is not None
    not_tried = NOT_TRIED.search(reason) is not None
    if reason and needs and not not_tried:
        return needs_you(reason, words)
    if not_tried or re.match(r"(run ended|shipped|built|installed)", low) or (not reason and report_path(line)):
        t = test_line(line)
        if t:
            return "try: " + shorten(t, 150)
        return 'try: "%s": it was built, not checked by you yet' % shorten(words, 70)
    if reason:
        return needs_you(reason, words)
    return 'needs you: look at "%s" and say what to do' % shorten(words, 90)


def needs_you(reason, words):
    rest = re.sub(r"^\s*needs you:\s*", "", reason, flags=re.I)
    return 'needs you: %s ("%s")' % (shorten(rest, 110), shorten(words, 45))


def significant(text):
    return set(re.findall(r"[a-z0-9]{5,}", text.lower().replace("'", "")))


def qa(*argv, lock_held=False):
    path = os.path.join(kit, "qa.sh")
    if dry or not os.path.isfile(path):
        return
    env = dict(os.environ)
    if lock_held:
        env["HQ_QUEUE_LOCK_HELD"] = "1"
    try:
        subprocess.run(["bash", path, *argv], cwd=hq, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        pass


def stamp_secs(stamp):
    try:
        return calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ"))
    except (TypeError, ValueError):
        return None


queue_text = read(QUEUE)
todo_raw, done_raw = read(TODO), read(TODO_DONE)


def unchanged():
    return read(QUEUE) == queue_text and read(TODO) == todo_raw and read(TODO_DONE) == done_raw


qlines = queue_text.split("\n") if queue_text else []
todo_lines = strip_tail(read(TODO).split("\n"))
done_lines = strip_tail(read(TODO_DONE).split("\n"))
queue_changed = todo_changed = False

# ------------------------------------------------------------------ link
if verb == "link":
    joined = " ".join(args).strip()
    frag, _, item_id = joined.rpartition(" ")
    frag = frag.strip().strip("\"'").strip()
    rows_at = [i for i, l in enumerate(qlines) if parse(l) and frag and frag.lower() in l.lower()]
    id_re = re.compile(r"id:" + re.escape(item_id) + r"(\s|$)")
    items_at = [i for i, l in enumerate(todo_lines) if item_id and id_re.search(l)]
    if len(rows_at) != 1 or len(items_at) != 1 or not parse(todo_lines[items_at[0]]):
        print("link: need exactly one row and one item (rows %d, items %d)" % (len(rows_at), len(items_at)))
        sys.exit(0)
    r, t = rows_at[0], items_at[0]
    if not unchanged():
        sys.exit(75)
    _, words, _ = parse(qlines[r])
    key = row_key(words, get(qlines[r], "added"))
    qlines[r] = set_key(qlines[r], "todo", item_id)
    todo_lines[t] = set_key(del_key(todo_lines[t], "queue"), "queue", key)
    write_whole(TODO, "\n".join(todo_lines) + "\n")
    write_whole(QUEUE, "\n".join(qlines))
    print("linked %s <-> %s" % (key, item_id))
    sys.exit(0)

# ------------------------------------------------------------------ stale sweep
if verb == "stale":
    try:
        hours = float(os.environ.get("HQ_STALE_HOURS", "24") or "24")
    except ValueError:
        hours = 24.0
    cutoff = NOW - hours * 3600
    for i, line in enumerate(qlines):
        p = parse(line)
        if not p:
            continue
        status = get(line, "status")
        if status not in ("queued", "dispatched") or ("status:queued" not in line and "status:dispatched" not in line):
            continue
        since = stamp_secs(get(line, "requeued") or get(line, "added"))
        if since is None or since >= cutoff:
            continue
        held = subprocess.run(["bash", os.path.join(kit, "row-held.sh"), "--", p[1]], cwd=hq,
                              env=dict(os.environ, ROW_HELD_LOOSE="1"), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0 \
            if os.path.isfile(os.path.join(kit, "row-held.sh")) else False
        if held:
            continue
        age = int((NOW - since) // 3600)
        say("STALE: %s row with no live run for %dh -> needs-owner: %s" % (status, age, shorten(p[1], 70)))
        # Worked out in full even on a dry run, which only skips the writes.
        body = line.rstrip("\r")
        cr = line[len(body):]
        body = re.sub(r"status:\S+", "status:needs-owner", body)
        body = set_key(del_key(body, "reason"), "reason", "stale_%s_for_%dh_with_no_run" % (status, age))
        qlines[i] = body + cr
        queue_changed = True

# ------------------------------------------------------------------ sync
open_items = {}     # key -> [index in todo_lines]
ticked_items = {}   # key -> [id]
closed = {}         # item id -> "done" | "dismissed"
for i, line in enumerate(todo_lines):
    p = parse(line)
    key = get(line, "queue") if p else None
    if not key:
        continue
    item_id = get(line, "id")
    if get(line, "dismissed"):
        if item_id:
            closed.setdefault(item_id, "dismissed")
    elif p[0]:
        ticked_items.setdefault(key, []).append(item_id)
        if item_id:
            closed.setdefault(item_id, "done")
    else:
        open_items.setdefault(key, []).append(i)
for line in done_lines:
    if parse(line) and get(line, "queue") and get(line, "id"):
        closed.setdefault(get(line, "id"), "dismissed" if get(line, "dismissed") else "done")

moving = []         # (index in todo_lines, "done"|"dismissed", reason)
moved = set()
claimed = set()
new_items = []
try_text = read(TRY)
try_done_text = read(TRY_DONE)


def settle(i, how, why):
    if i not in moved:
        moved.add(i)
        moving.append((i, how, why))


row_keys = set()
for r, line in enumerate(qlines):
    p = parse(line)
    if not p:
        continue
    ticked, words, _ = p
    key = row_key(words, get(line, "added"))
    row_keys.add(key)
    status = get(line, "status") or ("ticked" if ticked else "queued")
    todo = get(line, "todo") or ""
    items = [i for i in open_items.get(key, []) if i is not None and i not in moved]
    body = line.rstrip("\r")
    cr = line[len(body):]

    if status != "needs-owner":
        if todo.startswith("t-") and (" queue:" + key + " ") in try_text:
            qa("try-retire", key, "done" if status == "done" else status)
        for i in items:
            settle(i, "dismissed" if status == "dismissed" else "done", "row_" + status)
        continue

    if todo.startswith("t-"):
        if any((" queue:" + key + " ") in l and "why:ticked" in l for l in try_done_text.split("\n")):
            body = box(del_key(del_key(body, "reason"), "status"), True)
            body = set_key(set_key(body, "status", "done"), "ownerchecked", UTC_NOW)
            qlines[r] = body + cr
            queue_changed = True
            say("owner ticked the to-try item -> row done: %s" % shorten(words, 60))
            qa("add", body, lock_held=True)
        continue

    if items:
        keep = next((i for i in items if get(todo_lines[i], "id") == todo), items[0])
        for i in items:
            if i != keep:
                settle(i, "done", "duplicate_item")
        kept_id = get(todo_lines[keep], "id") or ""
        if kept_id and kept_id != todo:
            qlines[r] = set_key(body, "todo", kept_id) + cr
            queue_changed = True
        continue

    how = closed.get(todo) if todo else None
    if todo and not how and todo in ticked_items.get(key, []):
        how = "done"
    if how:
        was_stale = (get(body, "reason") or "").startswith("stale_")
        body = del_key(del_key(body, "reason"), "status")
        if how == "dismissed":
            new_status = "dismissed"
            body = set_key(set_key(box(body, False), "status", new_status), "reason", "owner_dismissed_the_action_item")
        elif was_stale:
            new_status = "queued"
            body = set_key(set_key(del_key(box(body, False), "retry"), "status", new_status), "requeued", UTC_NOW)
        else:
            new_status = "done"
            body = set_key(set_key(box(body, True), "status", new_status), "ownerchecked", UTC_NOW)
        qlines[r] = body + cr
        queue_changed = True
        say("owner closed %s item -> row %s: %s" % (todo, new_status, shorten(words, 60)))
        if new_status == "done":
            qa("add", body, lock_held=True)
        continue

    tline = test_line(body)
    row_sig = significant(words + " " + reason_of(body) + " " + (tline or ""))
    best = None
    for i, item in enumerate(todo_lines):
        ip = parse(item)
        if (not ip or ip[0] or i in claimed or i in moved or get(item, "dismissed") or get(item, "queue")
                or get(item, "qa") or not get(item, "id")):
            continue
        sig = significant(ip[1])
        if len(sig) < 3:
            continue
        shared = len(sig & row_sig)
        share = shared / len(sig)
        if share >= 0.6 and shared >= 4 and (best is None or share > best[0]):
            best = (share, i)
    if best:
        share, i = best
        claimed.add(i)
        item_id = get(todo_lines[i], "id")
        todo_lines[i] = set_key(todo_lines[i], "queue", key)
        todo_changed = True
        qlines[r] = set_key(body, "todo", item_id) + cr
        queue_changed = True
        say("linked existing item %s to row (%.2f): %s" % (item_id, share, shorten(words, 60)))
        continue

    text = item_text(body, words)
    if text.startswith("try:"):
        qlines[r] = set_key(body, "todo", "t-" + key[2:]) + cr
        queue_changed = True
        if tline:
            qa("try-add", key, text, get(body, "project") or "-")
            say("to-try item for row: %s" % shorten(words, 60))
        else:
            say("built-not-checked row left on the queue (no test line): %s" % shorten(words, 60))
        continue
    clean = shorten(text.replace("<!--", "").replace("-->", ""), 160)
    item_id = "a-%s-%s" % (COMPACT_NOW, key[2:6])
    new_items.append("- [ ] %s  <!-- id:%s by:dovrin added:%s via:queue queue:%s -->" % (clean, item_id, UTC_NOW, key))
    open_items.setdefault(key, []).append(None)   # one item per row in this run
    qlines[r] = set_key(body, "todo", item_id) + cr
    queue_changed = True
    say("action item %s for row: %s" % (item_id, shorten(words, 60)))

for key, idx in open_items.items():
    if key not in row_keys:
        for i in idx:
            if i is not None:
                settle(i, "done", "row_gone")

if moving:
    block = []
    for i, how, why in moving:
        line = todo_lines[i].rstrip("\r")
        k = line.rfind("-->")
        if how == "dismissed":
            line = line[:k].rstrip() + " dismissed:%s why:%s " % (UTC_NOW, why) + line[k:]
        else:
            line = box(line, True)
            line = line[:k].rstrip() + " done:%s " % UTC_NOW + line[k:]
        block.append(line)
        p = parse(todo_lines[i])
        say("item settled with its row (%s): %s" % (why, shorten(p[1] if p else line, 70)))
    if not done_lines:
        done_lines = ["# TODO-DONE", "", "Action Items cleared off the Overview card, moved here whole. Never deleted."]
    done_lines += ["", "## Cleared " + time.strftime("%Y-%m-%d %H:%M", time.localtime(NOW)), ""] + block
    todo_lines = [l for i, l in enumerate(todo_lines) if i not in moved]
    todo_changed = True
if new_items:
    if not todo_lines:
        todo_lines = ["# TODO", ""]
    todo_lines += new_items
    todo_changed = True

if not dry and (moving or todo_changed or queue_changed):
    if not unchanged():
        sys.exit(75)
    try:
        if moving:
            write_whole(TODO_DONE, "\n".join(done_lines) + "\n")
        if todo_changed:
            write_whole(TODO, "\n".join(todo_lines) + "\n")
        if queue_changed:
            write_whole(QUEUE, "\n".join(qlines))
    except OSError as e:
        sys.stderr.write("todo-link.sh: could not write %s: %s\n" % (e.filename or "a list", e.strerror))
        sys.exit(1)
for line in printed:
    print(line)
