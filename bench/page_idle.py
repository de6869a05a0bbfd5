#!/usr/bin/env python3
"""What a page of the main window costs while nobody touches it: the web
process's processor time and resident memory over an idle stretch, and
whether the page kept answering (a script run through the rig every
second; the longest wait and any wait that ran out are reported).

  first run:   the walkthrough a fresh copy opens on (her face at its top)
  her page:    an owner with an HQ, on her page (#/dovrin)

The idle stretch starts PAGE_IDLE_SETTLE seconds (default 30) after the
page has loaded.

Usage: xvfb-run -a bench/page_idle.py <tamlix> [first-run|her-page] [idle seconds] [script run first]
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from rig import Rig, RigError  # noqa: E402


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def owner(rig, prepare=None):
    """An owner who finished set-up, with an HQ made by the program's own
    seeding; `prepare` writes more into his data folder before the start."""
    hq = os.path.join(rig.home, "Tamlix")
    os.makedirs(rig.data_dir, exist_ok=True)
    with open(os.path.join(rig.data_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"hq_root": hq, "tamlix_root": os.path.join(rig.home, "Code", "Tamlix"), "theme": "system",
                   "setup_done": "2026-01-01T00:00:00Z", "memory": {"setup_ack": "2026-01-01T00:00:00Z"}}, f)
    if prepare:
        prepare(rig)
    rig.start()
    rig.eval("window.ipc.invoke('setup_seed', { path: '~/Tamlix' }).then(() => true, () => false)")


def main():
    binary = sys.argv[1]
    which = sys.argv[2] if len(sys.argv) > 2 else "first-run"
    idle = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    rig = Rig(binary, instance="idle")
    try:
        if which == "her-page":
            owner(rig)
            rig.eval("(location.hash = '#/dovrin', location.reload(), true)")
            time.sleep(0.5)
            rig.wait_loaded("main")
        else:
            rig.start()
        # A first run types her opening lines out; what is measured is after.
        time.sleep(float(os.environ.get("PAGE_IDLE_SETTLE", "30")))
        if len(sys.argv) > 4:
            rig.eval(sys.argv[4])
        procs = rig.web_processes()
        if not procs:
            raise SystemExit("no web process found")
        tick = os.sysconf("SC_CLK_TCK")
        before = {p: cpu_ticks(p) for p in procs}
        start = time.monotonic()
        longest, stuck_at = 0.0, None
        while time.monotonic() - start < idle:
            asked = time.monotonic()
            try:
                rig.op("eval", label="main", js="1", seconds=5)
            except RigError:
                stuck_at = stuck_at or round(asked - start, 1)
            longest = max(longest, time.monotonic() - asked)
            time.sleep(max(0.0, 1.0 - (time.monotonic() - asked)))
        spent = time.monotonic() - start
        used = sum(cpu_ticks(p) - before[p] for p in procs) / tick
        print(f"{which}: hash {rig.eval('location.hash') if stuck_at is None else '?'}")
        print(f"web process: {100 * used / spent:.1f}% of a core over {spent:.0f} s idle, "
              f"{sum(rss_kib(p) for p in procs) / 1024:.0f} MB resident")
        print(f"longest answer to a script: {longest * 1000:.0f} ms"
              + (f"; it stopped answering {stuck_at} s in" if stuck_at is not None else ""))
    finally:
        rig.stop()
        rig.remove()


if __name__ == "__main__":
    main()
