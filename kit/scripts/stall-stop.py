#!/usr/bin/python3 -I
# stall-stop.py: the process and transcript work of stall-stop.sh.
# tree PID: the process and everything under it, deepest first, one pid a line.
# transcript-facts ENGINE-PID SESSIONS PROJECTS: "<newest write epoch>\t<last command>"
# of the engine's Viviro transcript, or nothing when it has none.
import json, os, sys


def tree(root):
    root = int(root)
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                s = f.read()
        except OSError:
            continue
        ppid = int(s[s.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    out, todo = [], [(root, 0)]
    while todo:
        p, depth = todo.pop()
        out.append((depth, p))
        todo += [(k, depth + 1) for k in kids.get(p, [])]
    for depth, p in sorted(out, reverse=True):
        print(p)


def transcript_facts(pid, sessions, projects):
    try:
        with open(os.path.join(sessions, pid + ".json"), encoding="utf-8") as f:
            s = json.load(f)
        sid, cwd = str(s.get("sessionId") or ""), str(s.get("cwd") or "")
    except (OSError, ValueError, AttributeError):
        sys.exit(0)
    if not sid or "/" in sid:
        sys.exit(0)
    path = os.path.join(projects, cwd.replace("/", "-").replace(".", "-"), sid + ".jsonl")
    if not os.path.isfile(path):
        path = None
        try:
            for sub in sorted(os.listdir(projects)):
                p = os.path.join(projects, sub, sid + ".jsonl")
                if os.path.isfile(p):
                    path = p
                    break
        except OSError:
            pass
    if not path:
        sys.exit(0)
    newest = os.stat(path).st_mtime
    for root, _, files in os.walk(path[:-len(".jsonl")]):  # where subagents write
        for n in files:
            try:
                newest = max(newest, os.stat(os.path.join(root, n)).st_mtime)
            except OSError:
                pass
    last = "unknown"
    with open(path, "rb") as f:
        f.seek(0, 2)
        f.seek(max(0, f.tell() - 4000000))
        tail = f.read().decode("utf-8", "replace")
    for line in tail.split("\n"):
        try:
            ev = json.loads(line)
            content = ev.get("message", {}).get("content", [])
        except (ValueError, AttributeError):
            continue
        if not isinstance(content, list):
            continue
        for c in content:
            if isinstance(c, dict) and c.get("type") == "tool_use":
                inp = c.get("input") or {}
                if c.get("name") == "Bash" and isinstance(inp, dict) and "command" in inp:
                    last = str(inp["command"])
                else:
                    last = f"{c.get('name')} {json.dumps(inp, ensure_ascii=False)}"
    last = " ".join(last.split())[:120]
    print(f"{int(newest)}\t{last}")


VERBS = {"tree": tree, "transcript-facts": transcript_facts}

if __name__ == "__main__":
    VERBS[sys.argv[1]](*sys.argv[2:])
