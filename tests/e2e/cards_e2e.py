#!/usr/bin/env python3
"""End-to-end checks of the brains' sign-in and of chat cards in the real
window under xvfb-run, driven through the recording rig: Settings → Brains
and the banner following the core's auth-changed events, with stand-in
`viviro`, `codex` and `agy` on the copy's PATH; and a real turn against a
stand-in `viviro` whose reply holds a `card place` fence, drawn on her page
as a strip whose tick is kept in card-checks.json across Ctrl+Q and a new
start, with the chips of a turn that wrote a page and ran note.sh todo.

Usage: cards_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click, click_steady, open_settings_group  # noqa: E402
from hq_e2e import owner_with_hq, quit_and_start_again, wait_until  # noqa: E402
from herpage_e2e import open_her_page, pick_brain, say, wait_her_line  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402
from turn_e2e import INIT, SESSION, ask, brain_with, delta, line, listen, result, wait_ended  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "fake-auth")


def case_settings_brains_follow_the_sign_in(rig):
    fake = os.path.join(rig.root, "fake-auth")
    os.makedirs(fake)
    rig.env["FAKE_AUTH_DIR"] = fake
    # Theirs inside a sandbox whose /tmp is its own.
    rig.env["FAKE_AUTH_RECORD"] = fake
    owner_with_hq(rig, path_first=FAKES)
    open_settings_group(rig, "dovrin")
    # The watcher's first probe at launch reads the stand-ins: Viviro Code is signed out.
    wait_until(rig, "(document.querySelector('.auth-row[data-provider=\"viviro\"] .auth-state') || {}).textContent"
                    " === 'signed out'", "the Viviro row did not say it is signed out")
    # The banner, mounted beside it, follows the same events.
    rig.eval("(async () => { const auth = await import('./auth.js'); const d = document.createElement('div');"
             " d.id = 'e2eBanner'; document.getElementById('view').prepend(d); auth.mountAuthView(d, (s) => auth.bannerHTML(s));"
             " return true; })()")
    wait_until(rig, "(document.querySelector('#e2eBanner .auth-banner') || {}).dataset?.state === 'signed-out'",
               "the banner did not say viviro is signed out")
    # Signing in elsewhere: Check again probes again and the event repaints both.
    with open(os.path.join(fake, "viviro-status"), "w", encoding="utf-8") as f:
        f.write("in")
    click(rig, ".auth-row[data-provider='viviro'] button[data-auth-action='check']")
    # The row's words as he reads them, spaces between its parts squashed.
    wait_for(lambda: " ".join((rig.eval("(document.querySelector('.auth-row[data-provider=\"viviro\"]') || {})"
                                        ".textContent") or "").split()),
             lambda row: row.startswith("Viviro Code signed in · owner@example.com"),
             "the row did not follow the sign-in", seconds=60)
    wait_until(rig, "document.getElementById('e2eBanner').hidden === true", "the banner did not clear")


# A brain's program that prints its version and notes every other call.
VERSIONED = """#!/bin/sh
if [ "$1" = --version ]; then echo '{version}'; exit 0; fi
echo "$*" >>"$0.calls"
exit 1
"""


def versioned_program(folder, name, version):
    """Writes the program whole and moves it into place, as an update does."""
    path = os.path.join(folder, name)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(VERSIONED.format(version=version))
    os.chmod(path + ".new", 0o755)
    os.replace(path + ".new", path)
    return path


def row_text(rig, provider):
    return " ".join((rig.eval(f"(document.querySelector('.auth-row[data-provider=\"{provider}\"]') || {{}})"
                              ".textContent") or "").split())


def case_an_older_brain_program_is_named_where_the_owner_meets_it(rig):
    fake = os.path.join(rig.root, "older-brains")
    os.makedirs(fake)
    versioned_program(fake, "codex", "codex-cli 0.150.0")
    gemini = versioned_program(fake, "gemini", "0.39.0")
    # Both brains count as signed in from their own files, so only the version stands in the way.
    os.makedirs(os.path.join(rig.home, ".codex"))
    with open(os.path.join(rig.home, ".codex", "config.toml"), "w", encoding="utf-8") as f:
        f.write('model_provider = "own"\n[model_providers.own]\nname = "Own"\nbase_url = "http://127.0.0.1:9/v1"\n'
                'env_key = "OWN_KEY"\n')
    rig.env.update(OWN_KEY="k-test", GEMINI_API_KEY="k-test")
    owner_with_hq(rig, path_first=fake)

    # Settings → Brains names each program that is too old, in one sentence.
    open_settings_group(rig, "dovrin")
    codex_says = ("Codex 0.150.0 is older than 0.154.0, the oldest Tamlix supports, so its turns run without "
                  "Tamlix's guard hook: update it with npm install -g @openai/codex@latest and press Check again.")
    gemini_says = ("Google's Gemini CLI 0.39.0 is older than 0.40.0, the oldest Tamlix supports, so turns on it "
                   "can't start: update it with npm install -g @google/gemini-cli@latest and press Check again.")
    wait_for(lambda: (row_text(rig, "codex"), row_text(rig, "gemini")),
             lambda rows: codex_says in rows[0] and gemini_says in rows[1],
             "Settings → Brains does not name the older programs", seconds=60)

    # Her page, with the Gemini CLI as her brain: the banner over her composer says the
    # same, and a message gets that sentence without the program being started for it.
    open_her_page(rig)
    rig.eval("(async () => { window.switches = []; await window.ipc.listen('dovrin://auth-changed',"
             " e => { if (e.payload.reason === 'brain-switch') switches.push(e.payload.primary); }); return true; })()")
    pick_brain(rig, "gemini", "Gemini")
    wait_until(rig, "window.switches.includes('gemini')", "the pages were not told of the brain switch")
    banner = "document.querySelector('.auth-banner[data-provider=\"gemini\"]')"
    wait_until(rig, f"{banner}?.dataset.state === 'too-old' && {banner}.textContent.includes({json.dumps(gemini_says)})",
               "the banner over her composer does not name the older Gemini CLI")
    say(rig, "hello there")
    wait_her_line(rig, gemini_says, "her answer is not the sentence of the older Gemini CLI")
    if os.path.exists(gemini + ".calls"):
        with open(gemini + ".calls", encoding="utf-8") as f:
            fail(f"the older Gemini CLI was started for her turn: {f.read()!r}")

    # Updated, and Check again: the banner clears and she answers on it again.
    versioned_program(fake, "gemini", "0.72.0")
    click(rig, f".auth-banner[data-provider='gemini'] button[data-auth-action='check']")
    wait_until(rig, "!document.querySelector('.auth-banner[data-provider=\"gemini\"]')",
               "the banner stayed after the update and Check again")
    open_settings_group(rig, "dovrin")
    wait_for(lambda: row_text(rig, "gemini"), lambda row: row and "older than" not in row,
             "the Gemini row still names the older version", seconds=60)
    if codex_says not in row_text(rig, "codex"):
        fail(f"the Codex row lost its sentence: {row_text(rig, 'codex')}")


def wait_for_value(rig, js, wanted, what, seconds=60):
    """Polls the page's value of `js` until it is `wanted`; a failure says what it was last."""
    deadline = time.monotonic() + seconds
    seen = None
    while time.monotonic() < deadline:
        seen = rig.eval(js)
        if seen == wanted:
            return
        time.sleep(0.2)
    fail(f"{what} within {seconds} s: it was {seen!r}")


def case_the_setup_brain_step_says_hello_with_a_signed_in_brain(rig):
    # The stand-in answers `viviro auth status` as a signed-in Viviro Code does, so the page draws
    # the step from the snapshot the core really makes of it, then plays a short reply to the hello.
    answer = "I'm Dovrin. HQ is fresh: nothing queued yet."
    bin_dir = brain_with(rig, [INIT, delta(answer), result(answer)])
    rig.env["FAKE_VIVIRO_SIGNED_IN"] = "1"
    owner_with_hq(rig, path_first=bin_dir)
    rig.eval("(location.hash = '#/setup/brain', true)")
    wait_until(rig, "!!document.querySelector('[data-brain-step] [data-brain-state]')", "the brain step was not drawn")
    wait_for_value(rig, "(document.querySelector('.auth-row[data-provider=\"viviro\"] .auth-state') || {}).textContent",
                   "signed in \u00b7 owner@example.com", "the sign-in row did not say Viviro Code is signed in")
    snapshot = rig.eval("window.ipc.invoke('auth_status').then((s) => s.providers.find((p) => p.provider === 'viviro'))")
    if not isinstance(snapshot, dict) or snapshot.get("auth") != "signed-in":
        fail(f"the core's snapshot of the stand-in is {snapshot}")
    wait_for_value(rig, "document.querySelector('[data-brain-state]').textContent", "signed in \u2014 ready to say hello",
                   "the line under the signed-in row did not say it is ready")
    wait_for_value(rig, "[document.querySelector('[data-brain-send]').disabled, document.querySelector('[data-brain-send]').title]",
                   [False, ""], "Send did not come on")
    click(rig, "[data-brain-send]")
    wait_for_value(rig, "/^Brain step done\\./.test(document.querySelector('[data-brain-status]').textContent)"
                        " || document.querySelector('[data-brain-status]').textContent",
                   True, "the hello did not pass the step", seconds=90)
    said = rig.eval("document.querySelector('[data-brain-convo]').textContent")
    if answer not in said:
        fail(f"her answer is not under the hello: {said!r}")
    # He reads her reply right there: no popup strip comes up over set-up, and no chime.
    rig.wait_for("reply ended: pop=")
    ended = [l for l in rig.log_text().splitlines() if "reply ended: pop=" in l][-1]
    if "pop=false" not in ended or "setup_page=true" not in ended:
        fail(f"her reply on set-up's page brought the popup up: {ended}")
    if "popup chime (reply)" in rig.log_text():
        fail("her reply on set-up's page chimed")


FENCE = ('Two good places:\n\n```card place\n'
         '[{"name":"Ada\'s","address":"1 Main St","checks":["book a table","bring cash"]},'
         '{"name":"Bo","address":"2 High St"}]\n```\n\nThe tour page is at `~/Tamlix/sites/tour/index.html`.')


def case_card_strip_and_chips_from_a_real_turn(rig):
    page = os.path.join(rig.home, "Tamlix", "sites", "tour", "index.html")
    write_page = line({"type": "assistant", "session_id": SESSION, "message": {"content": [
        {"type": "tool_use", "id": "toolu_w", "name": "Write", "input": {"file_path": page, "content": "x"}}]}})
    wrote = line({"type": "user", "session_id": SESSION, "message": {"content": [
        {"type": "tool_result", "tool_use_id": "toolu_w", "content": "File created"}]}})
    todo = line({"type": "assistant", "session_id": SESSION, "message": {"content": [
        {"type": "tool_use", "id": "toolu_t", "name": "Bash",
         "input": {"command": "bash .viviro/scripts/note.sh todo \"call the venue\""}}]}})
    todo_done = line({"type": "user", "session_id": SESSION, "message": {"content": [
        {"type": "tool_result", "tool_use_id": "toolu_t", "content": "added"}]}})
    bin_dir = brain_with(rig, [INIT, write_page, wrote, todo, todo_done, delta(FENCE), result(FENCE)])
    owner_with_hq(rig, path_first=bin_dir)
    os.makedirs(os.path.dirname(page), exist_ok=True)
    with open(page, "w", encoding="utf-8") as f:
        f.write("<html><body><h1>Tour</h1></body></html>")
    listen(rig)
    turn = ask(rig, "where shall we eat?")
    ended = wait_ended(rig, turn)
    if ended.get("outcome") != "ok":
        fail(f"the turn ended {ended}")
    links = rig.eval("window.ipc.invoke('read_transcript', { limit: 20 })"
                     ".then((lines) => (lines.filter((l) => l.role === 'dovrin').pop().links || []).map((l) => l.kind).join(','))")
    if "html" not in links or "action-item" not in links:
        fail(f"the reply's links were {links!r}")
    # Her page draws the reply's fence as a strip, with its chips under it.
    reply = "[...document.querySelectorAll('[data-convo-list] article.turn-dovrin')].pop()"
    # He goes to her page from the screen he was on. (A reload onto it would
    # leave the old page there for a moment on her route: reading her reply
    # there, when the desktop hands it the keyboard, draws no rule on the new.)
    rig.eval("(location.hash = '#/dovrin', true)")
    wait_until(rig, "!!document.querySelector('#dovrinComposerInput')", "her page did not open")
    wait_until(rig, f"{reply}?.querySelectorAll('.chat-cards .cv-card').length === 2", "the card strip was not drawn")
    if rig.eval(f"{reply}.querySelector('.cv-heading').textContent") != "Place":
        fail("the strip's heading is not the block's title")
    chips = rig.eval(f"[...{reply}.querySelectorAll('.result-chip .chip-what')].map((c) => c.textContent).join('|')")
    if "Action Item" not in chips:
        fail(f"the chips were {chips!r}")
    # The page the turn wrote is a tile above the chips, titled from the page itself: one tile,
    # though the tool call wrote it by its full path and the reply names it from the home folder.
    wait_until(rig, f"[...{reply}.querySelectorAll('.result-previews .tile-title')].some((t) => t.textContent === 'Tour')",
               "the page the turn wrote has no tile")
    tiles = rig.eval(f"[...{reply}.querySelectorAll('.result-previews .result-tile')].map((t) => t.title)")
    if tiles != [page]:
        fail(f"the reply's tiles are {tiles!r}, not the one page {page!r}")
    tick = "button.cv-check[data-card='0'][data-check='1']"
    # His first press on the page reads her reply, and a "new" rule is drawn above it without
    # moving the reply: what he pressed on is still under the pointer when he lets go.
    meta = "[data-convo-list] article.turn-dovrin .turn-meta"
    rig.eval(f"(document.querySelector({json.dumps(meta)}).scrollIntoView({{ block: 'center' }}), true)")
    top = f"Math.round(document.querySelector({json.dumps(meta)}).getBoundingClientRect().top)"
    before, deadline = None, time.monotonic() + 10
    while time.monotonic() < deadline:
        now = rig.eval(top)
        if now == before:
            break
        before = now
        rig.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")
    click(rig, meta)
    wait_until(rig, "!!document.querySelector('[data-convo-list] .new-rule')", "reading her page drew no new rule")
    after = rig.eval(top)
    if after != before:
        fail(f"drawing the new rule moved what he pressed from {before} to {after} px")
    rig.eval(f"({reply}.dataset.e2eReply = '1', true)")
    click_steady(rig, f"article[data-e2e-reply] {tick}")
    checks = os.path.join(rig.data_dir, "card-checks.json")
    wait_until(rig, f"{reply}.querySelector(\"{tick}\").classList.contains('done')", "the tick did not show")
    def read_ticks():
        try:
            with open(checks, encoding="utf-8") as f:
                return json.load(f).get("ticks", {})
        except (FileNotFoundError, ValueError):
            return {}
    ticks = wait_for(read_ticks, bool, f"no tick was written to {checks}")
    if list(ticks.values()) != [True] or not list(ticks)[0].endswith(":0:1"):
        fail(f"card-checks.json holds {ticks}")
    # After Ctrl+Q and a new start her page draws the same reply with its tick.
    quit_and_start_again(rig)
    open_her_page(rig)
    wait_until(rig, f"!!{reply}?.querySelector(\"{tick}.done\")", "the kept tick was not shown after a new start")


if __name__ == "__main__":
    sys.exit(run_case({
        "settings_brains_follow_the_sign_in": case_settings_brains_follow_the_sign_in,
        "an_older_brain_program_is_named_where_the_owner_meets_it":
            case_an_older_brain_program_is_named_where_the_owner_meets_it,
        "card_strip_and_chips_from_a_real_turn": case_card_strip_and_chips_from_a_real_turn,
        "the_setup_brain_step_says_hello_with_a_signed_in_brain": case_the_setup_brain_step_says_hello_with_a_signed_in_brain,
    }))
