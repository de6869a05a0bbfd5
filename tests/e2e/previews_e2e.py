#!/usr/bin/env python3
"""End-to-end check, in the real window under its own X server, of a video
result's tile on a finished run's page when this computer has no ffmpeg: the
core hands the video's bytes over and the page takes the still itself.

Usage: previews_e2e.py <path of tamlix> <case>
"""
import datetime
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from rig import fail, run_case, wait_until  # noqa: E402
from screens_e2e import stamp, write_report  # noqa: E402

MISSING = ("ffmpeg", "ffprobe")


def path_without_ffmpeg(folder):
    """A folder of links to every program on this PATH but ffmpeg's two."""
    os.makedirs(folder, exist_ok=True)
    for d in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        if not os.path.isdir(d):
            continue
        for name in os.listdir(d):
            link = os.path.join(folder, name)
            if name in MISSING or os.path.lexists(link):
                continue
            os.symlink(os.path.join(d, name), link)
    return folder


def case_a_video_still_is_taken_in_the_page_without_ffmpeg(rig):
    rig.env["PATH"] = path_without_ffmpeg(os.path.join(rig.home, "bin-without-ffmpeg"))
    hq = owner_with_hq(rig)
    clip = os.path.join(hq, "Output", "clip.webm")
    os.makedirs(os.path.dirname(clip), exist_ok=True)
    # The test makes its clip with ffmpeg; the program under test has none.
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=320x240:d=1:r=25",
                    "-c:v", "libvpx", "-b:v", "200k", clip], check=True, timeout=60)
    name = f"{stamp(datetime.datetime.now() - datetime.timedelta(minutes=5))}-Web-clip.md"
    write_report(hq, name, f"Done: the clip is at {clip}\n", brief="Queue: make a clip")
    refused = rig.eval(f"window.ipc.invoke('result_preview_still', {{ path: {clip!r} }}).then(() => 'taken', e => String(e))")
    if refused not in ("no asset", "no image generator"):
        fail(f"the core still took the still itself: {refused}")
    reload_page(rig, "#/task/" + name)
    wait_until(rig, "document.querySelector('[data-preview=\"0\"] .task-preview-face img')",
               "the video's tile got no still", seconds=90)
    still = rig.eval("""(async () => {
      const img = document.querySelector('[data-preview="0"] img');
      if (!img.complete) await new Promise((r) => { img.onload = r; });
      const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
      const g = c.getContext('2d'); g.drawImage(img, 0, 0);
      const [r, gr, b] = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
      return { src: img.src.slice(0, 23), w: img.naturalWidth, h: img.naturalHeight, r, g: gr, b };
    })()""")
    if still.get("src") != "data:image/jpeg;base64," or [still.get("w"), still.get("h")] != [128, 96]:
        fail(f"the still is not a 128-pixel JPEG: {still}")
    if not (still["r"] > 180 and still["g"] < 70 and still["b"] < 70):
        fail(f"the still is not the clip's red: {still}")
    if rig.eval("document.querySelectorAll('video').length") != 0:
        fail("a video element was left on the page")
    rig.ok("shot", labels=["main"], out="shots/task-video-still")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
