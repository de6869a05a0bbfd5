#!/usr/bin/env python3
"""The demo copy as the owner's "Show the demo" starts it, under Xvfb through
the recording rig, on a computer with no brain installed: nothing speaks of a
missing brain, her scripted brain answers, the ribbon and the walkthrough
are drawn inside the window, and "leave the demo" from the app menu's route
removes the made-up HQ and quits.

Usage: demo_e2e.py <path of tamlix> <case>
"""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from herpage_e2e import say, wait_her_line  # noqa: E402
from rig import Rig, RigError, fail, run_case, wait_for, wait_until  # noqa: E402


class DemoProcess:
    """The demo copy the launcher started in a session of its own: enough of
    a Popen for the rig to watch and stop it."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    return None
        except (OSError, IndexError):
            pass
        self.returncode = 0
        return 0

    def wait(self, timeout=None):
        wait_for(lambda: self.poll(), lambda r: r is not None, "the demo copy did not end", timeout or 60)
        return self.returncode


class DemoRig(Rig):
    """The owner's copy starts the demo with `--demo`; the rig then drives the
    demo copy, whose data folder sits beside the owner's."""

    def __init__(self, binary):
        super().__init__(binary, instance="demo")
        self.hq = os.path.join(self.home, "Tamlix-Demo")

    def launch(self, *args):
        self.early = open(self.early_path, "a")
        # The launcher is the owner's copy: no instance of its own.
        launcher_env = {k: v for k, v in self.env.items() if k != "TAMLIX_INSTANCE"}
        done = subprocess.run([self.binary, "--demo", *args], env=launcher_env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=self.early, timeout=120, text=True)
        if done.returncode != 0 or "demo started" not in done.stdout:
            fail(f"the demo did not start: {done.returncode} {done.stdout!r}")
        pid_file = os.path.join(self.data_dir, "demo.pid")
        pid = wait_for(lambda: open(pid_file).read().strip() if os.path.exists(pid_file) else "", str.isdigit,
                       "the demo copy wrote no demo.pid")
        self.proc = DemoProcess(int(pid))
        self.sessions.append(self.proc.pid)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except AssertionError:
                os.killpg(self.proc.pid, signal.SIGKILL)
        if self.early is not None:
            self.early.close()
            self.early = None
        self._end_what_was_left()


# Whether an element is drawn with a size, inside the window, and above the
# page at its centre.
DRAWN = """((sel) => {
  const el = document.querySelector(sel);
  if (!el) return 'missing';
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return 'no size';
  if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return 'outside ' + JSON.stringify(r);
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return top && el.contains(top) ? 'drawn' : 'covered by ' + (top ? top.className : 'nothing');
})"""


def drawn(rig, selector):
    return rig.eval(f"{DRAWN}({selector!r})")


def case_the_demo_answers_without_a_brain(rig):
    rig.env["PATH"] = "/usr/bin:/bin"
    if any(os.path.exists(os.path.join(d, "viviro")) for d in ("/usr/bin", "/bin")):
        fail("this computer has a viviro on PATH; the case needs a computer without a brain")
    rig.start()
    wait_until(rig, "document.documentElement.dataset.demo === '1' && !!document.getElementById('demoTour')"
                    " && !document.querySelector('.splash')", "the demo's ribbon and walkthrough did not come up")
    for sel in ("#demoRibbon", "#demoTour", "#demoRibbon #demoLeave"):
        wait_for(lambda: drawn(rig, sel), lambda got: got == "drawn", f"{sel} was not drawn in the window")
    shot = rig.ok("shot", labels=["main"], out="shots/demo-overview")["files"][0]
    print(f"screenshot: {shot}")

    # Nothing on the Overview or her page says the brain is missing.
    wait_until(rig, "!!document.querySelector('#view .overview')", "the Overview was not drawn")
    missing = ("not installed", "isn't on this computer", "Install Viviro")
    text = rig.eval("document.body.innerText")
    for words in missing:
        if words in text:
            fail(f"the demo's Overview says {words!r}")
    # What the Overview shows of the decisions: how many, and their words.
    rig.eval("(document.getElementById('overviewLists').open = true, true)")
    wait_until(rig, "document.querySelectorAll('#overviewLists .decision-q').length > 0",
               "the Overview's fold shows no decisions")
    decisions = rig.eval("[...document.querySelectorAll('#overviewLists .decision-q')].map(d => d.textContent)")
    rig.eval("(location.hash = '#/dovrin', true)")
    wait_until(rig, "!!document.querySelector('#dovrinComposerInput')", "her page did not open")
    # With the walkthrough's card up, her message box and Send are his to press.
    for sel in ("#dovrinComposerInput", "[data-send]", "#demoTour", "#demoTourDone"):
        wait_for(lambda: drawn(rig, sel), lambda got: got == "drawn", f"{sel} is not in reach on her page")
    say(rig, "what's going on")
    wait_her_line(rig, "three pieces came back this morning", "her scripted brain did not answer")
    # What she says of the made-up HQ is what its screens show: the number of
    # decisions waiting, and each sum as the decisions write it.
    reply = rig.eval("[...document.querySelectorAll('[data-convo-list] article[data-id].turn-dovrin')].pop().textContent")
    words = {1: "one", 2: "two", 3: "three", 4: "four", 5: "five"}
    if f"{words.get(len(decisions), len(decisions))} decisions" not in reply:
        fail(f"she says {reply!r} beside {len(decisions)} decisions on the Overview")
    for sign, figure in re.findall(r"([£€$]?)(\d+(?:\.\d+)?)", reply):
        shown = [m for d in decisions for m in re.findall(r"([£€$]?)" + re.escape(figure) + r"\b", d)]
        if shown and any(m != sign for m in shown):
            fail(f"she says {sign}{figure} where the Overview says {shown[0]}{figure}")
    text = rig.eval("document.body.innerText")
    for words in missing:
        if words in text:
            fail(f"her page in the demo says {words!r}")
    shot = rig.ok("shot", labels=["main"], out="shots/demo-her-page")["files"][0]
    print(f"screenshot: {shot}")

    # The app menu's "Leave the Demo" goes to this route: the copy quits and
    # takes its made-up HQ with it.
    if not os.path.exists(os.path.join(rig.hq, ".tamlix-demo")):
        fail("the demo's HQ was not laid out")
    try:
        rig.op("eval", label="main", js="(location.hash = '#/leave-demo', true)")
    except RigError:
        pass  # the copy may be gone before it answers
    rig.proc.wait(timeout=60)
    if os.path.exists(rig.hq):
        fail("leaving the demo left its HQ behind")
    if os.path.exists(os.path.join(rig.data_dir, "demo.pid")):
        fail("leaving the demo left demo.pid behind")


CASES = {"the_demo_answers_without_a_brain": case_the_demo_answers_without_a_brain}

if __name__ == "__main__":
    sys.exit(run_case(CASES, make=DemoRig))
