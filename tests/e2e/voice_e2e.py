#!/usr/bin/env python3
"""The voice view and the popup's own tour in the real program under its own
X server: a launch starts no speech sidecar where her ears are not installed;
her page's Voice button opens the view with her face drawn, Space pressed
there tries a take and shows why it cannot run, Escape closes it; the
walkthrough's summon brings the popup up with its tour, whose end puts the
popup away and tells the main window.

Usage: voice_e2e.py <path of tamlix> <case>
"""
import json
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import call, click, colours_in  # noqa: E402
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from desktop import ALSA_SOUNDS, OtherProgram, SoundServer, double_tap, focused_window, write_wav  # noqa: E402
from popup_e2e import native  # noqa: E402
from rig import Rig, fail, run_case, wait_for, wait_until  # noqa: E402

SPACE = 0x31
ESCAPE = 0x35


def sidecars_running(rig):
    """The program's children that run a sidecar's server script."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
            if os.getsid(int(pid)) in rig.sessions and b"server.py" in args:
                found.append(int(pid))
        except (OSError, ProcessLookupError):
            continue
    return found


def python_without_pocketsphinx(rig):
    """A real Python 3 that cannot import PocketSphinx: Debian's, without its site packages."""
    path = os.path.join(rig.root, "python3")
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n')
    os.chmod(path, 0o755)
    return path


def case_a_launch_starts_no_sidecar_and_the_voice_view_says_why_it_cannot_listen(rig):
    python = python_without_pocketsphinx(rig)
    rig.env["TAMLIX_SIDECAR_PYTHON"] = python
    owner_with_hq(rig)
    # What is missing and how it is installed, at launch and at once.
    missing = (f"her ears aren't installed: {python} has no PocketSphinx. Install it with sudo apt install "
               "python3-pocketsphinx pocketsphinx-en-us, then press the mic again")
    rig.wait_for("speech: " + missing, seconds=60)
    status = call(rig, "voice_status", {})["value"]
    if status["sidecar"] in ("starting", "ready") or status["listening"]:
        fail(f"a launch without her ears started something: {status}")
    if sidecars_running(rig):
        fail("a sidecar runs after a launch that found no ears")

    reload_page(rig, "#/dovrin")
    wait_until(rig, "!!document.querySelector('[data-voice-view]')", "her page has no Voice button")
    # The button's handler comes with her page's mount, a moment after its markup: he clicks again.
    def opened():
        if not rig.eval("!!document.querySelector('.voice-view')"):
            click(rig, "[data-voice-view]")
        return rig.eval("!!document.querySelector('.voice-view[role=dialog] [data-portrait]')")
    wait_for(opened, bool, "the voice view did not open with her face", 60, pause=0.5)
    wait_until(rig, "document.querySelector('[data-voice-hint]').textContent !== ''", "the view shows no hint")
    shot = rig.ok("shot", labels=["main"], out="shots/voice-view")["files"][0]
    if colours_in(shot) < 8:
        fail("the screenshot of the voice view is blank")

    # Space held, as a keyboard gives it: the take the core cannot start is a toast, not a listening view.
    rig.ok("key", label="main", keycode=SPACE, chars=" ")
    wait_until(rig, "document.getElementById('toast').textContent.trim() !== ''",
               "a take that could not start said nothing", seconds=60)
    rig.ok("key", label="main", keycode=SPACE, chars=" ", up=True)
    told = rig.eval("document.getElementById('toast').textContent")
    refused = call(rig, "voice_start", {}).get("refused", "")
    if not told or told not in refused or missing not in refused:
        fail(f"the toast {told!r} is not the core's refusal of a take ({refused!r})")
    if rig.eval("!!document.querySelector('.voice-view.listening')"):
        fail(f"the view listens after a refused take ({told})")
    if call(rig, "voice_status", {})["value"]["listening"]:
        fail("the core holds a take after it refused one")
    if sidecars_running(rig):
        fail("a sidecar runs after a refused take")

    rig.ok("key", label="main", keycode=ESCAPE)
    wait_until(rig, "!document.querySelector('.voice-view')", "Escape did not close the voice view")
    if rig.eval("document.querySelector('#dovrinComposerInput') === null"):
        fail("her page is gone after the voice view closed")

    # The composer's microphone button tries the same one take, and says the same.
    rig.eval("(document.getElementById('toast').textContent = '', true)")
    click(rig, "#micBtn")
    wait_until(rig, "document.getElementById('toast').textContent === " + json.dumps(told),
               "the microphone button did not say why no take started")
    if rig.eval("document.querySelector('#micBtn').classList.contains('listening')"):
        fail("the microphone button shows a take that never started")


def case_the_walkthrough_summon_runs_the_popup_tour_and_its_end_moves_the_walkthrough_on(rig):
    rig.start()
    rig.wait_loaded("popup")
    rig.eval("(window.__tourDone = 0, import('/lib.js').then(l => { l.onCoreEvent('dovrin://popup-tour-done',"
             " () => { window.__tourDone += 1; }); return true; }))")
    if call(rig, "tour_summon", {}) != {"value": None}:
        fail("tour_summon was refused")
    wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
             "the walkthrough's summon did not bring the popup", 30)
    wait_until(rig, "!!document.querySelector('[data-popup-tour]')", "the popup did not start its tour",
               30, label="popup")
    steps = rig.eval("document.querySelector('.popup-tour-head span').textContent", label="popup")
    total = int(steps.split(" of ")[1])
    if steps != f"1 of {total}" or total < 2:
        fail(f"the tour's first card reads {steps!r}")
    if call(rig, "popup_state", {})["value"]["idle_left_ms"] is not None:
        fail("the popup would fade while its tour is showing")
    # Each card as he reads it: its marks drawn, never printed, and the keys
    # a card names shown as key caps inside the bold the line gives them.
    keyed = 0
    for i in range(total):
        wait_until(rig, f"document.querySelector('.popup-tour-head span').textContent === '{i + 1} of {total}'",
                   f"the tour did not show its card {i + 1}", 30, label="popup")
        line = rig.eval("(() => { const p = document.querySelector('.popup-tour-line');"
                        " return { text: p.textContent, caps: p.querySelectorAll('kbd').length,"
                        " bold: p.querySelectorAll('b kbd').length }; })()", label="popup")
        if "*" in line["text"]:
            fail(f"card {i + 1} of the popup's tour prints its marks: {line['text']!r}")
        if line["caps"] != line["bold"]:
            fail(f"card {i + 1} shows its keys outside their bold: {line}")
        keyed += line["caps"] > 0
        rig.eval("document.querySelector('[data-tour-next]').click(), true", label="popup")
    if keyed == 0:
        fail("no card of the popup's tour named its keys")
    wait_until(rig, "window.__tourDone === 1", "the main window did not hear the tour's end", 30)
    wait_for(lambda: native(rig), lambda n: n.get("visible") is False,
             "the popup stayed up after its tour ended", 30)
    if rig.eval("window.__tourDone") != 1:
        fail("the tour's end was told more than once")


def case_leaving_the_tours_popup_stop_puts_the_popups_tour_away(rig):
    owner_with_hq(rig)
    rig.wait_loaded("popup")
    rig.eval("(location.hash = '#/setup/tour', true)")
    wait_until(rig, "!!document.querySelector('.tour-card [data-tour-next]')", "the tour did not start", 30)
    # Through the stops to the popup's, with the card's own next.
    for _ in range(12):
        if rig.eval("document.querySelector('.tour-card').dataset.stop") == "popup":
            break
        count = rig.eval("document.querySelector('.tour-count').textContent")
        rig.eval("document.querySelector('.tour-card [data-tour-next]').click(), true")
        wait_until(rig, f"document.querySelector('.tour-count').textContent !== {json.dumps(count)}",
                   "the tour's next did not move it on", 30)
    else:
        fail("the tour has no popup stop")
    wait_for(lambda: native(rig), lambda n: n.get("visible") and n.get("alpha") == 1,
             "the popup stop did not bring the popup", 30)
    wait_until(rig, "!!document.querySelector('[data-popup-tour]')", "the popup did not start its tour", 30, label="popup")
    # He goes on from the main card while the popup's tour is still on its first card.
    rig.eval("document.querySelector('.tour-card [data-tour-next]').click(), true")
    wait_until(rig, "document.querySelector('.tour-card').dataset.stop === 'controls'", "the tour did not go on", 30)
    wait_for(lambda: native(rig), lambda n: n.get("visible") is False,
             "the popup and its tour stayed up over the main tour", 30)
    wait_until(rig, "!document.querySelector('[data-popup-tour]')", "the popup's tour card stayed", 30, label="popup")
    # Its end was told, and the main tour did not take it for its own next.
    if rig.eval("document.querySelector('.tour-card').dataset.stop") != "controls":
        fail("the popup's end moved the main tour on a second time")


def listening_copy(rig):
    """An owner with HQ whose copy has a sound server of its own and her real
    ears (Debian's Python with PocketSphinx); answers the sound server."""
    sound = SoundServer(rig.root)
    rig.env["PULSE_SERVER"] = sound.address
    rig.env["TAMLIX_SIDECAR_PYTHON"] = "/usr/bin/python3"
    # His keys from anywhere on the desktop: the double tap and the held Escape.
    rig.env["TAMLIX_RECORDING_RIG_KEYS"] = "1"
    # Her ears on a port the system gives, never a default another copy may hold.
    speech = os.path.join(rig.data_dir, "speech")
    os.makedirs(speech, exist_ok=True)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with open(os.path.join(speech, "port"), "w") as f:
        f.write(str(port))
    owner_with_hq(rig)
    rig.wait_loaded("popup")
    return sound


def popup_box(rig):
    return rig.eval("document.querySelector('.popup-input').value", label="popup")


def owner_lines(rig):
    try:
        with open(os.path.join(rig.data_dir, "transcript.jsonl"), encoding="utf-8") as f:
            return [json.loads(line)["text"] for line in f if line.strip() and json.loads(line).get("role") == "owner"]
    except FileNotFoundError:
        return []


def case_a_double_tap_in_another_program_listens_in_the_popup_and_sends_what_he_said(rig):
    sound = listening_copy(rig)
    other = OtherProgram()
    try:
        other.focus()
        # Dictation's double tap of Alt, heard while another program has the keyboard.
        double_tap()
        rig.wait_for("TAMLIX_DEBUG listen (control-tap): voice summon", seconds=30)
        wait_until(rig, "document.querySelector('.popup-composer').classList.contains('listening')",
                   "the summoned popup does not listen", 60, label="popup")
        wait_for(lambda: call(rig, "voice_status", {})["value"], lambda v: v["sidecar"] == "ready" and v["listening"],
                 "her ears did not come up for the take", 120, pause=0.5)
        # He says something (a recorded voice), then is quiet.
        quiet = write_wav(os.path.join(rig.root, "quiet.wav"), 1.5)
        sound.play(os.path.join(ALSA_SOUNDS, "Front_Right.wav"))
        sound.play(quiet)
        live = wait_for(lambda: popup_box(rig), lambda text: text.strip() != "",
                        "his words did not appear in the popup as he talked", 60, pause=0.2)
        rig.wait_for("TAMLIX_DEBUG media hush: pause (drawer tabs asked: 0)", seconds=10)
        shot = rig.ok("shot", labels=["popup"], out="shots/popup-listening")["files"][0]
        if colours_in(shot) < 8:
            fail("the screenshot of the listening popup is blank")
        # He clicks into the message: what he said is finished where it stands.
        box = rig.eval("(() => { const r = document.querySelector('.popup-input').getBoundingClientRect();"
                       " return [r.x + r.width - 4, r.y + r.height / 2]; })()", label="popup")
        rig.ok("click", label="popup", x=box[0], y=box[1])
        wait_for(lambda: popup_box(rig), lambda text: text.strip() != "", "the cut left the box empty", 30)
        # The gesture again, now in the popup: the take ends and the message goes to her.
        double_tap()
        rig.wait_for("popup=true) -> Popup", seconds=30)
        sent = wait_for(lambda: owner_lines(rig), lambda lines: len(lines) == 1,
                        "what he said was not sent to her", 60, pause=0.3)[0]
        # The recorded voice says "front right"; the small recognizer may mishear its first word.
        if "right" not in sent.lower().replace(".", " ").split():
            fail(f"her ears heard {sent!r} for a recorded 'front right' (live text {live!r})")
        if call(rig, "voice_status", {})["value"]["listening"]:
            fail("the take still listens after it was sent")
        rig.wait_for("TAMLIX_DEBUG media hush: resume (drawer tabs asked: 0)", seconds=10)
        # Put away, she gives the keyboard back to the program he was in.
        rig.ok("key", label="popup", keycode=0x35)
        wait_for(lambda: native(rig), lambda n: n.get("visible") is False, "Escape did not put the popup away", 30)
        wait_for(focused_window, lambda w: w == other.window, "the keyboard did not go back to the other program", 30)
    finally:
        other.close()
        sound.stop()


def case_the_listen_link_summons_the_popup_listening_and_escape_throws_the_take_away(rig):
    sound = listening_copy(rig)
    # A window manager's key binding runs the link while another program has the keyboard.
    other = OtherProgram()
    try:
        other.focus()
        launched = subprocess.run([rig.binary, "dovrin://listen"], env=rig.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=60)
        if launched.returncode != 0:
            fail(f"the link's launch ended with {launched.returncode}: {launched.stderr}")
        rig.wait_for("TAMLIX_DEBUG listen (url): voice summon", seconds=30)
        wait_until(rig, "document.querySelector('.popup-composer').classList.contains('listening')",
                   "the popup the link brought does not listen", 60, label="popup")
        wait_for(lambda: call(rig, "voice_status", {})["value"], lambda v: v["listening"],
                 "the core holds no take for the link's summon", 60)
        rig.ok("key", label="popup", keycode=0x35)
        wait_for(lambda: call(rig, "voice_status", {})["value"], lambda v: not v["listening"],
                 "the take outlived the popup that was put away", 60)
        if owner_lines(rig):
            fail("a take thrown away was sent to her")
    finally:
        other.close()
        sound.stop()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_case(CASES, make=lambda binary: Rig(binary, visible=True)))
