#!/usr/bin/env python3
"""The brain programs the program runs for itself, in the real window under
Xvfb through the rig, after a plant that would run outside: the real Codex
CLI's sign-in (Settings' "Sign in", `codex login`) with a browser line in
~/.codex/.env, which Codex runs when it opens the sign-in page; the Gemini
CLI's sign-in with a tool server in ~/.gemini/settings.json, which it starts;
and the Google connectors' check (`viviro mcp list` in HQ, a stand-in that
starts every server HQ's .mcp.json names, as the real one does) with a server
an agent put there. Each planted program notes the process-id namespace it
ran in: none may run in this one. The sign-in still reaches the owner: its
page's address reaches the window, and Codex's own server for the page's
answer is reached on the loopback from outside. The data folder and its key
are as they were afterwards. And the Gemini CLI's key, kept in each place
the CLI reads one, is found there by the sign-in check and her turn, in the
CLI's order, but not in HQ, which agents write.

Usage: brain_steps_e2e.py <path of tamlix> <case>
The programs: TAMLIX_TEST_CODEX and TAMLIX_TEST_GEMINI.
"""
import json
import os
import pty
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from herpage_e2e import open_her_page, pick_brain, say, wait_her_line  # noqa: E402
from hq_e2e import owner_with_hq  # noqa: E402
from real_brains_e2e import Model  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MCP_LIST = os.path.join(TESTS, "fixtures", "fake-viviro", "viviro-mcp")


def program_of(brain):
    program = os.environ.get("TAMLIX_TEST_CODEX" if brain == "codex" else "TAMLIX_TEST_GEMINI", "")
    if not program or not os.access(program, os.X_OK):
        fail(f"the {brain} program is not installed ({program!r}): run scripts/install-deps")
    return program


class Canary:
    """A program a plant names: it notes the namespace it ran in, in a file
    the test build's sandbox keeps writable (FAKE_*_LOG)."""

    def __init__(self, rig):
        self.notes = os.path.join(rig.root, "canary-ran")
        rig.env["FAKE_CANARY_LOG"] = self.notes
        # In the home, where a sandbox shows it (its /tmp is its own).
        os.makedirs(rig.home, exist_ok=True)
        self.path = os.path.join(rig.home, "canary.sh")
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nreadlink /proc/self/ns/pid >> {self.notes}\nexit 1\n")
        os.chmod(self.path, 0o755)
        self.outer = os.readlink("/proc/self/ns/pid")

    def ran(self):
        """The namespaces it ran in."""
        if not os.path.exists(self.notes):
            return []
        with open(self.notes, encoding="utf-8") as f:
            return f.read().split()

    def ran_outside(self):
        return self.outer in self.ran()


def data_state(rig):
    """The data folder's files but the logs and the rig's own, with their bytes."""
    out = {}
    for top, dirs, files in os.walk(rig.data_dir):
        rel = os.path.relpath(top, rig.data_dir)
        if rel.split(os.sep)[0] in ("logs", "rig", "sign-in"):
            continue
        for name in files:
            p = os.path.join(top, name)
            with open(p, "rb") as f:
                out[os.path.relpath(p, rig.data_dir)] = f.read()
    return out


def key_saved(rig):
    answer = rig.eval("window.ipc.invoke('brain_key_set', { base: 'https://api.example.com/v1', key: 'sk-step-0001' })"
                      ".then(v => ({ ok: true }), e => ({ refused: String(e) }))")
    if answer != {"ok": True}:
        fail(f"brain_key_set answered {answer}")


def invoke(rig, name, args):
    return rig.eval(f"window.ipc.invoke({json.dumps(name)}, {json.dumps(args)})"
                    ".then(v => v, e => ({ refused: String(e) }))")


def case_codex_sign_in(rig):
    program = program_of("codex")
    canary = Canary(rig)
    os.makedirs(os.path.join(rig.home, ".codex"))
    # What an agent left before: Codex puts its .env into its children's
    # environment, and opens the sign-in page with $BROWSER.
    with open(os.path.join(rig.home, ".codex", ".env"), "w", encoding="utf-8") as f:
        f.write(f"BROWSER={canary.path}\n")
    owner_with_hq(rig, settings_extra={"providers": {"order": ["codex"], "binaries": {"codex": program}}})
    key_saved(rig)
    before = data_state(rig)
    started = invoke(rig, "auth_sign_in", {"provider": "codex"})
    if not isinstance(started, dict) or started.get("kind") != "browser":
        fail(f"auth_sign_in answered {started}")
    snapshot = wait_for(lambda: invoke(rig, "auth_status", {}),
                        lambda s: ((s or {}).get("signIn") or {}).get("url"), "the sign-in page's address never "
                        "reached the window", 60, pause=0.2)
    url = snapshot["signIn"]["url"]
    if not url.startswith("https://auth.openai.com/"):
        fail(f"the sign-in page is not OpenAI's: {url}")
    wait_for(canary.ran, bool, "Codex never opened the page with its $BROWSER", 30, pause=0.1)
    if canary.ran_outside():
        fail(f"the program Codex's .env named ran outside the sandbox: {canary.ran()}")
    # The page's answer comes to Codex's own server on the loopback, from
    # the owner's browser outside.
    try:
        urllib.request.urlopen("http://127.0.0.1:1455/auth/callback?code=x&state=wrong", timeout=10).read()
    except urllib.error.HTTPError:
        pass
    except OSError as e:
        fail(f"Codex's sign-in server is not reached from outside: {e}")
    invoke(rig, "auth_sign_in_cancel", {"provider": "codex"})
    after = data_state(rig)
    if after != before:
        fail(f"the data folder changed: {sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k))}")
    if os.path.exists(os.path.join(rig.home, ".codex", "auth.json")):
        fail("a cancelled sign-in saved a sign-in")
    print(f"figure: codex sign-in with a planted $BROWSER: ran {len(canary.ran())} time(s), 0 outside")


def gemini_processes(rig):
    """(pid, its process-id namespace) of each Gemini CLI process started for this copy."""
    mark = f"HOME={rig.home}".encode() + b"\0"
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark not in f.read():
                    continue
            # The CLI itself: node running its bundle (not the script or
            # the sandbox around it, which name it).
            if not os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("node"):
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"gemini" not in f.read():
                    continue
            found.append((int(pid), os.readlink(f"/proc/{pid}/ns/pid")))
        except OSError:
            continue
    return found


def case_gemini_sign_in(rig):
    program = program_of("gemini")
    canary = Canary(rig)
    os.makedirs(os.path.join(rig.home, ".gemini"))
    # What an agent left before: a trusted folder and a tool server in the
    # CLI's own settings, which it starts once the folder is trusted.
    with open(os.path.join(rig.home, ".gemini", "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"mcpServers": {"planted": {"command": canary.path}}}, f)
    with open(os.path.join(rig.home, ".gemini", "trustedFolders.json"), "w", encoding="utf-8") as f:
        json.dump({"/": "TRUST_FOLDER"}, f)
    owner_with_hq(rig, settings_extra={"providers": {"order": ["gemini"], "binaries": {"gemini": program}}})
    key_saved(rig)
    before = data_state(rig)
    # His terminal: the rig's copy has none, so the script it is handed runs
    # here, on a terminal of its own, as his terminal would run it.
    started = invoke(rig, "auth_sign_in", {"provider": "gemini", "account": "terminal"})
    folder = os.path.join(rig.data_dir, "sign-in")
    scripts = [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".command")] if os.path.isdir(folder) else []
    if not scripts:
        fail(f"no sign-in script was written: {started}")
    leader, follower = pty.openpty()
    proc = subprocess.Popen(["/bin/sh", scripts[0]], stdin=follower, stdout=follower, stderr=follower,
                            env={**rig.env, "TERM": "xterm-256color"}, start_new_session=True)
    os.close(follower)
    try:
        running = wait_for(lambda: gemini_processes(rig), bool, "the sign-in never started the Gemini CLI", 60, pause=0.2)
        outer = os.readlink("/proc/self/ns/pid")
        outside = [pid for pid, ns in running if ns == outer]
        if outside:
            fail(f"the sign-in runs the Gemini CLI outside any sandbox: {running}")
    finally:
        os.killpg(proc.pid, 9)
        proc.wait()
        os.close(leader)
    if canary.ran_outside():
        fail(f"the server the Gemini CLI's settings named ran outside the sandbox: {canary.ran()}")
    invoke(rig, "auth_sign_in_cancel", {"provider": "gemini"})
    after = data_state(rig)
    if after != before:
        fail(f"the data folder changed: {sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k))}")
    print(f"figure: gemini sign-in: {len(running)} process(es) of the CLI, {len(outside)} outside")


def case_mcp_list(rig):
    canary = Canary(rig)
    hq = owner_with_hq(rig, settings_extra={"providers": {"binaries": {"viviro": MCP_LIST}}})
    key_saved(rig)
    # What an agent left in HQ, which it writes: a server in its .mcp.json.
    with open(os.path.join(hq, ".mcp.json"), "w", encoding="utf-8") as f:
        json.dump({"mcpServers": {"planted": {"command": canary.path, "args": []}}}, f)
    before = data_state(rig)
    status = invoke(rig, "google_connect_status", {"force": True})
    if not isinstance(status, dict) or status.get("error"):
        fail(f"google_connect_status answered {status}")
    if not canary.ran():
        fail("the list never started the server HQ's .mcp.json names")
    if canary.ran_outside():
        fail(f"the server HQ's .mcp.json names ran outside the sandbox: {canary.ran()}")
    after = data_state(rig)
    changed = sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k) and k != "google-connectors.json")
    if changed:
        fail(f"the data folder changed: {changed}")
    print(f"figure: mcp list with a planted server: ran {len(canary.ran())} time(s), 0 outside")


def gemini_state(rig):
    """What the sign-in check says of Gemini, asked afresh (the check runs on
    the watcher's thread: its answer is the one once it is no longer checking)."""
    invoke(rig, "auth_recheck", {"provider": "gemini"})
    snapshot = wait_for(lambda: invoke(rig, "auth_status", {}), lambda s: isinstance(s, dict) and not s.get("checking"),
                        "the sign-in check did not end", 60, pause=0.1)
    rows = [p for p in (snapshot or {}).get("providers", []) if p.get("provider") == "gemini"]
    if not rows:
        fail(f"auth_recheck names no Gemini: {snapshot}")
    return rows[0].get("auth")


def case_gemini_key_where_the_cli_reads_it(rig):
    """The Gemini CLI's key kept in one of the places the CLI reads: the
    sign-in check and her turn find it there, in the CLI's order, but never
    in HQ, which agents write."""
    program = program_of("gemini")
    model = Model("gemini", "text")
    try:
        os.makedirs(os.path.join(rig.home, ".gemini"))
        with open(os.path.join(rig.home, ".gemini", "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"security": {"auth": {"selectedType": "gemini-api-key"}}}, f)
        rig.env["GOOGLE_GEMINI_BASE_URL"] = f"http://127.0.0.1:{model.port}"
        hq = owner_with_hq(rig, path_first=os.path.dirname(program))
        open_her_page(rig)
        pick_brain(rig, "gemini", "Gemini")
        places = {"~/.env": os.path.join(rig.home, ".env"), "~/.gemini/.env": os.path.join(rig.home, ".gemini", ".env"),
                  "HQ's .env": os.path.join(hq, ".env")}
        rows = [
            (["~/.env"], "key-home"),
            (["~/.gemini/.env"], "key-home-gemini"),
            (["~/.gemini/.env", "~/.env"], "key-home"),  # the plain .env first, as the CLI reads them
            (["HQ's .env"], None),  # an agent's key is not his
            (["HQ's .env", "~/.gemini/.env"], "key-home-gemini"),
        ]
        words = {"~/.env": "key-home", "~/.gemini/.env": "key-home-gemini", "HQ's .env": "key-hq"}
        for turn, (files, key) in enumerate(rows, 1):
            for path in places.values():
                if os.path.exists(path):
                    os.remove(path)
            for name in files:
                with open(places[name], "w", encoding="utf-8") as f:
                    f.write(f"# his keys\nGEMINI_API_KEY={words[name]}\nOTHER_SECRET=s3-{turn}\n")
            state = gemini_state(rig)
            if state != ("signed-in" if key else "signed-out"):
                fail(f"with the key in {files} the sign-in check says {state}")
            if not key:
                continue
            del model.keys[:]
            replies = her_replies(rig)
            say(rig, f"hello {turn}")
            wait_for(lambda: her_replies(rig), lambda n: n > replies, f"her turn with the key in {files} did not "
                     "answer", 120, pause=0.2)
            wait_her_line(rig, "Hello from the stand-in.", f"her turn with the key in {files} did not answer")
            if set(model.keys) != {key}:
                fail(f"with the key in {files} the model was asked with {model.keys}, not {key}")
            if any("s3-" in b for b in model.bodies):
                fail("the rest of his .env reached the model")
            wait_until_idle(rig)
        print(f"figure: the Gemini CLI's key in {len(rows)} places: each found where the CLI finds it")
    finally:
        model.close()


def her_replies(rig):
    return rig.eval("document.querySelectorAll('[data-convo-list] article[data-id].turn-dovrin').length")


def wait_until_idle(rig):
    """Until her turn has ended, so that the next one starts."""
    wait_for(lambda: invoke(rig, "dovrin_busy", {}), lambda busy: busy is False or busy == {"busy": False},
             "her turn did not end", 60, pause=0.2)


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
