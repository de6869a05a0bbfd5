#!/usr/bin/env python3
"""The window run beside the floor (bench/floor_window: a bare GTK window with
one WebKit view loading one page from a custom scheme), started in turns on
one X display: for each, the time from exec to the main page's load event,
the resident memory of all its processes 30 s after the load (the program's
own and the web process's apart, and the proportional set of them all, which
counts a library's pages once however many of them map it), and their
processor time from 30 s to 60 s after it; medians and ratios to the floor.
The page's load event is read from the page itself (its navigation timing
on the wall clock), since the web view's load finished comes before it while
module scripts still load; that one is printed beside it. The memory and
idle runs go without the recording rig, whose folder scan would be counted;
the start runs read the page through it, window shown (the floor through its
own view), and time the first screen drawn after the load event too.
An idle of 0 seconds gives the start runs alone.
(This replaces bench/window_memory.py, which gave the memory alone.)

  first-start  a fresh copy (the first-start walk)
  overview     an owner with an HQ, on the Overview
  queue        the same on the Queue screen, with 60 rows waiting
  her-page     the same on her page, with 2,000 lines of transcript
  browser, apps, routines, appstore, activity, usage, projects, settings
               the same on that screen of the sidebar

  popup        the Overview with the popup summoned over it (Alt+Space), its
               caret at rest: idle only, its start is the Overview's

FIGURES_STYLE (glass, pro, terminal, terminal-amber) picks the owner's style.
With the queue case a second floor runs too, "floor+pulse": the same bare
view with as many dots pulsing as a waiting light does as the Queue shows
lights in sight, composited as the program composites on this machine: what
the Queue's motion costs any web view. Each idle line is followed by the
threads that woke, each with its wakes a second (voluntary and forced
switches) and its share of a core, so that what wakes a still window shows.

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
from rig import Copy, Rig, RigError  # noqa: E402
from page_idle import owner  # noqa: E402

SETTLE = 30
# The cases that open on a screen other than the Overview, with its route.
# The popup case summons it this long after the load, so that its caret has
# come to rest (the desktop's blink timeout, 10 s) before the idle begins.
POPUP_AFTER_LOAD = 5
ROUTES = {"queue": "#/queue", "her-page": "#/dovrin", **{name: "#/" + name for name in (
    "browser", "apps", "routines", "appstore", "activity", "usage", "projects", "settings")}}
TICK = os.sysconf("SC_CLK_TCK")


# How many pulsing lights the Queue shows in sight, read once from the Queue
# itself before the runs: the pulsing floor holds as many.
QUEUE_LIGHTS = [1]
LIGHTS_IN_SIGHT_JS = ("document.querySelectorAll('.light.running:not([data-out-of-sight]), "
                      ".light.listening:not([data-out-of-sight]), .light.waiting:not([data-out-of-sight])').length")


def floor_args(name):
    """The floor's arguments after its seconds: its still page or its pulsing
    one, composited as the program composites, in software where the machine
    has no GPU render node (left to WebKit, the bare view composites through
    the software GL there and takes some 80 MB and more time than the program
    lets its own views)."""
    try:
        gpu = any(n.startswith("renderD") for n in os.listdir("/dev/dri"))
    except OSError:
        gpu = False
    return ([f"pulse:{QUEUE_LIGHTS[0]}"] if name == "floor+pulse" else ["still"]) + ([] if gpu else ["software"])


def session_processes(session):
    """(pid, short name, processor ticks, resident KiB, proportional KiB) of every process in the session."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
            fields = text.rsplit(")", 1)[1].split()
            if int(fields[3]) != session:
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            rss = pss = 0
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss = int(line.split()[1])
            # Shared pages (the libraries every process maps) counted once over the processes that map them.
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
            out.append((int(pid), name, int(fields[11]) + int(fields[12]), rss, pss))
        except (OSError, IndexError, ValueError):
            continue
    return out


def thread_wakes(session):
    """{(kind, thread name): (switches, processor ticks)} over every thread of the session's processes."""
    out = {}
    for pid, name, _, _, _ in session_processes(session):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    thread = f.read().strip()
                switches = 0
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                ticks = int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                continue
            # The main thread of a process is named after it.
            key = (kind_of(name), "main" if tid == str(pid) else thread)
            had = out.get(key, (0, 0))
            out[key] = (had[0] + switches, had[1] + ticks)
    return out


def kind_of(name):
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "program"


def run_once(command, env, loaded, idle, after_load=None):
    """Starts the command and gives (load ms, resident MB by kind, % of a core by kind,
    {(kind, thread): (wakes a second, % of a core)}, proportional MB)."""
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
        if after_load:
            after_load(at)
        time.sleep(max(0.0, at + SETTLE - time.monotonic()))
        before = {pid: (name, ticks) for pid, name, ticks, _, _ in session_processes(proc.pid)}
        threads_before = thread_wakes(proc.pid)
        memory, pss = {}, 0
        for _, name, _, rss, share in session_processes(proc.pid):
            memory[kind_of(name)] = memory.get(kind_of(name), 0) + rss / 1024
            pss += share / 1024
        start = time.monotonic()
        time.sleep(idle)
        spent = time.monotonic() - start
        cpu = {}
        for pid, name, ticks, _, _ in session_processes(proc.pid):
            used = ticks - before.get(pid, (name, 0))[1]
            cpu[kind_of(name)] = cpu.get(kind_of(name), 0) + 100 * used / TICK / spent
        wakes = {}
        for key, (switches, ticks) in thread_wakes(proc.pid).items():
            was = threads_before.get(key, (0, 0))
            wakes[key] = ((switches - was[0]) / spent, 100 * (ticks - was[1]) / TICK / spent)
        return load_ms, memory, cpu, wakes, pss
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


# The page's load event on the wall clock, in milliseconds, or null before it.
LOAD_EVENT_JS = ("(() => { const n = performance.getEntriesByType('navigation')[0];"
                 " return n && n.loadEventStart > 0 ? performance.timeOrigin + n.loadEventStart : null; })()")
# The first screen drawn (the router's mark of its first route) on the wall clock, or null before it.
DRAWN_JS = ("(() => { const d = performance.getEntriesByType('mark').find((m) => m.name.startsWith('tamlix:drawn:'));"
            " return d ? performance.timeOrigin + d.startTime : null; })()")


def floor_start(floor, name="floor"):
    """(ms from exec to the view's load finished, to the page's load event, None: it draws no screen)
    of one start of the floor."""
    t0 = time.time()
    proc = subprocess.Popen([floor, "1", *floor_args(name)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True, text=True)
    try:
        finished = None
        for line in proc.stdout:
            if line.startswith("loaded_ms"):
                finished = (time.time() - t0) * 1000
            elif line.startswith("load_event_epoch_ms"):
                return finished, float(line.split()[1]) - t0 * 1000, None
        raise SystemExit(f"{floor} gave no load event")
    finally:
        end(proc)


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
        self.prepare(Copy)
        env = {k: v for k, v in self.copy.env.items() if not k.startswith("TAMLIX_RECORDING_RIG")}
        return [self.binary], env, self.finished_watch()

    def after_load(self):
        """What the case does once its page has loaded: the popup case summons the popup."""
        if self.case != "popup":
            return None

        def summon(at):
            time.sleep(max(0.0, at + POPUP_AFTER_LOAD - time.monotonic()))
            subprocess.run(["xdotool", "key", "alt+space"], check=True)
        return summon

    def prepare(self, kind):
        """The copy for the next start: a fresh one of that kind for the first start."""
        if self.copy is None or self.case == "first-start":
            if self.copy is not None:
                self.copy.remove()
            self.copy = kind(self.binary, instance="figures")
        route = ROUTES.get(self.case)
        if route:
            with open(os.path.join(self.copy.data_dir, "route-after-relaunch.txt"), "w") as f:
                f.write(route)

    def start_once(self):
        """(ms from exec to the view's load finished, to the page's load event, to the first screen drawn)
        of one start, read through the rig."""
        self.prepare(Rig)
        # Shown as without the rig: a hidden window's page loads at a hidden page's pace.
        self.copy.env["TAMLIX_RECORDING_RIG_VISIBLE"] = "1"
        loaded = self.finished_watch()
        t0 = time.time()
        self.copy.launch()
        try:
            deadline = time.monotonic() + 90
            while not loaded(None):
                if self.copy.proc.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit(f"{self.binary} did not load its page")
                time.sleep(0.005)
            finished = (time.time() - t0) * 1000
            load = self.page_time(LOAD_EVENT_JS, deadline) - t0 * 1000
            # The first start opens on its walk, which draws no screen of its own accord.
            if self.case == "first-start":
                return finished, load, None
            return finished, load, self.page_time(DRAWN_JS, deadline) - t0 * 1000
        finally:
            self.copy.stop()

    def lights_in_sight(self):
        """The pulsing lights this case's screen shows in sight once it stands, read through the rig."""
        self.prepare(Rig)
        self.copy.env["TAMLIX_RECORDING_RIG_VISIBLE"] = "1"
        self.copy.launch()
        try:
            deadline = time.monotonic() + 90
            self.page_time(DRAWN_JS, deadline)
            # The sight of each light is told after a frame: read until two readings a second apart agree.
            seen = None
            while time.monotonic() < deadline:
                now = self.copy.eval(LIGHTS_IN_SIGHT_JS)
                if now == seen:
                    return int(now)
                seen = now
                time.sleep(1)
            raise SystemExit(f"{self.binary}: the lights in sight did not settle")
        finally:
            self.copy.stop()

    def page_time(self, js, deadline):
        while True:
            try:
                at = self.copy.eval(js)
                if at is not None:
                    return at
            except (RigError, FileNotFoundError):
                pass
            if time.monotonic() > deadline:
                raise SystemExit(f"{self.binary}: nothing read from its page for {js}")
            time.sleep(0.02)

    def finished_watch(self):
        """A check of the log for the main view's load finished since now."""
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
        return loaded

    def remove(self):
        if self.copy is not None:
            self.copy.remove()


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    binary, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    cases = (sys.argv[4] if len(sys.argv) > 4 else "first-start,overview,queue,her-page").split(",")
    idle = float(sys.argv[5]) if len(sys.argv) > 5 else 30
    targets = {"floor": None}
    if "queue" in cases:
        targets["floor+pulse"] = None
    for case in cases:
        targets[case] = Tamlix(binary, case)
    if "queue" in cases:
        QUEUE_LIGHTS[0] = max(1, targets["queue"].lights_in_sight())
        print(f"the Queue shows {QUEUE_LIGHTS[0]} pulsing lights in sight; the pulsing floor holds as many", flush=True)
    got = {name: [] for name in targets}
    starts = {name: [] for name in targets}
    try:
        for n in range(runs):
            names = list(targets)
            names = names[n % len(names):] + names[:n % len(names)]
            for name in names:
                line = f"run {n + 1} {name}:"
                # The popup is summoned over the Overview: its start is the Overview's.
                if name != "popup":
                    starts[name].append(floor_start(floor, name) if name.startswith("floor") else targets[name].start_once())
                    line += f" load event {starts[name][-1][1]:.0f} ms (view done {starts[name][-1][0]:.0f})"
                    if starts[name][-1][2] is not None:
                        line += f", drawn {starts[name][-1][2] - starts[name][-1][1]:.0f} ms after it"
                if idle > 0:
                    if name.startswith("floor"):
                        result = run_once([floor, str(int(SETTLE + idle + 5)), *floor_args(name)], dict(os.environ),
                                          floor_loaded, idle)
                    else:
                        command, env, loaded = targets[name].command()
                        result = run_once(command, env, loaded, idle, targets[name].after_load())
                    got[name].append(result)
                    line += f" {sum(result[1].values()):.0f} MB, {sum(result[2].values()):.2f} % of a core"
                print(line, flush=True)
    finally:
        for t in targets.values():
            if t is not None:
                t.remove()

    floor_load = median([r[1] for r in starts["floor"]])
    print(f"\nmedians of {runs} runs; load: exec to the page's load event (done: to the view's load finished;"
          " drawn: the first screen, after the load event)")
    if idle > 0:
        print(f"idle from {SETTLE} s to {SETTLE + idle:.0f} s after the load")
        floor_mb = median([sum(r[1].values()) for r in got["floor"]])
    print(f"{'':14}{'load ms':>9}{'x floor':>9}{'done ms':>9}{'drawn ms':>9}" + (f"{'MB all':>8}{'+ floor':>9}{'MB prog':>8}"
          f"{'MB web':>8}{'PSS MB':>8}{'% core':>8}{'% web':>7}{'% prog':>7}" if idle > 0 else ""))
    for name in targets:
        load = median([r[1] for r in starts[name]])
        drawn = median([r[2] - r[1] for r in starts[name] if r[2] is not None])
        line = f"{name:14}{load:9.0f}{load / floor_load:9.2f}{median([r[0] for r in starts[name]]):9.0f}{drawn:9.0f}"
        if idle > 0:
            results = got[name]
            mb = median([sum(r[1].values()) for r in results])
            web_mb = median([r[1].get("web", 0) for r in results])
            prog_mb = median([r[1].get("program", 0) for r in results])
            pss_mb = median([r[4] for r in results])
            cpu = median([sum(r[2].values()) for r in results])
            web = median([r[2].get("web", 0) for r in results])
            prog = median([r[2].get("program", 0) for r in results])
            line += f"{mb:8.0f}{mb - floor_mb:+9.0f}{prog_mb:8.0f}{web_mb:8.0f}{pss_mb:8.0f}{cpu:8.2f}{web:7.2f}{prog:7.2f}"
        print(line)
    if idle > 0:
        print("\nthe threads that woke while idle (medians): wakes a second, % of a core; each process's own thread is main")
        for name in targets:
            keys = {k for r in got[name] for k in r[3]}
            rows = []
            for key in keys:
                rate = median([r[3].get(key, (0, 0))[0] for r in got[name]])
                share = median([r[3].get(key, (0, 0))[1] for r in got[name]])
                if rate >= 0.05 or share > 0:
                    rows.append((rate, share, key))
            rows.sort(reverse=True)
            print(f"{name}: " + ", ".join(f"{k[0]}/{k[1]} {r:.1f}/s {c:.2f}%" for r, c, k in rows[:12]))


if __name__ == "__main__":
    main()
