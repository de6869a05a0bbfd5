#!/usr/bin/env python3
"""Her own lines in the real window under Xvfb, driven through the recording
rig: her page on a conversation that is over opens with the line her
thinking left in OPENERS.md; when the owner answers, the line is kept in the
transcript as hers before his message, and her reply follows. A digest
fired with a digest-now file then arrives on her page as her line.

Usage: curiosity_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from herpage_e2e import brain_playing, open_her_page, say, stored, wait_her_line  # noqa: E402
from hq_e2e import owner_with_hq, wait_until  # noqa: E402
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


CASES = {
    "her_line_opens_the_page_and_a_digest_arrives": case_her_line_opens_the_page_and_a_digest_arrives,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
