#!/usr/bin/env python3
"""Whether the window's memory grows while it runs: the resident memory of
the program, its web process and its network process, sampled over time.

  idle   an owner with an HQ (60 queue rows, 2,000 transcript lines, seeded
         as bench/window_figures.py seeds one) on a screen, started without
         the recording rig, left alone: a sample every `every` seconds
         (60) from 30 s after the main page's load for `minutes` (60).
  turns  the same owner on her page, driven through the recording rig: her
         composer is filled and Return pressed, and a stand-in `viviro`
         first on the copy's PATH answers each message with a streamed
         reply, a tool call and a result, `turns` times (500); a sample
         every `every` turns (50), beside the size of the transcript and
         of the data folder.

  collected  the idle run, with a full collection of the page's heap asked
         for through WebKit's remote inspector before each sample, and the
         size of what the heap keeps printed at the first and the last: what
         the page holds apart from what the engine has not collected yet.
  turns-collected  the turns run, collected in the same way before each sample.

Each prints its samples, then the growth from the first sample to the last
and the least-squares slope, by process kind. The web process's memory is
what the page holds plus WebKit's own caches: growth beside a transcript
that grows by some kilobytes is the page's data, growth of tens of
megabytes is memory held that nothing shows.

Usage: xvfb-run -a -s "-screen 0 1600x1000x24" bench/memory_soak.py <tamlix> idle|collected [minutes (60)] [every s (60)]
           [screen (overview|queue|her-page)]
       xvfb-run -a -s "-screen 0 1600x1000x24" bench/memory_soak.py <tamlix> turns|turns-collected [turns (500)] [every (50)]
"""
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from rig import Rig, wait_for, wait_until  # noqa: E402
from window_figures import SETTLE, Tamlix, end, kind_of  # noqa: E402
from web_inspector import PageInspector, free_port  # noqa: E402

KINDS = ("program", "web", "network")
MAIN_PAGE = "tamlix-ui://localhost/index.html"
STAND_IN = os.path.join(HERE, "..", "tests", "fixtures", "fake-viviro", "viviro-scenario")
SESSION = "sess-soak"


def memory_of(session):
    """Resident MB and anonymous resident MB of each kind of process in the session."""
    rss = {k: 0.0 for k in KINDS}
    anon = {k: 0.0 for k in KINDS}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
            if int(text.rsplit(")", 1)[1].split()[3]) != session:
                continue
            kind = kind_of(text[text.index("(") + 1:text.rindex(")")])
            if kind == "program" and int(pid) != session:
                continue  # the stand-in brain and other children come and go
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss[kind] += int(line.split()[1]) / 1024
                    elif line.startswith("RssAnon:"):
                        anon[kind] += int(line.split()[1]) / 1024
        except (OSError, IndexError, ValueError):
            continue
    return rss, anon


def slope(xs, ys):
    n = len(xs)
    if n < 2:
        return 0.0
    mx, my = sum(xs) / n, sum(ys) / n
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def header(first):
    cols = "".join(f"{k + ' MB':>12}{'anon':>8}" for k in KINDS)
    print(f"{first:>10}{cols}{'all MB':>9}", flush=True)


def row(at, rss, anon, extra=""):
    cols = "".join(f"{rss[k]:12.1f}{anon[k]:8.1f}" for k in KINDS)
    print(f"{at:>10}{cols}{sum(rss.values()):9.1f}{extra}", flush=True)


def growth(samples, unit, per):
    """samples: (x, rss, anon). Prints last − first and the slope per `per` units."""
    xs = [s[0] for s in samples]
    print(f"\ngrowth from {unit} {xs[0]:g} to {xs[-1]:g} ({len(samples)} samples)")
    print(f"{'':10}{'first':>9}{'last':>9}{'growth':>9}{'max':>9}{f'slope/{per} {unit}':>18}{'anon growth':>13}")
    for k in (*KINDS, "all"):
        pick = (lambda s: sum(s.values())) if k == "all" else (lambda s, k=k: s[k])
        ys = [pick(s[1]) for s in samples]
        an = [pick(s[2]) for s in samples]
        print(f"{k:10}{ys[0]:9.1f}{ys[-1]:9.1f}{ys[-1] - ys[0]:+9.1f}{max(ys):9.1f}"
              f"{slope(xs, ys) * per:+18.2f}{an[-1] - an[0]:+13.1f}")


# The settling of the allocator after a full collection, before a sample.
AFTER_COLLECTION = 2


def collect(inspector):
    """A full collection of the page's heap, and the allocator's settling after it."""
    inspector.collect()
    time.sleep(AFTER_COLLECTION)


def kept(inspector):
    # After the reading: the snapshot itself costs both processes some megabytes.
    size, objects = inspector.heap_size()
    return f"the page's heap keeps {size / 1e6:.2f} MB in {objects} objects"


def soak_idle(binary, minutes, every, screen, collected=False):
    target = Tamlix(binary, screen)
    command, env, loaded = target.command()
    port = free_port() if collected else None
    if collected:
        env = {**env, "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    inspector = None
    try:
        wait_for(lambda: proc.poll() is None and loaded(proc), bool, "the main page did not load", 120, pause=0.05)
        at_load = time.monotonic()
        if collected:
            inspector = PageInspector(port, MAIN_PAGE)
        print(f"idle on {screen}: a sample every {every:g} s from {SETTLE} s after the load for {minutes:g} min"
              + (", each after a full collection of the page's heap" if collected else ""), flush=True)
        header("minute")
        samples = []
        n = 0
        while True:
            due = at_load + SETTLE + n * every
            if due - at_load - SETTLE > minutes * 60 + 0.5:
                break
            time.sleep(max(0.0, due - (AFTER_COLLECTION if collected else 0) - time.monotonic()))
            if proc.poll() is not None:
                raise SystemExit(f"the program ended with {proc.returncode} after {n} samples")
            last = due - at_load - SETTLE + every > minutes * 60 + 0.5
            if collected:
                collect(inspector)
            rss, anon = memory_of(proc.pid)
            keeps = "   " + kept(inspector) if collected and (n == 0 or last) else ""
            minute = (time.monotonic() - at_load - SETTLE) / 60
            samples.append((minute, rss, anon))
            row(f"{minute:.1f}", rss, anon, keeps)
            n += 1
        growth(samples, "minute", 60)
    finally:
        if inspector is not None:
            inspector.close()
        if proc.poll() is None:
            end(proc)
        target.remove()


def reply(k):
    """The stand-in brain's answer to the k-th message, as stream-json lines of a scenario."""
    def emit(obj):
        return json.dumps({"emit": obj})
    words = f"Reply {k}. The landing page needs its headline shortened and the pricing table checked again."
    head, tail = words[:30], words[30:]
    return [
        emit({"type": "system", "subtype": "init", "session_id": SESSION}),
        emit({"type": "stream_event", "session_id": SESSION, "event": {
            "type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": head}}}),
        emit({"type": "assistant", "session_id": SESSION, "message": {"content": [
            {"type": "tool_use", "id": f"toolu_{k}", "name": "Read", "input": {"file_path": f"/tmp/notes/plan-{k}.md"}}]}}),
        emit({"type": "user", "session_id": SESSION, "message": {"content": [
            {"type": "tool_result", "tool_use_id": f"toolu_{k}", "content": "the plan"}]}}),
        emit({"type": "stream_event", "session_id": SESSION, "event": {
            "type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": tail}}}),
        emit({"type": "result", "subtype": "success", "is_error": False, "result": words, "total_cost_usd": 0.01,
              "num_turns": 2, "session_id": SESSION}),
    ]


# The lines her page draws and the elements of the whole page.
PAGE_SIZE = ("[document.querySelectorAll('[data-convo-list] article').length,"
             " document.getElementsByTagName('*').length]")
MESSAGE = "what does the plan say about the landing page?"


def tail_of(path, size=4096):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - size))
            return f.read().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return ""


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass
    return total


def soak_turns(binary, turns, every, collected=False):
    from hq_e2e import owner_with_hq, reload_page  # noqa: E402  (the e2e tests' own owner)
    rig = Rig(binary, instance="soak")
    port = free_port() if collected else None
    if collected:
        rig.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
    inspector = None
    try:
        bin_dir = os.path.join(rig.root, "brain-bin")
        os.makedirs(bin_dir)
        shutil.copy(STAND_IN, os.path.join(bin_dir, "viviro"))
        os.chmod(os.path.join(bin_dir, "viviro"), 0o755)
        scenarios = os.path.join(rig.root, "scenarios")
        os.makedirs(scenarios)
        for k in range(1, turns + 1):
            with open(os.path.join(scenarios, f"{k}.jsonl"), "w", encoding="utf-8") as f:
                f.write("\n".join(reply(k)) + "\n")
        rig.env["FAKE_VIVIRO_SCENARIO"] = scenarios
        owner_with_hq(rig, path_first=bin_dir)
        reload_page(rig, "#/dovrin")
        wait_until(rig, "!!document.querySelector('#dovrinComposerInput') && !document.querySelector('.rootcard')",
                   "her page did not open")
        transcript = os.path.join(rig.data_dir, "transcript.jsonl")
        time.sleep(SETTLE)  # what is measured is after the page's start has settled, as in the idle run
        if collected:
            inspector = PageInspector(port, MAIN_PAGE)
        print(f"{turns} turns on her page: a sample every {every} turns"
              + (", each after a full collection of the page's heap" if collected else ""), flush=True)
        header("turn")
        samples = []
        t0 = time.monotonic()

        def sample(k):
            if collected:
                collect(inspector)
            rss, anon = memory_of(rig.proc.pid)
            size = os.path.getsize(transcript) if os.path.exists(transcript) else 0
            samples.append((k, rss, anon, size, folder_bytes(rig.data_dir)))
            lines, nodes = rig.eval(PAGE_SIZE)
            keeps = ", " + kept(inspector) if collected and (k == 0 or k == turns) else ""
            row(k, rss, anon, f"   transcript {size / 1024:7.1f} KB, data {samples[-1][4] / 1024:7.0f} KB,"
                f" {lines:4} lines {nodes:5} elements drawn, {time.monotonic() - t0:5.0f} s{keeps}")
        sample(0)
        # The page is driven by the same few scripts every turn, and the end
        # of a turn is seen in the transcript file: scripts the rig runs stay
        # in the page's code cache, so many different ones would be counted.
        fill = ("(() => { const c = document.querySelector('#dovrinComposerInput'); c.focus();"
                f" c.value = {json.dumps(MESSAGE)}; c.dispatchEvent(new Event('input', {{ bubbles: true }}));"
                " return document.activeElement === c; })()")
        # Her last few lines: a line of her own (a warning, a note) may follow a reply.
        drawn = ("[[...document.querySelectorAll('[data-convo-list] article[data-id].turn-dovrin')]"
                 ".slice(-3).map(a => a.textContent).join(' | '), !document.querySelector('[data-live]'),"
                 " document.querySelector('#dovrinComposerInput').value]")
        for k in range(1, turns + 1):
            if rig.eval(fill) is not True:
                raise SystemExit(f"her composer did not take message {k}")
            rig.ok("key", label="main", keycode=0x24)
            words = f"Reply {k}. "
            wait_for(lambda: tail_of(transcript), lambda t: words in t, f"her reply {k} was not filed", 90, pause=0.05)
            wait_for(lambda: rig.eval(drawn), lambda d: words in d[0] and d[1] and d[2] == "",
                     f"her reply {k} was not drawn on her page", 90, pause=0.05)
            if k % every == 0 or k == turns:
                sample(k)
        growth(samples, "turn", 100)
        first, last = samples[0], samples[-1]
        print(f"\nthe transcript grew by {(last[3] - first[3]) / 1024:.1f} KB "
              f"({(last[3] - first[3]) / 1024 / max(1, last[0]) * 100:.1f} KB per 100 turns), "
              f"the data folder by {(last[4] - first[4]) / 1024:.1f} KB")
    finally:
        if inspector is not None:
            inspector.close()
        rig.stop()
        rig.remove()


def main():
    binary, mode = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "idle"
    if mode in ("idle", "collected"):
        minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 60
        every = float(sys.argv[4]) if len(sys.argv) > 4 else 60
        screen = sys.argv[5] if len(sys.argv) > 5 else "overview"
        soak_idle(binary, minutes, every, screen, collected=mode == "collected")
    elif mode in ("turns", "turns-collected"):
        turns = int(sys.argv[3]) if len(sys.argv) > 3 else 500
        every = int(sys.argv[4]) if len(sys.argv) > 4 else 50
        soak_turns(binary, turns, every, collected=mode == "turns-collected")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
