#!/usr/bin/env python3
"""Stand-in for the kit's queue.sh in the drain tests: set, set-if and unwrite
on QUEUE.md with the real script's answers and exit codes, every call
recorded in $STANDIN_CALLS."""
import json, os, re, sys, time

here = os.path.dirname(os.path.abspath(__file__))
hq = os.path.dirname(os.path.dirname(here))
calls = os.environ.get("STANDIN_CALLS")
argv = sys.argv[1:]
if calls:
    with open(calls, "a") as f:
        f.write(json.dumps({"script": "queue.sh", "args": argv,
                            "strict": os.environ.get("HQ_QUEUE_STRICT", ""),
                            "keep_last": os.environ.get("HQ_KEEP_LAST", "")}) + "\n")
reason = None
args = []
i = 0
while i < len(argv):
    if argv[i] in ("--reason", "--try"):
        if argv[i] == "--reason":
            reason = argv[i + 1]
        i += 2
        continue
    args.append(argv[i]); i += 1
path = os.path.join(hq, "QUEUE.md")
try:
    lines = open(path).read().split("\n")
except FileNotFoundError:
    lines = []
verb = args[0] if args else "show"

def status_of(line):
    m = re.search(r"(?:<!--|\s)status:([a-z-]+)", line[line.rfind("<!--"):] if "<!--" in line else "")
    return m.group(1) if m else None

if verb == "unwrite":
    words = args[1].strip()
    keep = [l for l in lines if not ("kind:followup" in l and re.sub(r"^- \[.\] ", "", l.split("<!--")[0]).strip() == words)]
    n = len(lines) - len(keep)
    open(path, "w").write("\n".join(keep))
    print(f"took back {n} row(s)")
    sys.exit(0)
if verb in ("set", "set-if"):
    if verb == "set":
        frm, to, frag = None, args[1], args[2]
        rest = args[3:]
    else:
        frm, to, frag = args[1], args[2], args[3]
        rest = args[4:]
    report = rest[1] if len(rest) > 1 and rest[1] else None
    tok = re.fullmatch(r"(run|added|id|task):\S+", frag)
    hits = []
    for n, l in enumerate(lines):
        st = status_of(l)
        if not st or (frm and st != frm):
            continue
        if (tok and frag in l[l.rfind("<!--"):].split()) or (not tok and frag.lower() in l.lower()):
            hits.append(n)
    if len(hits) > 1:
        exact = [n for n in hits if re.sub(r"^- \[.\] ", "", lines[n].split("<!--")[0]).strip().lower() == frag.strip().lower()]
        if not exact:
            print(f'AMBIGUOUS: {len(hits)} rows hold "{frag[:80]}"; nothing changed', file=sys.stderr)
            sys.exit(5)
        hits = exact[:1]
    if not hits:
        print(f"no match for: {frag}")
        sys.exit(3 if os.environ.get("HQ_QUEUE_STRICT") == "1" else 0)
    n = hits[0]
    l = lines[n]
    if to == "done":
        rep = report or (re.search(r"\sreport:(\S+)", l) or [None, None])[1]
        full = rep and (rep if rep.startswith("/") else os.path.join(hq, rep))
        if not full or not os.path.exists(full) or "Verified: yes" not in open(full).read():
            print(f"REFUSED done (not verified): {l[:80]}")
            sys.exit(4)
    head, _, tail = l.rpartition("<!--")
    tail = re.sub(r"(^|\s)status:[a-z-]+", r"\1status:" + to, tail, count=1)
    tail = re.sub(r"\sreason:\S+", "", tail)
    if report:
        if re.search(r"\sreport:\S+", tail):
            tail = re.sub(r"(\s)report:\S+", r"\1report:" + report, tail)
        else:
            tail = tail.replace("-->", "report:" + report + " -->")
    if to == "dispatched" or (to == "queued" and os.environ.get("HQ_KEEP_LAST") != "1"):
        tail = re.sub(r"\slast:\S+", "", tail)
    if to == "dispatched":
        tail = tail.replace("-->", "last:" + time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()) + " -->")
    if reason and to in ("failed", "needs-owner", "dismissed", "queued"):
        tail = tail.replace("-->", "reason:" + re.sub(r"\s+", "_", reason) + " -->")
    tail = re.sub(r" +-->", " -->", tail)
    head = ("- [x] " if to == "done" else "- [ ] ") + head[6:]
    lines[n] = head + "<!--" + tail
    open(path, "w").write("\n".join(lines))
    print(f"1 item(s) -> {to}")
    sys.exit(0)
sys.exit(2)
