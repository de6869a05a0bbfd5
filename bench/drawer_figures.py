#!/usr/bin/env python3
"""The drawer's tabs beside bare WebKit views, in one invocation under the
same X display, with the same loopback page:

  open:    milliseconds from asking for a new tab (the drawer's browser_show,
           timed inside the main window's page) to its load finished, against
           a bare view's from its making to its load finished
  memory:  resident memory of the whole run (program and web processes) per
           extra idle tab, after `settle` seconds, against a bare view's

Each side opens `tabs` tabs one after another; the first of each is left out
of the open times (it starts the web process). Medians are printed.

Usage: xvfb-run -a bench/drawer_figures.py <tamlix> <bare_tabs> [tabs] [settle seconds]
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from hq_e2e import owner_with_hq, reload_page, wait_until  # noqa: E402
from figure_page import serve_page  # noqa: E402
from rig import Rig  # noqa: E402

PAGE = (b"<!doctype html><html><head><meta charset=utf-8><title>Figure page</title></head>"
        b"<body><h1>Figure page</h1>" + b"<p>Some words of an ordinary page.</p>" * 200 + b"</body></html>")


def session_rss_kib(session):
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[3]) != session:
                    continue
            with open(f"/proc/{pid}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, IndexError, ValueError, StopIteration):
            continue
    return total


# Opens one tab and answers the milliseconds until its page finished loading.
OPEN = """(async () => {
  const url = %s;
  const r = document.querySelector('#browserSlot0').getBoundingClientRect();
  const rect = { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  const off = await window.ipc.listen('dovrin://browser', (e) => {
    const s = e.payload;
    if (s && s.url === url && s.loading === false) done();
  });
  const t0 = performance.now();
  await window.ipc.invoke('browser_show', { url, rect, newTab: true, ticket: null, pane: null });
  const shown = performance.now() - t0;
  await finished;
  const ms = performance.now() - t0;
  if (typeof off === 'function') off();
  return [ms, shown];
})()"""


def drawer_side(tamlix, base, tabs, settle):
    rig = Rig(tamlix, instance="drawerfigures")
    try:
        owner_with_hq(rig)
        reload_page(rig, "#/browser")
        wait_until(rig, "!!document.querySelector('#browserDrawer.open #browserSlot0')", "the Browser page has no drawer")
        times, rss, answered = [], [], []
        for k in range(1, tabs + 1):
            ms, shown = rig.ok("eval", label="main", js=OPEN % json.dumps(f"{base}/page?n={k}"), seconds=60)["value"]
            times.append(ms)
            answered.append(shown)
            time.sleep(settle)
            rss.append(session_rss_kib(rig.proc.pid))
        print(f"  the drawer's browser_show answered after {['%.1f' % t for t in answered]} ms")
        return times, rss
    finally:
        rig.stop()
        rig.remove()


def bare_side(bare, base, tabs, settle):
    out = subprocess.run([bare, f"{base}/page?bare=1", str(tabs), str(settle)], capture_output=True, text=True,
                         timeout=tabs * (settle + 30), start_new_session=True)
    times = [float(line.split()[1]) for line in out.stdout.splitlines() if line.startswith("open_ms ")]
    rss = [int(line.split()[2]) for line in out.stdout.splitlines() if line.startswith("rss_kib ")]
    if len(times) != tabs or len(rss) != tabs:
        raise SystemExit(f"bare_tabs printed {out.stdout!r} {out.stderr[-2000:]!r}")
    return times, rss


def per_extra(rss):
    steps = [b - a for a, b in zip(rss, rss[1:])]
    return statistics.median(steps) / 1024, steps


def main():
    tamlix, bare = sys.argv[1], sys.argv[2]
    tabs = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    settle = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    server = serve_page(PAGE)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    b_times, b_rss = bare_side(bare, base, tabs, settle)
    d_times, d_rss = drawer_side(tamlix, base, tabs, settle)
    server.shutdown()
    d_open, b_open = statistics.median(d_times[1:]), statistics.median(b_times[1:])
    d_mem, d_steps = per_extra(d_rss)
    b_mem, b_steps = per_extra(b_rss)
    print(f"open to load finished, median of {tabs - 1}: drawer {d_open:.1f} ms, bare view {b_open:.1f} ms, "
          f"ratio {d_open / b_open:.2f} (goal at most 1.2)")
    print(f"  drawer {['%.1f' % t for t in d_times]}, bare {['%.1f' % t for t in b_times]}")
    print(f"memory per extra idle tab, median: drawer {d_mem:.1f} MB, bare view {b_mem:.1f} MB, "
          f"difference {d_mem - b_mem:.1f} MB (goal at most 10)")
    print(f"  drawer steps KiB {d_steps}, bare steps KiB {b_steps}")


if __name__ == "__main__":
    main()
