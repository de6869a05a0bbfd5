#!/usr/bin/env python3
"""End-to-end checks of the main window's pages under xvfb-run, driven
through the recording rig: local files through the asset protocol, and the
frame, its screens and their escaping.

Usage: frontend_e2e.py <path of tamlix> <case>
"""
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import fail, run_case  # noqa: E402


def png_bytes():
    """A 2 x 2 red PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def set_hq(rig, hq):
    """Moves the running copy's HQ to `hq` the way a page does: a settings save."""
    done = rig.eval("window.ipc.invoke('get_settings', {}).then(s => window.ipc.invoke('set_settings',"
                    f" {{ settings: {{ ...s, hq_root: {json.dumps(hq)} }} }})).then(() => true, e => String(e))")
    if done is not True:
        fail(f"the settings save did not take: {done}")


def image_loads(rig, path):
    """Whether an <img> of the page loads the file through convertFileSrc."""
    js = ("new Promise(done => { const img = new Image();"
          " img.onload = () => done(img.naturalWidth === 2); img.onerror = () => done(false);"
          f" img.src = window.ipc.convertFileSrc({json.dumps(path)}); }})")
    return rig.eval(js)


def case_asset_protocol_shows_hq_files_only(rig):
    hq = os.path.join(rig.root, "elsewhere", "HQ")
    png = png_bytes()
    shown = {
        os.path.join(rig.home, "Tamlix", "Log", "shot.png"): True,
        os.path.join(hq, "Log", "shot.png"): True,
        os.path.join(hq, "secrets", "shot.png"): False,
        os.path.join(hq, ".git", "shot.png"): False,
        os.path.join(rig.home, "Pictures", "shot.png"): False,
        os.path.join(rig.home, ".ssh", "shot.png"): False,
    }
    for path in shown:
        write(path, png)
    # A link inside HQ that leads out of it.
    os.symlink(os.path.join(rig.home, "Pictures", "shot.png"), os.path.join(hq, "Log", "out.png"))
    shown[os.path.join(hq, "Log", "out.png")] = False
    rig.start()
    set_hq(rig, hq)
    for path, expected in shown.items():
        if image_loads(rig, path) is not expected:
            fail(f"{path} {'did not load' if expected else 'loaded'} through the asset protocol")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
