#!/usr/bin/env python3
"""End-to-end check of the Work together panel in the real window under its
own X server, driven through the recording rig: a project folder in HQ is
shared to a hub folder from its page, and the panel then shows its sections
as the hub holds them; a shared game's design doc drawn from a bare hub's main.

Usage: together_e2e.py <path of tamlix> <case>
"""
import base64
import json
import os
import struct
import subprocess
import sys
import zlib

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


def png(rgb):
    """A real 4 by 4 picture of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgb) * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def wav():
    samples = b"\x00\x00" * 800
    return (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)
            + b"data" + struct.pack("<I", len(samples)) + samples)


def git(folder, *args, who="Sam"):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    return subprocess.run(["git", "-c", f"user.email={who.lower()}@example.com", "-c", f"user.name={who}",
                           "-c", "init.defaultBranch=main", "-C", folder, *args],
                          capture_output=True, check=True, env=env).stdout


def put(folder, rel, data):
    path = os.path.join(folder, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def case_the_design_doc_draws_main_of_a_hub(rig):
    write(os.path.join(rig.home, ".gitconfig"), "[user]\n\temail = sam@example.com\n\tname = Sam\n")
    hq = owner_with_hq(rig)
    # A game shared by Sam whose main holds a section Bea merged with --no-ff.
    seed, hub = os.path.join(rig.root, "seed"), os.path.join(rig.home, "Hubs", "masks.git")
    clone = os.path.join(hq, "projects", "masks")
    os.makedirs(seed)
    git(seed, "init", "--quiet", "-b", "main")
    plan = {"v": 1, "project": "masks", "main": "main",
            "owner": {"email": "sam@example.com", "name": "Sam", "invited": 0, "joined": 1},
            "sections": [{"id": "levels", "name": "Levels", "paths": ["Maps"]},
                         {"id": "art", "name": "Art", "paths": ["Concept", "Screenshots"]}], "members": []}
    for rel, data in {".tamlix/collab.json": json.dumps(plan, indent=2) + "\n",
                      "README.md": f"# Masks of Gary {HOSTILE}\n\nA cosy game about masks.\n",
                      "Concept/Gary Mask.png": png((200, 40, 40)),
                      "Screenshots/gary_mask.png": png((40, 200, 40)),
                      "Audio/click.wav": wav(),
                      "Maps/Level_01.umap": "level one",
                      ".tamlix/doc/parts.json": json.dumps({"parts": {"art": [{"who": "Bea Lund", "what": "the masks"}]}}),
                      }.items():
        put(seed, rel, data)
    git(seed, "add", "-A")
    git(seed, "commit", "--quiet", "-m", "start")
    git(seed, "checkout", "--quiet", "-b", "section/levels")
    put(seed, "Maps/Level_02.umap", "level two")
    put(seed, "Concept/Gary Mask.png", png((40, 40, 200)))
    git(seed, "add", "-A")
    git(seed, "commit", "--quiet", "-m", "the second level and a bluer mask", who="Bea")
    git(seed, "checkout", "--quiet", "main")
    git(seed, "merge", "--quiet", "--no-ff", "-m", "Merge Levels from Bea", "section/levels", who="Bea")
    os.makedirs(os.path.dirname(hub))
    git(rig.root, "clone", "--quiet", "--bare", seed, hub)
    git(rig.root, "clone", "--quiet", "--origin", "tamlix-hub", hub, clone)

    # From the project's page, as he would open it.
    reload_page(rig, "#/projects")
    wait_until(rig, "document.querySelector(\".project-row a[href^='#/projects/']\")", "the project is not listed", seconds=30)
    click(rig, ".project-row a[href^='#/projects/']")
    wait_until(rig, "document.querySelector(\".project-together a[href^='#/doc/']\")", "the panel offers no design doc",
               seconds=40)
    click(rig, ".project-together a[href^='#/doc/']")
    wait_until(rig, "document.querySelector('.ddoc-title') && document.querySelector('.ddoc-title').textContent"
                    f" === {json.dumps('Masks of Gary ' + HOSTILE)}", "the doc's title is not the README's heading", seconds=60)
    home = rig.eval("document.querySelector('.ddoc-panel[data-panel=\"home\"]').innerText")
    for words in ("A cosy game about masks.", "Merge Levels from Bea", "1 merge", "Bea: the masks"):
        if words not in home:
            fail(f"the Home tab does not say {words!r}: {home}")
    if "World" not in rig.eval("[...document.querySelectorAll('.ddoc-merge .dim')].map(e => e.innerText).join(' ')"):
        fail("the merge row does not name the World tab it touched")
    rig.ok("shot", labels=["main"], out="shots/design-doc-home")

    click(rig, ".ddoc-tab[data-show='art']")
    wait_until(rig, "document.querySelectorAll('.ddoc-panel[data-panel=\"art\"] .ddoc-pic img').length === 2",
               "the Art tab drew no concept and shot pictures", seconds=30)
    piece = rig.eval("(() => { const a = document.querySelector('.ddoc-art'); return { name: a.dataset.piece,"
                     " text: a.innerText, pics: [...a.querySelectorAll('.ddoc-pic[data-blob]')].map(b =>"
                     " ({ blob: b.dataset.blob, src: b.querySelector('img').getAttribute('src') })) }; })()")
    if "New in Bea's merge" not in piece["text"]:
        fail(f"the changed mask is not marked as new in Bea's merge: {piece['text']}")
    for pic in piece["pics"]:
        mime, _, b64 = pic["src"].partition(";base64,")
        if mime != "data:image/png" or base64.b64decode(b64) != git(hub, "cat-file", "blob", pic["blob"]):
            fail(f"the picture {pic['blob']} on the page is not the hub's object")
    # A fix asked under the piece goes to the hub's main and tags it.
    rig.eval(f"(() => {{ const box = [...document.querySelectorAll('.ddoc-fix')].find(b => b.dataset.piece === "
             f"{json.dumps(piece['name'])}); box.value = 'make the eyes bigger'; box.focus(); return true; }})()")
    rig.ok("key", label="main", keycode=0x24)  # Return
    wait_until(rig, "document.querySelector('.ddoc-art .ddoc-note-list') && "
                    "document.querySelector('.ddoc-art .ddoc-note-list').innerText.includes('make the eyes bigger')",
               "the fix did not show under its piece", seconds=60)
    if "Needs fix" not in rig.eval("document.querySelector('.ddoc-pills').innerText"):
        fail("a piece with an open fix is not offered under Needs fix")
    if b"make the eyes bigger" not in git(hub, "show", "main:.tamlix/doc/notes.json"):
        fail("the fix is not on the hub's main")
    rig.ok("shot", labels=["main"], out="shots/design-doc-art")

    click(rig, ".ddoc-tab[data-show='sound']")
    wait_until(rig, "document.querySelector('.ddoc-panel[data-panel=\"sound\"] .ddoc-play[data-blob]')",
               "the Sound tab offers no sound to play", seconds=30)
    click(rig, ".ddoc-tab[data-show='world']")
    world = rig.eval("document.querySelector('.ddoc-panel[data-panel=\"world\"]').innerText")
    for words in ("Levels", "Level 02", "Sections: Levels"):
        if words not in world:
            fail(f"the World tab does not say {words!r}: {world}")
    if rig.eval("window.pwned === undefined") is not True:
        fail("the README's heading ran as markup")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
