#!/usr/bin/env python3
"""End-to-end check of the Work together panel in the real window under its
own X server, driven through the recording rig: a project folder in HQ is
shared to a hub folder from its page, and the panel then shows its sections
as the hub holds them.

Usage: together_e2e.py <path of tamlix> <case>
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click, wait_until  # noqa: E402
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from rig import fail, run_case  # noqa: E402
from screens_e2e import HOSTILE, write  # noqa: E402


def case_a_project_is_shared_from_its_page(rig):
    write(os.path.join(rig.home, ".gitconfig"), "[user]\n\temail = sam@example.com\n\tname = Sam\n")
    hq = owner_with_hq(rig)
    game = os.path.join(hq, "projects", "desert-run")
    write(os.path.join(game, "Maps", "desert.umap"), "map")
    write(os.path.join(game, f"Audio {HOSTILE}", "drums.wav"), "drums")
    reload_page(rig, "#/projects")
    wait_until(rig, "document.querySelector(\".project-row a[href^='#/projects/']\")", "the project is not listed", seconds=30)
    click(rig, ".project-row a[href^='#/projects/']")
    wait_until(rig, "document.querySelector('.project-together [data-act=\"share\"]')", "the panel did not offer the share",
               seconds=40)
    picks = rig.eval("[...document.querySelectorAll('.project-together .together-pick')].map(l => l.innerText.trim())")
    if not any(p.startswith("Maps") for p in picks) or not any(HOSTILE in p for p in picks):
        fail(f"the suggested sections read {picks}")
    hubs = os.path.join(rig.home, "Shared Hubs")
    rig.eval(f"(() => {{ document.querySelector('.together-hub').value = {hubs!r}; return true; }})()")
    click(rig, ".project-together [data-act='share']")
    wait_until(rig, "document.querySelector('.project-together .together-sections')", "the shared view never came",
               seconds=60)
    text = rig.eval("document.querySelector('.project-together').innerText")
    for words in ("You're on main", "Maps", "shared it", "desert-run.git"):
        if words not in text:
            fail(f"the shared panel does not say {words!r}: {text}")
    if rig.eval("window.pwned === undefined") is not True:
        fail("a folder's name ran as markup in the panel")
    listed = subprocess.run(["git", "-C", os.path.join(hubs, "desert-run.git"), "ls-tree", "-r", "--name-only", "main"],
                            capture_output=True, text=True, check=True).stdout
    if "Maps/desert.umap" not in listed or ".tamlix/collab.json" not in listed:
        fail(f"the hub's main holds {listed!r}")
    wait_until(rig, "document.querySelector('.project-together [data-act=\"take\"]')",
               "a free section offers no Take once the hub was asked", seconds=40)


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
