#!/usr/bin/env python3
"""End-to-end checks of the command road in the real main window: a page's
window.ipc.invoke through the private scheme, the origin gate and the
dispatcher, and the core's events back to window.ipc.listen. Driven through
the recording rig, under xvfb-run.

Usage: dispatch_e2e.py <path of tamlix> <case>
"""
import http.server
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig, RigError, fail, run_case, wait_for, wait_until  # noqa: E402,F401


def call(rig, command, args_js="undefined"):
    """Invokes one command from the main page: {"value": ...} or {"error": sentence}."""
    return rig.eval(f"window.ipc.invoke({json.dumps(command)}, {args_js})"
                    ".then(value => ({value}), error => ({error: String(error)}))")


def expect_value(rig, command, args_js="undefined"):
    answer = call(rig, command, args_js)
    if "value" not in answer:
        fail(f"{command} was rejected: {answer}")
    return answer["value"]


def expect_error(rig, command, args_js, sentence):
    answer = call(rig, command, args_js)
    if answer != {"error": sentence}:
        fail(f"{command} with {args_js} answered {answer}, not the sentence {sentence!r}")


RENAME_FILE = os.path.join("Team", "Library", "RENAME-REQUESTS.md")
QUEUE = "- [ ] one  <!-- status:queued -->\n- [x] two  <!-- status:done -->\n"
QUEUE_COUNTS = {"total": 2, "open": 1, "done": 1, "failed": 0, "dismissed": 0}


def saved_hq(rig):
    """The HQ folder in Settings, made with a small queue file in it."""
    hq = expect_value(rig, "get_settings")["hq_root"]
    if not hq.startswith(rig.home + os.sep):
        fail(f"the saved HQ folder {hq} is outside the test's home folder")
    os.makedirs(hq, exist_ok=True)
    with open(os.path.join(hq, "QUEUE.md"), "w", encoding="utf-8") as f:
        f.write(QUEUE)
    return hq


def case_page_calls_commands(rig):
    rig.start()
    settings = expect_value(rig, "get_settings")
    if not isinstance(settings, dict) or settings.get("theme") != "system" or "hq_root" not in settings:
        fail(f"get_settings answered {settings}")
    awake = expect_value(rig, "stay_awake_state")
    if not isinstance(awake, dict) or not isinstance(awake.get("on"), bool):
        fail(f"stay_awake_state answered {awake}")
    now = expect_value(rig, "now_unix")
    if not isinstance(now, int) or abs(now - time.time()) > 120:
        fail(f"now_unix answered {now}, the clock says {int(time.time())}")
    if expect_value(rig, "stale_after_secs") != 900:
        fail("stale_after_secs did not answer 900")

    # Asynchronous commands: answered from the task runtime.
    hq = saved_hq(rig)
    counts = expect_value(rig, "read_queue_counts", json.dumps({"hqRoot": hq}))
    if counts != QUEUE_COUNTS:
        fail(f"read_queue_counts answered {counts}, not {QUEUE_COUNTS}")
    rename = {"hqRoot": hq, "path": "Projects/alpha", "oldName": "Alpha", "newName": "Beta"}
    answer = call(rig, "request_rename", json.dumps(rename))
    if answer != {"value": None}:
        fail(f"request_rename answered {answer}")
    with open(os.path.join(hq, RENAME_FILE), encoding="utf-8") as f:
        lines = [line for line in f.read().splitlines() if line.startswith("- [ ] unix ")]
    if len(lines) != 1 or not lines[0].endswith('path `Projects/alpha` \u00b7 "Alpha" \u2192 "Beta" (requested from Tamlix)'):
        fail(f"the rename request was written as {lines}")
    expect_error(rig, "read_queue_counts", json.dumps({"hqRoot": rig.root}),
                 f"{rig.root} is not the HQ folder in Settings, and only that folder can be used here")

    # Calls made together: one request, each answered or refused in its place.
    together = rig.eval("window.ipc.invokeAll([{cmd: 'now_unix'}, {cmd: 'no_such_command'}, "
                        f"{{cmd: 'read_queue_counts', args: {{hqRoot: {json.dumps(hq)}}}}}, "
                        f"{{cmd: 'read_queue_counts', args: {{hqRoot: {json.dumps(rig.root)}}}}}])")
    expected = [{"error": "Command no_such_command not found"}, {"ok": QUEUE_COUNTS},
                {"error": f"{rig.root} is not the HQ folder in Settings, and only that folder can be used here"}]
    if len(together) != 4 or not isinstance(together[0].get("ok"), int) or together[1:] != expected:
        fail(f"calls made together answered {together}")
    # A call that names the answer it holds hears only that it is the same.
    counts = f"{{cmd: 'read_queue_counts', args: {{hqRoot: {json.dumps(hq)}}}, seen: SEEN}}"
    first = rig.eval(f"window.ipc.invokeAll([{counts.replace('SEEN', repr(''))}, {{cmd: 'now_unix'}}])")
    tag = first[0].get("tag") if len(first) == 2 and isinstance(first[0], dict) else None
    if first[0].get("ok") != QUEUE_COUNTS or not isinstance(tag, str) or "tag" in first[1]:
        fail(f"calls asking for tags answered {first}")
    for seen, expected in ((tag, [{"same": True}]), ("0" * 32, [{"ok": QUEUE_COUNTS, "tag": tag}])):
        again = rig.eval(f"window.ipc.invokeAll([{counts.replace('SEEN', repr(seen))}])")
        if again != expected:
            fail(f"a call that held {seen!r} was answered {again}")
    for calls in ("[]", "Array.from({length: 65}, () => ({cmd: 'now_unix'}))"):
        refused = rig.eval(f"window.ipc.invokeAll({calls}).then(v => ({{v}}), e => ({{e: String(e)}}))")
        if refused != {"e": "calls made together come as a list of 1 to 64"}:
            fail(f"invokeAll({calls}) answered {refused}")

    # Names are matched whole and exactly.
    for name in ("Now_unix", "now_unix ", "now", "no_such_command"):
        expect_error(rig, name, "{}", f"Command {name} not found")

    # Arguments that cannot be read: the command does not run.
    without_theme = {k: v for k, v in settings.items() if k != "theme"}
    without_theme["hq_root"] = os.path.join(rig.root, "Elsewhere")
    table = [
        ("set_settings", json.dumps({"settings": without_theme}),
         "invalid args `settings` for command `set_settings`: missing field `theme`"),
        ("set_settings", "{}",
         "invalid args `settings` for command `set_settings`: command set_settings missing required key settings"),
        ("set_settings", "new Uint8Array([123, 125])",
         "invalid args `settings` for command `set_settings`: command set_settings expected a value for key "
         "settings but the IPC call used a bytes payload"),
        ("request_rename", json.dumps({k: v for k, v in rename.items() if k != "newName"}),
         "invalid args `newName` for command `request_rename`: command request_rename missing required key newName"),
    ]
    for command, args, sentence in table:
        expect_error(rig, command, args, sentence)
    if expect_value(rig, "get_settings") != settings:
        fail("a refused set_settings changed the settings")
    with open(os.path.join(hq, RENAME_FILE), encoding="utf-8") as f:
        if f.read().count("- [ ] unix ") != 1:
            fail("a refused request_rename wrote a request")


# The page a foreign frame shows: it tries the bridge and the scheme itself
# and posts what happened to its parent.
FOREIGN_FRAME = """<!doctype html><script>
(async () => {
  const out = {ipc: typeof window.ipc, origin: self.origin};
  const tries = {
    plain: ['now_unix', 'text/plain', '{}'],
    json: ['request_rename', 'application/json', RENAME],
    together: ['__together', 'application/json', '[{"cmd":"request_rename","args":' + RENAME + '}]'],
    events: ['__events', 'text/plain', ''],
  };
  for (const [key, [command, type, body]] of Object.entries(tries)) {
    try {
      const response = await fetch('tamlix-ipc://localhost/' + command,
                                   {method: 'POST', headers: {'Content-Type': type}, body});
      out[key] = 'answered ' + response.status + ': ' + await response.text();
    } catch (error) {
      out[key] = 'failed: ' + error;
    }
  }
  window.tamlixOut = out;
  if (parent !== window) parent.postMessage(out, '*');
})();
</script>"""


def frame_script(setup):
    """Adds an iframe to the main page and answers what its page posts back."""
    return ("new Promise(done => { const f = document.createElement('iframe'); " + setup + ";"
            " const late = setTimeout(() => done('the frame posted nothing'), 5000);"
            " addEventListener('message', function heard(e) {"
            "  if (e.source !== f.contentWindow) return;"
            "  removeEventListener('message', heard); clearTimeout(late); f.remove(); done(e.data); });"
            " document.body.appendChild(f); })")


def frame_answer(rig, setup):
    """What the frame posted. A page that was busy or redrawn under a loaded
    machine loses the waiting script; that says nothing about the frame, so
    the frame is tried once more."""
    answer = rig.op("eval", label="main", js=frame_script(setup), seconds=40)
    if answer.get("ok") is not True and answer.get("error") == "eval timed out":
        rig.wait_loaded("main")
        answer = rig.op("eval", label="main", js=frame_script(setup), seconds=40)
    if answer.get("ok") is not True:
        fail(f"the frame check answered {answer}")
    return answer["value"]


def case_foreign_frames_are_refused(rig):
    rig.start()
    hq = saved_hq(rig)
    page = FOREIGN_FRAME.replace("RENAME", json.dumps(json.dumps(
        {"hqRoot": hq, "path": "Projects/alpha", "oldName": "Alpha", "newName": "Foreign"})))

    class Serve(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Serve)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    site = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        # Inside our page the policy keeps foreign frames from running at all;
        # a frame that runs anyway must get no answer from the command scheme.
        frames = [
            ("a sandboxed frame", "f.sandbox = 'allow-scripts'; f.srcdoc = " + json.dumps(page)),
            ("a data: frame", "f.src = 'data:text/html,' + encodeURIComponent(" + json.dumps(page) + ")"),
            ("a loopback site's frame", "f.src = " + json.dumps(site + "/frame.html")),
        ]
        for what, setup in frames:
            seen = frame_answer(rig, setup)
            if seen == "the frame posted nothing":
                continue
            if not isinstance(seen, dict) or seen.get("ipc") != "undefined":
                fail(f"{what} reported {seen}")
            for key in ("plain", "json", "together", "events"):
                if not seen[key].startswith("failed: "):
                    fail(f"{what} read an answer from the command scheme: {seen}")

        # A site shown in the main window itself is refused by the origin gate.
        rig.eval("(location.href = " + json.dumps(site + "/top.html") + ", true)")
        seen = wait_for(lambda: rig.op("eval", label="main", js="window.tamlixOut ?? null"),
                        lambda answer: answer.get("ok") is True and isinstance(answer.get("value"), dict),
                        "the site's page reported nothing (the page answered)", pause=0.2)["value"]
        if seen.get("ipc") != "undefined" or not all(seen[k].startswith("failed: ") for k in ("plain", "json", "together", "events")):
            fail(f"the site's page reported {seen}")
    finally:
        server.shutdown()
        server.server_close()

    rig.wait_for(f"TAMLIX_DEBUG apps: refused now_unix from a frame on {site}", seconds=60)
    if os.path.exists(os.path.join(hq, RENAME_FILE)):
        fail("a foreign page's request_rename was carried out")
    # Back on our own page, its calls still pass.
    rig.eval("(location.href = 'tamlix-ui://localhost/index.html', true)")
    wait_until(rig, "location.protocol === 'tamlix-ui:' && !!window.ipc", "the main window did not come back to its own page")
    rig.wait_loaded("main")
    if not isinstance(expect_value(rig, "now_unix"), int):
        fail("now_unix stopped answering the main page")


def second_launch(rig, route):
    launched = subprocess.run([rig.binary, "--route", route], env=rig.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
    if launched.returncode != 0:
        fail(f"the second launch ended with {launched.returncode}: {launched.stderr}")


def wait_heard(rig, variable, count, seconds=60):
    return wait_for(lambda: rig.eval(f"window.{variable}"), lambda heard: len(heard) >= count,
                    f"the page did not hear {count} (it heard)", seconds)


def case_core_event_reaches_page(rig):
    # No page command emits an event yet; a later launch asking for a route
    # makes the running copy's core emit dovrin://navigate to the main window.
    rig.start()
    if not rig.eval("(async () => { window.firstHeard = []; window.laterHeard = [];"
                    " window.stopFirst = await window.ipc.listen('dovrin://navigate', e => firstHeard.push(e));"
                    " await window.ipc.listen('dovrin://navigate', e => laterHeard.push(e));"
                    " await window.ipc.listen('dovrin://other', e => laterHeard.push(e));"
                    " return typeof stopFirst === 'function'; })()"):
        fail("listen did not answer a function that stops listening")
    second_launch(rig, "#/from-the-core")
    heard = wait_heard(rig, "firstHeard", 1)
    if len(heard) != 1 or heard[0].get("event") != "dovrin://navigate" \
            or heard[0].get("payload") != {"route": "#/from-the-core"} or not isinstance(heard[0].get("id"), int):
        fail(f"the page heard {heard}")

    rig.eval("(window.stopFirst(), true)")
    second_launch(rig, "#/once-more")
    later = wait_heard(rig, "laterHeard", 2)
    routes = [e.get("payload", {}).get("route") for e in later]
    if routes != ["#/from-the-core", "#/once-more"] or {e.get("event") for e in later} != {"dovrin://navigate"}:
        fail(f"the second listener heard {later}")
    if rig.eval("window.firstHeard.length") != 1:
        fail(f"a stopped listener still hears: {rig.eval('window.firstHeard')}")


def case_round_trip_figures(rig):
    rig.start()
    hq = saved_hq(rig)
    # The calls run inside the page's own scripts, so the rig's own overhead is
    # not counted: ten scripts of a hundred calls each, so that one script stays
    # within the rig's limit on a machine busy with other tests. The page's clock
    # counts whole milliseconds, so one call's time is also read from ten calls
    # in a row: the median of those hundred tenths.
    rig.eval("(window.roundTrips = { times: [], tens: [], wrong: [] }, true)")
    for _ in range(10):
        rig.eval("""(async () => {
      const r = window.roundTrips;
      let ten = performance.now();
      for (let i = 0; i < 100; i++) {
        const t = performance.now();
        const value = await window.ipc.invoke('stale_after_secs');
        const end = performance.now();
        r.times.push(end - t);
        if (i % 10 === 9) { r.tens.push((end - ten) / 10); ten = end; }
        if (value !== 900) r.wrong.push(value);
      }
      return true;
    })()""")
    sequential = rig.eval("""(() => {
      const r = window.roundTrips;
      const median = list => { list = list.slice().sort((a, b) => a - b); const h = list.length / 2; return (list[h - 1] + list[h]) / 2; };
      const sum = r.times.reduce((a, b) => a + b, 0);
      return {calls: r.times.length, wrong: r.wrong.slice(0, 5), median: median(r.times), median_of_tens: median(r.tens),
              mean: sum / r.times.length, max: Math.max(...r.times)};
    })()""")
    if sequential["calls"] != 1000:
        fail(f"{sequential['calls']} sequential calls were made, not 1000")
    if sequential["wrong"]:
        fail(f"sequential calls answered {sequential['wrong']}")
    print(f"figure: synchronous round trip over {sequential['calls']} sequential calls: median "
          f"{sequential['median_of_tens']:.3f} ms (median of the hundred runs of ten; single calls read on a "
          f"1 ms clock: median {sequential['median']:.0f} ms), mean {sequential['mean']:.3f} ms, slowest "
          f"{sequential['max']:.0f} ms (goal: median under 1 ms)")

    together = rig.eval("""(async () => {
      const started = performance.now();
      const settled = await Promise.allSettled(Array.from({length: 1000},
          () => window.ipc.invoke('read_queue_counts', {hqRoot: %s})));
      const elapsed = performance.now() - started;
      const wanted = JSON.stringify(%s);
      const wrong = settled.filter(s => s.status !== 'fulfilled' || JSON.stringify(s.value) !== wanted);
      return {calls: settled.length, elapsed, wrong: wrong.length,
              first_wrong: wrong.length ? String(wrong[0].reason ?? JSON.stringify(wrong[0].value)) : null};
    })()""" % (json.dumps(hq), json.dumps(QUEUE_COUNTS)))
    print(f"figure: {together['calls']} asynchronous calls in flight at once: {together['calls'] - together['wrong']}"
          f" answered rightly, all within {together['elapsed']:.1f} ms")
    if together["calls"] != 1000 or together["wrong"]:
        fail(f"of 1000 calls in flight, {together['wrong']} answered wrongly; the first: {together['first_wrong']}")


def case_request_bodies_are_capped(rig):
    rig.start()
    # A command that reads no key runs with a bytes payload, a large one too.
    if not isinstance(expect_value(rig, "now_unix", "new Uint8Array(8 << 20)"), int):
        fail("an 8 MiB payload did not reach now_unix")
    expect_error(rig, "now_unix", "new Uint8Array((64 << 20) + 1)",
                 "the request is larger than the 64 MiB a request may carry")
    # The window stays answering while and after the large bodies are read.
    if not isinstance(expect_value(rig, "now_unix"), int):
        fail("now_unix stopped answering after a refused body")


CASES = {
    "page_calls_commands": case_page_calls_commands,
    "request_bodies_are_capped": case_request_bodies_are_capped,
    "foreign_frames_are_refused": case_foreign_frames_are_refused,
    "core_event_reaches_page": case_core_event_reaches_page,
    "round_trip_figures": case_round_trip_figures,
}


if __name__ == "__main__":
    sys.exit(run_case(CASES))
