#!/usr/bin/env python3
"""End-to-end checks of the main window's pages under xvfb-run, driven
through the recording rig: local files through the asset protocol, and the
frame, its screens and their escaping.

Usage: frontend_e2e.py <path of tamlix> <case>
"""
import json
import os
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import fail, run_case, wait_for, wait_until  # noqa: E402,F401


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


def owner_settings(rig, **more):
    """Writes the settings of an owner who finished the first-run walkthrough
    and read the memory notice, with HQ at ~/Tamlix; returns that path."""
    hq = os.path.join(rig.home, "Tamlix")
    write(os.path.join(rig.data_dir, "settings.json"), json.dumps(
        {"hq_root": hq, **more, "setup_done": "2026-01-01T00:00:00Z",
         "memory": {"setup_ack": "2026-01-01T00:00:00Z"}}).encode())
    return hq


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


def call(rig, command, args, label="main"):
    """The page's call: its JSON answer, or {"refused": sentence}."""
    js = (f"window.ipc.invoke({json.dumps(command)}, {json.dumps(args)})"
          ".then(v => ({ value: v }), e => ({ refused: String(e) }))")
    return rig.eval(js, label=label)


def case_shell_services_follow_the_window_permissions(rig):
    notes = os.path.join(rig.home, "Tamlix", "notes.md")
    write(notes, b"# notes\n")
    write(os.path.join(rig.home, "Tamlix", "sub", ".env"), b"KEY=1\n")
    rig.start()
    rig.wait_loaded("popup")
    expect = [
        ("main", "fs|read_text_file", {"path": notes}, {"value": "# notes\n"}),
        ("main", "fs|exists", {"path": notes}, {"value": True}),
        ("main", "fs|read_text_file", {"path": os.path.join(rig.home, "Tamlix", "sub", ".env")},
         {"refused": "forbidden path: " + os.path.join(rig.home, "Tamlix", "sub", ".env")}),
        ("main", "fs|read_text_file", {"path": os.path.join(rig.home, "Tamlix", "sub", "..", "sub", ".env")},
         {"refused": "forbidden path: " + os.path.join(rig.home, "Tamlix", "sub", ".env")}),
        ("popup", "fs|read_text_file", {"path": notes}, {"refused": "Command fs|read_text_file not allowed by ACL"}),
        ("main", "fs|write_text_file", {"path": notes}, {"refused": "Command fs|write_text_file not allowed by ACL"}),
        ("main", "window|close", {}, {"refused": "Command window|close not allowed by ACL"}),
        ("main", "opener|open_url", {"url": "file:///etc/passwd"}, {"refused": "Not allowed to open url file:///etc/passwd"}),
        ("main", "opener|open_path", {"path": notes}, {"refused": f"Not allowed to open path {notes}"}),
        ("main", "shell|execute", {"program": "git-log", "args": ["-C", "relative", "log"]},
         {"refused": "Scoped command argument at position 1 was found, but failed regex validation ^/[^\\x00]+$"}),
        ("main", "shell|execute", {"program": "rm", "args": []}, {"refused": "Scoped command rm not found"}),
        ("main", "app|version", {}, {"value": "0.2.103"}),
    ]
    for label, command, args, wanted in expect:
        got = call(rig, command, args, label)
        if got != wanted:
            fail(f"{label} {command} {args}: {got!r}, wanted {wanted!r}")
    version = call(rig, "shell|execute", {"program": "git-version", "args": []})
    if not str(version.get("value", {}).get("stdout", "")).startswith("git version"):
        fail(f"git-version did not run: {version!r}")


def click(rig, selector):
    """A real pointer click through the window on the middle of the element,
    once it is on the page with a size (a hidden one has none, and the click
    would land in the corner of the window)."""
    box = wait_for(lambda: rig.eval(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                                    " if (!e) return null; e.scrollIntoView({ block: 'center' });"
                                    " const r = e.getBoundingClientRect();"
                                    " const x = r.x + r.width / 2, y = r.y + r.height / 2;"
                                    " const top = document.elementFromPoint(x, y);"
                                    " return [x, y, r.width, r.height,"
                                    "         !top || e.contains(top) ? '' : top.outerHTML.slice(0, 100)]; })()"),
                   lambda b: b is not None and b[2] > 0 and b[3] > 0 and not b[4],
                   f"nothing shown and uncovered matches {selector} (a click there would land on what covers it)")
    rig.ok("click", label="main", x=box[0], y=box[1])


def click_steady(rig, selector):
    """A real click on the element once her page has stopped moving it: the
    conversation settles its scroll after the element is brought into view."""
    box = rig.eval(f"""(async () => {{
      const e = document.querySelector({json.dumps(selector)});
      if (!e) return null;
      e.scrollIntoView({{ block: 'center' }});
      const frame = () => new Promise((r) => {{ requestAnimationFrame(() => r()); setTimeout(r, 50); }});
      let last = '', same = 0;
      for (let i = 0; i < 200 && same < 5; i += 1) {{
        await frame();
        const r = e.getBoundingClientRect();
        const now = [r.x, r.y, r.width, r.height].join();
        same = now === last ? same + 1 : 0;
        last = now;
      }}
      const r = e.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    }})()""")
    if box is None:
        fail(f"nothing matches {selector}")
    rig.ok("click", label="main", x=box[0], y=box[1])


def open_settings_group(rig, group):
    """Opens Settings on one group. The screen is drawn a moment before it is
    wired: a click that came first chose no group (its rows stayed hidden),
    and the owner clicks again."""
    rig.eval("(location.hash = '#/settings', true)")
    wait_until(rig, "!!document.querySelector('#view .settings-screen')", "Settings did not open")
    tab = f"[data-settings-group='{group}']"

    def chosen():
        click(rig, tab)
        return rig.eval(f"document.querySelector({json.dumps(tab)}).getAttribute('aria-selected') === 'true'")
    wait_for(chosen, bool, f"the {group} group of Settings did not open", pause=0.5)


def colours_in(png_path):
    """How many different pixel values the screenshot holds (a blank one holds one)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from rig_e2e import png_pixels  # noqa: E402
    with open(png_path, "rb") as f:
        width, height, pixels = png_pixels(f.read())
    return len({tuple(p) for row in pixels for p in row})


HOSTILE = "<img src=x onerror=\"window.pwned=1\">"


def case_the_main_window_walk(rig):
    hq = os.path.join(rig.home, "Tamlix")
    write(os.path.join(hq, "TODO.md"), f"# Action Items\n\n- [ ] call the printer {HOSTILE}\n".encode())
    write(os.path.join(hq, "QUEUE.md"), f"# Queue\n\n- [ ] tidy the build {HOSTILE}\n".encode())
    # An owner who finished the first-run walkthrough and read the memory notice lands on the Overview.
    owner_settings(rig, tamlix_root=os.path.join(rig.home, "Code", "Tamlix"), theme="system")
    rig.start()
    # The Overview draws in the frame, with the sidebar and no failed start.
    wait_until(rig, "document.querySelector('#view .overview')", "the overview was not drawn")
    wait_until(rig, "document.querySelectorAll('#nav a, #navTop a, #navMore a').length > 3", "the sidebar was not drawn")
    if rig.eval("!!document.querySelector('.boot-guard')"):
        fail("the boot guard reported a failed start: " + str(rig.eval("document.querySelector('.boot-guard').innerText")))
    shot = rig.ok("shot", labels=["main"], out="shots/overview")["files"][0]
    if colours_in(shot) < 8:
        fail("the screenshot of the overview is blank")
    # Text from HQ files shows as text and runs nothing: open the fold at the
    # foot of the overview, where the Action Item is.
    click(rig, "#overviewLists > summary")
    wait_until(rig, "document.querySelector('#overviewLists').open", "the overview's fold did not open")
    wait_until(rig, "document.querySelector('#view').innerText.includes('call the printer <img src=x onerror=')",
               "the Action Item's text was not shown as written")
    if rig.eval("window.pwned === undefined && !document.querySelector('#view img[src=\"x\"]')") is not True:
        fail("markup from an HQ file ran in the page")

    # A route change from the sidebar, by a real click.
    click(rig, "a[data-nav='settings']")
    wait_until(rig, "location.hash.startsWith('#/settings') && document.querySelector('#view .settings-screen')",
               "a click on Settings did not show the settings screen")
    # A theme change: its pane, then Light.
    group = rig.eval("document.querySelector('#themeSeg').closest('.settings-group').dataset.group")
    click(rig, f"[data-settings-group='{group}']")
    click(rig, "#themeSeg [data-value='light']")
    wait_until(rig, "document.documentElement.dataset.theme === 'light'", "the page did not turn light")
    with open(os.path.join(rig.data_dir, "settings.json"), encoding="utf-8") as f:
        if json.load(f).get("theme") != "light":
            fail("the light theme was not saved")

    # A second launch with a route moves the running page to it.
    second = subprocess.run([rig.binary, "--route", "#/tasks"], env=rig.env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
    if second.returncode != 0:
        fail(f"the second launch ended with {second.returncode}: {second.stderr}")
    wait_until(rig, "location.hash === '#/tasks'", "the second launch's route did not reach the page")

    # Quit from the window and start again: the theme holds and the page draws.
    rig.ok("key", label="main", chars="q", control=True, keycode=12)
    if rig.proc.wait(timeout=30) != 0:
        fail("Ctrl+Q did not end the run cleanly")
    rig.start()
    wait_until(rig, "document.querySelector('#view') && document.documentElement.dataset.theme === 'light'",
               "the second run did not draw in the saved theme")


def case_the_title_bar_clock_is_drawn_by_the_window(rig):
    os.makedirs(owner_settings(rig, theme="dark"), exist_ok=True)
    rig.start()
    wait_until(rig, "document.querySelector('#view .overview')", "the overview was not drawn")

    def clock():
        return rig.ok("native", label="main").get("clock")

    def box():
        return rig.eval("(() => { const r = document.getElementById('clock').getBoundingClientRect();"
                        " return [Math.trunc(r.left), Math.trunc(r.top)]; })()")

    # Drawn where the page keeps the clock's box, once the title bar's controls have moved it there.
    drawn = wait_for(lambda: (clock(), box()), lambda c: c[0] is not None and [c[0]["x"], c[0]["y"]] == c[1],
                     "the window's clock did not stand on the page's box (clock, box)")[0]
    if not drawn["drawn"] or drawn["font"] == "" or drawn["width"] <= 0 or drawn["height"] <= 0:
        fail(f"the window's clock is {drawn}")
    if rig.eval("document.documentElement.hasAttribute('data-window-clock')") is not True:
        fail("the page still shows its own clock under the window's")
    # It turns each second, writing what the page would write.
    texts = set()
    for _ in range(3):
        before = rig.eval("Date.now()")
        text = clock()["text"]
        after = rig.eval("Date.now()")
        could = rig.eval(f"import('/main/theme-rules.js').then(m => {{ const out = [];"
                         f" for (let t = {before} - 1000; t <= {after} + 1000; t += 1000) out.push(m.clockText(new Date(t), true));"
                         f" return out; }})")
        if text not in could:
            fail(f"the window's clock says {text!r} where the page would say one of {could}")
        texts.add(text)
        time.sleep(1.1)
    if len(texts) < 2:
        fail(f"the window's clock did not turn: {texts}")

    # Quick open lies over the title bar: the window's clock goes, the page's shows; closed, it comes back.
    rig.ok("key", label="main", chars="k", control=True, keycode=0x28)
    wait_for(clock, lambda c: c is None, "the window's clock stayed over quick open (it showed)")
    wait_until(rig, "!document.documentElement.hasAttribute('data-window-clock')", "the page's clock did not show")
    rig.ok("key", label="main", keycode=0x35)  # Escape
    wait_for(clock, lambda c: c is not None, "the window's clock did not come back (it showed)")


def case_an_idle_page_has_its_garbage_collected(rig):
    # An owner on the Overview, left alone, with the popup hidden beside it:
    # the page draws nothing new, yet what it drops is collected within a
    # minute or so, not half an hour on.
    os.makedirs(owner_settings(rig), exist_ok=True)
    # Shown, as the owner's window is: a hidden page is collected on WebKit's other terms.
    rig.env["TAMLIX_RECORDING_RIG_VISIBLE"] = "1"
    rig.start()
    wait_until(rig, "document.querySelector('#view .overview')", "the overview was not drawn")
    if rig.eval("(() => { window.__dropped = new WeakRef({ rows: new Array(4096).fill('row') }); return true; })()") is not True:
        fail("the page could not hold a weak reference")
    wait_until(rig, "window.__dropped.deref() === undefined",
               "an object the idle page dropped was still not collected", seconds=120)


def case_the_caret_rests_as_gtk_fields_do(rig):
    # The desktop's GTK settings: a blink of 1 s that stops after 3 s without input.
    write(os.path.join(rig.home, ".config", "gtk-3.0", "settings.ini"),
          b"[Settings]\ngtk-cursor-blink-time=1000\ngtk-cursor-blink-timeout=3\n")
    rig.start()
    wait_until(rig, "document.querySelector('#view')", "the page was not drawn")

    def caret():
        return rig.ok("native", label="main")["caret"]

    rested = wait_for(caret, lambda c: c["resting"], "the caret never came to rest (it was)")
    if not rested["watching"] or rested["blink_ms"] != 1000:
        fail(f"the caret rest is {rested}")
    # A click gives the desktop's blink back; quiet again, it rests again.
    rig.ok("click", label="main", x=400, y=300)
    wait_for(caret, lambda c: c["woken"] > rested["woken"], "a click did not give the blink back (the caret was)")
    wait_for(caret, lambda c: c["resting"], "the caret did not rest again (it was)")

    # Where the desktop turns blinking off, nothing is watched.
    rig.stop()
    write(os.path.join(rig.home, ".config", "gtk-3.0", "settings.ini"), b"[Settings]\ngtk-cursor-blink=false\n")
    rig.start()
    wait_until(rig, "document.querySelector('#view')", "the page was not drawn again")
    off = caret()
    if off["watching"] or off["resting"]:
        fail(f"with blinking off the caret rest is {off}")


# The owner's own font settings: Menlo stands for Inter as a metric alias
# does (bound "same"), Monaco only as a weak preference.
FONT_ALIASES = b"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Menlo</family><accept><family>Inter</family></accept></alias>
  <alias><family>Monaco</family><prefer><family>Inter</family></prefer></alias>
</fontconfig>
"""


def case_own_files_are_served_with_their_types(rig):
    write(os.path.join(rig.home, ".config", "fontconfig", "fonts.conf"), FONT_ALIASES)
    rig.start()
    # The sheets name only the faces this machine can draw with: a face fontconfig
    # binds strongly in another's place stays, and is the face drawn.
    mono = rig.eval("getComputedStyle(document.documentElement).getPropertyValue('--mono')")
    if "Menlo" not in mono or "Monaco" in mono or "SF Mono" in mono or not mono.strip().endswith("monospace"):
        fail(f"the served font list is {mono!r}")
    widths = rig.eval("(() => { const s = document.createElement('span'); s.textContent = 'iiii WWWW 0123';"
                      " s.style.fontSize = '20px'; document.body.append(s); const w = [];"
                      " for (const f of ['var(--mono)', 'Inter', 'monospace']) { s.style.fontFamily = f;"
                      " w.push(s.getBoundingClientRect().width); } s.remove(); return w; })()")
    if widths[0] != widths[1] or widths[0] == widths[2]:
        fail(f"the monospace list is not drawn in the alias's face (widths {widths})")
    # The main page names its whole module graph up front, down to the modules its modules import.
    preloads = rig.eval("[...document.querySelectorAll('link[rel=modulepreload]')].map(l => l.getAttribute('href'))")
    for module in ("lib.js", "store.js", "main/router.js", "screens/overview.js", "pager.js"):
        if module not in preloads:
            fail(f"{module} is not preloaded by the main page: {preloads}")
    # The interface font loads from the asset table and is in use.
    face = rig.eval("document.fonts.load('13px \"Tamlix Inter\"')"
                    ".then(() => document.fonts.check('13px \"Tamlix Inter\"'))")
    if face is not True:
        fail("the interface font did not load")
    # A face video is served whole and plays. WebKitGTK's media player reads
    # no custom scheme itself, so a page plays our videos from a blob address.
    width = rig.eval("fetch('/assets/emotes/idle.mp4').then(r => r.blob()).then(b => new Promise(done => {"
                     " const v = document.createElement('video'); v.muted = true;"
                     " v.onloadedmetadata = () => done(v.videoWidth);"
                     " v.onerror = () => done('error ' + (v.error && v.error.code));"
                     " v.src = URL.createObjectURL(new Blob([b], { type: 'video/mp4' })); }))")
    if width != 240:
        fail(f"the face video did not load: {width}")


def case_match_my_computer_follows_the_desktops_look(rig):
    # Imported here: desktop.py is shared by the cases that import this file.
    from desktop import SessionBus
    from hq_e2e import owner_with_hq, quit_and_start_again
    bus = SessionBus(rig)
    look = os.path.join(rig.root, "desktop-look")
    ready = os.path.join(rig.root, "portal-ready")
    with open(look, "w", encoding="utf-8") as f:
        f.write("light")
    portal = subprocess.Popen([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "portal-settings"),
                               ready, look], env=bus.env, start_new_session=True)

    def desktop(word):
        with open(look + ".new", "w", encoding="utf-8") as f:
            f.write(word)
        os.replace(look + ".new", look)

    try:
        wait_for(lambda: os.path.exists(ready), bool, "the portal stand-in did not take its name", 30)
        # A desktop in its light look, the setting Match my computer.
        owner_with_hq(rig)
        wait_until(rig, "document.documentElement.dataset.theme === 'light'", "the window did not open light with the desktop")
        open_settings_group(rig, "appearance")
        # He clicks Dark, then Match my computer: the window follows the desktop, not his last click.
        click(rig, "#themeSeg [data-value='dark']")
        wait_until(rig, "document.documentElement.dataset.theme === 'dark'", "Dark did not darken the window")
        click(rig, "#themeSeg [data-value='system']")
        wait_until(rig, "document.documentElement.dataset.theme === 'light'",
                   "Match my computer stayed dark on a light desktop")
        # The desktop changes its look: the window follows.
        desktop("dark")
        wait_until(rig, "document.documentElement.dataset.theme === 'dark'", "the window did not follow the desktop to dark")
        desktop("light")
        wait_until(rig, "document.documentElement.dataset.theme === 'light'", "the window did not follow the desktop to light")
        # The next start opens as the desktop looks.
        quit_and_start_again(rig)
        wait_until(rig, "window.__zorvBootStep === 'setup'", "the page did not start again")
        wait_until(rig, "document.documentElement.dataset.theme === 'light'", "the next start opened dark on a light desktop")
        rig.ok("shot", labels=["main"], out="shots/match-my-computer")
    finally:
        portal.kill()
        portal.wait()
        bus.stop()


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
