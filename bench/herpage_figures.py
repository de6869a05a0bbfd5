#!/usr/bin/env python3
"""Figures of her page, from the program under xvfb-run:

  1. her page drawn with a 2,000-turn transcript: from the route change to
     the frame that shows the last line (the first open after a page load,
     and a return to the page);
  2. a dovrin://turn-delta event to its text on screen: from the event's
     delivery into the page to the next frame, for each piece of a reply;
  3. the web process's memory after 500 streamed turns in one run, above
     the idle page.

The turns of 2 and 3 are delivered into the page through the shell's own
event entry point, exactly as the core delivers them, so the figures are
the page's own and the brain's pace does not enter them.

Usage: xvfb-run -a bench/herpage_figures.py <tamlix> [runs]
"""
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig  # noqa: E402
from frontend_figures import wait_for  # noqa: E402
from page_idle import owner, rss_kib  # noqa: E402

REPLY = ("Here is where things stand. The **garden** app builds green, the `deploy.sh` step "
         "still asks for a key, and the shop's review is due on Friday. ")


def write_transcript(path, n):
    with open(path, "w", encoding="utf-8") as f:
        for i in range(n):
            role = "owner" if i % 2 == 0 else "dovrin"
            text = f"question {i}: what about the garden?" if role == "owner" else REPLY * 3 + f"({i})"
            f.write(json.dumps({"id": f"t{i:05d}-0", "role": role, "text": text, "ts": 1797000000 + i,
                                "turn_id": i // 2 + 1}, separators=(",", ":")) + "\n")


# Goes to her page from the Overview and answers the time from the route
# change to the frame after her last line was drawn.
ROUTE_TIME = """(async () => {
  if (location.hash !== '#/overview') {
    location.hash = '#/overview';
    await new Promise((r) => setTimeout(r, 400));
  }
  performance.clearMarks('tamlix:her-page:lines');
  const t0 = performance.now();
  location.hash = '#/dovrin';
  for (;;) {
    const m = performance.getEntriesByName('tamlix:her-page:lines').find((e) => e.startTime >= t0);
    if (m) {
      const last = [...document.querySelectorAll('[data-convo-list] article[data-id]')].pop();
      return { ms: m.startTime - t0, last: last && last.dataset.id };
    }
    await new Promise((r) => setTimeout(r, 2));
  }
})()"""

DELTAS = """(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const id = 900000;
  __tamlixDeliver('dovrin://turn-started', { turn_id: id, text: 'figures', brain: 'viviro', at: 1 });
  const laid = [];
  const framed = [];
  for (let i = 0; i < 60; i++) {
    await frame();
    const t0 = performance.now();
    __tamlixDeliver('dovrin://turn-delta', { turn_id: id, seq: i, text: 'word' + i + ' **bold** and `code`. ' });
    // Reading a size makes the engine lay the new text out now.
    void document.querySelector('[data-live="' + id + '"]').offsetHeight;
    laid.push(performance.now() - t0);
    await frame();
    framed.push(performance.now() - t0);
  }
  const shown = document.querySelector('[data-live="' + id + '"] [data-live-text]').textContent.includes('word59');
  __tamlixDeliver('dovrin://turn-ended', { turn_id: id, outcome: 'ok', text: 'done' });
  return { laid, framed, shown };
})()"""

TURNS = """(async (from, count) => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const reply = REPLY_JSON;
  for (let k = from; k < from + count; k++) {
    const id = 1000000 + k;
    __tamlixDeliver('dovrin://transcript-appended', { turn: { id: 'b' + k + '-o', role: 'owner', text: 'question ' + k, ts: 1797600000 + k, turn_id: id } });
    __tamlixDeliver('dovrin://turn-started', { turn_id: id, text: 'question ' + k, brain: 'viviro', at: 1 });
    let text = '';
    for (let i = 0; i < 20; i++) {
      const piece = reply.slice(i * 12, i * 12 + 12);
      text += piece;
      __tamlixDeliver('dovrin://turn-delta', { turn_id: id, seq: i, text: piece });
      if (i === 8) __tamlixDeliver('dovrin://turn-activity', { turn_id: id, seq: 100, kind: 'tool', name: 'Read', detail: 'x', icon: 'read', words: 'Reading plan.md' });
      if (i % 5 === 0) await new Promise((r) => setTimeout(r, 0));
    }
    __tamlixDeliver('dovrin://transcript-appended', { turn: { id: 'b' + k + '-d', role: 'dovrin', text: text + ' (' + k + ')', ts: 1797600000 + k, turn_id: id } });
    __tamlixDeliver('dovrin://turn-ended', { turn_id: id, outcome: 'ok', text: text });
    await frame();
  }
  return document.querySelectorAll('[data-convo-list] article').length;
})(FROM, COUNT)"""


def web_rss_mb(rig):
    return sum(rss_kib(p) for p in rig.web_processes()) / 1024


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    rig = Rig(binary, instance="herfigures")
    try:
        owner(rig, lambda r: write_transcript(os.path.join(r.data_dir, "transcript.jsonl"), 2000))
        first, back = [], []
        for _ in range(runs):
            rig.eval("(location.hash = '#/overview', location.reload(), true)")
            time.sleep(0.5)
            rig.wait_loaded("main")
            wait_for(rig, "document.querySelector('#view .overview') ? true : null")
            got = rig.eval(ROUTE_TIME)
            if got["last"] != "t01999-0":
                raise SystemExit(f"the last line drawn was {got['last']}")
            first.append(got["ms"])
            back.append(rig.eval(ROUTE_TIME)["ms"])
        print(f"her page, 2,000-turn transcript, route change to the last line on screen: first open after a "
              f"load median {statistics.median(first):.1f} ms (min {min(first):.1f}, max {max(first):.1f}); "
              f"coming back median {statistics.median(back):.1f} ms (min {min(back):.1f}, max {max(back):.1f})")

        got = rig.eval(DELTAS)
        if not got["shown"]:
            raise SystemExit("the streamed text was not on her page")
        laid, framed = sorted(got["laid"]), sorted(got["framed"])
        print(f"turn-delta to its text laid out on her page, 60 pieces: median {statistics.median(laid):.2f} ms, "
              f"max {laid[-1]:.2f} ms; to the next frame: median {statistics.median(framed):.1f} ms, max {framed[-1]:.1f} ms")

        rig.eval("(location.hash = '#/dovrin', true)")
        time.sleep(8)
        idle = web_rss_mb(rig)
        drawn = 0
        for start in range(0, 500, 25):
            drawn = rig.eval(TURNS.replace('REPLY_JSON', json.dumps(REPLY)).replace('FROM', str(start)).replace('COUNT', '25'))
        time.sleep(8)
        after = web_rss_mb(rig)
        print(f"web process after 500 streamed turns: {after:.0f} MB, idle page before them {idle:.0f} MB "
              f"(+{after - idle:.0f} MB); lines drawn on her page: {drawn}")
    finally:
        rig.stop()
        rig.remove()


if __name__ == "__main__":
    main()
