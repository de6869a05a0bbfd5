#!/usr/bin/env python3
"""End-to-end turns in the real window under xvfb-run, driven through the
recording rig, with a stand-in `viviro` first on the copy's PATH that plays a
scenario of stream-json lines: a reply streamed with a tool call and filed in
transcript.jsonl; a second message held during the turn and sent next; Stop
in the middle of a turn; a brain that goes silent and is ended by its limit;
and an endpoint brain (a loopback chat-completions server) whose model reads
a file through the program's own file tools.

Usage: turn_e2e.py <path of tamlix> <case>
"""
import http.server
import json
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import colours_in  # noqa: E402
from hq_e2e import owner_with_hq, quit_and_start_again, reload_page, wait_until  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "fake-viviro",
                       "viviro-scenario")
SESSION = "sess-e2e"


def line(obj):
    return json.dumps({"emit": obj})


def delta(text):
    return line({"type": "stream_event", "session_id": SESSION,
                 "event": {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}}})


def result(text):
    return line({"type": "result", "subtype": "success", "is_error": False, "result": text, "total_cost_usd": 0.01,
                 "num_turns": 2, "session_id": SESSION})


INIT = line({"type": "system", "subtype": "init", "session_id": SESSION})


def brain_with(rig, scenario_lines, limits=None):
    """A folder with `viviro` playing the scenario, put first on the copy's PATH."""
    bin_dir = os.path.join(rig.root, "brain-bin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(FIXTURE, os.path.join(bin_dir, "viviro"))
    os.chmod(os.path.join(bin_dir, "viviro"), 0o755)
    scenario = os.path.join(rig.root, "scenario.jsonl")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write("\n".join(scenario_lines) + "\n")
    rig.env["FAKE_VIVIRO_SCENARIO"] = scenario
    rig.env["FAKE_VIVIRO_RECORD"] = os.path.join(rig.root, "brain-seen")
    if limits:
        rig.env["TAMLIX_TURN_LIMITS"] = limits
    return bin_dir


def turn_seen(rig, name):
    """A file the stand-in brain recorded of the turn's own start (`stdin`,
    `cwd`, `args`, `env`). The program may start the brain beside a turn too
    (to name the work), so each start has its record, and the turn's is the
    one start that streams partial messages."""
    starts = os.path.join(rig.root, "brain-seen", "starts")
    turns = []
    for n in sorted(int(x) for x in os.listdir(starts) if x.isdigit()):
        try:
            with open(os.path.join(starts, str(n), "args"), encoding="utf-8") as f:
                if "--include-partial-messages" in f.read().splitlines():
                    turns.append(n)
        except FileNotFoundError:
            # A start beside the turn that has only just begun its record: the
            # turn itself has ended, so its record is whole.
            continue
    if len(turns) != 1:
        fail(f"the brain was started for {len(turns)} turns, not one (starts {sorted(os.listdir(starts))})")
    with open(os.path.join(starts, str(turns[0]), name), encoding="utf-8") as f:
        return f.read()


def listen(rig):
    """Keeps every turn event the page hears in window.heard."""
    names = ["turn-started", "turn-predicted", "turn-confirmed", "turn-delta", "turn-activity", "turn-ended",
             "transcript-appended", "holds-changed"]
    js = ("(async () => { window.heard = [];"
          + "".join(f" await window.ipc.listen('dovrin://{n}', e => heard.push([e.event, e.payload]));" for n in names)
          + " return true; })()")
    if rig.eval(js) is not True:
        fail("the page could not listen to turn events")


def heard(rig, name):
    return [p for (e, p) in (rig.eval("window.heard") or []) if e == f"dovrin://{name}"]


def ask(rig, text):
    answer = rig.eval(f"window.ipc.invoke('dovrin_ask', {{ prompt: {json.dumps(text)} }})"
                      ".then(v => ({ id: v }), e => ({ refused: String(e) }))")
    if not isinstance(answer, dict) or "id" not in answer:
        fail(f"dovrin_ask did not start a turn: {answer}")
    return answer["id"]


def wait_ended(rig, turn_id, seconds=90):
    def ended(events):
        return [p for (e, p) in events if e == "dovrin://turn-ended" and p.get("turn_id") == turn_id]
    seen = wait_for(lambda: rig.eval("window.heard") or [], ended, f"turn {turn_id} did not end; the page heard", seconds,
                    pause=0.2)
    return ended(seen)[0]


def transcript(rig):
    path = os.path.join(rig.data_dir, "transcript.jsonl")
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(x) for x in f if x.strip()]
    except FileNotFoundError:
        return []


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def run_records(rig):
    runs = os.path.join(rig.data_dir, "runs")
    out = []
    for name in sorted(os.listdir(runs)) if os.path.isdir(runs) else []:
        try:
            with open(os.path.join(runs, name, "meta.json"), encoding="utf-8") as f:
                out.append(json.load(f))
        except (OSError, ValueError):
            pass
    return out


def case_message_streams_a_reply_and_keeps_both_lines(rig):
    tool = line({"type": "assistant", "session_id": SESSION, "message": {"content": [
        {"type": "tool_use", "id": "toolu_1", "name": "Read", "input": {"file_path": "/tmp/notes/plan.md"}}]}})
    done = line({"type": "user", "session_id": SESSION, "message": {"content": [
        {"type": "tool_result", "tool_use_id": "toolu_1", "content": "the plan"}]}})
    # Quotes, a backslash, a closing script tag, a line separator and a character
    # beyond the basic plane reach the page as they were streamed.
    first = 'The "plan" \\ </script>\u2028\U0001F600 '
    reply = first + "is ready."
    # One delta a character: events come faster than the page takes them.
    bin_dir = brain_with(rig, [INIT] + [delta(c) for c in first] + [tool, done, delta("is ready."), result(reply)])
    owner_with_hq(rig, path_first=bin_dir)
    listen(rig)
    turn = ask(rig, "what does the plan say?")
    ended = wait_ended(rig, turn)
    if ended.get("outcome") != "ok" or ended.get("text") != reply:
        fail(f"the turn ended {ended}")
    pieces = "".join(p["text"] for p in heard(rig, "turn-delta") if p.get("turn_id") == turn)
    if pieces != reply:
        fail(f"the deltas streamed {pieces!r}")
    tools = [p for p in heard(rig, "turn-activity") if p.get("kind") == "tool"]
    if not tools or tools[0].get("name") != "Read" or tools[0].get("words") != "Reading plan.md":
        fail(f"the tool call reached the page as {tools}")
    lines = [(t["role"], t["text"]) for t in transcript(rig) if t.get("turn_id") == turn]
    if lines != [("owner", "what does the plan say?"), ("dovrin", reply)]:
        fail(f"transcript.jsonl holds {lines}")
    if "what does the plan say?" not in turn_seen(rig, "stdin"):
        fail("the brain was not given the message on its standard input")
    if turn_seen(rig, "cwd").strip() != os.path.join(rig.home, "Tamlix"):
        fail("the brain did not run in HQ")
    # Both lines are still there after a restart, and the page reads them back.
    quit_and_start_again(rig)
    back = rig.eval("window.ipc.invoke('read_transcript', { limit: 50 })")
    if [t.get("text") for t in back or []][-2:] != ["what does the plan say?", reply]:
        fail(f"read_transcript after a restart gave {back}")


def case_second_message_is_held_and_runs_next(rig):
    bin_dir = brain_with(rig, [INIT, json.dumps({"sleep": 3}), delta("done"), result("done")])
    owner_with_hq(rig, path_first=bin_dir)
    listen(rig)
    first = ask(rig, "first thing")
    held = rig.eval("window.ipc.invoke('dovrin_hold', { prompt: 'second thing' })"
                    ".then(v => v, e => ({ refused: String(e) }))")
    if not isinstance(held, str) or not held.startswith("h-"):
        fail(f"the second message was not held: {held}")
    wait_ended(rig, first)
    wait_for(lambda: transcript(rig),
             lambda lines: [t["text"] for t in lines if t["role"] == "owner"] == ["first thing", "second thing"]
             and len([t for t in lines if t["role"] == "dovrin"]) == 2,
             "the held message did not run next; the transcript", 90, pause=0.3)
    started = [p.get("hold_id") for p in heard(rig, "turn-started")]
    if started != [None, held]:
        fail(f"the second turn did not carry its hold: {heard(rig, 'turn-started')}")


def case_a_message_sent_from_the_popup_while_she_works_waits_in_both_composers(rig):
    bin_dir = brain_with(rig, [INIT, json.dumps({"sleep": 6}), delta("done"), result("done")])
    owner_with_hq(rig, path_first=bin_dir)
    reload_page(rig, "#/dovrin")
    wait_until(rig, "!!document.querySelector('#dovrinComposerInput')", "her page did not open")
    listen(rig)
    first = ask(rig, "first thing")
    rig.wait_loaded("popup")
    if rig.eval("window.ipc.invoke('popup_show_me').then(() => true)") is not True:
        fail("popup_show_me was refused")
    wait_until(rig, "document.visibilityState === 'visible'", "the popup did not come up", 30, label="popup")
    # He answers in the strip while she is still on the first thing.
    rig.eval("(document.querySelector('.popup-input').focus(), true)", label="popup")
    for ch in "and the plants":
        rig.ok("key", label="popup", chars=ch)
    rig.ok("key", label="popup", keycode=0x24)
    wait_until(rig, "[...document.querySelectorAll('.popup-holds-host .hold-text')].map(h => h.textContent).join('|')"
                    " === 'and the plants'", "the popup does not show the message waiting", 30, label="popup")
    if rig.eval("document.querySelector('.popup-input').value", label="popup") != "":
        fail("the held message stayed in the popup's composer")
    wait_until(rig, "[...document.querySelectorAll('.hold .hold-text')].some(h => h.textContent === 'and the plants')",
               "her page's composer does not show the message the popup held", 30)
    shot = rig.ok("shot", labels=["popup"], out="shots/popup-held")["files"][0]
    if colours_in(shot) < 8:
        fail("the screenshot of the popup with its held message is blank")
    wait_ended(rig, first)
    wait_for(lambda: [t["text"] for t in transcript(rig) if t["role"] == "owner"],
             lambda owners: owners == ["first thing", "and the plants"], "the held message did not go next", 90,
             pause=0.3)
    wait_until(rig, "!document.querySelector('.popup-holds-host .hold')", "the popup still shows it waiting", 30,
               label="popup")


def case_cancel_leaves_no_process(rig):
    bin_dir = brain_with(rig, [INIT, delta("working"), json.dumps({"hang": True})])
    owner_with_hq(rig, path_first=bin_dir)
    listen(rig)
    turn = ask(rig, "a long job")
    wait_until(rig, "window.heard.some(([e]) => e === 'dovrin://turn-delta')", "the brain never started streaming")
    pids = [r.get("pid") for r in run_records(rig) if r.get("turn_id") == turn]
    if not pids or not pids[0]:
        fail(f"no run record with a pid: {run_records(rig)}")
    stopped = rig.eval("window.ipc.invoke('dovrin_cancel', {}).then(v => ({ ok: v }), e => ({ refused: String(e) }))")
    if not isinstance(stopped, dict) or "refused" in stopped:
        fail(f"dovrin_cancel refused: {stopped}")
    ended = wait_ended(rig, turn, seconds=60)
    if ended.get("outcome") != "cancelled":
        fail(f"the stopped turn ended {ended}")
    wait_for(lambda: alive(pids[0]), lambda living: not living, f"the brain's process {pids[0]} outlived the Stop (alive)",
             30, pause=0.2)


def case_silent_brain_ends_by_its_limit(rig):
    bin_dir = brain_with(rig, [INIT, json.dumps({"hang": True})], limits="quiet=3,tool=3,total=30,answered=1")
    owner_with_hq(rig, path_first=bin_dir)
    listen(rig)
    turn = ask(rig, "tell me about the plan")
    ended = wait_ended(rig, turn, seconds=120)
    if ended.get("outcome") != "timed-out":
        fail(f"the silent turn ended {ended}")
    pids = [r.get("pid") for r in run_records(rig) if r.get("turn_id") == turn]
    if any(alive(p) for p in pids if p):
        fail("a silent run's process outlived its limit")


def case_run_left_at_quit_is_picked_up_after_relaunch(rig):
    bin_dir = brain_with(rig, [INIT, delta("on it"), json.dumps({"sleep": 8}), delta(", done"), result("on it, done")])
    owner_with_hq(rig, path_first=bin_dir)
    listen(rig)
    turn = ask(rig, "a job that outlives the window")
    wait_until(rig, "window.heard.some(([e]) => e === 'dovrin://turn-delta')", "the brain never started streaming")
    quit_and_start_again(rig)
    seen = wait_for(lambda: (transcript(rig), run_records(rig)),
                    lambda got: any(t.get("turn_id") == turn and t["role"] == "dovrin" for t in got[0]),
                    "the run left going at quit was not picked up (the transcript and the run records)", 90, pause=0.3)
    replies = [t["text"] for t in seen[0] if t.get("turn_id") == turn and t["role"] == "dovrin"]
    if replies != ["on it, done"]:
        fail(f"the picked-up run filed {replies}")
    records = [r for r in run_records(rig) if r.get("turn_id") == turn]
    if [(r.get("status"), r.get("outcome")) for r in records] != [("finished", "ok")]:
        fail(f"the picked-up run's record is {records}")
    back = rig.eval("window.ipc.invoke('read_transcript', { limit: 50 })")
    if [t.get("text") for t in back or []][-1:] != ["on it, done"]:
        fail(f"the page reads back {back}")
    # A second relaunch finds nothing left to pick up.
    quit_and_start_again(rig)
    again = rig.eval("window.ipc.invoke('dovrin_resume_runs')")
    if again != []:
        fail(f"a second launch picked up {again}")


class ChatServer:
    """A loopback chat-completions endpoint that streams the k-th scripted
    answer (lists of event payloads, a pause in seconds before each) to the
    k-th request and keeps the request bodies and when each first token went out."""

    def __init__(self, answers):
        self.answers, self.bodies, self.first_token_at = answers, [], []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
                k = len(server.bodies)
                server.bodies.append(body)
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                for i, (pause, payload) in enumerate(server.answers[min(k, len(server.answers) - 1)]):
                    time.sleep(pause)
                    if i == 0:
                        server.first_token_at.append(time.time())
                    self.wfile.write(f"data: {json.dumps(payload)}\n\n".encode())
                    self.wfile.flush()
                self.wfile.write(b"data: [DONE]\n\n")
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}/v1"


def text_event(text):
    return {"choices": [{"index": 0, "delta": {"content": text}}]}


def case_endpoint_turn_reads_a_file(rig):
    server = ChatServer([
        [(0.5, text_event("Let me look")), (0.0, text_event(" at it.")),
         (0.0, {"choices": [{"index": 0, "delta": {"tool_calls": [
             {"index": 0, "id": "c-1", "function": {"name": "read_file", "arguments": "{\"path\": \"garden.md\"}"}}]}}]})],
        [(0.0, text_event("You planned to sow the beans in May."))],
    ])
    hq = owner_with_hq(rig, settings_extra={"brain": "local", "brain_endpoint": {
        "preset": "ollama", "base_url": server.base + "/", "model": "qwen3"}})
    with open(os.path.join(hq, "garden.md"), "w", encoding="utf-8") as f:
        f.write("Sow the beans in May.\n")
    listen(rig)
    if rig.eval("window.ipc.listen('dovrin://turn-delta', () => { window.firstDeltaAt ??= Date.now(); })"
                ".then(() => true)") is not True:
        fail("the page could not time the first delta")
    turn = ask(rig, "what did I write in garden.md?")
    ended = wait_ended(rig, turn)
    want = "Let me look at it.\n\nYou planned to sow the beans in May."
    if ended.get("outcome") != "ok" or ended.get("text") != want or ended.get("brain") != "local":
        fail(f"the endpoint turn ended {ended}")
    tools = [p for p in heard(rig, "turn-activity") if p.get("kind") == "tool"]
    if not tools or tools[0].get("name") != "Read":
        fail(f"the file tool call reached the page as {tools}")
    if len(server.bodies) != 2:
        fail(f"the endpoint got {len(server.bodies)} requests")
    sent_back = [m for m in server.bodies[1]["messages"] if m.get("role") == "tool"]
    if len(sent_back) != 1 or sent_back[0]["tool_call_id"] != "c-1" or "Sow the beans" not in sent_back[0]["content"]:
        fail(f"the file's text did not go back to the model: {sent_back}")
    lines = [(t["role"], t["text"]) for t in transcript(rig) if t.get("turn_id") == turn]
    if lines != [("owner", "what did I write in garden.md?"), ("dovrin", want)]:
        fail(f"transcript.jsonl holds {lines}")
    first_delta = rig.eval("window.firstDeltaAt")
    print(f"first token to first turn-delta: {(first_delta / 1000 - server.first_token_at[0]) * 1000:.0f} ms")
    quit_and_start_again(rig)
    back = rig.eval("window.ipc.invoke('read_transcript', { limit: 50 })")
    if [t.get("text") for t in back or []][-1:] != [want]:
        fail(f"read_transcript after a restart gave {back}")


def case_run_activity_shows_the_turns_steps_and_failures(rig):
    calls = line({"type": "assistant", "session_id": SESSION, "message": {"content": [
        {"type": "tool_use", "id": "toolu_1", "name": "Bash",
         "input": {"command": "ls -la", "description": "List the notes folder"}},
        {"type": "tool_use", "id": "toolu_2", "name": "Read", "input": {"file_path": "/tmp/notes/missing.md"}},
        {"type": "tool_use", "id": "toolu_3", "name": "TodoWrite", "input": {"todos": []}}]}})
    answers = line({"type": "user", "session_id": SESSION, "message": {"content": [
        {"type": "tool_result", "tool_use_id": "toolu_1", "content": "plan.md"},
        {"type": "tool_result", "tool_use_id": "toolu_2", "is_error": True,
         "content": [{"type": "text", "text": "Error: File does not exist."}]}]}})
    bin_dir = brain_with(rig, [INIT, calls, answers, delta("No notes file."), result("No notes file.")])
    owner_with_hq(rig, path_first=bin_dir)
    listen(rig)
    turn = ask(rig, "read my notes")
    ended = wait_ended(rig, turn)
    if ended.get("outcome") != "ok":
        fail(f"the turn ended {ended}")
    answer = rig.eval(f"window.ipc.invoke('run_activity', {{ turnId: {turn} }})"
                      ".then(v => ({ ok: v }), e => ({ refused: String(e) }))")
    if not isinstance(answer, dict) or "ok" not in answer:
        fail(f"run_activity gave {answer}")
    activity = answer["ok"]
    if isinstance(activity, str):
        activity = json.loads(activity)
    steps = activity.get("steps")
    want = [{"kind": "run", "text": "Ran a command: List the notes folder"},
            {"kind": "read", "text": "Read /tmp/notes/missing.md", "error": "File does not exist."}]
    if steps != want or activity.get("turn_id") != turn or activity.get("running") is not False:
        fail(f"run_activity answered {activity}")
    missing = rig.eval("window.ipc.invoke('run_activity', { turnId: 999999 })"
                       ".then(v => ({ ok: v }), e => ({ refused: String(e) }))")
    if "no record of that turn's run is left" not in str(missing.get("refused")):
        fail(f"run_activity for an unknown turn gave {missing}")
    watch = rig.eval(f"window.ipc.invoke('run_watch', {{ turnId: {turn} }})"
                     ".then(v => ({ ok: v }), e => ({ refused: String(e) }))")
    if "hasn't worked in the browser drawer" not in str(watch.get("refused")):
        fail(f"run_watch without a drawer tab gave {watch}")
    # Her page offers the same under her reply, read when the owner opens it.
    rig.eval("(location.hash = '#/dovrin', true)")
    fold = f"document.querySelector('details.run-activity[data-run-turn=\"{turn}\"]')"
    wait_until(rig, f"!!{fold}", "her reply offers no \"What she did\"", seconds=30)
    rig.eval(f"({fold}.open = true, true)")
    wait_until(rig, f"!!{fold}.querySelector('.run-steps')", "\"What she did\" did not read the run", seconds=30)
    shown = rig.eval(f"{fold}.innerText")
    for words in ("2 steps", "Ran a command: List the notes folder", "Read /tmp/notes/missing.md", "File does not exist."):
        if words not in shown:
            fail(f"\"What she did\" lacks {words!r}: {shown}")
    if rig.eval(f"!!{fold}.querySelector('[data-run-watch]')"):
        fail("\"What she did\" offers to watch a turn that used no drawer tab")


CASES = {
    "run_activity_shows_the_turns_steps_and_failures": case_run_activity_shows_the_turns_steps_and_failures,
    "endpoint_turn_reads_a_file": case_endpoint_turn_reads_a_file,
    "run_left_at_quit_is_picked_up_after_relaunch": case_run_left_at_quit_is_picked_up_after_relaunch,
    "message_streams_a_reply_and_keeps_both_lines": case_message_streams_a_reply_and_keeps_both_lines,
    "second_message_is_held_and_runs_next": case_second_message_is_held_and_runs_next,
    "a_message_sent_from_the_popup_while_she_works_waits_in_both_composers":
        case_a_message_sent_from_the_popup_while_she_works_waits_in_both_composers,
    "cancel_leaves_no_process": case_cancel_leaves_no_process,
    "silent_brain_ends_by_its_limit": case_silent_brain_ends_by_its_limit,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
