#!/usr/bin/env python3
"""Her own lines in the real window under Xvfb, driven through the recording
rig: her page on a conversation that is over opens with the line her
thinking left in OPENERS.md; when the owner answers, the line is kept in the
transcript as hers before his message, and her reply follows. A digest
fired with a digest-now file then arrives on her page as her line. Settings →
Memory shows her thinking, Think now runs a pass, and the Overview shows the
recap HQ's kit wrote.

Usage: curiosity_e2e.py <path of tamlix> <case>
"""
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from herpage_e2e import brain_playing, open_her_page, say, stored, wait_her_line  # noqa: E402
from hq_e2e import owner_with_hq, wait_until  # noqa: E402
from frontend_e2e import click  # noqa: E402
from rig import fail, run_case  # noqa: E402
from turn_e2e import INIT, result  # noqa: E402

LINE = "the haunted patch is still playing by itself, i assume"


def transcript(rig):
    path = os.path.join(rig.data_dir, "transcript.jsonl")
    with open(path, encoding="utf-8") as f:
        return [json.loads(l) for l in f if l.strip()]


def case_her_line_opens_the_page_and_a_digest_arrives(rig):
    bin_dir = brain_playing(rig, [[INIT, result("it is. the patch has opinions.")]])
    hq = owner_with_hq(rig, path_first=bin_dir)
    memory = os.path.join(hq, "Team", "Memory")
    os.makedirs(memory, exist_ok=True)
    with open(os.path.join(memory, "OPENERS.md"), "w", encoding="utf-8") as f:
        f.write(f"# Openers\n\n- {LINE} <!-- at:{int(time.time()) - 60} sources:said -->\n")

    open_her_page(rig)
    wait_until(rig, "[...document.querySelectorAll('[data-convo-list] article[data-opener]')]"
                    f".some(a => a.textContent.includes({json.dumps(LINE)}))",
               "her page did not open with her line", seconds=60)

    say(rig, "ha, it is")
    wait_her_line(rig, "the patch has opinions.", "her reply did not land on her page")
    lines = [(t["role"], t["text"]) for t in transcript(rig)]
    if lines[:3] != [("dovrin", LINE), ("owner", "ha, it is"), ("dovrin", "it is. the patch has opinions.")]:
        fail(f"the transcript holds {lines}")
    if rig.eval("document.querySelectorAll('[data-convo-list] article[data-opener]').length") != 0:
        fail("the opener stayed on the page beside the kept line")
    shown = [t for (_, t) in stored(rig)]
    if shown.count(LINE) != 1:
        fail(f"her page shows {shown}")

    # A digest row fired at once: her morning digest arrives as her line.
    with open(os.path.join(hq, "ROUTINES.md"), "a", encoding="utf-8") as f:
        f.write("\n- [ ] Morning overview <!-- routine:morning every:daily%2007:30 kind:digest -->\n")
    open(os.path.join(rig.data_dir, "digest-now.morning"), "w").close()
    wait_her_line(rig, "here's the overview.", "the fired digest did not arrive on her page", seconds=90)
    if os.path.exists(os.path.join(rig.data_dir, "digest-now.morning")):
        fail("the digest's test-fire file stayed")


THINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fake-viviro", "viviro-think")
ANSWER = ("# Research\n## Noticed\n- he wires drum machines into synths\n## Curious about\n- the first drum machine\n"
          "## Learned\n- drum machines: the first one was sold in 1959 (example.org)\n"
          "## Idle thoughts\n- every drum machine secretly wants to swing.\n"
          "## Opening lines\n- the first drum machine was sold in 1959, older than most synths. [learned]\n")
RECAP = ("Written: {written}\nSlot: midday\nPeriod: {written} .. {written}\nNext: {next}\nTitle: The mask shipped\n"
         "By: Dovrin\n\n**Bea merged the second level.** The build is green, and <b>nobody</b> broke anything.\n")


def stamp(secs):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(secs))


def case_memory_shows_her_thinking_and_the_overview_its_recap(rig):
    bin_dir = os.path.join(rig.root, "think-bin")
    os.makedirs(bin_dir)
    shutil.copy(THINK, os.path.join(bin_dir, "viviro"))
    rig.env.update(FAKE_VIVIRO_ANSWER=ANSWER, FAKE_VIVIRO_SEARCH="the first drum machine")
    os.makedirs(rig.data_dir, exist_ok=True)
    with open(os.path.join(rig.data_dir, "transcript.jsonl"), "w", encoding="utf-8") as f:
        f.write(json.dumps({"id": "t-1", "role": "owner", "text": "wiring the drum machine into the synth tonight",
                            "ts": int(time.time()) - 600}) + "\n")
    hq = owner_with_hq(rig, path_first=bin_dir, settings_extra={
        "brain": "viviro", "memory": {"setup_ack": "2026-01-01T00:00:00Z", "thinking": True, "web_lookups": True}})
    now = int(time.time())
    with open(os.path.join(hq, "RECAP.md"), "w", encoding="utf-8") as f:
        f.write(RECAP.format(written=stamp(now - 7200), next=stamp(now + 3600)))

    # The Overview shows the recap the kit wrote, as prose and without its markup running.
    rig.eval("(location.hash = '#/activity', true)")
    wait_until(rig, "document.querySelector('.activity-screen')", "Activity did not draw")
    rig.eval("(location.hash = '#/overview', true)")
    wait_until(rig, "document.querySelector('#recapCard .recap-body')", "the Overview drew no recap", seconds=30)
    card = rig.eval("document.querySelector('#recapCard').textContent")
    for words in ("Midday", "written 2 h ago by Dovrin", "The mask shipped", "Bea merged the second level.",
                  "<b>nobody</b>", "Next recap at"):
        if words not in card:
            fail(f"the recap card does not say {words!r}: {card}")
    rig.ok("shot", labels=["main"], out="shots/overview-recap")

    # Settings → Memory: what her thinking has done, and Think now.
    rig.eval("(location.hash = '#/settings', true)")
    wait_until(rig, "document.querySelector('[data-settings-group=\"memory\"]')", "Settings did not draw")
    click(rig, "[data-settings-group='memory']")
    wait_until(rig, "document.querySelector('[data-think-now]')", "Memory shows no Think now", seconds=30)
    before = rig.eval("document.querySelector('[data-thinking]').innerText")
    if "She has not thought on her own yet." not in before:
        fail(f"her thinking before any pass reads {before!r}")
    click(rig, "[data-think-now]")
    wait_until(rig, "document.querySelector('[data-thinking]').innerText.includes('Looked up: the first drum machine.')",
               "Think now did not show what she looked up", seconds=90)
    after = rig.eval("document.querySelector('[data-thinking]').innerText")
    for words in ("Last thought on", "(asked)", "Learned: drum machines: the first one was sold in 1959",
                  "Left to open with: 1 line and 1 idle thought."):
        if words not in after:
            fail(f"her thinking after the pass does not say {words!r}: {after}")
    rig.ok("shot", labels=["main"], out="shots/memory-thinking")
    with open(os.path.join(rig.data_dir, "curiosity", "openers.json"), encoding="utf-8") as f:
        if json.load(f)["last_run"]["why"] != "asked":
            fail("the pass was not kept as her last one")


CASES = {
    "memory_shows_her_thinking_and_the_overview_its_recap": case_memory_shows_her_thinking_and_the_overview_its_recap,
    "her_line_opens_the_page_and_a_digest_arrives": case_her_line_opens_the_page_and_a_digest_arrives,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
