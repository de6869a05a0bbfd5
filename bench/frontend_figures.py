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
        rows = rig.eval("import('/store.js').then(m => [(m.Store.queue || []).length,"
                        " (m.Store.actionItems || m.Store.todos || []).length])")
        print(f"queue rows read: {rows[0]}, action items read: {rows[1]}")
        print(f"navigation start to the overview drawn: median {statistics.median(drawn):.0f} ms "
              f"(min {min(drawn):.0f}, max {max(drawn):.0f}, {runs} runs)")
        print(f"one live poll's reads: median {statistics.median(polls):.1f} ms "
              f"(min {min(polls):.1f}, max {max(polls):.1f}, {runs} runs)")
    finally:
        rig.stop()
        rig.remove()


if __name__ == "__main__":
    main()
