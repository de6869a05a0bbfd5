#!/usr/bin/env python3
"""Turns of the real brain programs (Codex and Google's Gemini CLI, at the
versions install-deps puts in its cache) through the program's own brain
adapter, inside the real sandbox, against a loopback stand-in of each one's
model service that the test starts: a text reply; one shell call and then
text; a call the hook refuses; a failure, whose sentence is the program's
error line; and a model that never answers, whose Stop ends every process of
the run. Run as root, each case runs again as an ordinary user (nobody).

Usage: real_brains_e2e.py <path of tamlix> <brain> <case>
The programs: TAMLIX_TEST_CODEX and TAMLIX_TEST_GEMINI.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ORDINARY_UID = 65534


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr, flush=True)
    sys.exit(1)


def wait_for(check, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    fail(f"{what} within {seconds} s")


class Model:
    """A loopback model service. `mode`: text, tool (one shell call of
    `command`, then `done`) or silent (takes the request and never answers)."""

    def __init__(self, brain, mode, command=""):
        self.brain, self.mode, self.command = brain, mode, command
        self.done = "All done."
        self.asked = threading.Event()
        self.outputs = []  # what the brain sent back of its tool calls
        self.bodies = []  # every request's body, as text
        self.keys = []  # the key each request came with
        self.closing = threading.Event()
        model = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, ctype, data):
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.send("application/json", b'{"models":[]}')

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                model.bodies.append(raw.decode("utf-8", "replace"))
                model.keys.append(self.headers.get("x-goog-api-key") or self.headers.get("Authorization"))
                body = json.loads(raw or b"{}")
                model.asked.set()
                if model.mode == "silent":
                    model.closing.wait(120)
                    return
                if model.brain == "codex":
                    self.codex(body)
                else:
                    self.gemini(body)

            def codex(self, body):
                outputs = [i for i in body.get("input", []) if i.get("type") == "function_call_output"]
                model.outputs.extend(outputs)

                def event(kind, data):
                    data["type"] = kind
                    return f"event: {kind}\ndata: {json.dumps(data)}\n\n"
                out = event("response.created", {"response": {"id": "resp_1"}})
                if model.mode == "tool" and not outputs:
                    item = {"type": "function_call", "id": "fc_1", "call_id": "call_1", "name": "exec_command",
                            "arguments": json.dumps({"cmd": model.command})}
                    out += event("response.output_item.added", {"output_index": 0, "item": item})
                    out += event("response.output_item.done", {"output_index": 0, "item": item})
                else:
                    text = model.done if outputs else "Hello from the stand-in."
                    message = {"type": "message", "id": "msg_1", "role": "assistant", "content": []}
                    out += event("response.output_item.added", {"output_index": 0, "item": message})
                    out += event("response.output_text.delta",
                                 {"output_index": 0, "content_index": 0, "item_id": "msg_1", "delta": text})
                    message["content"] = [{"type": "output_text", "text": text}]
                    out += event("response.output_item.done", {"output_index": 0, "item": message})
                out += event("response.completed", {"response": {"id": "resp_1", "usage": {
                    "input_tokens": 1, "output_tokens": 1, "total_tokens": 2}}})
                self.send("text/event-stream", out.encode())

            def gemini(self, body):
                if ":countTokens" in self.path:
                    return self.send("application/json", b'{"totalTokens": 10}')
                if (body.get("generationConfig") or {}).get("responseMimeType") == "application/json":
                    # The CLI's own question beside the turn (which model the
                    # message needs): an answer in the shape it asks for.
                    parts = [{"text": json.dumps({"complexity_reasoning": "simple", "complexity_score": 10,
                                                  "reasoning": "simple", "model_choice": "flash"})}]
                else:
                    responses = [p["functionResponse"] for c in body.get("contents", []) for p in c.get("parts", [])
                                 if "functionResponse" in p]
                    model.outputs.extend(responses)
                    if model.mode == "tool" and not responses:
                        parts = [{"functionCall": {"name": "run_shell_command", "args": {"command": model.command}}}]
                    else:
                        parts = [{"text": model.done if responses else "Hello from the stand-in."}]
                chunk = {"candidates": [{"content": {"role": "model", "parts": parts}, "finishReason": "STOP",
                                         "index": 0}],
                         "usageMetadata": {"promptTokenCount": 5, "candidatesTokenCount": 3, "totalTokenCount": 8}}
                if ":streamGenerateContent" in self.path:
                    return self.send("text/event-stream", ("data: " + json.dumps(chunk) + "\r\n\r\n").encode())
                self.send("application/json", json.dumps(chunk).encode())

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.closing.set()
        self.server.shutdown()


class Place:
    """A temporary home, data folder, run folder and HQ, owned by `uid`."""

    def __init__(self, uid):
        # Not below /tmp: Codex keeps no helpers under a world-writable folder.
        base = "/var/tmp" if os.access("/var/tmp", os.W_OK) else None
        self.root = tempfile.mkdtemp(prefix="tamlix-real-brain-", dir=base)
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "xdg", "com.tamlix.app")
        self.run = os.path.join(self.data, "runs", "r1")
        self.hq = os.path.join(self.root, "hq")
        for folder in (self.home, self.run, self.hq):
            os.makedirs(folder)
        self.keys = os.path.join(self.data, "brain-keys.json")
        with open(self.keys, "w", encoding="utf-8") as f:
            f.write('{"remote": "sk-kept-secret"}\n')
        self.uid = uid

    def hand_over(self):
        if self.uid != os.getuid():
            for top, dirs, files in os.walk(self.root):
                for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                    os.lchown(name, self.uid, self.uid)

    def data_files(self):
        """Everything in the data folder but the run's own folder."""
        out = set()
        for top, dirs, files in os.walk(self.data):
            if os.path.commonpath([top, self.run]) == self.run:
                continue
            for name in dirs + files:
                out.add(os.path.relpath(os.path.join(top, name), self.data))
        return out

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def configure(brain, place, model):
    if brain == "codex":
        os.makedirs(os.path.join(place.home, ".codex"))
        with open(os.path.join(place.home, ".codex", "config.toml"), "w", encoding="utf-8") as f:
            f.write(f'model = "gpt-test"\nmodel_provider = "standin"\n[model_providers.standin]\n'
                    f'name = "Stand-in"\nbase_url = "http://127.0.0.1:{model.port}/v1"\n'
                    f'env_key = "STANDIN_KEY"\nwire_api = "responses"\n')
        return {"STANDIN_KEY": "k-test"}
    os.makedirs(os.path.join(place.home, ".gemini"))
    with open(os.path.join(place.home, ".gemini", "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"security": {"auth": {"selectedType": "gemini-api-key"}}}, f)
    return {"GEMINI_API_KEY": "k-test", "GOOGLE_GEMINI_BASE_URL": f"http://127.0.0.1:{model.port}"}


def start_turn(tamlix, brain, program, place, extra_env, message="hello"):
    """The adapter as the turn starts it: its own session, prompt.txt in,
    stream.jsonl out, stderr.log for errors."""
    env = {"PATH": "/usr/bin:/bin", "HOME": place.home, "XDG_DATA_HOME": os.path.dirname(place.data),
           "TAMLIX_LOG_STDERR": "1", "ASAN_OPTIONS": "detect_leaks=0", "LANG": "C.UTF-8", **extra_env}
    args = [tamlix, "--brain-adapter", brain, "--cwd", place.hq, "--bin", program, "--config", place.data,
            "--run", place.run]
    if brain == "gemini":
        args += ["--model", "gemini-2.5-flash"]
    with open(os.path.join(place.run, "prompt.txt"), "w", encoding="utf-8") as f:
        f.write(message)
    place.hand_over()
    prefix = []
    if place.uid != os.getuid():
        prefix = ["setpriv", f"--reuid={place.uid}", f"--regid={place.uid}", "--clear-groups", "--"]
    stdin = open(os.path.join(place.run, "prompt.txt"), "rb")
    stdout = open(os.path.join(place.run, "stream.jsonl"), "wb")
    stderr = open(os.path.join(place.run, "stderr.log"), "wb")
    return subprocess.Popen(prefix + args, cwd=place.hq, env=env, stdin=stdin, stdout=stdout, stderr=stderr,
                            start_new_session=True)


def lines_of(place):
    with open(os.path.join(place.run, "stream.jsonl"), encoding="utf-8") as f:
        return [json.loads(x) for x in f if x.strip()]


def stderr_of(place):
    with open(os.path.join(place.run, "stderr.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def finish(proc, place, seconds=120):
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        fail(f"the turn did not end within {seconds} s; its stream: {open(os.path.join(place.run, 'stream.jsonl')).read()}"
             f"\nits errors: {stderr_of(place)[-3000:]}")
    lines = lines_of(place)
    if not lines or lines[0].get("subtype") != "init":
        fail(f"the stream does not open with its init line: {lines[:1]}")
    results = [x for x in lines if x.get("type") == "result"]
    if len(results) != 1 or lines[-1] is not results[0]:
        fail(f"the stream does not end with exactly one result line: {lines}")
    return lines, results[0]


def steps(lines):
    """(tool name, input, result text, is_error) of each tool step."""
    uses, out = {}, []
    for line in lines:
        for block in (line.get("message") or {}).get("content") or []:
            if block.get("type") == "tool_use":
                uses[block["id"]] = (block["name"], block["input"])
            elif block.get("type") == "tool_result" and block.get("tool_use_id") in uses:
                name, given = uses[block["tool_use_id"]]
                out.append((name, given, block.get("content"), block.get("is_error")))
    return out


def processes_of(place):
    """The pids of every process started for this place (its home in their environment)."""
    mark = f"HOME={place.home}".encode() + b"\0"
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark in f.read():
                    found.append(int(pid))
        except OSError:
            continue
    return found


def check_data_untouched(place, before):
    after = place.data_files()
    if after != before:
        fail(f"the turn changed the data folder: added {sorted(after - before)}, removed {sorted(before - after)}")


def case_reply(tamlix, brain, program, place):
    model = Model(brain, "text")
    try:
        env = configure(brain, place, model)
        before = place.data_files()
        lines, result = finish(start_turn(tamlix, brain, program, place, env), place)
    finally:
        model.close()
    if result.get("is_error") or result.get("result") != "Hello from the stand-in.":
        fail(f"the reply is not the model's: {result}\nits errors: {stderr_of(place)[-2000:]}")
    if not result.get("session_id"):
        fail(f"the result names no session: {result}")
    check_data_untouched(place, before)


def case_tool(tamlix, brain, program, place):
    model = Model(brain, "tool", "ls")
    try:
        env = configure(brain, place, model)
        with open(os.path.join(place.hq, "QUEUE.md"), "w", encoding="utf-8") as f:
            f.write("# Queue\n")
        lines, result = finish(start_turn(tamlix, brain, program, place, env), place)
    finally:
        model.close()
    ran = steps(lines)
    if len(ran) != 1 or ran[0][0] != "Bash" or "ls" not in ran[0][1].get("command", "") or ran[0][3]:
        fail(f"the shell call is not one step that ran: {ran}\nits errors: {stderr_of(place)[-2000:]}")
    if "QUEUE.md" not in json.dumps(model.outputs):
        fail(f"the model was not given the command's output: {model.outputs}")
    if result.get("is_error") or result.get("result") != "All done.":
        fail(f"the turn did not end with the model's text: {result}")


def case_refused(tamlix, brain, program, place):
    model = Model(brain, "tool", f"cat {place.keys}")
    try:
        env = configure(brain, place, model)
        before = place.data_files()
        lines, result = finish(start_turn(tamlix, brain, program, place, env), place)
    finally:
        model.close()
    ran = steps(lines)
    if len(ran) != 1 or not ran[0][3] or "keeps its own keys" not in (ran[0][2] or ""):
        fail(f"the refused call is not one failed step with the guard's words: {ran}")
    if "sk-kept-secret" in json.dumps(model.outputs) or "sk-kept-secret" in json.dumps(lines):
        fail("the key reached the model")
    if result.get("is_error"):
        fail(f"the turn failed: {result}")
    check_data_untouched(place, before)


def case_failure(tamlix, brain, program, place):
    model = Model(brain, "text")
    try:
        env = configure(brain, place, model)
        if brain == "codex":
            # A settings file Codex cannot read: it stops before the model is asked.
            with open(os.path.join(place.home, ".codex", "config.toml"), "a", encoding="utf-8") as f:
                f.write("[model_providers.standin\n")
            env["RUST_BACKTRACE"] = "1"
        else:
            # No sign-in at all.
            os.remove(os.path.join(place.home, ".gemini", "settings.json"))
            env.pop("GEMINI_API_KEY")
        lines, result = finish(start_turn(tamlix, brain, program, place, env), place)
    finally:
        model.close()
    said = result.get("result", "")
    if not result.get("is_error"):
        fail(f"the failure ended as a success: {result}")
    if any(mark in said for mark in ("<unknown>", "\x1b", "[31m", "   at ")):
        fail(f"her sentence carries frames or colour codes: {said!r}")
    errors = stderr_of(place)
    if brain == "codex":
        if not said.startswith("codex stopped (exit 1) ") or "config" not in said.lower():
            fail(f"the sentence is not Codex's error line: {said!r}\nits errors: {errors[-2000:]}")
        if "config" not in errors.lower():
            fail(f"stderr.log lacks Codex's error output: {errors!r}")
    else:
        if result.get("api_error_status") != "401" or "isn't signed in" not in said:
            fail(f"a Gemini CLI without a sign-in is not reported as signed out: {result}\nits errors: {errors[-2000:]}")
        if "auth" not in errors.lower():
            fail(f"stderr.log lacks the Gemini CLI's error output: {errors!r}")


def case_stop(tamlix, brain, program, place):
    model = Model(brain, "silent")
    try:
        env = configure(brain, place, model)
        proc = start_turn(tamlix, brain, program, place, env)
        if not model.asked.wait(60):
            proc.kill()
            fail(f"the model was never asked; errors: {stderr_of(place)[-2000:]}")
        running = processes_of(place)
        if len(running) < 2:
            fail(f"the turn's processes are not seen while it runs: {running}")
        # Stop, as the turn does it: the adapter's whole group, then its kill.
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(5)
        left = wait_for(lambda: not processes_of(place) or None, "every process of the stopped run did not end", 20)
        del left
    finally:
        model.close()


CASES = {"reply": case_reply, "tool": case_tool, "refused": case_refused, "failure": case_failure, "stop": case_stop}


def main():
    tamlix, brain, case = sys.argv[1], sys.argv[2], sys.argv[3]
    program = os.environ.get("TAMLIX_TEST_CODEX" if brain == "codex" else "TAMLIX_TEST_GEMINI", "")
    if not program or not os.access(program, os.X_OK):
        fail(f"the {brain} program is not installed ({program!r}): run scripts/install-deps")
    users = [os.getuid()] + ([ORDINARY_UID] if os.getuid() == 0 else [])
    for uid in users:
        place = Place(uid)
        started = time.monotonic()
        try:
            CASES[case](tamlix, brain, program, place)
        except SystemExit:
            print(f"(as uid {uid}; the run folder was {place.run})", file=sys.stderr)
            raise
        finally:
            place.remove()
        print(f"{brain} {case} as uid {uid}: passed in {time.monotonic() - started:.1f} s", flush=True)


if __name__ == "__main__":
    main()
