#!/usr/bin/env python3
"""Instant answers and attached files in the real window under its own X
server, driven through the recording rig.

ask_reflex_answers_without_a_run: through `dovrin_ask`, "add milk to my todo
list" lands in HQ's TODO.md and "will it rain today" is answered from a fresh
weather cache, neither starting the stand-in `viviro`; with a stale cache the
same question goes to a brain turn.

decisions_are_filed_only_when_he_asks: "put that on my decisions" files her
last question (with its context and her recommendation) on the Decisions card
at once, a sentence that only mentions decisions goes to the brain, and beside
a running turn the quick lane files a request while a negation waits for its
turn; the Overview's Decisions card shows what was filed.

attach_file_keeps_the_bytes: the composer's raw-bytes call keeps a picture and
a PDF in the uploads folder (0600, the same bytes); an empty file, an
oversized one and a key file are refused and nothing is written.

Usage: reflexes_e2e.py <path of tamlix> <case>
"""
import base64
import json
import os
import shutil
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, reload_page, show_overview_lists  # noqa: E402
from frontend_e2e import wait_until  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402
from turn_e2e import INIT, ask, brain_with, delta, listen, result, transcript, wait_ended  # noqa: E402


def brain_starts(rig):
    starts = os.path.join(rig.root, "brain-seen", "starts")
    return len([x for x in os.listdir(starts) if x.isdigit()]) if os.path.isdir(starts) else 0


def write_weather(rig, fetched):
    reading = {"temp": 21, "unit": "C", "code": 2, "description": "Partly cloudy", "is_day": True, "wind": None,
               "wind_unit": "km/h", "high": None, "low": None, "precip_probability": 35, "lat": 52.5, "lon": 13.4,
               "place": "Berlin", "observed": None, "fetched_unix": fetched}
    with open(os.path.join(rig.data_dir, "weather-cache.json"), "w", encoding="utf-8") as f:
        json.dump(reading, f)


def her_last_line(rig):
    lines = [t for t in transcript(rig) if t.get("role") == "dovrin"]
    if not lines:
        fail("her reply is not in the transcript")
    return lines[-1]["text"]


def answered_at_once(rig, message):
    before = brain_starts(rig)
    ended = wait_ended(rig, ask(rig, message), 60)
    if ended.get("outcome") != "ok":
        fail(f"{message!r}: the turn ended {ended}")
    if brain_starts(rig) != before:
        fail(f"{message!r} started the brain")
    return her_last_line(rig)


def case_ask_reflex_answers_without_a_run(rig):
    reply = "It might rain later."
    bin_dir = brain_with(rig, [INIT, delta(reply), result(reply)])
    hq = owner_with_hq(rig, path_first=bin_dir)
    reload_page(rig, "#/dovrin")
    listen(rig)

    said = answered_at_once(rig, "add milk to my todo list")
    if "added to your Action Items: Milk." not in said:
        fail(f"her reply to the Action Item is {said!r}")
    with open(os.path.join(hq, "TODO.md"), encoding="utf-8") as f:
        if "Milk" not in f.read():
            fail("Milk is not in TODO.md")

    write_weather(rig, int(time.time()) - 60)
    said = answered_at_once(rig, "will it rain today?")
    if "probably not: 35% chance of rain today." not in said:
        fail(f"her weather reply is {said!r}")

    write_weather(rig, int(time.time()) - 3 * 3600)
    ended = wait_ended(rig, ask(rig, "will it rain today?"), 120)
    if ended.get("outcome") != "ok" or brain_starts(rig) == 0:
        fail(f"a stale reading did not go to the brain: {ended}, {brain_starts(rig)} start(s)")
    if reply not in her_last_line(rig):
        fail(f"the brain's reply is not hers: {her_last_line(rig)!r}")


def plays(rig, lines):
    """What the stand-in brain plays at its next starts."""
    with open(rig.env["FAKE_VIVIRO_SCENARIO"], "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def hold(rig, text):
    return rig.eval(f"window.ipc.invoke('dovrin_hold', {{ prompt: {json.dumps(text)} }})"
                    ".then(v => v, e => ({ refused: String(e) }))")


def asks_rows(hq):
    try:
        with open(os.path.join(hq, "ASKS.md"), encoding="utf-8") as f:
            return [line for line in f if line.startswith("- [ ] ")]
    except FileNotFoundError:
        return []


def keep_shot(rig, name):
    """A picture of the main page, kept beside the case's folder for a look."""
    shot = rig.ok("shot", labels=["main"], out=f"shots/{name}")
    kept = os.environ.get("TAMLIX_E2E_SHOTS")
    if kept:
        os.makedirs(kept, exist_ok=True)
        shutil.copy(shot["files"][0], os.path.join(kept, f"{name}.png"))


def case_decisions_are_filed_only_when_he_asks(rig):
    asked = "The build is green. Want me to ship it now? I'd go with shipping today."
    bin_dir = brain_with(rig, [INIT, delta(asked), result(asked)])
    hq = owner_with_hq(rig, path_first=bin_dir)
    reload_page(rig, "#/dovrin")
    listen(rig)
    wait_ended(rig, ask(rig, "how is the build?"), 90)

    # His request files her question with the sentence before it and her recommendation, at once.
    said = answered_at_once(rig, "put that on my decisions")
    if said != ('on your Decisions card now: "The build is green. Want me to ship it now?", '
                'with my recommendation: Shipping today.'):
        fail(f"her filing answer is {said!r}")
    rows = asks_rows(hq)
    if len(rows) != 1 or "The build is green. Want me to ship it now? Recommend: Shipping today." not in rows[0]:
        fail(f"ASKS.md holds {rows}")

    # A sentence that only mentions decisions is his message to her brain.
    other = "Both work. Should the shop open on Sunday?"
    plays(rig, [INIT, delta(other), result(other)])
    before = brain_starts(rig)
    ended = wait_ended(rig, ask(rig, "I want to put off every decision until Monday"), 90)
    if brain_starts(rig) == before or ended.get("text") != other:
        fail(f"the sentence about decisions did not reach the brain: {ended}")

    # Beside a running turn: a request is filed at once, a negation waits its turn.
    plays(rig, [INIT, json.dumps({"sleep": 4}), delta("noted."), result("noted.")])
    running = ask(rig, "anything else?")
    quick = hold(rig, "make it a decision")
    if not isinstance(quick, str) or not quick.startswith("turn-"):
        fail(f"the request beside the turn was not taken at once: {quick}")
    filed = wait_ended(rig, int(quick[5:]), 60)
    if filed.get("text") != 'on your Decisions card now: "Both work. Should the shop open on Sunday?"':
        fail(f"beside the turn she answered {filed}")
    waits = hold(rig, "don't put that on my decisions")
    if not isinstance(waits, str) or not waits.startswith("h-"):
        fail(f"the negation beside the turn was not held: {waits}")
    keep_shot(rig, "decision-beside-a-turn")
    wait_ended(rig, running, 90)
    wait_for(lambda: [t["text"] for t in transcript(rig) if t["role"] == "owner"][-1:],
             lambda last: last == ["don't put that on my decisions"], "the held negation never had its turn", 90, pause=0.3)
    if len(asks_rows(hq)) != 2:
        fail(f"ASKS.md holds {asks_rows(hq)}")

    # The Overview's card shows both.
    show_overview_lists(rig)
    wait_until(rig, "document.querySelectorAll('#decisionsCard .decision').length === 2",
               "the Decisions card does not show the two decisions", seconds=30)
    keep_shot(rig, "decisions-card")


def attach(rig, name, size_or_bytes, kind="text"):
    """The composer's call: raw bytes, the name percent-encoded in a header."""
    if isinstance(size_or_bytes, int):
        body = f"new Uint8Array({size_or_bytes}).fill(120)"
    else:
        body = f"new Uint8Array({json.dumps(list(size_or_bytes))})"
    js = (f"window.ipc.invoke('attach_file', {body}.buffer, {{ headers: {{ 'x-file-name': "
          f"encodeURIComponent({json.dumps(name)}), 'x-file-type': {json.dumps(kind)} }} }})"
          ".then(v => v, e => ({ refused: String(e) }))")
    return rig.eval(js)


def uploaded_files(rig):
    top = os.path.join(rig.data_dir, "uploads")
    found = []
    for folder, _, files in os.walk(top):
        found += [os.path.join(folder, f) for f in files]
    return sorted(found)


def case_attach_file_keeps_the_bytes(rig):
    owner_with_hq(rig)
    reload_page(rig, "#/dovrin")
    png = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
    pdf = b"%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n"
    for name, data, kind, want in (("my photo.png", png, "image/png", "picture"),
                                   ("Résumé (final).pdf", pdf, "application/pdf", "pdf")):
        kept = attach(rig, name, data, kind)
        if not isinstance(kept, dict) or kept.get("kind") != want or kept.get("size") != len(data):
            fail(f"{name}: attach_file answered {kept}")
        path = kept["line"].split(" at ", 1)[1]
        if not path.startswith(os.path.join(rig.data_dir, "uploads") + os.sep):
            fail(f"{name} was kept at {path}")
        if stat.S_IMODE(os.stat(path).st_mode) != 0o600:
            fail(f"{name} is not private: {oct(os.stat(path).st_mode)}")
        with open(path, "rb") as f:
            if f.read() != data:
                fail(f"{name}: the kept bytes differ")
    kept_before = uploaded_files(rig)
    for name, data, sentence in (("empty.txt", 0, "that file is empty."),
                                 ("big.bin", 52428801, "that file is 50 MB; one file can be at most 50 MB."),
                                 ("server.pem", b"key", "server.pem looks like a key or an .env file")):
        refused = attach(rig, name, data)
        if not isinstance(refused, dict) or not str(refused.get("refused", "")).startswith(sentence):
            fail(f"{name}: attach_file answered {refused}")
    if uploaded_files(rig) != kept_before:
        fail(f"a refused file was written: {uploaded_files(rig)}")


CASES = {"ask_reflex_answers_without_a_run": case_ask_reflex_answers_without_a_run,
         "decisions_are_filed_only_when_he_asks": case_decisions_are_filed_only_when_he_asks,
         "attach_file_keeps_the_bytes": case_attach_file_keeps_the_bytes}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
