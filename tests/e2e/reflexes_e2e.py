#!/usr/bin/env python3
"""Instant answers and attached files in the real window under its own X
server, driven through the recording rig.

ask_reflex_answers_without_a_run: through `dovrin_ask`, "add milk to my todo
list" lands in HQ's TODO.md and "will it rain today" is answered from a fresh
weather cache, neither starting the stand-in `viviro`; with a stale cache the
same question goes to a brain turn.

attach_file_keeps_the_bytes: the composer's raw-bytes call keeps a picture and
a PDF in the uploads folder (0600, the same bytes); an empty file, an
oversized one and a key file are refused and nothing is written.

Usage: reflexes_e2e.py <path of tamlix> <case>
"""
import base64
import json
import os
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from rig import fail, run_case  # noqa: E402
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
         "attach_file_keeps_the_bytes": case_attach_file_keeps_the_bytes}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
