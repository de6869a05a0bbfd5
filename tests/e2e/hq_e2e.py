#!/usr/bin/env python3
"""End-to-end checks of HQ in the real window under xvfb-run, driven through
the recording rig: the first-run walkthrough seeding an empty folder, and
the lists on the pages against the real files.

Usage: hq_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import fail, run_case  # noqa: E402


def wait_until(rig, js, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if rig.eval(js) is True:
            return
        time.sleep(0.2)
    fail(f"{what} within {seconds} s")


def quit_and_start_again(rig):
    rig.ok("key", label="main", chars="q", control=True, keycode=12)
    if rig.proc.wait(timeout=30) != 0:
        fail("Ctrl+Q did not end the run cleanly")
    rig.start()


def case_walkthrough_seeds_an_empty_folder(rig):
    rig.start()
    wait_until(rig, "location.hash === '#/setup' && !!document.querySelector('[data-setup-lines]')",
               "a first run did not open the walkthrough")
    # Through hello and theme with her first answers, to the home chapter.
    deadline = time.monotonic() + 60
    while rig.eval("!!document.querySelector('[data-setup-path]')") is not True:
        if time.monotonic() > deadline:
            fail("the walkthrough never reached the home chapter")
        rig.eval("(() => { const l = document.querySelector('[data-setup-lines]'); if (l) l.click();"
                 " const b = document.querySelector('[data-setup-replies] button'); if (b) b.click(); return true; })()")
        time.sleep(0.5)
    hq = os.path.join(rig.home, "Tamlix")
    wait_until(rig, "document.querySelector('[data-setup-path]').value.length > 0", "the suggested folder was not filled in")
    suggested = rig.eval("document.querySelector('[data-setup-path]').value")
    if suggested != hq:
        fail(f"the suggested HQ folder is {suggested!r}, not {hq!r}")
    wait_until(rig, "[...document.querySelectorAll('[data-setup-replies] button')].some(b => b.textContent === 'make it')",
               "the empty folder was not offered to be made")
    rig.eval("[...document.querySelectorAll('[data-setup-replies] button')].find(b => b.textContent === 'make it')"
             ".click(), true")
    wait_until(rig, "!!document.querySelector('[data-setup-result]') && "
                    "document.querySelector('[data-setup-result]').textContent.length > 0",
               "seeding said nothing", seconds=30)
    for rel in ("VIVIRO.md", "QUEUE.md", "ASKS.md", "TODO.md", "Team/VOICE.md", "Teams/REGISTRY.md",
                ".viviro/settings.json", ".viviro/scripts/queue.sh", "Team/Memory/schema.sql", "STATUS.json"):
        if not os.path.exists(os.path.join(hq, rel)):
            fail(f"seeding left out {rel}")
    if os.stat(os.path.join(hq, ".viviro/scripts/queue.sh")).st_mode & 0o777 != 0o755:
        fail("the kit's scripts are not executable")
    with open(os.path.join(rig.data_dir, "settings.json"), encoding="utf-8") as f:
        if json.load(f).get("hq_root") != hq:
            fail("the seeded folder was not saved as HQ")
    with open(os.path.join(rig.data_dir, "setup.json"), encoding="utf-8") as f:
        record = json.load(f)
    if record["steps"].get("S4", {}).get("status") != "done":
        fail(f"the seeding was not recorded: {record['steps'].get('S4')}")

    # Quit from the window halfway and start again: the walkthrough resumes,
    # and the HQ made is there as it was.
    quit_and_start_again(rig)
    wait_until(rig, "location.hash.startsWith('#/setup')", "an unfinished walkthrough did not reopen")
    with open(os.path.join(hq, "QUEUE.md"), encoding="utf-8") as f:
        if not f.read().startswith("# Queue"):
            fail("the seeded queue changed across the restart")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
