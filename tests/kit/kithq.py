"""A temporary HQ for running the tool kit scripts as the program runs them:
the scripts copied into HQ/.viviro/scripts (they find HQ from their own
place), a home and data folder inside the temporary folder, fake programs
first on PATH, and nothing of the real home folder reachable."""
import ctypes
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import textwrap
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KIT = os.path.join(REPO, "kit", "scripts")


class HqCase(unittest.TestCase):
    """Each test gets self.root (the temporary folder), self.home, self.data
    (the program's data folder), self.hq, self.fakes (a folder first on PATH)
    and self.env (the environment every run gets)."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kit-")
        self.root = os.path.realpath(self._tmp.name)
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.home, ".local", "share", "com.tamlix.app")
        self.hq = os.path.join(self.home, "Tamlix")
        self.fakes = os.path.join(self.root, "fakes")
        for d in (self.data, self.fakes, os.path.join(self.hq, ".viviro", "scripts")):
            os.makedirs(d)
        for name in os.listdir(KIT):
            dst = os.path.join(self.hq, ".viviro", "scripts", name)
            shutil.copyfile(os.path.join(KIT, name), dst)
            os.chmod(dst, 0o755)
        self.env = {
            "HOME": self.home,
            "USER": os.environ.get("USER", "owner"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "HQ_APP_CONFIG": self.data,
            "PATH": self.fakes + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TZ": "UTC",
            "TMPDIR": self.root,
        }

    def tearDown(self):
        end_strays()
        self._tmp.cleanup()

    def script(self, name):
        return os.path.join(self.hq, ".viviro", "scripts", name)

    def run_kit(self, name, *args, input=None, env=None, cwd=None, timeout=60):
        """Runs a kit script from HQ's kit folder; gives the finished process
        (stdout and stderr as text)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        return subprocess.run([self.script(name), *args], input=input, env=full_env, cwd=cwd or self.hq,
                              capture_output=True, text=True, timeout=timeout)

    def path(self, rel):
        return os.path.join(self.hq, rel)

    def write(self, rel, text, root=None):
        p = os.path.join(root or self.hq, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)
        return p

    def read(self, rel, root=None):
        with open(os.path.join(root or self.hq, rel), encoding="utf-8") as f:
            return f.read()

    def fake_program(self, name, body):
        """A bash program called `name`, first on PATH."""
        p = os.path.join(self.fakes, name)
        with open(p, "w") as f:
            f.write("#!/usr/bin/env bash\n" + textwrap.dedent(body))
        os.chmod(p, os.stat(p).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return p

    def held_lock(self, rel):
        """The lock directory of an HQ file, held by a live writer: dated an
        hour ahead, so however slowly a script waits on a loaded machine it
        never counts as abandoned."""
        lock = self.path(rel + ".lock.d")
        os.makedirs(lock)
        ahead = time.time() + 3600
        os.utime(lock, (ahead, ahead))
        return lock

    def leftovers(self, folder=None):
        """Lock directories and temporary files left anywhere under HQ."""
        found = []
        for dirpath, dirnames, filenames in os.walk(folder or self.hq):
            found += [os.path.join(dirpath, d) for d in dirnames if d.endswith((".lock.d", ".break"))]
            found += [os.path.join(dirpath, f) for f in filenames if ".tmp" in f]
        return found


PR_SET_CHILD_SUBREAPER = 36
PR_GET_CHILD_SUBREAPER = 37


def child_subreaper():
    """1 when orphans of this process's descendants become its children (main sets it)."""
    flag = ctypes.c_int(0)
    ctypes.CDLL(None, use_errno=True).prctl(PR_GET_CHILD_SUBREAPER, ctypes.byref(flag), 0, 0, 0)
    return flag.value


def descendants(pid):
    """Every process below pid, children first."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            continue
        for kid in kids:
            found.append(kid)
            found += descendants(kid)
    return found


def end_strays():
    """Ends what a test's programs left running: a fake agent's `sleep` whose
    parent was killed would otherwise hold the test's output open, and ctest
    waits for that for as long as it sleeps."""
    for pid in descendants(os.getpid()):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG) == (0, 0):
                break
        except ChildProcessError:
            break


def main():
    # Orphans of the scripts under test become this process's children, so
    # that each test ends them.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    unittest.main(verbosity=2)
