#!/usr/bin/env python3
"""Small answers of the core as the owner meets them in the real window: the
Overview's stale team and its empty Action Items card, Settings' company
policy, disk, models and walkthrough rows, her composer's word on the
drawer's page, her face's log line, the App Store link and the ledger chip
under her line in the popup.

Usage: callers_e2e.py <path of tamlix> <case>
"""
import datetime
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_e2e import browser_page, open_typed, write  # noqa: E402
from frontend_e2e import call, click, open_settings_group  # noqa: E402
from desktop import xdotool  # noqa: E402
from popup_e2e import click_in_popup, summoned_with_her_line, window_id  # noqa: E402
from reports_e2e import past_the_first_pass, wait_for_lines, write_report  # noqa: E402
from hq_e2e import owner_with_hq, reload_page, show_overview_lists, type_text, wait_for_file  # noqa: E402
from rig import Rig, fail, run_case, wait_until  # noqa: E402

TODO_SEED = "- [ ] add your first todo, or have an agent append one\n"


def stamp(minutes_ago):
    at = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=minutes_ago)
    return at.strftime("%Y-%m-%dT%H:%M:%SZ")


def text_of(rig, selector):
    return rig.eval(f"(document.querySelector({json.dumps(selector)}) || {{}}).textContent || ''")


def case_overview_and_settings_show_what_the_core_says(rig):
    # A company policy file.
    policy = os.path.join(rig.root, "policy.json")
    write(policy, json.dumps({"organization": "Acme", "deny": ["Bash(curl *)"]}))
    rig.env["TAMLIX_POLICY_FILE"] = policy
    hq = owner_with_hq(rig)

    # The board says a team is running, but it has not said so for 20 minutes.
    write(os.path.join(hq, "STATUS.json"),
          json.dumps({"updated": stamp(20), "teams": {"web": {"state": "running", "since": stamp(20)},
                                                      "ops": {"state": "running", "since": stamp(1)}}}))
    os.remove(os.path.join(hq, "TODO.md"))
    reload_page(rig)
    wait_until(rig, "(document.querySelector('#workingOnCard .wo-stale') || {}).textContent"
                    "?.includes('says running, but has not updated in 20 min')",
               "the Overview did not mark the stale team")
    stale = rig.eval("[...document.querySelectorAll('#workingOnCard .wo-stale li b')].map(b => b.textContent)")
    if len(stale) != 1:
        fail(f"the Overview marked {stale} stale, not only the team quiet for 20 minutes")
    rig.ok("shot", labels=["main"], out="shots/overview-stale-team")

    # With no TODO.md the empty card in the fold starts one with its seed row.
    show_overview_lists(rig)
    click(rig, "[data-todo-start]")
    wait_for_file(os.path.join(hq, "TODO.md"), lambda t: t == TODO_SEED, "TODO.md was not started with its seed")
    wait_until(rig, "(document.querySelector('#action-items') || {}).textContent?.includes('add your first todo')",
               "the card did not show the seed row")
    rig.eval("(document.querySelector('#action-items').scrollIntoView({ block: 'center' }), true)")
    rig.ok("shot", labels=["main"], out="shots/overview-todo-started")

    # Settings: the company policy, the disk under HQ, where the walkthrough picks up.
    open_settings_group(rig, "permissions")
    wait_until(rig, "(document.querySelector('#policyView') || {}).textContent?.includes('Acme sets a policy')",
               "Settings did not show the company's policy")
    shown = text_of(rig, "#policyView")
    if policy not in shown or "Bash(curl *)" not in shown:
        fail(f"the policy section does not say where it came from and what it refuses: {shown!r}")
    rig.eval("(document.querySelector('#policyView').scrollIntoView({ block: 'center' }), true)")
    rig.ok("shot", labels=["main"], out="shots/settings-company-policy")

    open_settings_group(rig, "memory")
    wait_until(rig, "!!document.querySelector('[data-memory-disk]')", "Settings → Memory did not say how HQ's disk stands")
    word = rig.eval("document.querySelector('[data-memory-disk]').getAttribute('data-memory-disk')")
    said = call(rig, "filevault_status", {})
    if said != {"value": word}:
        fail(f"the Memory pane shows {word!r}, the core says {said}")
    rig.eval("(document.querySelector('[data-memory-disk]').scrollIntoView({ block: 'center' }), true)")
    rig.ok("shot", labels=["main"], out="shots/settings-memory-disk")



def case_the_walkthrough_row_says_where_it_picks_up(rig):
    # He left the walkthrough after its brain step.
    os.makedirs(rig.data_dir, exist_ok=True)
    done = {"status": "done", "at": stamp(60), "result": {}}
    record = os.path.join(rig.data_dir, "setup.json")
    write(record, json.dumps({"schema": 1, "started_at": stamp(60), "completed": False, "completed_at": None,
                              "steps": {"S0": done, "S1": done, "S2": done, "S4": done}}, indent=2))
    before = open(record, encoding="utf-8").read()
    rig.start()
    open_settings_group(rig, "general")
    wait_until(rig, "(document.querySelector('#walkSub') || {}).textContent === 'Not finished yet: it picks up at brain.'",
               f"the walkthrough row did not say where it picks up ({text_of(rig, '#walkSub')!r})")
    rig.ok("shot", labels=["main"], out="shots/settings-walkthrough-row")
    if open(record, encoding="utf-8").read() != before:
        fail("reading the walkthrough's record wrote to it")


def case_codex_workers_show_what_codex_says_of_its_models(rig):
    codex = os.path.join(rig.home, ".codex")
    write(os.path.join(codex, "models_cache.json"), json.dumps({"models": [
        {"slug": "gpt-6.2-sol", "display_name": "Sol", "visibility": "list", "priority": 1,
         "description": "Fast and thorough", "supported_reasoning_levels": [{"effort": "high"}]},
        {"slug": "gpt-6.2-astra", "display_name": "Astra", "visibility": "list", "priority": 2,
         "description": "Quick and light", "supported_reasoning_levels": [{"effort": "low"}]},
    ]}))
    owner_with_hq(rig, settings_extra={"brain": "codex"})
    listed = call(rig, "codex_models", {})
    words = sorted(m.get("description") for m in listed.get("value", []))
    if words != ["Fast and thorough", "Quick and light"]:
        fail(f"codex_models answered {listed}")
    open_settings_group(rig, "dovrin")
    # Each level's row says what Codex says of the model it runs on, and each
    # other model in its picker carries its own words.
    shown = ("[...document.querySelectorAll('.worker-models [data-model-about], .worker-models option[title]')]"
             ".map(e => e.textContent.includes('·') ? e.textContent : (e.title || e.textContent))")
    wait_until(rig, f"{shown}.some(t => t.includes('Fast and thorough') || t.includes('Quick and light'))",
               "the Codex workers' rows do not say what Codex says of its models")
    rig.ok("shot", labels=["main"], out="shots/settings-codex-models")


def case_her_page_names_the_drawers_page_and_logs_her_face(rig):
    browser_page(rig)
    input_box = "#dovrinComposerInput"
    plain = rig.eval(f"document.querySelector('{input_box}').placeholder")
    # Nothing in the drawer yet: the box keeps its own words.
    click(rig, input_box)
    wait_until(rig, f"document.activeElement === document.querySelector('{input_box}')", "her composer took no focus")
    if rig.eval(f"document.querySelector('{input_box}').placeholder") != plain:
        fail("her composer named a page with nothing open in the drawer")
    rig.eval("(document.activeElement.blur(), true)")
    write(os.path.join(rig.home, "site", "index.html"), "<!doctype html><title>Shed plans</title><p>the shed</p>")
    open_typed(rig, "~/site/index.html", "Shed plans")
    click(rig, input_box)
    wait_until(rig, f"document.querySelector('{input_box}').placeholder === 'ask Dovrin about “Shed plans”…'",
               "her composer did not name the page on screen")
    rig.ok("shot", labels=["main"], out="shots/her-composer-names-the-page")
    # Typing shows her listening face; the change is in the log.
    type_text(rig, "hello")
    rig.wait_for("portrait Dovrin: idle -> listening", seconds=30)


def case_the_app_store_link_brings_the_store_forward(rig):
    owner_with_hq(rig)
    turn = {"id": "t-store", "role": "dovrin", "text": "it is in the App Store", "ts": 1767225600,
            "links": [{"kind": "store", "label": "App Store"}]}
    with open(os.path.join(rig.data_dir, "transcript.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(turn) + "\n")
    reload_page(rig, "#/dovrin")
    chip = ".result-foot [data-link]"
    wait_until(rig, f"!!document.querySelector('{chip}')", "her reply shows no App Store link")
    click(rig, chip)
    wait_until(rig, "location.hash === '#/appstore'", "the App Store link did not bring the App Store forward")
    wait_until(rig, "!!document.querySelector('#view .appstore')", "the App Store page was not drawn")
    rig.ok("shot", labels=["main"], out="shots/app-store-from-link")


def case_her_line_in_the_popup_shows_what_it_stood_on(rig):
    refs = [{"id": 7, "score": 0.8, "kind": "report", "ts": "2026-12-01T09:00:00Z", "source": "/hq/Log/Reports/shed.md",
             "snippet": "the shed roof <b>leaks</b>"},
            {"id": 8, "score": 0.5, "kind": "note", "source": "kept word", "snippet": "private words", "redacted": True}]
    summoned_with_her_line(rig, {"id": "t-shed", "text": "The shed roof again.", "ledger": refs})
    chip = ".popup-line .ledger-toggle"
    wait_until(rig, f"(document.querySelector('{chip}') || {{}}).textContent === 'from 2 past notes'",
               "her line in the popup shows no ledger chip", 30, label="popup")
    click_in_popup(rig, chip)
    wait_until(rig, "document.querySelector('.popup-line .ledger-refs').hidden === false",
               "the chip did not open its list", 30, label="popup")
    listed = rig.eval("document.querySelector('.popup-line .ledger-refs').textContent", label="popup")
    if "the shed roof <b>leaks</b>" not in listed or "private words" in listed or "kept private" not in listed:
        fail(f"the chip's list is not what the line stood on: {listed!r}")
    rig.ok("shot", labels=["popup"], out="shots/popup-ledger-chip")


# What she says of a report that waits for the message he is typing.
WAITS_FOR_HIM = [
    "you're mid-sentence, so it waits. i'll go through it after your next message.",
    "you're typing, so it waits for your next message.",
    "i'll read it after you send what you're writing.",
    "not interrupting you. it waits until your next message.",
    "it'll keep. i'll get to it after you send.",
    "You're typing, so it waits. I'll go through it after your next message.",
    "I'll read it after you send what you're writing.",
    "So I don't interrupt you, it waits until your next message.",
]


def case_a_report_waits_for_what_he_is_typing(rig):
    os.makedirs(rig.data_dir, exist_ok=True)
    off = os.path.join(rig.data_dir, "report-turns.off")
    open(off, "w").close()
    hq = owner_with_hq(rig)
    rig.wait_for("report watcher started; 0 previously announced")
    past_the_first_pass(rig, hq)
    # Report turns on again, and he is half-way through a message on her page.
    os.remove(off)
    reload_page(rig, "#/dovrin")
    # The window has the keyboard, as it does when he types into it.
    xdotool("windowfocus", "--sync", str(window_id("Tamlix")))
    click(rig, "#dovrinComposerInput")
    type_text(rig, "half a thought")
    wait_until(rig, "(localStorage.getItem('tamlix.dovrin.draft') || '').includes('half a thought')",
               "her page did not take the draft")
    # A report with more to it than its notice: she would read it now, but he is typing.
    report = write_report(hq, "20261031-1405", "shed-check",
                          "The roof leaks in two places.\n\n- patch both\n- or replace the sheet")
    line = wait_for_lines(rig, report)[0]
    if not any(words in line["text"] for words in WAITS_FOR_HIM):
        fail(f"the report did not wait for his message: {line['text']!r}")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_case(CASES, make=lambda binary: Rig(binary, visible=True)))
