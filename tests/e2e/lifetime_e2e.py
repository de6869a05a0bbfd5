#!/usr/bin/env python3
"""End-to-end checks of how a run ends, under xvfb-run: quitting from the
window, a SIGTERM, and a window module from another build.

Usage: lifetime_e2e.py <path of tamlix> <case>
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, stand_in_folder, wait_for_file  # noqa: E402
from rig import Copy, Rig, fail, run_case, wait_for  # noqa: E402
from turn_e2e import alive  # noqa: E402

# What a run that ended badly leaves on standard error or in its log.
BAD_ENDS = ("terminate called", "runtime error", "AddressSanitizer", "still running after")


def ended_cleanly(copy):
    text = copy.log_text() + copy.early_text()
    for bad in BAD_ENDS:
        if bad in text:
            fail(f"the run ended with {bad!r}")


def quit_with_ctrl_q(rig):
    if rig.op("key", label="main", chars="q", control=True, keycode=12).get("ok") is not True:
        fail("the rig could not press Ctrl+Q")
    try:
        status = rig.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        fail("Ctrl+Q did not end the program within 30 s")
    if status != 0:
        fail(f"Ctrl+Q ended the program with {status}, not 0")
    rig.wait_for("TAMLIX_DEBUG exit: quitting at", seconds=5)
    ended_cleanly(rig)


def case_quit_from_the_window_and_start_again(rig):
    rig.start()
    rig.eval("(localStorage.setItem('kept', 'across runs'), true)")
    quit_with_ctrl_q(rig)
    # The page's storage is kept in the data folder, not in WebKit's own places.
    webkit_data = os.path.join(rig.data_dir, "webkit", "data")
    if not os.path.isdir(webkit_data) or not any(files for _, _, files in os.walk(webkit_data)):
        fail(f"nothing was kept in {webkit_data}")
    for stray in (os.path.join(rig.data, "tamlix"), os.path.join(rig.home, ".cache", "tamlix")):
        if os.path.exists(stray):
            fail(f"WebKit kept data outside the data folder, in {stray}")
    # A second run finds its page storage and quits as cleanly.
    rig.start()
    kept = rig.eval("localStorage.getItem('kept')")
    if kept != "across runs":
        fail(f"the page's storage did not survive the restart: {kept!r}")
    quit_with_ctrl_q(rig)


def frame_on_screen(rig):
    """The main window's frame as he sees it on the screen: its X window less
    the margins it is grabbed by, which are as wide on each side as beside
    its page. x, y, width, height."""
    inner = inner_size(rig)
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tamlix$"], capture_output=True,
                         text=True).stdout.split()
    for wid in ids:
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        got = {k: int(v) for k, v in re.findall(r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info)}
        if got.get("Width", 0) < 200 or inner[0] is None:
            continue
        margin = (got["Width"] - inner[0]) // 2
        return (got["Absolute upper-left X"] + margin, got["Absolute upper-left Y"] + margin,
                got["Width"] - 2 * margin, got["Height"] - 2 * margin)
    return None


def inner_size(rig):
    main = next(v for v in rig.ok("windows")["webviews"] if v["label"] == "main")
    return main["ww"], main["wh"]


def case_the_window_fits_a_small_screen_and_keeps_the_size_he_gives_it(rig):
    # A laptop's screen of 1280 by 820 (the X server of this case is that size).
    rig.start()
    frame = wait_for(lambda: frame_on_screen(rig), lambda f: f is not None, "the main window is not on the screen")
    # Its whole height on the screen, and its page no wider than the screen
    # (beside it, only the few pixels of border it is grabbed by).
    x, y, width, height = frame
    if y < 0 or y + height > 820 or width > 1280:
        fail(f"the window's frame runs off the 1280x820 screen: {width}x{height} at {x},{y}")
    # He makes it smaller; quit from the window and a new start open it at his size.
    rig.ok("size", label="main", w=1000, h=640)
    wait_for(lambda: inner_size(rig), lambda s: s == (1000, 640), "the window did not take his size")
    kept = os.path.join(rig.data_dir, "main-window.json")
    wait_for(lambda: open(kept).read() if os.path.exists(kept) else "", lambda t: '"width": 1000' in t,
             "the size he gave the window was not kept")
    quit_with_ctrl_q(rig)
    rig.start()
    size = wait_for(lambda: inner_size(rig), lambda s: s[0] is not None, "the window did not open again")
    if size != (1000, 640):
        fail(f"after a restart the window opened at {size}, not at the 1000x640 he gave it")
    quit_with_ctrl_q(rig)


def case_sigterm_ends_the_run_cleanly(rig):
    rig.start()
    os.kill(rig.proc.pid, signal.SIGTERM)
    try:
        status = rig.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        fail("SIGTERM did not end the program within 30 s")
    if status != -signal.SIGTERM:
        fail(f"after SIGTERM the program ended with {status}, not by the signal")
    rig.wait_for("TAMLIX_DEBUG exit: SIGTERM received; quitting", seconds=5)
    ended_cleanly(rig)


# A stand-in `viviro` whose work-title call (the background labeller, on its
# small model) notes its pid and then takes far longer than any run lasts.
# The call runs in the brains' sandbox, whose pids are its own: it names
# itself by a word of its own, which the test finds among this machine's
# processes.
SLOW_LABELLER = r"""#!/bin/bash
if [[ " $* " == *" viviro-haiku-5-5 "* ]]; then
  name="work-title-call-$RANDOM$RANDOM"
  echo "$name" >> "$(dirname -- "$0")/labeller.pids"
  exec -a "$name" sleep 600
fi
exit 1
"""


def pid_named(name):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0] == name.encode():
                    return int(pid)
        except OSError:
            continue
    return None


def labeller_started(bin_dir):
    """The pid of the work-title call the running program made."""
    text = wait_for_file(os.path.join(bin_dir, "labeller.pids"), lambda t: t.endswith("\n"),
                         "no work-title call started", seconds=90)
    name = text.split()[0]
    return wait_for(lambda: pid_named(name), bool, f"no process named {name}", 30)


def gone_within(pid, seconds, what):
    deadline = time.monotonic() + seconds
    while alive(pid):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            fail(f"the work-title call (pid {pid}) was still running {seconds} s after {what}")
        time.sleep(0.1)


def case_a_background_brain_call_ends_with_the_program(rig):
    bin_dir = stand_in_folder(rig, SLOW_LABELLER)
    # An HQ with a run just finished, whose work the Overview titles through the brain.
    hq = owner_with_hq(rig, path_first=bin_dir)
    name = "20260101-0900-web-garden-shed.md"
    with open(os.path.join(hq, "Log", "Reports", name), "w", encoding="utf-8") as f:
        f.write("# web team \u2014 2026-01-01 09:00\n\n## Brief\n\n"
                "Request: make the garden shed a workshop with a bench and two lamps\n\n## Reply\n\nDone.\n")
    with open(os.path.join(hq, "Log", "DELEGATIONS.md"), "a", encoding="utf-8") as f:
        f.write(f"## {time.strftime('%Y-%m-%d %H:%M')} | web | DONE | \"make the garden shed a workshop\"\n"
                f"Session: n/a\nResult: see Log/Reports/{name}\n\n")
    # Quitting from the window ends the call, long before its own limit.
    labeller = labeller_started(bin_dir)
    quit_with_ctrl_q(rig)
    gone_within(labeller, 5, "Ctrl+Q")
    # A program killed outright (as in a crash) takes its call with it too.
    os.remove(os.path.join(bin_dir, "labeller.pids"))
    rig.start()
    labeller = labeller_started(bin_dir)
    os.kill(rig.proc.pid, signal.SIGKILL)
    rig.proc.wait(timeout=30)
    gone_within(labeller, 5, "the program was killed")


STAMP = re.compile(rb"(?<=\0)\d{1,6}\.\d{1,6}\.\d{1,6} [0-9A-Za-z]{10}(?=\0)")


def case_module_from_another_build_is_refused(copy):
    binary = os.path.realpath(copy.binary)
    module = os.path.join(os.path.dirname(binary), "libtamlix-window.so")
    folder = os.path.join(copy.root, "program")
    os.makedirs(folder)
    shutil.copy2(binary, os.path.join(folder, "tamlix"))
    with open(module, "rb") as f:
        data = bytearray(f.read())
    # The stamp is "<version> <commit>": another build has another commit.
    # It is looked for in the module and then in the program, which is twenty
    # times larger: splitting the program at every zero byte took seconds.
    at = data.find(b"tamlix_window_stamp")
    with open(binary, "rb") as f:
        program = f.read()
    stamps = [s for s in set(STAMP.findall(data)) if program.find(b"\0" + s + b"\0") >= 0]
    if at < 0 or len(stamps) != 1:
        fail(f"could not find the module's stamp (found {stamps})")
    place = data.find(stamps[0] + b"\0")
    last = place + len(stamps[0]) - 1
    data[last] = ord("0") if data[last] != ord("0") else ord("1")
    with open(os.path.join(folder, "libtamlix-window.so"), "wb") as f:
        f.write(data)
    run = subprocess.run([os.path.join(folder, "tamlix")], env=copy.env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 5 or "the window layer beside this program is from another build" not in run.stderr:
        fail(f"a module from another build answered {run.returncode}: {run.stderr}")


CASES = {
    "quit_from_the_window_and_start_again": case_quit_from_the_window_and_start_again,
    "sigterm_ends_the_run_cleanly": case_sigterm_ends_the_run_cleanly,
    "the_window_fits_a_small_screen_and_keeps_the_size_he_gives_it":
        case_the_window_fits_a_small_screen_and_keeps_the_size_he_gives_it,
    "module_from_another_build_is_refused": case_module_from_another_build_is_refused,
    "a_background_brain_call_ends_with_the_program": case_a_background_brain_call_ends_with_the_program,
}


if __name__ == "__main__":
    case = sys.argv[2]
    # The window whose frame is measured on the screen is shown there.
    make = {"module_from_another_build_is_refused": Copy,
            "the_window_fits_a_small_screen_and_keeps_the_size_he_gives_it": lambda b: Rig(b, visible=True)}
    sys.exit(run_case(CASES, make=make.get(case, Rig)))
