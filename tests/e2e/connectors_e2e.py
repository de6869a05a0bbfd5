#!/usr/bin/env python3
"""The design tools' connector card in the real window under Xvfb, driven
through the recording rig: a message naming Blender, whose connector this
build cannot install, gets a card that says so and offers no Install, and the
message still goes; a message naming a Unity project offers Install, whose
failure (uv reaching no package index, as a stand-in uv in the copy's own uv
folder does) comes back as one sentence, with uv's words in the log.

Usage: connectors_e2e.py <path of tamlix> <case>
"""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from herpage_e2e import brain_playing, open_her_page, say, wait_her_line  # noqa: E402
from hq_e2e import owner_with_hq, wait_until  # noqa: E402
from rig import fail, run_case  # noqa: E402
from turn_e2e import INIT, result  # noqa: E402

CARD = "document.querySelector('.design-mcp-card')"
UV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "design_mcp", "uv")


def answers(rig):
    path = os.path.join(rig.data_dir, "design-mcp.json")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f).get("asked", {})


def case_the_card_says_what_this_build_cannot_install(rig):
    bin_dir = brain_playing(rig, [[INIT, result("the chair is sketched.")], [INIT, result("the legs are longer now.")],
                                  [INIT, result("the forest is open.")]])
    # The copy's own uv comes first, so no uv of this computer reaches out to an index.
    os.makedirs(os.path.join(rig.data_dir, "speech", "uv"))
    shutil.copy(UV, os.path.join(rig.data_dir, "speech", "uv", "uv"))
    rig.env["FAKE_UV_FAIL"] = "1"
    hq = owner_with_hq(rig, path_first=bin_dir)
    os.makedirs(os.path.join(hq, "projects", "Forest", "Assets"))
    os.makedirs(os.path.join(hq, "projects", "Forest", "ProjectSettings"))
    open_her_page(rig)

    say(rig, "model a chair in blender")
    wait_until(rig, CARD, "a message naming Blender got no card", seconds=60)
    card = rig.eval(f"{CARD}.innerText")
    if "carries no hashes for the Blender MCP server's packages, so it cannot install them." not in card:
        fail(f"the card does not say this build cannot install Blender's connector: {card}")
    if rig.eval(f"!!{CARD}.querySelector('[data-design-install]')"):
        fail("the card still offers Install")
    rig.ok("shot", labels=["main"], out="shots/connector-card-blocked")
    click(rig, ".design-mcp-card [data-design-later]")
    wait_her_line(rig, "the chair is sketched.", "the message did not go once the card was answered")
    if answers(rig).get("blender") != "no-hashes":
        fail(f"design-mcp.json holds {answers(rig)}")
    # Told once: the next message about Blender goes without a card.
    say(rig, "make the chair's legs longer in blender")
    wait_her_line(rig, "the legs are longer now.", "the second Blender message did not go")
    if rig.eval(f"!!{CARD}"):
        fail("the card came again after he was told")

    say(rig, "open the forest unity project")
    wait_until(rig, f"{CARD} && {CARD}.querySelector('[data-design-install]')", "a Unity project got no Install", seconds=60)
    click(rig, ".design-mcp-card [data-design-install]")
    wait_until(rig, "document.getElementById('toast').textContent.includes(\"Unity's connector is not fully set up\")",
               "the failed install said nothing", seconds=120)
    toast = rig.eval("document.getElementById('toast').textContent")
    if "Could not fetch the Unity MCP server: it exited with status 2 (details in Tamlix's log)" not in toast \
            or "\n" in toast or "pypi" in toast:
        fail(f"the failed install's toast is not one plain sentence: {toast!r}")
    rig.wait_for("design_mcp: the Unity MCP server's first run: exit Some(2): error: Failed to fetch")
    wait_her_line(rig, "the forest is open.", "the Unity message did not go after the install")
    if answers(rig).get("unity") != "tried":
        fail(f"design-mcp.json holds {answers(rig)}")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
