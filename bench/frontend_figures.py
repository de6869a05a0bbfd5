#!/usr/bin/env python3
"""Figures of the main window's pages, from a release build under xvfb-run:
navigation start to the Overview drawn, and the time of one live poll's
reads, with an HQ of a 500-row QUEUE.md and a 200-row TODO.md.

Usage: xvfb-run -a bench/frontend_figures.py <tamlix> [runs]
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from rig import Rig  # noqa: E402


def write_hq(hq):
    os.makedirs(hq, exist_ok=True)
    with open(os.path.join(hq, "QUEUE.md"), "w", encoding="utf-8") as f:
        f.write("# Queue\n\n")
        for i in range(500):
            done = "x" if i % 3 == 0 else " "
            f.write(f"- [{done}] request {i}: tidy the build of project {i % 17} "
                    f"<!-- id:q{i:04d} added:2026-12-01T09:00:00Z project:p{i % 17} -->\n")
    with open(os.path.join(hq, "TODO.md"), "w", encoding="utf-8") as f:
        f.write("# Action Items\n\n")
        for i in range(200):
            done = "x" if i % 4 == 0 else " "
            f.write(f"- [{done}] action item {i}: call about the invoice <!-- id:a{i:04d} -->\n")


def cpu_ms(pid):
    """User and system time of the process so far, in milliseconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def wait_for(rig, js, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = rig.eval(js)
        if value is not None:
            return value
        time.sleep(0.05)
    raise SystemExit(f"no answer to {js} within {seconds} s")


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    rig = Rig(binary, instance="figures")
    try:
        write_hq(os.path.join(rig.home, "Tamlix"))
        # Each run is a fresh start of the program: the page's first navigation.
        drawn = []
        for _ in range(runs):
            rig.start()
            drawn.append(wait_for(rig, "(performance.getEntriesByName('tamlix:drawn:overview')[0] || {}).startTime"
                                       " ?? null"))
            rig.stop()
        rig.start()
        polls = []
        for _ in range(runs):
            polls.append(rig.eval("import('/store.js').then(async m => { const t = performance.now();"
                                  " await m.loadAll(); return performance.now() - t; })"))
        # The core's own processor time for the poll's reads: the program's
        # CPU time over many polls, less the same span left idle.
        polls_in_batch = 20
        batch_js = ("import('/store.js').then(async m => { const t = performance.now();"
                    f" for (let i = 0; i < {polls_in_batch}; i++) await m.loadAll(); return performance.now() - t; }})")
        cpu_before = cpu_ms(rig.proc.pid)
        span_ms = rig.eval(batch_js)
        cpu_busy = cpu_ms(rig.proc.pid) - cpu_before
        cpu_before = cpu_ms(rig.proc.pid)
        time.sleep(span_ms / 1000)
        cpu_idle = cpu_ms(rig.proc.pid) - cpu_before
        rows = rig.eval("import('/store.js').then(m => [(m.Store.queue || []).length,"
                        " ((m.Store.actionItems || {}).items || m.Store.todos || []).length])")
        print(f"queue rows read: {rows[0]}, action items read: {rows[1]}")
        print(f"navigation start to the overview drawn: median {statistics.median(drawn):.0f} ms "
              f"(min {min(drawn):.0f}, max {max(drawn):.0f}, {runs} runs)")
        print(f"core processor time per live poll: {(cpu_busy - cpu_idle) / polls_in_batch:.1f} ms "
              f"({polls_in_batch} polls)")
        print(f"one live poll's reads: median {statistics.median(polls):.1f} ms "
              f"(min {min(polls):.1f}, max {max(polls):.1f}, {runs} runs)")
    finally:
        rig.stop()
        rig.remove()


if __name__ == "__main__":
    main()
