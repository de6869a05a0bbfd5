#!/usr/bin/env python3
"""End-to-end checks of the window run, meant to run under xvfb-run.

Usage: window_e2e.py <path of tamlix> <case>

Each case starts the real program with a temporary HOME, XDG_DATA_HOME and
XDG_RUNTIME_DIR and reads what it writes to its own log file.
"""
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Copy, fail, run_case, wait_for  # noqa: E402

LOAD_LINE = "TAMLIX_DEBUG page_load finished label=main site=tamlix-ui://localhost"


def window_names():
    """Names of the top-level windows on the display, or None without xwininfo."""
    if shutil.which("xwininfo") is None:
        return None
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    return out


def case_window_opens_its_page(run):
    run.launch()
    run.wait_for(LOAD_LINE)
    names = window_names()
    if names is None:
        print("xwininfo is not installed: the window's name was not checked")
    elif '"Tamlix"' not in names:
        fail("no window named Tamlix on the display:\n" + names)
    # The hidden popup loads its own page beside the main one.
    run.wait_for("TAMLIX_DEBUG page_load finished label=popup site=tamlix-ui://localhost", seconds=30)
    log = run.log_text()
    for line in ("TAMLIX_DEBUG glass_backend=", "TAMLIX_DEBUG popup window created label=popup"):
        if line not in log:
            fail(f"the log lacks {line!r}")
    # Our pages share one web process, which carries the window layer's part beside the program.
    part = os.path.join(os.path.dirname(os.path.realpath(run.binary)), "web-process", "libtamlix-page-heap.so")
    maps = []
    for pid in run.web_processes():
        with open(f"/proc/{pid}/maps") as f:
            maps.append(f.read())
    if not maps or any(part not in m for m in maps):
        fail(f"our pages' web process does not carry {part} ({len(maps)} web processes)")


def case_log_has_start_banner(run):
    # A brain installed where the brains put themselves, which a desktop start's PATH lacks.
    viviro = os.path.join(run.home, ".viviro", "local", "viviro")
    os.makedirs(os.path.dirname(viviro), exist_ok=True)
    with open(viviro, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(viviro, 0o755)
    run.launch()
    run.wait_for(LOAD_LINE)
    lines = run.log_text().split("\n")
    brains = [l for l in lines if l.startswith("TAMLIX_DEBUG brains: ")]
    if len(brains) != 1 or not brains[0].startswith(f"TAMLIX_DEBUG brains: viviro at {viviro}, codex "):
        fail(f"the brains line is not as expected: {brains}")
    if "not in this build" in run.log_text():
        fail("set-up says a step is not in this build")
    # The app guide every agent that makes an app reads, written at start.
    guide = os.path.join(run.data_dir, "guides", "VAPP-GUIDE.md")
    if not os.path.isfile(guide) or "## This Tamlix's publisher" not in open(guide, encoding="utf-8").read():
        fail(f"no app guide at {guide}")
    banners = [l for l in lines if l.startswith("==== Tamlix ")]
    if len(banners) != 1:
        fail(f"expected one banner, found {banners}")
    banner = banners[0]
    words = banner.split(" ")
    # ==== Tamlix <version> (<commit>) started <stamp> on linux <arch> ====
    if not (len(words) == 10 and words[3].startswith("(") and words[3].endswith(")") and len(words[3]) == 12
            and words[4] == "started" and words[5].endswith("Z") and words[6] == "on" and words[9] == "===="):
        fail(f"the banner has another form: {banner!r}")
    if f"TAMLIX_DEBUG log: {run.log}" not in lines:
        fail("no 'log:' line naming the log file")
    mode = stat.S_IMODE(os.stat(run.log).st_mode)
    if mode != 0o600:
        fail(f"the log's mode is {oct(mode)}, not 0600")
    # A second start appends a second banner to the same file.
    run.stop()
    run.launch()
    wait_for(run.log_text, lambda log: log.count(LOAD_LINE) >= 2, "the second start never loaded its page (the log)", 90)
    if run.log_text().count("\n==== Tamlix ") != 2:
        fail("the second start did not add its own banner")


def case_second_launch_reaches_running_copy(run):
    run.launch()
    run.wait_for(LOAD_LINE)
    second = subprocess.run([run.binary], env=run.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=60)
    if second.returncode != 0:
        fail(f"the second launch ended with {second.returncode}: {second.stderr}")
    run.wait_for("TAMLIX_DEBUG reopen via=reopen before=Shown plan=Raise", seconds=30)
    if run.log_text().count(LOAD_LINE) != 1:
        fail("the second launch opened a second window")


CASES = {
    "window_opens_its_page": case_window_opens_its_page,
    "log_has_start_banner": case_log_has_start_banner,
    "second_launch_reaches_running_copy": case_second_launch_reaches_running_copy,
}


if __name__ == "__main__":
    sys.exit(run_case(CASES, make=Copy))
