#!/usr/bin/env python3
"""Summon to painted popup: the popup is put away, summoned through the page's
`popup_show_me`, and timed until the program writes that it revealed the strip
once its page had drawn. Two figures per run, medians over the runs:

  inside   the program's own count, from the strip ordered front to the
           fade-in that its page's "painted" started
  outside  from the summon call leaving this script to that log line
           (the rig's round trip and a 2 ms poll of the log included)

Reveals that came from the time cap instead of the page's word are counted
apart and left out of the medians.

Usage: xvfb-run -a -s "-screen 0 1280x1024x24" bench/popup_figures.py <tamlix> [runs (20)]
"""
import json
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from rig import Rig, wait_for  # noqa: E402

REVEALED = re.compile(r"popup revealed \((\w+)\) after (\d+) ms")


def visible(rig):
    answer = rig.op("native", label="popup")
    return answer.get("ok") is True and answer.get("visible") is True


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    inside, outside, capped = [], [], 0
    with Rig(binary, visible=True) as rig:
        rig.start()
        rig.wait_loaded("popup")
        for run in range(runs + 1):
            if visible(rig):
                rig.eval("window.ipc.invoke('popup_dismiss', { read: false }).then(() => true)", label="popup")
                wait_for(lambda: visible(rig), lambda v: not v, "the popup did not go away", 30, pause=0.02)
            seen = len(REVEALED.findall(rig.log_text()))
            start = time.monotonic()
            rig.eval("window.ipc.invoke('popup_show_me', {}).then(() => true)")
            while True:
                found = REVEALED.findall(rig.log_text())
                if len(found) > seen:
                    break
                if time.monotonic() - start > 30:
                    raise SystemExit("the summoned popup was not revealed within 30 s")
                time.sleep(0.002)
            took = (time.monotonic() - start) * 1000
            reason, ms = found[seen]
            if run == 0:
                continue  # the first show also builds the page's first frame: a warm-up
            if reason != "painted":
                capped += 1
                continue
            inside.append(int(ms))
            outside.append(took)
    print(json.dumps({
        "runs": runs, "painted": len(inside), "capped": capped,
        "inside_median_ms": statistics.median(inside) if inside else None,
        "outside_median_ms": round(statistics.median(outside), 1) if outside else None,
        "outside_max_ms": round(max(outside), 1) if outside else None,
    }))


if __name__ == "__main__":
    main()
