#!/usr/bin/env python3
"""The Overview of an owner with a large HQ: 20,000 dispatched rows in
QUEUE.md under a team board, and 20,000 lines of transcript. For each start:
the time from exec to the Overview drawn (its 'tamlix:drawn:overview' mark,
on the page's own clock), then how long the page takes to answer a script
and the work board to answer, once drawn. Medians of the runs.

Usage: xvfb-run -a -s "-screen 0 1600x1000x24" bench/overview_scale.py <tamlix> [runs (5)] [rows (20000)]
"""
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig  # noqa: E402
from page_idle import owner  # noqa: E402

TEAMS = ["Web", "Api", "Ops", "Mail", "Data"]


def stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def large_hq(rig, rows):
    hq = os.path.join(rig.home, "Tamlix")
    now = time.time()
    board = {"updated": stamp(now),
             "teams": {t: {"state": "idle", "heartbeat": stamp(now - 30)} for t in TEAMS},
             "events": []}
    with open(os.path.join(hq, "STATUS.json"), "w", encoding="utf-8") as f:
        json.dump(board, f)
    with open(os.path.join(hq, "QUEUE.md"), "a", encoding="utf-8") as f:
        for i in range(rows):
            f.write(f"- [ ] request {i:05d}: tidy the build of project {i % 17} and say what changed  "
                    f"<!-- status:dispatched added:2026-01-{1 + i % 28:02d}T09:{i % 60:02d}:00Z kind:request "
                    f"team:{TEAMS[i % 5]} project:p{i % 17} -->\n")
    with open(os.path.join(rig.data_dir, "transcript.jsonl"), "w", encoding="utf-8") as f:
        for i in range(rows):
            role = "dovrin" if i % 2 else "owner"
            f.write(json.dumps({"id": f"t{i}", "role": role, "ts": 1767000000 + i * 30,
                                "text": f"line {i}: the landing page and what it needs next"}) + "\n")


DRAWN = ("(() => { const d = performance.getEntriesByName('tamlix:drawn:overview')[0];"
         " return d ? performance.timeOrigin + d.startTime : null; })()")
BOARD = ("(async () => { const t = performance.now(); const b = await window.ipc.invoke('read_live_work', {});"
         " return [performance.now() - t, b.rows.length]; })()")


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    rig = Rig(binary, instance="figures-scale")
    drawn, answer, board, board_rows = [], [], [], 0
    try:
        owner(rig)
        rig.stop()
        large_hq(rig, rows)
        for _ in range(runs):
            began = time.time() * 1000
            rig.start()
            deadline = time.monotonic() + 60
            at = None
            while at is None and time.monotonic() < deadline:
                at = rig.eval(DRAWN)
                if at is None:
                    time.sleep(0.05)
            if at is not None:
                drawn.append(at - began)
                t = time.monotonic()
                rig.eval("1")
                answer.append((time.monotonic() - t) * 1000)
                took, board_rows = rig.eval(BOARD)
                board.append(took)
            rig.stop()
    finally:
        rig.stop()
        rig.remove()
    med = lambda v: statistics.median(v) if v else float("nan")  # noqa: E731
    print(f"{rows} dispatched rows, {rows} transcript lines, {len(drawn)} of {runs} starts drawn")
    print(f"exec to the Overview drawn: median {med(drawn):.0f} ms (min {min(drawn, default=0):.0f}, "
          f"max {max(drawn, default=0):.0f})")
    print(f"a script's answer once drawn: median {med(answer):.0f} ms")
    print(f"read_live_work from the page once drawn: median {med(board):.0f} ms ({board_rows} rows)")


if __name__ == "__main__":
    main()
