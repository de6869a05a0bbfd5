#!/usr/bin/env python3
"""End-to-end checks, in the real window through the recording rig, of what
stands under a reply of hers and of what the pages read from HQ: an HTML block
of her reply opens as a page the core wrote, in a drawer tab; the line under
her reply names the file her turn changed and puts it back on Undo; Settings →
Memory switches a team's report bodies into HQ's file; a project's page says
where it stands from its status note.

Usage: replies_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_e2e import state, tab_labels, write  # noqa: E402
from frontend_e2e import click, colours_in  # noqa: E402
from hq_e2e import owner_with_hq, read, reload_page, wait_until  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402

PAGE = '<!doctype html><title>Her page</title><h1 style="color:#c00">Made for you</h1>'


def her_turn(rig, plan):
    """Turn 1 as the turn engine leaves it: her Viviro run changed `plan` from
    "v1" to "v2" and ran one command, and her reply holds an HTML block."""
    write(plan, "v2\n")
    now = int(time.time())
    run = os.path.join(rig.data_dir, "runs", "run-1")
    meta = {"run_id": "run-1", "turn_id": 1, "prompt": "tidy the plan", "brain": "viviro",
            "predicted_speed": "conversation", "pid": 0, "started_at": now - 60, "status": "finished"}
    write(os.path.join(run, "meta.json"), json.dumps(meta))
    lines = [
        {"type": "assistant", "message": {"content": [{"type": "tool_use", "name": "Bash", "input": {"command": "ls"}}]}},
        {"type": "user", "tool_use_result": {"type": "update", "filePath": plan, "originalFile": "v1\n", "content": "v2\n"}},
    ]
    write(os.path.join(run, "stream.jsonl"), "".join(json.dumps(line) + "\n" for line in lines))
    transcript = [
        {"id": "o1", "role": "owner", "text": "tidy the plan", "ts": now - 60, "turn_id": 1},
        {"id": "d1", "role": "dovrin", "text": "Done, and a page:\n```html\n" + PAGE + "\n```", "ts": now - 30, "turn_id": 1},
    ]
    write(os.path.join(rig.data_dir, "transcript.jsonl"), "".join(json.dumps(t) + "\n" for t in transcript))


def case_her_reply_opens_its_page_and_undoes_her_turn(rig):
    hq = owner_with_hq(rig)
    plan = os.path.join(rig.home, "notes", "plan.md")
    her_turn(rig, plan)
    reload_page(rig, "#/dovrin")
    wait_until(rig, "!!document.querySelector('article[data-turn=\"1\"] [data-turn-undo=\"1\"]')",
               "the line under her reply offered no Undo", 60)
    row = rig.eval("document.querySelector('article[data-turn=\"1\"] [data-turn-changes]').textContent")
    if row != "changed plan.md · ran 1 command Undo":
        fail(f"the line under her reply reads {row!r}")
    rig.ok("shot", labels=["main"], out="shots/her-reply-line")

    # Preview: the core writes the block as a page and the drawer opens it in a new tab.
    click(rig, "article[data-turn='1'] [data-fence-preview]")
    previews = "file://" + os.path.join(rig.data_dir, "previews") + "/"
    tab = wait_for(lambda: state(rig), lambda s: any((t.get("url") or "").startswith(previews) and t.get("title") == "Her page"
                                                     for t in s.get("tabs", [])),
                   "the previewed page did not load in a drawer tab", 60)
    url = next(t["url"] for t in tab["tabs"] if t["url"].startswith(previews))
    path = url[len("file://"):] if url.startswith("file://") else url
    if not os.path.isfile(path) or read(path) != PAGE:
        fail(f"the previewed page is not the block's text: {url}")
    tabs = wait_for(lambda: tab_labels(rig), bool, "the drawer made no tab view", 30)
    shot = rig.ok("shot", labels=tabs[:1], out="shots/her-reply-preview")["files"][0]
    if colours_in(shot) < 3:
        fail("the previewed page's tab is blank")

    # Undo puts the file back as it was before her turn, and the line says so.
    click(rig, "[data-turn-undo='1']")
    wait_until(rig, "document.getElementById('toast').textContent.startsWith('Undone: put back 1 file.')",
               "Undo said nothing of what it put back", 60)
    if read(plan) != "v1\n":
        fail(f"Undo left the file as {read(plan)!r}")
    wait_until(rig, "!!document.querySelector('article[data-turn=\"1\"] .turn-undone')", "the line did not read undone", 30)
    rig.ok("shot", labels=["main"], out="shots/her-reply-undone")
    if not os.path.exists(os.path.join(rig.data_dir, "undo", "1", "undone.json")):
        fail("the undo left no record")
    if os.path.exists(os.path.join(hq, "notes")):
        fail("the undo wrote into HQ")


def case_settings_and_a_project_page_read_what_hq_says(rig):
    hq = owner_with_hq(rig)
    site = os.path.join(rig.home, "Code", "garden")
    os.makedirs(site)
    write(os.path.join(hq, "Teams", "REGISTRY.md"),
          "# Registry\n\n| Key | Name | Slug | Path | Status |\n|---|---|---|---|---|\n"
          f"| web | Garden shop | `garden` | {site} | Active |\n")
    write(os.path.join(hq, "Teams", "status", "garden.md"),
          "# Garden shop\n\n## Current state\nBeds are **planted**.\n\n## Next thing\nOpen the shop.\n\n## Other\nnot shown\n")
    reload_page(rig, "#/settings/memory")
    wait_until(rig, "!!document.querySelector('[data-report-bodies=\"web\"]')",
               "Settings → Memory listed no team's report bodies switch", 60)
    click(rig, "[data-report-bodies='web']")
    bodies = os.path.join(hq, "Team", "Memory", "report-bodies.json")
    wait_for(lambda: os.path.exists(bodies) and json.loads(read(bodies)).get("teams"), lambda t: t == {"web": True},
             "the switch did not reach report-bodies.json", 30)
    wait_until(rig, "document.querySelector('[data-report-bodies=\"web\"]').checked", "the switch was not drawn on", 30)
    rig.ok("shot", labels=["main"], out="shots/memory-report-bodies")

    reload_page(rig, "#/projects/" + site.replace("/", "%2F"))
    wait_until(rig, "!!document.querySelector('.project-standing')", "the project's page did not say where it stands", 60)
    heads = rig.eval("[...document.querySelectorAll('.project-standing dt')].map(d => d.textContent)")
    if heads != ["Current state", "Next thing"]:
        fail(f"where it stands reads {heads}")
    if "Beds are planted." not in rig.eval("document.querySelector('.project-standing').innerText"):
        fail("the status note's words are not shown")
    rig.eval("(document.querySelector('.project-standing').scrollIntoView({ block: 'center' }), true)")
    rig.ok("shot", labels=["main"], out="shots/project-standing")


CASES = {
    "her_reply_opens_its_page_and_undoes_her_turn": case_her_reply_opens_its_page_and_undoes_her_turn,
    "settings_and_a_project_page_read_what_hq_says": case_settings_and_a_project_page_read_what_hq_says,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
