#!/usr/bin/env python3
"""The popup strip in the real program under its own X server.

Usage: popup_e2e.py <path of tamlix> <case>
"""
import base64
import ctypes
import glob
import hashlib
import json
import os
import platform
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import OtherProgram, double_tap, focused_window, xdotool  # noqa: E402
from frontend_e2e import call, click, open_settings_group  # noqa: E402
from rig import FixtureService, Rig, fail, run_case, wait_for, wait_until  # noqa: E402

# The strip on Xvfb's one 1280 x 1024 screen with no panels: 1100 wide, its
# base height, centred, 24 points above the bottom.
PLACED = [90, 700, 1100, 300]


def native(rig):
    """The popup as the desktop sees it; a window never shown has no native window yet."""
    answer = rig.op("native", label="popup")
    if answer.get("ok") is not True and answer.get("error") == "the window has no native window yet":
        return {"visible": False}
    if answer.get("ok") is not True:
        fail(f"native answered {answer}")
    return answer


def window_id(name):
    """The X window of that name on the display."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if f'"{name}"' in line:
            return int(line.split()[0], 16)
    fail(f"no window named {name} on the display:\n" + out)


def popup_window_id():
    return window_id("Dovrin")


def ask_window_manager_to_close(window):
    """What a window manager sends when he closes a window: WM_DELETE_WINDOW."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    display = x.XOpenDisplay(None)
    if not display:
        fail("no X display to send the close to")

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XFlush(display)
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay(display)


def case_a_summon_shows_the_strip_and_a_close_or_escape_hides_it(rig):
    rig.start()
    rig.wait_loaded("popup")
    # The popup's page waits for the main page, which shares its web process.
    rig.wait_for("page_load finished label=popup")
    log = rig.log_text()
    main_at, popup_at = log.find("page_load finished label=main"), log.find("page_load finished label=popup")
    if not 0 <= main_at < popup_at:
        fail("the popup's page did not wait for the main page's load")
    if native(rig).get("visible") is not False:
        fail("the popup is on screen before anything summoned it")
    rig.eval("(window.__summons = [], import('/lib.js').then(l => { l.onCoreEvent('dovrin://summon',"
             " (e) => window.__summons.push(e.payload)); return true; }))", label="popup")
    rig.eval("(window.__summons = [], import('/lib.js').then(l => { l.onCoreEvent('dovrin://summon',"
             " (e) => window.__summons.push(e.payload)); return true; }))")
    if call(rig, "popup_show_me", {}) != {"value": None}:
        fail("popup_show_me was refused")
    seen = wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
                    "the summoned popup did not fade in", 30)
    if not seen.get("on_active_space"):
        fail(f"the popup is not on the workspace shown: {seen}")
    rig.wait_for("TAMLIX_DEBUG popup revealed (", seconds=30)
    frame = rig.ok("views", label="popup", x=1, y=1)["frame"]
    if frame != PLACED:
        fail(f"the strip stands at {frame}, not {PLACED}")
    wait_until(rig, "window.__summons.length === 1 && window.__summons[0].source === 'url'",
               "the popup's page was not told of the summon", 30, label="popup")
    if rig.eval("window.__summons.length") != 0:
        fail("the main window's page was told of a summon the popup took")
    if rig.eval("getComputedStyle(document.documentElement).getPropertyValue('--strip-h').trim()",
                label="popup") != "300px":
        fail("the popup's page was not told the strip's height")
    displays = call(rig, "popup_displays", {})["value"]
    listed = displays["displays"]
    if len(listed) != 1 or listed[0]["primary"] is not True or \
            not listed[0]["display"]["label"].endswith("(1280 × 1024, main)") or displays["chosen"] is not None:
        fail(f"popup_displays does not list the X screen alone as the main one: {displays}")
    if call(rig, "popup_fit", {"height": 420}, label="popup") != {"value": 420}:
        fail("the strip did not take the height its page asked for")
    wait_for(lambda: rig.ok("views", label="popup", x=1, y=1)["frame"], lambda f: f == [90, 580, 1100, 420],
             "the strip did not grow to its page's height", 30)
    if call(rig, "popup_glass", {"opaque": True}, label="popup") != {"value": "native"}:
        fail("popup_glass did not answer native")
    if call(rig, "popup_glass", {}, label="popup").get("refused") is None:
        fail("popup_glass took a call without its argument")
    # Closing it, as a window manager would, puts it away and keeps it for the next summon.
    ask_window_manager_to_close(popup_window_id())
    wait_for(lambda: native(rig), lambda n: n.get("visible") is False, "the closed popup is still on screen", 30)
    if call(rig, "popup_show_me", {}) != {"value": None}:
        fail("the popup could not be summoned again after a close")
    wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
             "the popup did not come back after its close", 30)
    # Escape in the strip puts her away.
    rig.ok("key", label="popup", keycode=0x35)
    wait_for(lambda: native(rig), lambda n: n.get("visible") is False, "Escape did not put the popup away", 30)


def summoned_with_her_line(rig, line):
    """Starts with one unseen line of hers in the transcript and shows the strip;
    answers when it was asked to show."""
    os.makedirs(rig.data_dir, exist_ok=True)
    with open(os.path.join(rig.data_dir, "transcript.jsonl"), "w", encoding="utf-8") as f:
        f.write(json.dumps({"role": "dovrin", "ts": int(time.time()), **line}) + "\n")
    rig.start()
    rig.wait_loaded("popup")
    if call(rig, "popup_show_me", {}) != {"value": None}:
        fail("popup_show_me was refused")
    shown = time.monotonic()
    wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
             "the summoned popup did not fade in", 30)
    return shown


def case_her_reply_is_drawn_in_the_strip_which_fades_when_left_alone(rig):
    shown = summoned_with_her_line(rig, {"id": "t-kettle", "text": "The **kettle** is on."})
    wait_until(rig, "[...document.querySelectorAll('.popup-line')].map(l => l.textContent).join('|')"
               " === 'The kettle is on.'", "her reply was not drawn in the strip", 30, label="popup")
    if rig.eval("document.querySelector('.popup-line b') && document.querySelector('.popup-line b').textContent",
                label="popup") != "kettle":
        fail("her reply's markdown was not drawn")
    state = call(rig, "popup_state", {}, label="popup")["value"]
    if state["visible"] is not True or not isinstance(state["idle_left_ms"], int) or state["linger_secs"] != 10:
        fail(f"popup_state does not show a strip up with its idle clock running: {state}")
    # The page asked for time to read her words: more than the base ten seconds.
    if state["idle_secs"] <= 10:
        fail(f"the page did not lengthen the allowance for her reply: {state}")
    seen = rig.eval("JSON.parse(localStorage.getItem('tamlix.popup.seen'))", label="popup")
    if not seen or seen.get("id") != "t-kettle":
        fail(f"the seen marker did not move to her reply: {seen}")
    # Nobody touches it: it fades by itself once its allowance is over, and not before.
    wait_for(lambda: native(rig), lambda n: n.get("visible") is False,
             "the untouched popup did not fade away", state["idle_secs"] + 30)
    if time.monotonic() - shown < state["idle_secs"] - 1:
        fail("the popup faded before its allowance was over")
    rig.wait_for("TAMLIX_DEBUG popup idle fade: nothing for", seconds=10)


def case_a_reply_s_action_item_ticks_in_the_strip_through_todo_md(rig):
    hq = os.path.join(rig.home, "Tamlix")
    todo = os.path.join(hq, "TODO.md")
    os.makedirs(hq, exist_ok=True)
    with open(todo, "w", encoding="utf-8") as f:
        f.write("# Action Items\n\n- [ ] renew the passport  <!-- id:a-pass by:dovrin via:conversation -->\n")
    os.makedirs(rig.data_dir, exist_ok=True)
    with open(os.path.join(rig.data_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"hq_root": hq, "tamlix_root": os.path.join(rig.home, "Code", "Tamlix"), "theme": "system",
                   "setup_done": "2026-01-01T00:00:00Z", "memory": {"setup_ack": "2026-01-01T00:00:00Z"}}, f)
    summoned_with_her_line(rig, {"id": "t-pass", "text": "I put it on your list.", "action_items": ["a-pass"]})
    # The popup's page shares the main page's web process: it starts only once his first screen is drawn.
    drawn = rig.eval("(() => { const m = performance.getEntriesByType('mark').find((e) => e.name.startsWith("
                     "'tamlix:drawn:')); return m ? performance.timeOrigin + m.startTime : null; })()")
    popup_started = rig.eval("performance.timeOrigin", label="popup")
    if drawn is None or popup_started < drawn:
        fail(f"the popup's page started at {popup_started} before the main page's first screen ({drawn})")
    row = ".popup-line .action-item[data-ai-row='a-pass']"
    wait_until(rig, f"(document.querySelector({json.dumps(row)}) || {{}}).textContent === 'renew the passportdovrin'",
               "her reply's Action Item was not drawn under it with her mark", 30, label="popup")
    box = rig.eval(f"(() => {{ const r = document.querySelector({json.dumps(row + ' input')}).getBoundingClientRect();"
                   " return [r.x + r.width / 2, r.y + r.height / 2]; })()", label="popup")
    rig.ok("click", label="popup", x=box[0], y=box[1])
    wait_for(lambda: open(todo, encoding="utf-8").read(), lambda t: "- [x] renew the passport" in t,
             "the tick in the strip did not tick the line in TODO.md", 30, pause=0.2)
    wait_until(rig, f"!!document.querySelector({json.dumps(row)} + '.done')",
               "the strip did not draw the item ticked once TODO.md was read again", 30, label="popup")


def case_a_summon_mid_conversation_opens_with_her_line(rig):
    # His own last message, five minutes ago: nothing of hers to show, and
    # the talk is not over, so she opens with one of her regular lines.
    os.makedirs(rig.data_dir, exist_ok=True)
    line = {"id": "t-his", "role": "user", "text": "back in a bit", "ts": int(time.time()) - 300}
    with open(os.path.join(rig.data_dir, "transcript.jsonl"), "w", encoding="utf-8") as f:
        f.write(json.dumps(line) + "\n")
    rig.start()
    rig.wait_loaded("popup")
    if call(rig, "popup_show_me", {}) != {"value": None}:
        fail("popup_show_me was refused")
    wait_until(rig, "!!document.querySelector('.popup-line[data-opener]')", "no opener was drawn on the summon", 30,
               label="popup")
    drawn = rig.eval("document.querySelector('.popup-line[data-opener]').textContent.trim()", label="popup")
    if drawn not in ("hm.", "go on.", "what now.", "ok. what."):
        fail(f"the opener is not one of her regular lines: {drawn!r}")
    # The line drawn is the one she recorded as said, so it is not said twice.
    with open(os.path.join(rig.data_dir, "curiosity", "openers.json"), encoding="utf-8") as f:
        used = json.load(f).get("regulars_used")
    if used != [drawn]:
        fail(f"openers.json does not record the line drawn ({drawn!r}) as said: {used}")


class HeldKey:
    """Another X client holding a key combination (Control and Alt with a key) for as long as it lives."""

    def __init__(self, key):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            fail("no X display to hold a key on")
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_int]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(key.encode()))
        control_alt = 4 | 8  # ControlMask | Mod1Mask
        self.x.XGrabKey(self.display, code, control_alt, self.x.XDefaultRootWindow(self.display), 1, 1, 1)
        self.x.XSync(self.display, 0)

    def close(self):
        self.x.XCloseDisplay(self.display)


def case_a_shortcut_set_in_settings_brings_the_popup_and_a_key_held_elsewhere_is_refused(rig):
    rig.env["TAMLIX_RECORDING_RIG_KEYS"] = "1"
    rig.start()
    rig.wait_loaded("popup")
    view = call(rig, "hotkeys_get", {})["value"]
    if view["popup"]["binding"] != "Alt+Space" or view["popup"]["held"] is not True:
        fail(f"the pop-up's default key is not held: {view['popup']}")
    set_to = call(rig, "hotkeys_set", {"which": "popup", "binding": "Control+Alt+J"})
    if set_to.get("value", {}).get("popup", {}).get("binding") != "Control+Alt+KeyJ" or \
            set_to["value"]["popup"]["held"] is not True:
        fail(f"the pop-up's new key was not taken: {set_to}")
    saved = os.path.join(rig.data_dir, "hotkeys.json")
    with open(saved, encoding="utf-8") as f:
        if json.load(f) != {"popup": "Control+Alt+KeyJ"}:
            fail("hotkeys.json does not hold the new key alone")
    # Pressed as a keyboard would, from outside the program: the popup comes up.
    subprocess.run(["xdotool", "key", "ctrl+alt+j"], check=True)
    wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
             "the pop-up's key did not bring the popup", 30)
    rig.wait_for("TAMLIX_DEBUG summon path=hotkey", seconds=10)
    held = HeldKey("h")
    try:
        refused = call(rig, "hotkeys_set", {"which": "popup", "binding": "Control+Alt+H"})
    finally:
        held.close()
    want = ("Ctrl+Alt+H is taken by another app (or the system). The pop-up stays on Ctrl+Alt+J. "
            "Pick another, or free it there and try again.")
    if want not in refused.get("refused", ""):
        fail(f"a key another client holds was not refused as taken: {refused}")
    with open(saved, encoding="utf-8") as f:
        if json.load(f) != {"popup": "Control+Alt+KeyJ"}:
            fail("a refused key reached hotkeys.json")
    if call(rig, "hotkeys_get", {})["value"]["popup"]["binding"] != "Control+Alt+KeyJ":
        fail("the refused key did not leave the pop-up on its old key")


def tap_lines(rig):
    return [line for line in rig.log_text().splitlines() if "TAMLIX_DEBUG double-tap: " in line and " -> " in line]


def case_a_double_tap_while_settings_reads_keys_is_not_a_summon(rig):
    # His keys from anywhere on the desktop: the double tap.
    rig.env["TAMLIX_RECORDING_RIG_KEYS"] = "1"
    rig.start()
    rig.wait_loaded("popup")
    rig.wait_loaded("main")
    open_settings_group(rig, "keyboard")
    change = "#hotkeysField [data-hotkey='dictation'][data-hotkey-act='change']"
    click(rig, change)
    rig.wait_for("TAMLIX_DEBUG hotkeys: Settings reads keys", seconds=30)
    # Dictation's own gesture, pressed as the key Settings is to read.
    double_tap()
    rig.wait_for("TAMLIX_DEBUG double-tap: ignored while Settings reads keys", seconds=30)
    if tap_lines(rig):
        fail(f"a double tap while Settings reads keys was acted on: {tap_lines(rig)}")
    if native(rig).get("visible"):
        fail("a double tap while Settings reads keys brought the popup")
    # Settings stops reading (it took the keys, or he cancels); the gesture is his again.
    if rig.eval(f"document.querySelector({json.dumps(change)}).textContent === 'Cancel'"):
        click(rig, change)
    rig.wait_for("TAMLIX_DEBUG hotkeys: Settings no longer reads keys", seconds=30)
    other = OtherProgram()
    try:
        other.focus()
        double_tap()
        wait_for(lambda: tap_lines(rig), lambda lines: len(lines) == 1, "a double tap after the reading did nothing", 30)
        rig.wait_for("TAMLIX_DEBUG listen (control-tap): voice summon", seconds=30)
        wait_for(lambda: native(rig), lambda n: n.get("visible") is True, "the double tap did not bring the popup", 30)
    finally:
        other.close()


def strip_frame(rig):
    return rig.ok("views", label="popup", x=1, y=1)["frame"]


def case_the_strip_is_dragged_by_its_top_edge_and_comes_back_where_he_left_it(rig):
    rig.start()
    rig.wait_loaded("popup")
    if call(rig, "popup_show_me", {}) != {"value": None}:
        fail("popup_show_me was refused")
    wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1, "the popup did not come up", 30)
    wait_for(lambda: strip_frame(rig), lambda f: f == PLACED, "the strip was not placed", 30)
    x, y = PLACED[0] + 400, PLACED[1] + 6
    # A press below the top edge goes to the page: the strip stays.
    rig.eval("(window.__pressed = 0, document.addEventListener('mousedown', () => { window.__pressed += 1; }), true)",
             label="popup")
    xdotool("mousemove", str(x), str(PLACED[1] + 30), "mousedown", "1", "mousemove", str(x + 60), str(PLACED[1] + 90),
            "mouseup", "1")
    wait_until(rig, "window.__pressed === 1", "a press below the edge did not reach the page", 30, label="popup")
    if strip_frame(rig) != PLACED:
        fail(f"a press below the top edge moved the strip to {strip_frame(rig)}")
    # He drags it by its top edge, up and to the left.
    xdotool("mousemove", str(x), str(y), "mousedown", "1")
    for step in range(1, 11):
        xdotool("mousemove", str(x - 6 * step), str(y - 30 * step))
    xdotool("mouseup", "1")
    moved = [PLACED[0] - 60, PLACED[1] - 300, PLACED[2], PLACED[3]]
    wait_for(lambda: strip_frame(rig), lambda f: f == moved, "the drag did not move the strip", 30)
    if rig.eval("window.__pressed", label="popup") != 1:
        fail("the press on the top edge also reached the page")
    rig.wait_for("TAMLIX_DEBUG popup spot saved", seconds=30)
    with open(os.path.join(rig.data_dir, "popup-spot.json"), encoding="utf-8") as f:
        spot = json.load(f)
    # Its left edge 30 from the screen's left, its bottom 324 above the screen's bottom (1024 - 400 - 300).
    if (spot["h_edge"], spot["h_off"], spot["v_edge"], spot["v_off"]) != ("low", 30.0, "low", 324.0):
        fail(f"the spot kept is not where he left the strip: {spot}")
    # Put away and called up again, she comes back there.
    rig.ok("key", label="popup", keycode=0x35)
    wait_for(lambda: native(rig), lambda n: n.get("visible") is False, "Escape did not put the popup away", 30)
    if call(rig, "popup_show_me", {}) != {"value": None}:
        fail("popup_show_me was refused")
    wait_for(lambda: strip_frame(rig), lambda f: f == moved, "the strip did not come back where he left it", 30)


def case_a_raise_while_he_types_waits_for_his_keys_to_rest(rig):
    rig.env["TAMLIX_RECORDING_RIG_KEYS"] = "1"
    # Set-up is done, so the router keeps the screens it is sent to.
    hq = os.path.join(rig.home, "Tamlix")
    os.makedirs(hq, exist_ok=True)
    os.makedirs(rig.data_dir, exist_ok=True)
    with open(os.path.join(rig.data_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"hq_root": hq, "setup_done": "2026-01-01T00:00:00Z",
                   "memory": {"setup_ack": "2026-01-01T00:00:00Z"}}, f)
    rig.start()
    other = OtherProgram()
    try:
        other.focus()
        rig.eval("(location.hash = '#/overview', true)")
        wait_until(rig, "location.hash === '#/overview' && !!document.querySelector('.overview')",
                   "the Overview did not open", 60)
        # He types in the other program for about three seconds.
        typing = subprocess.Popen(["xdotool", "type", "--delay", "75", "the kettle is on and the tea is nearly made"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # He is well into his typing when the raise comes: a loaded machine may start
            # xdotool late, and a raise before his first key is rightly not held back.
            wait_for(other.keys_pressed, lambda n: n >= 4, "his keys did not reach the other program", 30, pause=0.05)
            if call(rig, "open_main_route", {"route": "#/queue"}) != {"value": None}:
                fail("open_main_route was refused")
            while typing.poll() is None:
                if focused_window() != other.window:
                    fail("the main window took the keyboard while he typed")
                shown = rig.eval("location.hash")
                if shown != "#/overview":
                    fail(f"her page moved to {shown} while he typed")
                time.sleep(0.2)
        finally:
            typing.wait(timeout=60)
        wait_until(rig, "location.hash === '#/queue'", "the page did not move once his keys rested", 30)
        wait_for(focused_window, lambda w: w != other.window, "the main window did not come forward after his typing",
                 30)
    finally:
        other.close()


# The key the test build trusts for updates: an Ed25519 seed of bytes 0x75.
UPDATE_SEED = bytes([0x75]) * 32
NEW_VERSION = "99.0.0"


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, check=True, timeout=30).stdout


def signed_envelope(payload, folder):
    """A "tamlix.signed/1" envelope of the payload bytes, signed with the update key."""
    key = os.path.join(folder, "update-key.der")
    with open(key, "wb") as f:
        f.write(bytes.fromhex("302e020100300506032b657004220420") + UPDATE_SEED)
    spki = openssl("pkey", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER")
    data = os.path.join(folder, "payload")
    with open(data, "wb") as f:
        f.write(payload)
    signature = openssl("pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", key, "-in", data)
    return json.dumps({"format": "tamlix.signed/1", "payload": base64.b64encode(payload).decode(),
                       "signatures": [{"algorithm": "ed25519", "keyId": hashlib.sha256(spki).hexdigest()[:16],
                                       "signature": base64.b64encode(signature).decode()}]})


def installed_as_the_layout_has_it(rig):
    """This copy run from an install folder it may update: <root>/here/bin/tamlix
    (linked to the build, its modules beside it) with <root>/current pointing at it."""
    root = os.path.join(rig.root, "install")
    bin_dir = os.path.join(root, "here", "bin")
    os.makedirs(bin_dir)
    build = os.path.dirname(os.path.abspath(rig.binary))
    for path in [rig.binary, *glob.glob(os.path.join(build, "libtamlix-*.so"))]:
        os.link(path, os.path.join(bin_dir, os.path.basename(path)))
    os.symlink("here", os.path.join(root, "current"))
    rig.binary = os.path.join(bin_dir, "tamlix")
    return root


def publish_update(site, root):
    """The signed feed of the update host offering NEW_VERSION, and its archive: a
    stand-in program that notes it started, under its signed file list."""
    tree = os.path.join(site, "tree", "tamlix")
    os.makedirs(os.path.join(tree, "bin"))
    started = os.path.join(root, "started")
    program = os.path.join(tree, "bin", "tamlix")
    with open(program, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\n# tamlix-update-channel=stable;\necho {NEW_VERSION} > '{started}.part' && mv '{started}.part' '{started}'\n")
    os.chmod(program, 0o755)
    with open(program, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    files = {"format": "tamlix.files/1", "version": NEW_VERSION, "channel": "stable",
             "files": [{"path": "bin/tamlix", "sha256": digest, "mode": "0755"}]}
    with open(os.path.join(tree, "SIGNED-FILES"), "w", encoding="utf-8") as f:
        f.write(signed_envelope(json.dumps(files).encode(), site))
    os.makedirs(os.path.join(site, "stable"))
    archive = os.path.join(site, "stable", f"tamlix-{NEW_VERSION}.tar.gz")
    with tarfile.open(archive, "w:gz") as t:
        t.add(tree, arcname="tamlix")
    with open(archive, "rb") as f:
        archive_bytes = f.read()
    feed = {"format": "tamlix.update/1", "channel": "stable", "version": NEW_VERSION, "notes": "Tides to the minute.",
            "platforms": {f"linux-{platform.machine()}": {"url": os.path.basename(archive), "bytes": len(archive_bytes),
                                                          "sha256": hashlib.sha256(archive_bytes).hexdigest(),
                                                          "kind": "tar.gz"}}}
    with open(os.path.join(site, "stable", "latest.json"), "w", encoding="utf-8") as f:
        f.write(signed_envelope(json.dumps(feed).encode(), site))
    return started


def update_row(rig):
    """The popup's update row: (whether it shows, its text)."""
    return rig.eval("(() => { const r = document.querySelector('.popup-update');"
                    " return r ? [!r.hidden, r.textContent] : null; })()", label="popup")


def click_in_popup(rig, selector):
    box = wait_for(lambda: rig.eval(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                                    " if (!e) return null; const r = e.getBoundingClientRect();"
                                    " return [r.x + r.width / 2, r.y + r.height / 2, r.width]; })()", label="popup"),
                   lambda b: b is not None and b[2] > 0, f"the popup shows no {selector}")
    rig.ok("click", label="popup", x=box[0], y=box[1])


def case_a_staged_update_shows_in_the_strip_and_restarts_onto_the_new_version(rig):
    root = installed_as_the_layout_has_it(rig)
    site = os.path.join(rig.root, "update-site")
    os.makedirs(site)
    started = publish_update(site, root)
    feed = FixtureService("update-feed", os.path.join(rig.root, "feed-port"), [os.path.join(rig.root, "feed-log"), site])
    try:
        rig.env["TAMLIX_UPDATE_URL"] = f"http://127.0.0.1:{feed.port}/stable/latest.json"
        rig.start()
        rig.wait_loaded("popup")
        if (update_row(rig) or [False])[0] is not False:
            fail(f"the strip shows an update row before any update: {update_row(rig)}")
        # He checks for updates: the new version is fetched, checked and staged.
        rig.reload("#/check-updates")
        rig.wait_for(f"update: {NEW_VERSION} downloaded and checked; ready to restart", seconds=90)
        ready = f"Tamlix {NEW_VERSION} is readyRestart to updatelater"
        wait_for(lambda: update_row(rig), lambda r: r == [True, ready], "the strip did not offer the staged version", 30)
        if call(rig, "popup_show_me", {}) != {"value": None}:
            fail("popup_show_me was refused")
        wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
                 "the summoned popup did not fade in", 30)
        rig.ok("shot", labels=["popup"], out="shots/popup-update-ready")
        # Later puts it off for this launch; the strip drawn afresh asks again.
        click_in_popup(rig, "[data-update-later]")
        wait_for(lambda: update_row(rig), lambda r: r is not None and r[0] is False, "later did not hide the row", 30)
        rig.reload(label="popup")
        wait_for(lambda: update_row(rig), lambda r: r == [True, ready], "the strip drawn afresh did not offer it", 30)
        if call(rig, "popup_show_me", {}) != {"value": None}:
            fail("popup_show_me was refused")
        wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
                 "the summoned popup did not fade in", 30)
        # Restart to update: this copy ends, `current` moves to the new version and it starts.
        click_in_popup(rig, "[data-update-restart]")
        wait_for(lambda: rig.proc.poll(), lambda code: code is not None, "the old version did not end", 60)
        wait_for(lambda: os.path.exists(started), bool, "the new version did not start", 60)
        with open(started, encoding="utf-8") as f:
            if f.read().strip() != NEW_VERSION:
                fail("another program than the new version started")
        if os.readlink(os.path.join(root, "current")) != NEW_VERSION:
            fail(f"current points at {os.readlink(os.path.join(root, 'current'))}")
    finally:
        feed.stop()


def case_the_main_window_is_in_front_only_on_the_display_under_the_pointer(rig):
    """Under --two-monitors: the main window on the left monitor is in front
    of him while the pointer is there, and not while it is on the right one,
    so that an ended app view waits for him to come back."""
    rig.start()
    listed = call(rig, "popup_displays", {})["value"]["displays"]
    if [d["display"]["x"] for d in listed] != [0, 1280]:
        fail(f"the X server does not show two monitors side by side: {listed}")
    rig.ok("move", label="main", x=0, y=0)
    rig.ok("focus", label="main")
    for x, front in ((300, True), (1900, False), (600, True)):
        xdotool("mousemove", str(x), "400")
        wait_for(lambda: call(rig, "main_in_front", {}), lambda got: got == {"value": front},
                 f"main_in_front with the pointer at x={x} did not answer {front}", 30)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_case(CASES, make=lambda binary: Rig(binary, visible=True)))
