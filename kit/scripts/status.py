#!/usr/bin/python3 -I
# status.py: the board writer of status.sh, which runs it under STATUS.json's lock
# with STATUS_HQ, STATUS_KIT and STATUS_CALLER set and the change as arguments.
import json, os, re, subprocess, sys, time

import os as _os
import sys as _sys

# Run isolated (python3 -I): the kit's own folder, read-only to agents, is the
# only one besides the standard library's that its modules come from.
_here = _os.path.dirname(_os.path.realpath(__file__))
if _here not in _sys.path:
    _sys.path.insert(0, _here)
from files import open_plain, open_plain_read, write_whole  # noqa: E402

HQ = os.environ["STATUS_HQ"]
KIT = os.environ["STATUS_KIT"]
BOARD = os.path.join(HQ, "STATUS.json")
NOW = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
EVENT_CAP = 60


def log_line(text):
    try:
        os.makedirs(os.path.join(HQ, "Log"), exist_ok=True)
        with open(open_plain(os.path.join(HQ, "Log", "DRAIN.md"), append=True), "a", encoding="utf-8") as f:
            f.write("%s | %s\n" % (time.strftime("%Y-%m-%d %H:%M"), text))
    except OSError:
        pass


class Lost(Exception):
    pass


def caller_pid():
    value = os.environ.get("STATUS_CALLER", "")
    return int(value) if value.isdigit() else 0


def as_pid(value):
    if isinstance(value, bool):
        return 0
    if isinstance(value, int):
        return value if value > 0 else 0
    if isinstance(value, str) and value.isdigit():
        return int(value)
    return 0


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    except (OSError, OverflowError):
        return False


# ---- paths, teams and projects --------------------------------------------

def norm_path(path):
    # Windows shells' drive forms are kept for boards shared with one; Linux
    # paths are case-sensitive, so nothing is lower-cased here.
    p = path.replace("\\", "/")
    m = re.match(r"^/cygdrive/([A-Za-z])(/.*)?$", p) or re.match(r"^([A-Za-z]):(/.*)?$", p)
    if m:
        p = "/" + m.group(1).lower() + (m.group(2) or "")
    while len(p) > 1 and p.endswith("/"):
        p = p[:-1]
    return p


def is_absolute(path):
    return path.startswith("/") or re.match(r"^[A-Za-z]:[\\/]", path) is not None


def registry_rows():
    files = []
    teams = os.path.join(HQ, "Teams")
    try:
        for name in sorted(os.listdir(teams)):
            p = os.path.join(teams, name, "Projects", "REGISTRY.md")
            if os.path.isfile(p):
                files.append(p)
    except OSError:
        pass
    files.append(os.path.join(teams, "REGISTRY.md"))
    rows, seen = [], set()
    for path in files:
        real = os.path.realpath(path)
        if real in seen:
            continue
        seen.add(real)
        try:
            with open(open_plain_read(path), encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
        except OSError:
            continue
        header = None
        for raw in lines:
            line = raw.strip()
            if not line.startswith("|"):
                header = None
                continue
            cells = [clean_cell(c) for c in line.strip("|").split("|")]
            if header is None:
                header = [c.lower() for c in cells]
                continue
            if all(re.fullmatch(r":?-+:?", c) for c in cells if c):
                continue
            if "slug" not in header or "path" not in header:
                continue
            get = lambda name: cells[header.index(name)] if header.index(name) < len(cells) else ""
            slug, where = get("slug"), get("path")
            if slug and slug not in ("-", "\u2014") and is_absolute(where):
                rows.append((slug, norm_path(where)))
    return rows


def clean_cell(cell):
    cell = cell.replace("`", "").replace("**", "")
    cut = cell.find(" (")
    if cut >= 0:
        cell = cell[:cut]
    cell = cell.strip()
    while len(cell) > 1 and cell.endswith("/"):
        cell = cell[:-1]
    return cell


def project_of(args):
    rows = registry_rows()
    hq = norm_path(HQ)
    for arg in args:
        kind, _, path = arg.partition("=")
        if kind not in ("repo", "dir") or not path:
            continue
        if path.startswith("~"):
            path = os.path.expanduser("~") + path[1:]
        if not is_absolute(path):
            continue
        path = norm_path(path)
        best = None
        for slug, where in rows:
            inside = path == where or path.startswith(where.rstrip("/") + "/")
            if inside and (best is None or len(where) > len(best[1])):
                best = (slug, where)
        if not best:
            continue
        if kind == "dir" and best[1] == hq:
            continue
        return best[0]
    return ""


def team_of_cwd(cwd):
    path = norm_path(cwd)
    if path == norm_path(HQ):
        return "HQ"
    for marker in ("/Teams/", "/teams/", "/projects/"):
        at = (path + "/").find(marker)
        if at >= 0:
            name = (path + "/")[at + len(marker):].split("/", 1)[0]
            if name:
                return name
    return os.path.basename(path) or "HQ"


# ---- the board ------------------------------------------------------------

def fresh_board():
    return {"updated": "", "teams": {}, "events": []}


def read_board():
    try:
        with open(open_plain_read(BOARD), encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return fresh_board(), None
    except OSError as e:
        raise Lost("could not read STATUS.json: %s" % e.strerror)
    try:
        board = json.loads(text)
        if not isinstance(board, dict):
            raise ValueError("not an object")
    except ValueError:
        aside = "%s.corrupt-%s" % (BOARD, time.strftime("%Y%m%dT%H%M%SZ", time.gmtime()))
        try:
            os.rename(BOARD, aside)
        except OSError:
            raise Lost("STATUS.json is not valid JSON and could not be set aside")
        sys.stderr.write("status.sh: STATUS.json was not valid JSON; kept as %s and started a fresh one\n" % aside)
        log_line("status: STATUS.json was not valid JSON; kept as %s, started a fresh one" % aside)
        return fresh_board(), None
    if not isinstance(board.get("teams"), dict):
        board["teams"] = {}
    if not isinstance(board.get("events"), list):
        board["events"] = []
    return board, text


def team_of(board, name):
    team = board["teams"].get(name)
    if not isinstance(team, dict):
        team = {"state": "idle", "since": NOW, "task": "", "session": "-"}
        board["teams"][name] = team
    return team


def live_of(team):
    live = team.get("live")
    if not isinstance(live, dict):
        live = {}
        team["live"] = live
    return live


def agents_of(team):
    agents = team.get("agents")
    if not isinstance(agents, dict):
        agents = {}
        team["agents"] = agents
    return agents


def event(board, team, kind, text, **extra):
    record = {"ts": NOW, "team": team, "event": kind, "text": text}
    record.update({k: v for k, v in extra.items() if v is not None})
    board["events"].insert(0, record)


def idle_agents(team):
    for agent in agents_of(team).values():
        if isinstance(agent, dict) and agent.get("state") == "running":
            agent.update(state="idle", since=NOW, ids=[])


def go_idle(team):
    team.update(state="idle", since=NOW, task="")
    idle_agents(team)


def dead_pids(board):
    dead = set()
    for team in board["teams"].values():
        if isinstance(team, dict) and isinstance(team.get("live"), dict):
            for entry in team["live"].values():
                pid = as_pid(entry.get("pid")) if isinstance(entry, dict) else 0
                if pid and not alive(pid):
                    dead.add(pid)
    return dead


def settle(board, dead, finished):
    """Dead sessions leave the board: a dispatch becomes an event, a team left
    with nobody alive goes idle."""
    for name, team in board["teams"].items():
        if not isinstance(team, dict) or not isinstance(team.get("live"), dict):
            continue
        live = team["live"]
        for key in list(live):
            entry = live[key]
            pid = as_pid(entry.get("pid")) if isinstance(entry, dict) else 0
            if pid not in dead:
                continue
            if name != "HQ" and entry.get("origin") != "hook":
                task = str(entry.get("task") or "")
                project = entry.get("project") or None
                if pid in finished:
                    event(board, name, "report", task, project=project, report="")
                else:
                    event(board, name, "died", "died without a report: " + task, project=project)
            del live[key]
        if not live and team.get("state") == "running":
            go_idle(team)
    del board["events"][EVENT_CAP:]


def number(text):
    return int(text) if re.fullmatch(r"-?\d{1,15}", text or "") else text


# ---- verbs ----------------------------------------------------------------

def team_start(board, args):
    name, task, session = args[0], args[1] if len(args) > 1 else "", args[2] if len(args) > 2 else "-"
    rest = args[3:]
    pid = caller_pid()
    if rest and rest[0].isdigit():
        pid = int(rest[0])
        rest = rest[1:]
    project = project_of(rest)
    team = team_of(board, name)
    team.update(state="running", since=NOW, task=task, session=session or "-")
    live_of(team)[str(pid)] = {"pid": pid, "seen": NOW, "since": NOW, "task": task, "project": project,
                               "origin": "dispatch", "session": session or "-"}
    event(board, name, "dispatch", task, project=project or None)


def heartbeat(board, args):
    team = team_of(board, args[0])
    team["heartbeat"] = NOW
    if len(args) >= 3 and args[1].isdigit() and args[2].isdigit():
        entry = live_of(team).get(str(int(args[1])))
        if isinstance(entry, dict):
            limit = os.environ.get("HQ_STALL_SECS", "")
            limit = int(limit) if limit.isdigit() else 2700
            entry["idle_secs"] = int(args[2])
            entry["stalled"] = int(args[2]) >= limit


def progress(board, args):
    name = args[0]
    note, done, of = (args + ["", "", ""])[1:4]
    team = team_of(board, name)
    team["heartbeat"] = NOW
    team["progress"] = {"done": number(done), "of": number(of), "note": note, "at": NOW}
    event(board, name, "progress", "%s (%s/%s)" % (note, done, of))


def team_end(board, args):
    name, task, session, report = (args + ["", "", "", ""])[:4]
    pid = int(args[4]) if len(args) > 4 and args[4].isdigit() else caller_pid()
    # A run that ended without a report and says why failed: the board shows
    # it as failed, with its reason, never as reported.
    reason = args[5].strip() if len(args) > 5 else ""
    if report.strip() == "-":
        report = ""
    team = team_of(board, name)
    team.update(since=NOW, last_task=task, session=session or "-", last_report=report)
    live = live_of(team)
    live.pop(str(pid), None)
    if live:
        team["state"] = "running"
        team["task"] = next((str(e.get("task")) for e in live.values() if isinstance(e, dict) and e.get("task")), "")
    else:
        go_idle(team)
    if reason and not report:
        event(board, name, "failed", task, reason=reason)
    else:
        event(board, name, "report", task, report=report)


def session_pid():
    """The viviro process this hook runs under: up from our caller, six steps at most."""
    pid = caller_pid()
    for _ in range(6):
        if pid <= 1:
            break
        names = set()
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv0 = f.read().split(b"\0", 1)[0].decode("utf-8", "replace")
            names.add(os.path.basename(argv0))
            with open("/proc/%d/comm" % pid, encoding="utf-8", errors="replace") as f:
                names.add(f.read().strip())
            with open("/proc/%d/stat" % pid) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
        if "viviro" in names:
            return pid
        pid = parent
    return 0


def text_of(data, *keys):
    for key in keys:
        value = data.get(key)
        if isinstance(value, str) and value.strip():
            return value.strip()
    return ""


def hook(board, args, data):
    kind = args[0] if args else ""
    cwd = text_of(data, "cwd") or HQ
    name = team_of_cwd(cwd)
    role = text_of(data, "agent_type", "agent_name", "subagent_type") or "agent"
    agent_id = text_of(data, "agent_id")
    session = text_of(data, "session_id") or "-"
    team = team_of(board, name)
    agents = agents_of(team)
    if kind == "subagent_start":
        pid = session_pid()
        key = str(pid) if pid else "hook"
        had_live = isinstance(team.get("live"), dict) and bool(team["live"])
        if not (team.get("state") == "running" and had_live):
            team["since"] = NOW
        entry = agents.get(role) if isinstance(agents.get(role), dict) else {}
        ids = list(entry.get("ids") or []) if entry.get("state") == "running" else []
        if agent_id:
            ids = [i for i in ids if i != agent_id] + [agent_id]
        agents[role] = {"state": "running", "since": NOW, "ids": ids, "id": agent_id or entry.get("id", "")}
        team["state"] = "running"
        live = live_of(team)
        record = live.get(key) if isinstance(live.get(key), dict) else {"since": NOW, "origin": "hook", "task": ""}
        record.update(pid=pid, seen=NOW, project=project_of(["dir=" + cwd]), session=session)
        live[key] = record
        event(board, name, "agent_start", role, agent=role)
        return True
    if kind != "subagent_stop":
        return False
    chosen = None
    if not agent_id:
        chosen = role if isinstance(agents.get(role), dict) else None
    else:
        for r, entry in agents.items():
            if not isinstance(entry, dict):
                continue
            ids = entry.get("ids") or []
            if agent_id in ids or (not ids and entry.get("id") == agent_id):
                chosen = r
                break
        if chosen is None:
            entry = agents.get(role)
            if isinstance(entry, dict) and not entry.get("ids") and not entry.get("id"):
                chosen = role
    if chosen is None:
        return False
    entry = agents[chosen]
    left = [i for i in (entry.get("ids") or []) if i != agent_id] if agent_id else []
    if left:
        entry["ids"] = left
    else:
        entry.update(state="idle", since=NOW, ids=[])
    if not any(isinstance(a, dict) and a.get("state") == "running" for a in agents.values()):
        live = live_of(team)
        for key in [k for k, e in live.items() if isinstance(e, dict) and e.get("origin") == "hook"]:
            del live[key]
        if live:
            team["state"] = "running"
        elif team.get("state") == "running":
            go_idle(team)
    event(board, name, "agent_stop", chosen, agent=chosen)
    return True


def prune_end(board, finished):
    for team in board["teams"].values():
        if not isinstance(team, dict) or team.get("state") != "running":
            continue
        live = team.get("live") if isinstance(team.get("live"), dict) else {}
        running = any(isinstance(a, dict) and a.get("state") == "running" for a in agents_of(team).values())
        if not live and not running:
            team.update(state="idle", since=NOW, task="")


def save(board, before):
    board["updated"] = NOW
    text = json.dumps(board, indent=2, ensure_ascii=False) + "\n"
    json.loads(text)

    def still():
        try:
            with open(open_plain_read(BOARD), encoding="utf-8") as f:
                now = f.read()
        except FileNotFoundError:
            now = None
        return now == before
    return write_whole(BOARD, text, still=still)


def apply(verb, args):
    data = {}
    if verb == "hook":
        try:
            data = json.loads(sys.stdin.read() or "{}")
        except ValueError:
            data = {}
        if not isinstance(data, dict):
            data = {}
        if (args[0] if args else "") not in ("subagent_start", "subagent_stop"):
            return
    finished = set()
    if verb == "prune":
        finished = {int(p) for p in args if p.isdigit()}
    for _ in range(5):
        board, before = read_board()
        dead = dead_pids(board)
        if verb == "team-start":
            team_start(board, args)
        elif verb == "heartbeat":
            heartbeat(board, args)
        elif verb == "progress":
            progress(board, args)
        elif verb == "team-end":
            team_end(board, args)
        elif verb == "hook":
            hook(board, args, data)
        settle(board, dead, finished)
        if verb == "prune":
            prune_end(board, finished)
        if save(board, before):
            return
    raise Lost("STATUS.json kept changing under a writer that ignores its lock")


# ---- prune: what became of the dispatches whose process is gone ----------

def lines_of(path):
    try:
        with open(open_plain_read(path), encoding="utf-8", errors="replace") as f:
            return f.read().split("\n")
    except OSError:
        return []


def has_status(line, status):
    return re.search(r"(?:^|\s|<!--)status:%s(?:\s|-->|$)" % re.escape(status), line) is not None


def kit(name, *args):
    path = os.path.join(KIT, name)
    if not os.access(path, os.X_OK):
        return None
    try:
        env = {k: v for k, v in os.environ.items() if k != "HQ_QUEUE_LOCK_HELD"}
        return subprocess.run([path, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None


def prune_scan():
    """Logs each dead dispatch once and prints the pids whose work was done."""
    try:
        with open(open_plain_read(BOARD), encoding="utf-8") as f:
            board = json.load(f)
    except (OSError, ValueError):
        return
    if not isinstance(board, dict) or not isinstance(board.get("teams"), dict):
        return
    finished = []
    queue = lines_of(os.path.join(HQ, "QUEUE.md"))
    delegations = lines_of(os.path.join(HQ, "Log", "DELEGATIONS.md"))
    for name, team in board["teams"].items():
        if name == "HQ" or not isinstance(team, dict) or not isinstance(team.get("live"), dict):
            continue
        for entry in team["live"].values():
            if not isinstance(entry, dict) or entry.get("origin") == "hook":
                continue
            pid = as_pid(entry.get("pid"))
            if not pid or alive(pid):
                continue
            task = " ".join(str(entry.get("task") or "").split())
            fragment = task[:60]
            done = fragment and any(fragment in l and has_status(l, "done") for l in queue)
            done = done or (task[:50] and any(task[:50] in l and "| DONE |" in l for l in delegations))
            full = False
            if done:
                log_line("%s DISPATCH ENDED (pid %d gone before team-end, but the work is done; filed as done): %s"
                         % (name, pid, task))
                finished.append(str(pid))
                continue
            low = kit("disk-full.sh", "low")
            if low is not None and low.returncode == 0:
                full = True
                said = (low.stdout.strip().split("\n") or [""])[0].strip()
                log_line("%s DISPATCH DIED (pid %d gone, no report, DISK FULL: %s, held not failed): %s"
                         % (name, pid, said, task))
                kit("disk-full.sh", "mark")
            else:
                log_line("%s DISPATCH DIED (pid %d gone, no report): %s" % (name, pid, task))
            if full or not fragment:
                continue
            if os.path.exists(os.path.join(HQ, "Log", ".dispatch", "run-%d.queue" % pid)):
                continue
            if any(fragment in l and has_status(l, "dispatched") for l in queue):
                moved = kit("queue.sh", "set", "failed", fragment, name)
                if moved is not None and moved.returncode == 0:
                    log_line("%s queue row set failed so it can be re-queued: %s" % (name, task))
    print(" ".join(finished))


def main(argv):
    what = " ".join(argv[1:3]) if argv[0] == "apply" else "prune"
    try:
        if argv[0] == "apply":
            apply(argv[1], argv[2:])
        elif argv[0] == "prune-scan":
            prune_scan()
    except Lost as e:
        reason = str(e) or "unknown error"
    except Exception as e:  # a lost update must never fail the caller
        reason = (str(e).split("\n")[0] or type(e).__name__)[:160]
    else:
        return
    sys.stderr.write("status.sh: %s not recorded: %s\n" % (what, reason))
    log_line("status: %s not recorded: %s" % (what, reason))


main(sys.argv[1:])
