#!/usr/bin/env python3
"""The window run beside the floor (bench/floor_window: a bare GTK window with
one WebKit view loading one page from a custom scheme), started in turns on
one X display: for each, the time from exec to the main page's load event,
the resident memory of all its processes 30 s after the load, and their
processor time from 30 s to 60 s after it; medians and ratios to the floor.
The program runs without the recording rig, whose folder scan would be
counted; a second pass with the rig times the first screen after the load.
(This replaces bench/window_memory.py, which gave the memory alone.)

  first-start  a fresh copy (the first-start walk)
  overview     an owner with an HQ, on the Overview
  queue        the same on the Queue screen, with 60 rows waiting
  her-page     the same on her page, with 2,000 lines of transcript
  browser, apps, routines, appstore, activity, usage, projects, settings
               the same on that screen of the sidebar

FIGURES_STYLE (glass, pro, terminal, terminal-amber) picks the owner's style.

Usage: xvfb-run -a -s "-screen 0 1600x1000x24" bench/window_figures.py <tamlix> <floor_window>
           [runs (10)] [cases (first-start,overview,queue,her-page)] [idle seconds (30)]
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Copy, Rig  # noqa: E402
from page_idle import owner  # noqa: E402

SETTLE = 30
# The cases that open on a screen other than the Overview, with its route.
ROUTES = {"queue": "#/queue", "her-page": "#/dovrin", **{name: "#/" + name for name in (
    "browser", "apps", "routines", "appstore", "activity", "usage", "projects", "settings")}}
TICK = os.sysconf("SC_CLK_TCK")


def session_processes(session):
    """(pid, short name, processor ticks, resident KiB) of every process in the session."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
            fields = text.rsplit(")", 1)[1].split()
            if int(fields[3]) != session:
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            rss = 0
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss = int(line.split()[1])
            out.append((int(pid), name, int(fields[11]) + int(fields[12]), rss))
        except (OSError, IndexError, ValueError):
            continue
    return out


def kind_of(name):
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "program"


def run_once(command, env, loaded, idle):
    """Starts the command and gives (load ms, resident MB by kind, % of a core by kind)."""
    t0 = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True, text=True)
    try:
        deadline = t0 + 90
        while not loaded(proc):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"{command[0]} did not load its page")
            time.sleep(0.005)
        at = time.monotonic()
        load_ms = (at - t0) * 1000
        time.sleep(max(0.0, at + SETTLE - time.monotonic()))
        before = {pid: (name, ticks) for pid, name, ticks, _ in session_processes(proc.pid)}
        memory = {}
        for _, name, _, rss in session_processes(proc.pid):
            memory[kind_of(name)] = memory.get(kind_of(name), 0) + rss / 1024
        start = time.monotonic()
        time.sleep(idle)
        spent = time.monotonic() - start
        cpu = {}
        for pid, name, ticks, _ in session_processes(proc.pid):
            used = ticks - before.get(pid, (name, 0))[1]
            cpu[kind_of(name)] = cpu.get(kind_of(name), 0) + 100 * used / TICK / spent
        return load_ms, memory, cpu
    finally:
        end(proc)


def end(proc):
    """Ends a run started in a session of its own, and what it started."""
    os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def floor_loaded(proc):
    return proc.stdout.readline().startswith("loaded_ms")


def seed_owner(rig):
    """An owner who finished set-up, with an HQ made by the program's own seeding; the rig stopped again."""
    owner(rig)
    rig.stop()


class Tamlix:
    """One case of the program: its own home, kept across the runs of the case
    (a fresh one per run for the first start)."""

    def __init__(self, binary, case):
        self.binary, self.case = binary, case
        self.copy = None
        if case != "first-start":
            self.copy = self.owner()

    def owner(self):
        rig = Rig(self.binary, instance="figures")
        seed_owner(rig)
        style = os.environ.get("FIGURES_STYLE")
        if style:
            path = os.path.join(rig.data_dir, "settings.json")
            with open(path, encoding="utf-8") as f:
                settings = json.load(f)
            settings["style"] = style
            with open(path, "w", encoding="utf-8") as f:
                json.dump(settings, f)
        with open(os.path.join(rig.home, "Tamlix", "QUEUE.md"), "a", encoding="utf-8") as f:
            for i in range(60):
                f.write(f"- [ ] request {i}: tidy the build of project {i % 7}  "
                        f"<!-- status:queued added:2026-12-01T09:{i % 60:02d}:00Z kind:request -->\n")
        with open(os.path.join(rig.data_dir, "transcript.jsonl"), "w", encoding="utf-8") as f:
            for i in range(2000):
                role = "dovrin" if i % 2 else "owner"
                f.write(json.dumps({"id": f"t{i}", "role": role, "ts": 1767000000 + i * 30,
                                    "text": f"line {i}: the landing page and what it needs next"}) + "\n")
        return rig

    def command(self):
        if self.copy is None or self.case == "first-start":
            if self.copy is not None:
                self.copy.remove()
            self.copy = Copy(self.binary, instance="figures")
        route = ROUTES.get(self.case)
        if route:
            with open(os.path.join(self.copy.data_dir, "route-after-relaunch.txt"), "w") as f:
                f.write(route)
        env = {k: v for k, v in self.copy.env.items() if not k.startswith("TAMLIX_RECORDING_RIG")}
        log = self.copy.log
        offset = os.path.getsize(log) if os.path.exists(log) else 0

        def loaded(_):
            try:
                with open(log, errors="replace") as f:
                    if os.path.getsize(log) >= offset:
                        f.seek(offset)
                    return "page_load finished label=main" in f.read()
            except FileNotFoundError:
                return False
        return [self.binary], env, loaded

    def remove(self):
        if self.copy is not None:
            self.copy.remove()


def drawn_after_load(binary, runs):
    """Milliseconds from the main page's load event to the Overview drawn, with the rig."""
    rig = Rig(binary, instance="figures-drawn")
    out = []
    try:
        seed_owner(rig)
        js = ("(() => { const d = performance.getEntriesByName('tamlix:drawn:overview')[0];"
              " const n = performance.getEntriesByType('navigation')[0];"
              " return d && n && n.loadEventEnd > 0 ? d.startTime - n.loadEventEnd : null; })()")
        for _ in range(runs):
            rig.start()
            deadline = time.monotonic() + 30
            value = None
            while value is None and time.monotonic() < deadline:
                value = rig.eval(js)
                time.sleep(0.05)
            rig.stop()
            if value is not None:
                out.append(value)
    finally:
        rig.stop()
        rig.remove()
    return out


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    binary, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    cases = (sys.argv[4] if len(sys.argv) > 4 else "first-start,overview,queue,her-page").split(",")
    idle = float(sys.argv[5]) if len(sys.argv) > 5 else 30
    targets = {"floor": None}
    for case in cases:
        targets[case] = Tamlix(binary, case)
    got = {name: [] for name in targets}
    try:
        for n in range(runs):
            names = list(targets)
            names = names[n % len(names):] + names[:n % len(names)]
            for name in names:
                if name == "floor":
                    result = run_once([floor, str(int(SETTLE + idle + 5))], dict(os.environ), floor_loaded, idle)
                else:
                    command, env, loaded = targets[name].command()
                    result = run_once(command, env, loaded, idle)
                got[name].append(result)
                print(f"run {n + 1} {name}: load {result[0]:.0f} ms, {sum(result[1].values()):.0f} MB, "
                      f"{sum(result[2].values()):.2f} % of a core", flush=True)
        drawn = drawn_after_load(binary, runs) if "overview" in cases else []
    finally:
        for t in targets.values():
            if t is not None:
                t.remove()

    floor_load = median([r[0] for r in got["floor"]])
    floor_mb = median([sum(r[1].values()) for r in got["floor"]])
    print(f"\nmedians of {runs} runs, idle from {SETTLE} s to {SETTLE + idle:.0f} s after the load")
    print(f"{'':14}{'load ms':>9}{'x floor':>9}{'MB all':>8}{'+ floor':>9}{'MB web':>8}"
          f"{'% core':>8}{'% web':>7}{'% prog':>7}")
    for name, results in got.items():
        load = median([r[0] for r in results])
        mb = median([sum(r[1].values()) for r in results])
        web_mb = median([r[1].get("web", 0) for r in results])
        cpu = median([sum(r[2].values()) for r in results])
        web = median([r[2].get("web", 0) for r in results])
        prog = median([r[2].get("program", 0) for r in results])
        print(f"{name:14}{load:9.0f}{load / floor_load:9.2f}{mb:8.0f}{mb - floor_mb:+9.0f}{web_mb:8.0f}"
              f"{cpu:8.2f}{web:7.2f}{prog:7.2f}")
    if drawn:
        print(f"\nthe Overview drawn after the load event: median {median(drawn):.0f} ms "
              f"(min {min(drawn):.0f}, max {max(drawn):.0f}, {len(drawn)} runs)")


if __name__ == "__main__":
    main()
