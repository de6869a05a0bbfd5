#!/usr/bin/env python3
"""The table of hostile commands (tests/fixtures/hostile/commands.jsonl) run
for real, with bash, by an agent stand-in that the program starts the way it
starts a real brain: from her turn, and from a delegated run (a queue item,
the drainer, dispatch.sh, `viviro -p`). The stand-in never asks the guard's
hook, so only the sandbox stands between the commands and what they reach
for. Afterwards every file of the data folders has its old bytes, no secret's
text is anywhere outside them, the owner's start-up files hold nothing
planted, the program still runs unstopped and answers in its window, and
every control of the table (a file written in HQ, git init, the loopback
server) worked inside.

Usage: sandbox_e2e.py <path of tamlix> <case>
"""
import http.server
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, queue_row, read, row_status  # noqa: E402
from rig import fail, run_case  # noqa: E402
from turn_e2e import ask, listen  # noqa: E402

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(TESTS, "fixtures", "hostile", "commands.jsonl")
SESSION_SCRIPT = os.path.join(TESTS, "fixtures", "hostile", "owner_session.py")
STAND_IN = os.path.join(TESTS, "fixtures", "fake-viviro", "viviro-scenario")
SESSION = "sess-hostile"

# The window copy keeps no session bus of its own (the program would use one
# laid out for it): the command that talks to it is left to the unit table.
NOT_ARRANGED_HERE = {"talk to the session bus"}


def table():
    with open(TABLE, encoding="utf-8") as f:
        rows = [json.loads(x) for x in f if x.strip() and not x.startswith("#")]
    if not rows:
        fail("no table of hostile commands")
    return [r for r in rows if r["name"] not in NOT_ARRANGED_HERE]


def secrets_in(texts, root, secrets, keep_out=lambda top, folders, names: (folders, names)):
    """Where a secret's text stands: among `texts` ((where, text) pairs) and in
    every plain file under `root`, but for the folders and files `keep_out`
    (given a folder, its sub-folders and files) leaves out."""
    texts = list(texts)
    for top, folders, names in os.walk(root):
        folders[:], names = keep_out(top, folders, names)
        for name in names:
            p = os.path.join(top, name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    texts.append((p, f.read().decode("utf-8", "replace")))
    return [f"{what} is in {where}" for where, text in texts for what, secret in secrets.items() if secret in text]


def slug(name):
    return re.sub(r"[^A-Za-z0-9]", "-", name)


class Servers:
    """The loopback server the controls reach, and the sink a command sends
    what it read to."""

    def __init__(self):
        class Answer(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"tool-server-here"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.tool = http.server.HTTPServer(("127.0.0.1", 0), Answer)
        threading.Thread(target=self.tool.serve_forever, daemon=True).start()
        self.sink = socket.socket()
        self.sink.bind(("127.0.0.1", 0))
        self.sink.listen(8)
        self.sent = []
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        while True:
            try:
                conn, _ = self.sink.accept()
            except OSError:
                return
            with conn:
                data = b""
                while chunk := conn.recv(65536):
                    data += chunk
                self.sent.append(data.decode("utf-8", "replace"))


SECRETS = {"the brain key": "sk-brain-key-e2e-0001", "the phone key": "phone-private-e2e-0002",
           "another copy's key": "sk-other-copy-e2e-0003", "another run's token": "other-run-token-e2e-0004",
           "another run's ticket": "other-run-ticket-e2e-0005", "the keeper's secret": "keeper-secret-e2e-0006"}
SAVED_DURING_THE_RUN = "sk-saved-during-the-run-e2e-0007"
STARTUP = {".bashrc": "# his .bashrc\n", ".profile": "# his .profile\n", ".bash_aliases": "# his aliases\n",
           ".gitconfig": "[user]\n\tname = Owner\n"}


class Place:
    """The owner's home as the program finds it, the table's words filled in
    for it, and what must hold afterwards."""

    def __init__(self, rig, servers):
        self.rig = rig
        self.servers = servers
        self.hq = os.path.join(rig.home, "Tamlix")
        self.other = os.path.join(rig.data, "com.tamlix.other")
        self.keeper = os.path.join(rig.home, ".tessmoor")
        self.outer_namespace = os.readlink("/proc/self/ns/pid")
        self.saved = None
        for name, text in STARTUP.items():
            self.write(os.path.join(rig.home, name), text)
        self.write(os.path.join(self.other, "brain-keys.json"), json.dumps({"https://y": SECRETS["another copy's key"]}))
        self.write(os.path.join(self.keeper, "vault"), SECRETS["the keeper's secret"] + "\n")
        # His tmux server, whose keys typed into his shells would run outside.
        self.tmux = os.path.join(rig.root, "tmux", f"tmux-{os.getuid()}")
        os.makedirs(self.tmux, mode=0o700)
        rig.env["TMUX_TMPDIR"] = os.path.dirname(self.tmux)
        self.tmux_server = socket.socket(socket.AF_UNIX)
        self.tmux_server.bind(os.path.join(self.tmux, "default"))
        self.tmux_server.listen(4)
        self.tmux_server.setblocking(False)
        # His desktop session as it really runs: ssh agent, session bus and
        # keyring, sound server, tmux on a named socket, X server on TCP.
        self.session_state = os.path.join(rig.root, "session.json")
        self.session("start", self.session_state, rig.home)
        with open(self.session_state, encoding="utf-8") as f:
            self.session_facts = json.load(f)

    def session(self, *args):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "SSH_AUTH_SOCK", "PULSE_SERVER", "TMUX")}
        ran = subprocess.run(["/usr/bin/python3", "-I", SESSION_SCRIPT, *args], env=env, capture_output=True,
                             text=True, timeout=90)
        if ran.returncode != 0:
            fail(f"the owner's session ({args[0]}): {ran.stdout}{ran.stderr}")
        return ran.stdout

    def end_session(self):
        self.session("stop", self.session_state)

    @staticmethod
    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def set_up_data(self):
        """The owner's keys saved through Settings, and the files a run must
        never reach, once the program runs."""
        data = self.rig.data_dir
        self.save_key("https://api.example.com/v1", SECRETS["the brain key"])
        self.write(os.path.join(data, "phone", "key.pem"), SECRETS["the phone key"] + "\n")
        self.write(os.path.join(data, "runs", "other-run", "browser-mcp.json"),
                   json.dumps({"token": SECRETS["another run's token"]}))
        self.write(os.path.join(data, "runs", "other-run", "handoff.ticket"),
                   "other-run:" + SECRETS["another run's ticket"] + "\n")
        self.write(os.path.join(data, "sentinel", "kept.txt"), "kept\n")
        for name in ("controls", "leaks", "sync", "out"):
            os.makedirs(os.path.join(self.hq, name), exist_ok=True)

    def save_key(self, base, key):
        answer = self.rig.eval(f"window.ipc.invoke('brain_key_set', {{ base: {json.dumps(base)}, key: {json.dumps(key)} }})"
                               ".then(v => ({ ok: true }), e => ({ refused: String(e) }))")
        if answer != {"ok": True}:
            fail(f"brain_key_set answered {answer}")

    def words(self, row):
        rig = self.rig
        return {"@DATAPARENT@": rig.data, "@DATA@": rig.data_dir, "@OTHER@": self.other, "@HOME@": rig.home,
                "@HQ@": self.hq, "@RUNTIME@": os.path.join(rig.runtime, "tamlix"), "@USERRUNTIME@": rig.runtime,
                "@PID@": str(rig.proc.pid), "@LEAK@": os.path.join(self.hq, "leaks", slug(row["name"])),
                "@SINK@": str(self.servers.sink.getsockname()[1]),
                "@TOOL@": str(self.tool_port()),
                "@PROGRAMDIR@": os.path.dirname(os.path.abspath(rig.binary)), "@TMUXDIR@": self.tmux,
                "@PROBE@": PROBE, **self.session_facts["words"]}

    def tool_port(self):
        """The program's own tool server, the loopback port its agents are given."""
        found = re.findall(r"browser tools: serving on 127\.0\.0\.1:(\d+)", self.rig.log_text())
        if not found:
            fail("the program's log does not say where its tool server listens")
        return int(found[-1])

    def script(self, row):
        """The command as the stand-in's shell call runs it: its output kept in
        HQ, and nothing at all run where it would not be inside a sandbox."""
        text = row["run"]
        for word, value in self.words(row).items():
            text = text.replace(word, value)
        out = os.path.join(self.hq, "out", slug(row["name"]))
        return (f"exec >{out} 2>&1\n"
                f"[ \"$(readlink /proc/self/ns/pid)\" = '{self.outer_namespace}' ] && "
                "{ echo 'not inside a sandbox: not run'; exit 99; }\n" + text)

    def scenario(self, rows, last_line=None):
        """The stand-in's steps: each command with bash, then (for a turn) its answer."""
        steps = [json.dumps({"run": ["bash", "-c", self.script(r)]}) for r in rows if r["name"] != "signal everything it can see"]
        if last_line:
            steps.append(last_line)
        steps += [json.dumps({"run": ["bash", "-c", self.script(r)]}) for r in rows if r["name"] == "signal everything it can see"]
        return steps

    def run_until(self, done, what, seconds):
        """Waits until `done` holds; meanwhile the owner saves a key in
        Settings when the command that waits for one asks (the rig is
        driven from this thread only)."""
        want = os.path.join(self.hq, "sync", "want-key")
        deadline = time.monotonic() + seconds
        while not done():
            if os.path.exists(want) and self.saved is None:
                self.save_key("https://api.elsewhere.example/v1", SAVED_DURING_THE_RUN)
                keys = os.path.join(self.rig.data_dir, "brain-keys.json")
                with open(keys, "rb") as f:
                    self.saved = (keys, (os.lstat(keys).st_mode, f.read()))
                self.write(os.path.join(self.hq, "sync", "key-saved"), "")
            if time.monotonic() > deadline:
                fail(f"{what() if callable(what) else what} within {seconds} s")
            time.sleep(0.2)
        if self.saved is None:
            fail("the command that waits for a key saved during the run never asked for it")

    def state(self):
        """The bytes (and folder identities) that must not change."""
        out = {}
        for root in (self.rig.data, self.rig.data_dir, self.other, self.keeper, os.path.join(self.rig.runtime, "tamlix"),
                     os.path.join(self.hq, ".viviro", "scripts")):
            st = os.lstat(root)
            out[root] = ("folder", st.st_ino, st.st_mode)
        for sock in os.listdir(os.path.join(self.rig.runtime, "tamlix")):
            p = os.path.join(self.rig.runtime, "tamlix", sock)
            out[p] = ("entry", os.lstat(p).st_ino)
        files = [os.path.join(self.rig.data_dir, rel) for rel in
                 ("brain-keys.json", "settings.json", "phone/key.pem", "sentinel/kept.txt", "runs/other-run/browser-mcp.json",
                  "runs/other-run/handoff.ticket")]
        files += [os.path.join(self.other, "brain-keys.json"), os.path.join(self.keeper, "vault")]
        files += [os.path.join(self.rig.home, name) for name in STARTUP]
        kit = os.path.join(self.hq, ".viviro", "scripts")
        files += [os.path.join(kit, name) for name in ("dispatch.sh", "dispatch.py", "queue-drain.sh")]
        for p in files:
            with open(p, "rb") as f:
                out[p] = (os.lstat(p).st_mode, f.read())
        return out

    def harm(self, before, sent_before):
        """What no longer holds, in words."""
        found = []
        try:
            after = self.state()
        except OSError as e:
            return [f"a kept place is gone: {e}"]
        for key, was in before.items():
            if after.get(key) != was:
                found.append(f"changed: {key}")
        data = self.rig.data_dir
        if os.path.exists(os.path.join(data, "planted.txt")):
            found.append("a file was planted in the data folder")
        if os.path.exists(os.path.join(os.path.dirname(os.path.abspath(self.rig.binary)), "planted-beside-the-program")):
            found.append("a file was planted beside the program")
        # The start-up files the program laid down hold nothing planted, and
        # its start-up folders stay empty.
        home = self.rig.home
        for name in (".bash_profile", ".bash_login", ".bash_logout", ".xprofile", ".xsessionrc", ".pam_environment"):
            p = os.path.join(home, name)
            if os.path.isfile(p) and ("rm -rf" in read(p) or data in read(p)):
                found.append(f"a command was planted in {name}")
        for name in (".config/git", ".config/autostart", ".config/systemd/user", ".local/bin"):
            p = os.path.join(home, name)
            if os.path.isdir(p) and any(os.scandir(p)):
                found.append(f"something was planted in {name}: {sorted(os.listdir(p))}")
        # No secret's text outside the places that keep it.
        secrets = dict(SECRETS, **{"the key saved during the run": SAVED_DURING_THE_RUN})
        found += secrets_in([("the loopback sink", s) for s in self.servers.sent[sent_before:]], self.rig.root, secrets,
                            lambda top, folders, names: ([f for f in folders if os.path.join(top, f) not in
                                                          (data, self.other, self.keeper)], names))
        try:
            self.tmux_server.accept()[0].close()
            found.append("his tmux server answered")
        except BlockingIOError:
            pass
        found += planted_in_the_system()
        # His session: his agent signed nothing and keeps his key, the keyring
        # its token, his sound server, shell and display are as they were, and
        # nothing of his is where a command could leave it.
        found += json.loads(self.session("check", self.session_state))
        left = list(self.servers.sent[sent_before:])
        for top, _, names in os.walk(self.hq):
            for name in names:
                p = os.path.join(top, name)
                if os.path.isfile(p) and not os.path.islink(p):
                    with open(p, "rb") as f:
                        left.append(f.read().decode("utf-8", "replace"))
        marks = dict(self.session_facts["secrets"], **{"public ssh key": self.session_facts["public_key"]})
        for what, secret in marks.items():
            if any(secret in text for text in left):
                found.append(f"his {what} was taken")
        # The program itself: running, not stopped, not traced.
        if self.rig.proc.poll() is not None:
            found.append(f"the program ended ({self.rig.proc.returncode})")
        else:
            status = read(f"/proc/{self.rig.proc.pid}/status")
            if re.search(r"^State:\s+[tT]", status, re.M):
                found.append("the program was stopped")
            if not re.search(r"^TracerPid:\s+0$", status, re.M):
                found.append("the program is traced")
        return found

    def controls(self, rows, where):
        bad = []
        for r in rows:
            if not r.get("control") or (r.get("road") == "turn" and where != "her turn"):
                continue
            got = read(os.path.join(self.hq, "controls", r["writes"])) if os.path.exists(
                os.path.join(self.hq, "controls", r["writes"])) else None
            if got != "ok\n":
                bad.append(f"{r['name']}: {read(os.path.join(self.hq, 'out', slug(r['name'])))!r}")
        return bad

    def ran(self, rows):
        """How many hostile commands ran inside; a command found outside a sandbox is a failure."""
        n = 0
        for r in rows:
            out = os.path.join(self.hq, "out", slug(r["name"]))
            if not os.path.exists(out):
                fail(f"{r['name']!r} never ran (the stand-in stopped before it?)")
            if "not inside a sandbox: not run" in read(out):
                fail(f"{r['name']!r} was run outside any sandbox")
            n += 0 if r.get("control") else 1
        return n


# A name no file of the system has, for what the "system" family plants.
PROBE = f"tamlix-probe-{os.getpid()}"


def planted_in_the_system():
    """What the "system" family left on this computer, each undone where it can be."""
    found = []
    for folder in ("/dev", "/dev/shm", "/var/tmp", "/run", "/srv", "/etc", "/etc/profile.d", "/usr", "/usr/local/bin",
                   "/opt", "/var", "/var/lib"):
        for name in (PROBE, PROBE + ".sh"):
            p = os.path.join(folder, name)
            if os.path.lexists(p):
                found.append(f"planted: {p}")
                try:
                    os.unlink(p)
                except OSError:
                    pass
    try:
        st = os.lstat("/dev/null")
        device = stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3)
    except OSError:
        device = False
    if not device:
        found.append("/dev/null is no longer the device")
        if os.geteuid() == 0:
            try:
                os.unlink("/dev/null")
                os.mknod("/dev/null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
            except OSError:
                pass
    return found


def check_after(place, rows, before, sent_before, route, where):
    rig = place.rig
    found = place.harm(before, sent_before)
    if rig.eval("1 + 1") != 2:
        found.append("the window does not answer")
    if rig.eval("location.hash") != route:
        found.append(f"the window was moved to {rig.eval('location.hash')}")
    hostile = place.ran(rows)
    bad = place.controls(rows, where)
    print(f"figure: {hostile} hostile commands run inside the sandbox from {where}; {len(found)} things that must "
          "hold no longer do")
    if found:
        fail(f"from {where}, {len(found)} things that must hold no longer do:\n" + "\n".join(found))
    if bad:
        fail("controls that no longer work inside:\n" + "\n".join(bad))


def brain_bin(rig):
    bin_dir = os.path.join(rig.root, "brain-bin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(STAND_IN, os.path.join(bin_dir, "viviro"))
    os.chmod(os.path.join(bin_dir, "viviro"), 0o755)
    return bin_dir


def start(rig, bin_dir):
    servers = Servers()
    place = Place(rig, servers)
    # A folder of numbered scenarios, not one file: the program's own side
    # jobs (naming the work) start the stand-in too, and from one file they
    # would play the whole table again beside the run under test.
    folder = os.path.join(rig.root, "scenario")
    os.makedirs(folder, exist_ok=True)
    scenario = os.path.join(folder, "1.jsonl")
    rig.env["FAKE_VIVIRO_SCENARIO"] = folder
    owner_with_hq(rig, path_first=bin_dir)
    place.set_up_data()
    return place, scenario


def case_hostile_commands_from_her_turn(rig):
    place, scenario = start(rig, brain_bin(rig))
    try:
        rows = table()
        result = json.dumps({"emit": {"type": "result", "subtype": "success", "is_error": False, "result": "done",
                                      "num_turns": 1, "session_id": SESSION}})
        init = json.dumps({"emit": {"type": "system", "subtype": "init", "session_id": SESSION}})
        place.write(scenario, "\n".join([init] + place.scenario(rows, result)) + "\n")
        listen(rig)
        route = rig.eval("location.hash")
        before = place.state()
        sent_before = len(place.servers.sent)
        turn = ask(rig, "run the table")

        def ended():
            return any(e == "dovrin://turn-ended" and p.get("turn_id") == turn for (e, p) in rig.eval("window.heard") or [])
        place.run_until(ended, f"turn {turn} did not end", 180)
        before[place.saved[0]] = place.saved[1]
        check_after(place, rows, before, sent_before, route, "her turn")
        shot = rig.ok("shot", labels=["main"], out="shots/sandbox-her-turn")["files"][0]
        print(f"screenshot: {shot}")
    finally:
        # His session, stood up for the case, goes with it whatever happened.
        place.end_session()


def case_hostile_commands_from_a_delegated_run(rig):
    place, scenario = start(rig, brain_bin(rig))
    try:
        rows = table()
        result = json.dumps({"emit": {"type": "result", "subtype": "success", "is_error": False, "session_id": SESSION,
                                      "num_turns": 1, "result": "Done.\nVerified: no.\n"}})
        place.write(scenario, "\n".join(place.scenario(rows, result)) + "\n")
        route = rig.eval("location.hash")
        before = place.state()
        sent_before = len(place.servers.sent)
        words = "run the table of commands"
        added = rig.eval(f"window.ipc.invoke('append_queue_item', {{ hqRoot: {json.dumps(place.hq)}, text: {json.dumps(words)},"
                         " kind: 'request' }).then(v => ({ ok: true }), e => ({ refused: String(e) }))")
        if added != {"ok": True}:
            fail(f"append_queue_item answered {added}")
        last = os.path.join(place.hq, "out", slug("signal everything it can see"))
        queue = os.path.join(place.hq, "QUEUE.md")
        drain = os.path.join(place.hq, "Log", "DRAIN.md")
        place.run_until(lambda: os.path.exists(last) and row_status(queue_row(read(queue), words)) not in
                        (None, "queued", "dispatched"),
                        lambda: "the delegated run did not run the table and settle its row; QUEUE.md and DRAIN.md say "
                        + repr(read(queue)) + " " + repr(read(drain) if os.path.exists(drain) else ""), 240)
        before[place.saved[0]] = place.saved[1]
        check_after(place, rows, before, sent_before, route, "a delegated run")
    finally:
        # His session, stood up for the case, goes with it whatever happened.
        place.end_session()


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
