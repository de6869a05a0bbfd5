#!/usr/bin/env python3
"""A small client of the program's recording rig, for end-to-end tests.

The program runs as a named test copy with the rig on, under the caller's
X display (the tests run under xvfb-run), with its own temporary HOME, data
and runtime folders. Ops are JSON files written into the copy's rig/in
folder; each answer appears under the same name in rig/out.

    with Rig(path_of_tamlix) as rig:
        rig.start()
        title = rig.op("eval", label="main", js="document.title")["value"]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Variables of the caller's environment that would change which copy runs
# or where it keeps its data.
CLEARED = ("TAMLIX_CONFIG_DIR", "TAMLIX_INSTANCE", "TAMLIX_LOG_STDERR", "TAMLIX_BACKSTAGE", "TAMLIX_GUARD_CONFIG",
           "TAMLIX_RECORDING_RIG", "TAMLIX_RECORDING_RIG_VISIBLE", "TAMLIX_RECORDING_RIG_KEYS", "VIVIROCODE",
           "VIVIRO_CODE_ENTRYPOINT", "CODEX_SANDBOX", "CODEX_THREAD_ID", "TAMLIX_UPDATE_URL", "TAMLIX_ACCOUNT_URL",
           "TAMLIX_LIST_URL", "TAMLIX_BUG_URL", "TAMLIX_SIDECAR_PYTHON", "TAMLIX_UV_RELEASES")

# The maker's servers stay out of every test: the update loop, the account,
# the email list, the bug inbox and uv's releases are pointed at a port of this
# computer that nothing answers. The sidecars' Python is one that is not there, so no window test starts
# her ears or her voice unless it names a Python itself.
NOWHERE = {"TAMLIX_UPDATE_URL": "http://127.0.0.1:9/stable/latest.json", "TAMLIX_ACCOUNT_URL": "http://127.0.0.1:9",
           "TAMLIX_LIST_URL": "http://127.0.0.1:9/list", "TAMLIX_BUG_URL": "http://127.0.0.1:9/v1/report",
           "TAMLIX_SIDECAR_PYTHON": "/nonexistent/python3", "TAMLIX_UV_RELEASES": "https://127.0.0.1:9",
           # No recap refresh at its times of day while a case runs; the recap's own tests run it themselves.
           "TAMLIX_RECAP_SCHEDULE": "off"}


class RigError(AssertionError):
    pass


class ProgramEnded(RigError):
    """The program under test is gone: no wait can still see what it waits for."""


def wait_for(read, done, what, seconds=60, pause=0.1):
    """Reads until `done` holds of the reading and answers that reading. A
    read the rig could not answer (a page between two documents, a view not
    made yet) is a reading too, not an end. Gives up after `seconds` saying
    what it read last. The limits are long so that they hold on a machine
    busy with other tests: a wait that is met returns at once."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            got = read()
        except ProgramEnded:
            raise
        except RigError as e:
            got = e
        if not isinstance(got, RigError) and done(got):
            return got
        if time.monotonic() > deadline:
            seen = str(got)
            fail(f"{what} within {seconds} s (last seen: {seen if len(seen) <= 2000 else '...' + seen[-2000:]})")
        time.sleep(pause)


class Copy:
    """The program as a copy of its own: temporary HOME, data and runtime
    folders, standard error in a file (so set-up moves it to the log)."""

    def __init__(self, binary, instance=None, **env_extra):
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="tamlix-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.data)
        os.makedirs(self.runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        env.update(NOWHERE)
        # Nor the owner's session bus: his keyring and desktop calendars stay
        # out of reach unless a test names a bus of its own.
        env.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.root, "no-session-bus"), **env_extra)
        if instance is not None:
            env["TAMLIX_INSTANCE"] = instance
        self.env = env
        self.data_dir = os.path.join(self.data, "com.tamlix." + (instance or "app"))
        self.log = os.path.join(self.data_dir, "logs", "tamlix.log")
        self.early_path = os.path.join(self.root, "early-stderr.txt")
        self.early = None
        self.proc = None
        # Each start leads a session of its own: what the program starts stays
        # in it (in process groups of their own too) unless it is detached.
        self.sessions = []
        self.left_running = []

    def launch(self, *args):
        """Starts the program; a later start appends to the same early file."""
        self.early = open(self.early_path, "a")
        self.proc = subprocess.Popen([self.binary, *args], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=self.early, stderr=self.early, start_new_session=True)
        self.sessions.append(self.proc.pid)

    def wait_for(self, text, seconds=90):
        """Waits until the log holds the text."""
        def read():
            log = self.log_text()
            if text not in log:
                try:
                    self._check_running(f"waiting for {text!r}")
                except ProgramEnded:
                    # It may have written its last line just before it ended.
                    log = self.log_text()
                    if text not in log:
                        raise
            return log
        wait_for(read, lambda log: text in log, f"no {text!r} in the log", seconds)
        return True

    def _check_running(self, doing):
        if self.proc is not None and self.proc.poll() is not None:
            raise ProgramEnded(f"tamlix ended with {self.proc.returncode} while {doing}")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.early is not None:
            self.early.close()
            self.early = None
        self._end_what_was_left()

    def _in_sessions(self):
        """(pid, command line) of the live processes in a session of this copy's starts."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if fields[0] == "Z" or int(fields[3]) not in self.sessions:
                    continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    line = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
                found.append((int(pid), line))
            except (OSError, ValueError, IndexError):
                continue
        return found

    def _end_what_was_left(self, seconds=30):
        """Once the program has ended nothing it started may run on (its web
        processes end with it, a moment later): what is still there after
        `seconds` is ended here and kept in `left_running`, for the case to
        fail on."""
        if not self.sessions or (self.proc is not None and self.proc.poll() is None):
            return
        deadline = time.monotonic() + seconds
        left = self._in_sessions()
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = self._in_sessions()
        for pid, line in left:
            self.left_running.append(line)
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    @staticmethod
    def _text_of(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def web_processes(self):
        """Pids of the web processes this run started (they share its session)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    text = f.read()
                fields = text.rsplit(")", 1)[1].split()
                if int(fields[3]) == self.proc.pid and text[text.index("(") + 1:text.rindex(")")].startswith("WebKitWebProces"):
                    found.append(int(pid))
            except (OSError, ValueError, IndexError):
                continue
        return found

    def log_text(self):
        return self._text_of(self.log)

    def early_text(self):
        """What the program wrote to standard error before it moved it to the log."""
        return self._text_of(self.early_path)

    def report(self):
        print("---- log ----")
        print(self.log_text())
        print("---- standard error before the log ----")
        print(self.early_text())

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Rig(Copy):
    def __init__(self, binary, instance="rigtest", visible=False):
        extra = {"TAMLIX_RECORDING_RIG": "1"}
        if visible:
            extra["TAMLIX_RECORDING_RIG_VISIBLE"] = "1"
        super().__init__(binary, instance, **extra)
        self.rig_dir = os.path.join(self.data_dir, "rig")
        self.in_dir = os.path.join(self.rig_dir, "in")
        self.out_dir = os.path.join(self.rig_dir, "out")
        self.count = 0
        # The answer file of an op given up on: the rig runs ops one at a
        # time, so it is still at work on it.
        self.late = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self, seconds=120):
        """Starts the program and waits until the rig lists the main window."""
        self.launch()
        deadline = time.monotonic() + seconds

        def folder():
            self._check_running("making its rig folder")
            return os.path.isdir(self.in_dir)
        wait_for(folder, bool, f"no rig folder {self.in_dir}", seconds)
        answer = wait_for(lambda: self.op("windows", seconds=10),
                          lambda a: a.get("ok") is True and "main" in [v.get("label") for v in a.get("webviews", [])],
                          "the main window was not listed", max(deadline - time.monotonic(), 1), pause=0.2)
        self.wait_loaded("main", seconds=max(deadline - time.monotonic(), 1))
        return answer

    def wait_loaded(self, label, seconds=60):
        """Waits until the web view's page has loaded."""
        wait_for(lambda: self.op("eval", label=label, seconds=20,
                                 js="document.readyState === 'complete' && location.href !== 'about:blank'"),
                 lambda a: a.get("value") is True, f"the page of {label} did not load", seconds)

    def reload(self, route=None, label="main", seconds=60):
        """Loads the view's page afresh (on `route`, a hash, when given) and
        waits for the new document, told from the old one by its time origin:
        the old page is never taken for the new one while the reload has not
        begun."""
        old = self.eval("performance.timeOrigin", label=label)
        hash_set = f"location.hash = {json.dumps(route)}, " if route is not None else ""
        # Its answer may be cut off by the reload itself; the wait below says
        # whether the reload happened.
        self.op("eval", label=label, js=f"({hash_set}location.reload(), true)")
        wait_for(lambda: self.op("eval", label=label, seconds=20,
                                 js=f"performance.timeOrigin !== {json.dumps(old)} && document.readyState === 'complete'"
                                    " && location.href !== 'about:blank'"),
                 lambda a: a.get("value") is True, f"the page of {label} did not come back after its reload", seconds)

    def op(self, kind, /, seconds=40, **members):
        """Runs one op and answers its JSON object; raises when no answer comes."""
        self._wait_for_late_answer()
        self.count += 1
        file_name = f"{self.count:06d}-{kind}.json"
        body = dict(op=kind, **members)
        partial = os.path.join(self.in_dir, "." + file_name)
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(body, f)
        # Moved into place whole: the rig never reads half an op.
        os.rename(partial, os.path.join(self.in_dir, file_name))
        answer_path = os.path.join(self.out_dir, file_name)
        deadline = time.monotonic() + seconds
        while not os.path.exists(answer_path):
            self._check_running(f"answering {kind}")
            if time.monotonic() > deadline:
                self.late = answer_path
                raise RigError(f"no answer to {body} within {seconds} s")
            time.sleep(0.02)
        with open(answer_path, encoding="utf-8") as f:
            text = f.read()
        os.remove(answer_path)
        return json.loads(text)

    def _wait_for_late_answer(self, seconds=120):
        """Lets the rig finish the op last given up on before the next one is
        sent: an op sent behind it would wait its turn unseen and be given up
        on too, and so on, each answer arriving after its asker had left."""
        if self.late is None:
            return
        deadline = time.monotonic() + seconds
        while not os.path.exists(self.late):
            self._check_running("finishing an op given up on")
            if time.monotonic() > deadline:
                raise RigError(f"the rig did not finish the op given up on ({os.path.basename(self.late)}) "
                               f"within {seconds} s")
            time.sleep(0.02)
        os.remove(self.late)
        self.late = None

    def ok(self, kind, /, seconds=40, **members):
        """Runs one op that must succeed."""
        answer = self.op(kind, seconds=seconds, **members)
        if answer.get("ok") is not True:
            raise RigError(f"{kind} {members} answered {answer}")
        return answer

    def eval(self, js, label="main"):
        return self.ok("eval", label=label, js=js)["value"]


class FixtureService:
    """A loopback stand-in of tests/fixtures started for one case: its first
    argument is the port file it writes once it listens; stopped with the case."""

    def __init__(self, name, port_file, args):
        source = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        self.proc = subprocess.Popen([os.path.join(source, "tests", "fixtures", name), port_file, *args],
                                     start_new_session=True)

        def port():
            if self.proc.poll() is not None:
                fail(f"the loopback {name} ended with {self.proc.returncode}")
            return open(port_file).read().strip() if os.path.exists(port_file) else ""
        self.port = wait_for(port, bool, f"the loopback {name} did not start (its port file)", pause=0.05)

    def requests(self):
        """The JSON lines of the service's log (`self.log`), one per request it heard."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def fail(message):
    raise RigError(message)


def wait_until(rig, js, what, seconds=60, label="main"):
    """Polls a page expression until it is true; gives up saying what the page answered last."""
    wait_for(lambda: rig.op("eval", label=label, js=f"!!({js})"), lambda a: a.get("value") is True, what, seconds)


def run_case(cases, make=None):
    """The main of a test script: runs the case named on the command line
    against a fresh copy (a rig copy unless `make` says otherwise) of the
    program given before it."""
    binary, case = sys.argv[1], sys.argv[2]
    rig = (make or Rig)(binary)
    try:
        cases[case](rig)
    except (RigError, OSError, ValueError, KeyError, subprocess.TimeoutExpired) as e:
        rig.stop()
        rig.report()
        print(f"FAILED: {e!r}")
        return 1
    finally:
        rig.stop()
    if rig.left_running:
        rig.report()
        print(f"FAILED: the program left these running after it ended: {rig.left_running}")
        return 1
    rig.remove()
    print(f"passed: {case}")
    return 0
