#!/usr/bin/env python3
"""End-to-end checks driven through the recording rig, under xvfb-run.

Usage: rig_e2e.py <path of tamlix> <case>
"""
import os
import shutil
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig, RigError, fail, run_case, wait_for, wait_until  # noqa: E402,F401


def png_pixels(data):
    """The PNG's width, height and rows of pixel tuples (8-bit RGB or RGBA)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail(f"unexpected PNG form: depth {depth}, colour type {colour}, interlace {interlace}")
    size = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * size
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up = previous[i]
            corner = previous[i - size] if i >= size else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[i:i + size]) for i in range(0, stride, size)])
        previous = line
    return width, height, rows


def case_main_page_through_rig(rig):
    rig.start()
    title = rig.eval("document.title")
    if title != "Tamlix":
        fail(f"the main page's title is {title!r}")

    # A picture of the page, written inside the rig folder.
    shot = rig.ok("shot", labels=["main"], out="shots/frame")
    files = shot["files"]
    expected = os.path.join(os.path.realpath(rig.rig_dir), "shots", "frame-main.png")
    if files != [expected]:
        fail(f"shot wrote {files}, not [{expected!r}]")
    with open(files[0], "rb") as f:
        width, height, rows = png_pixels(f.read())
    if width < 100 or height < 100:
        fail(f"the picture is only {width}x{height}")
    colours = {pixel for row in rows[::4] for pixel in row[::4]}
    if len(colours) < 2:
        fail(f"the picture is one colour: {colours}")
    outside = rig.op("shot", labels=["main"], out=os.path.join(rig.root, "frame"))
    if outside.get("ok") is not False or "only inside the rig folder" not in outside.get("error", ""):
        fail(f"a shot outside the rig folder answered {outside}")

    # The page hears the rig's clicks and keys, once the opening has left: a
    # press on the opening as it goes and a release on the page beneath make
    # no click, as with a real mouse.
    wait_until(rig, "!document.querySelector('.splash')", "the opening still stands over the page")
    rig.eval("(() => { window.rigSeen = [];"
             " for (const type of ['mousedown', 'mouseup', 'click', 'keydown', 'keyup'])"
             "  addEventListener(type, e => rigSeen.push(type + ':' + (e.key ?? (e.clientX + ',' + e.clientY))),"
             "   true);"
             " return true; })()")
    rig.ok("click", label="main", x=200, y=150)
    # WebKit queues mouse and key events apart: the key goes once the click is heard.
    wait_for(lambda: rig.eval("window.rigSeen"), lambda s: len(s) >= 3, "the page did not hear the rig's click")
    rig.ok("key", label="main", keycode=12, chars="q")
    rig.ok("key", label="main", keycode=12, chars="q", up=True)
    wanted = ["mousedown:200,150", "mouseup:200,150", "click:200,150", "keydown:q", "keyup:q"]
    seen = wait_for(lambda: rig.eval("window.rigSeen"), lambda s: len(s) >= len(wanted),
                    "the page did not hear the rig's click and key")
    if seen != wanted:
        fail(f"the page saw {seen}, not {wanted}")

    # Script errors and unknown targets come back as the op's failure.
    thrown = rig.op("eval", label="main", js="(() => { throw new Error('boom'); })()")
    if thrown.get("ok") is not False or "boom" not in thrown.get("error", ""):
        fail(f"a throwing script answered {thrown}")
    missing = rig.op("eval", label="nowhere", js="1")
    if missing != {"ok": False, "error": "no webview 'nowhere'"}:
        fail(f"an unknown web view answered {missing}")
    # A web view's process ids are not WebKitGTK's to tell: said, not waited for.
    pids = rig.op("pids", label="main")
    if pids != {"ok": False, "error": "WebKitGTK names no process of a web view"}:
        fail(f"pids answered {pids}")
    if rig.op("pids", label="nowhere") != {"ok": False, "error": "no webview 'nowhere'"}:
        fail("pids of an unknown web view did not say so")


def case_chooser_and_drop_through_rig(rig):
    rig.start()
    picked = os.path.join(rig.root, "picked.txt")
    with open(picked, "w") as f:
        f.write("picked by the rig")

    # A file input's chooser, answered ahead through the open-panel op.
    rig.eval("(() => { const input = document.createElement('input'); input.type = 'file';"
             " input.style = 'position:fixed;left:0;top:0;width:300px;height:60px;z-index:2147483647';"
             " input.addEventListener('change', async () => {"
             "  window.rigPicked = [];"
             "  for (const f of input.files) rigPicked.push(f.name + ':' + await f.text()); });"
             " document.body.appendChild(input); return true; })()")
    nothing = rig.ok("openpanel")
    if nothing != {"ok": True, "panel": False, "last_answer": None, "asked": None}:
        fail(f"an inspection before any chooser answered {nothing}")
    if rig.ok("openpanel", answer=[picked]) != {"ok": True, "answer_set": True}:
        fail("the chooser's answer was not stored")
    rig.ok("click", label="main", x=40, y=20)
    value = wait_for(lambda: rig.eval("window.rigPicked ?? null"), bool, "the page's chooser gave it nothing")
    if value != ["picked.txt:picked by the rig"]:
        fail(f"the page got {value} from its chooser")
    inspected = rig.ok("openpanel")
    asked = inspected.get("asked") or {}
    if inspected.get("last_answer") != 1 or asked.get("answered") != [picked] or asked.get("files") is not True:
        fail(f"the inspection after the answer reported {inspected}")

    # A file dropped on the page: a real drag and drop into the web view.
    rig.eval("(() => { window.rigDrops = [];"
             " for (const type of ['dragenter', 'dragover', 'drop'])"
             "  addEventListener(type, e => { e.preventDefault(); if (type !== 'dragover') rigDrops.push(type); });"
             " return true; })()")
    dropped = rig.ok("filedrop", label="main", path=picked, x=400, y=300)
    performed = dropped.get("performed") or {}
    if dropped.get("target") != "WebKitWebView" or performed.get("prepared") is not True \
            or performed.get("performed") is not True:
        fail(f"the drop answered {dropped}")
    drops = wait_for(lambda: rig.eval("window.rigDrops"), lambda d: "drop" in d, "the page saw no drop")
    # One enter for each element the drag comes into, then the drop.
    if not drops or set(drops[:-1]) != {"dragenter"} or drops[-1] != "drop":
        fail(f"the page saw {drops} of the drop")
    missing = rig.op("filedrop", label="main", path=os.path.join(rig.root, "none"), x=400, y=300)
    if missing.get("error") != "no file or folder at " + os.path.join(rig.root, "none"):
        fail(f"a drop of nothing answered {missing}")


def case_a_backstage_copy_is_driven_unseen(rig):
    # Started off the owner's desktop, a named copy is driven by the rig with
    # no switch of its own, its windows kept unseen whatever VISIBLE says.
    del rig.env["TAMLIX_RECORDING_RIG"]
    rig.env.update(TAMLIX_BACKSTAGE="1", TAMLIX_RECORDING_RIG_VISIBLE="1")
    # The stage's sockets live under the cache folder: a short one keeps their paths within the system's limit.
    cache = tempfile.mkdtemp(prefix="tb-")
    rig.env["XDG_CACHE_HOME"] = cache
    try:
        rig.start()
        rig.wait_for("windows hidden=true")
        if rig.eval("1 + 1") != 2:
            fail("the backstage copy's page did not answer")
    finally:
        rig.stop()
        shutil.rmtree(cache, ignore_errors=True)


CASES = {
    "main_page_through_rig": case_main_page_through_rig,
    "a_backstage_copy_is_driven_unseen": case_a_backstage_copy_is_driven_unseen,
    "chooser_and_drop_through_rig": case_chooser_and_drop_through_rig,
}


if __name__ == "__main__":
    sys.exit(run_case(CASES))
