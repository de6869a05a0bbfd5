#!/usr/bin/env python3
"""End-to-end checks of HQ in the real window under xvfb-run, driven through
the recording rig: the first-run walkthrough seeding an empty folder, and
the lists on the pages against the real files.

Usage: hq_e2e.py <path of tamlix> <case>
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from rig import fail, run_case, wait_for, wait_until  # noqa: E402,F401


def quit_and_start_again(rig):
    rig.ok("key", label="main", chars="q", control=True, keycode=12)
    if rig.proc.wait(timeout=30) != 0:
        fail("Ctrl+Q did not end the run cleanly")
    rig.start()


def case_walkthrough_seeds_an_empty_folder(rig):
    rig.start()
    wait_until(rig, "location.hash === '#/setup' && !!document.querySelector('[data-setup-lines]')",
               "a first run did not open the walkthrough")
    # Through hello and theme with her first answers, to the home chapter.
    deadline = time.monotonic() + 120
    while rig.eval("!!document.querySelector('[data-setup-path]')") is not True:
        if time.monotonic() > deadline:
            fail("the walkthrough never reached the home chapter")
        rig.eval("(() => { const l = document.querySelector('[data-setup-lines]'); if (l) l.click();"
                 " const b = document.querySelector('[data-setup-replies] button'); if (b) b.click(); return true; })()")
        time.sleep(0.5)
    hq = os.path.join(rig.home, "Tamlix")
    wait_until(rig, "document.querySelector('[data-setup-path]').value.length > 0", "the suggested folder was not filled in")
    suggested = rig.eval("document.querySelector('[data-setup-path]').value")
    if suggested != hq:
        fail(f"the suggested HQ folder is {suggested!r}, not {hq!r}")
    wait_until(rig, "[...document.querySelectorAll('[data-setup-replies] button')].some(b => b.textContent === 'make it')",
               "the empty folder was not offered to be made")
    rig.eval("[...document.querySelectorAll('[data-setup-replies] button')].find(b => b.textContent === 'make it')"
             ".click(), true")
    wait_until(rig, "!!document.querySelector('[data-setup-result]') && "
                    "document.querySelector('[data-setup-result]').textContent.length > 0",
               "seeding said nothing", seconds=90)
    # What the step says now is what it did: the folder it made is no HQ found "already here".
    said = rig.eval("document.querySelector('[data-setup-check]').textContent + ' | ' + "
                    "document.querySelector('[data-setup-result]').textContent")
    if "already an HQ here" in said or not said.split(" | ")[1].startswith("created "):
        fail(f"after making HQ the home step reads {said!r}")
    for rel in ("VIVIRO.md", "QUEUE.md", "ASKS.md", "TODO.md", "Team/VOICE.md", "Teams/REGISTRY.md",
                ".viviro/settings.json", ".viviro/scripts/queue.sh", "Team/Memory/schema.sql", "STATUS.json"):
        if not os.path.exists(os.path.join(hq, rel)):
            fail(f"seeding left out {rel}")
    if os.stat(os.path.join(hq, ".viviro/scripts/queue.sh")).st_mode & 0o777 != 0o755:
        fail("the kit's scripts are not executable")
    with open(os.path.join(rig.data_dir, "settings.json"), encoding="utf-8") as f:
        if json.load(f).get("hq_root") != hq:
            fail("the seeded folder was not saved as HQ")
    with open(os.path.join(rig.data_dir, "setup.json"), encoding="utf-8") as f:
        record = json.load(f)
    if record["steps"].get("S4", {}).get("status") != "done":
        fail(f"the seeding was not recorded: {record['steps'].get('S4')}")

    # Quit from the window halfway and start again: the walkthrough resumes,
    # and the HQ made is there as it was.
    quit_and_start_again(rig)
    wait_until(rig, "location.hash.startsWith('#/setup')", "an unfinished walkthrough did not reopen")
    with open(os.path.join(hq, "QUEUE.md"), encoding="utf-8") as f:
        if not f.read().startswith("# Queue"):
            fail("the seeded queue changed across the restart")




# The page tests' reach check, run in the program's own window.
IN_REACH = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "dom", "in-reach.js"),
                encoding="utf-8").read()
SETUP_CONTROLS = "[data-setup-walk] :is(button, a[href], input:not([type=hidden]), select, textarea, summary)"


def setup_in_reach(rig, chapter):
    """Waits until every control of the walkthrough he can see takes his click
    where he sees it, as the chapter stands once it has settled."""
    wait_for(lambda: rig.eval(f"({IN_REACH})(document.querySelectorAll({json.dumps(SETUP_CONTROLS)}), "
                              f"{json.dumps(chapter)})"),
             lambda problems: problems == [], f"the {chapter} chapter keeps what he must press out of reach", 20)


def setup_reply(rig, label, chapter):
    rig.eval(f"[...document.querySelectorAll('[data-setup-replies] button')].find(b => b.textContent.trim() === "
             f"{json.dumps(label)}).click(), true")
    wait_until(rig, f"document.querySelector('[data-progress].now')?.dataset.progress === {json.dumps(chapter)}"
                    " && !!document.querySelector('[data-setup-replies] button')", f"the {chapter} chapter did not come")


def case_the_walkthrough_at_the_windows_own_size_leaves_what_he_presses_in_reach(rig):
    rig.start()
    size = rig.eval("[innerWidth, innerHeight]")
    if size != [1280, 820]:
        fail(f"the window opened at {size}, not its own 1280×820")
    wait_until(rig, "document.querySelector('[data-progress].now')?.dataset.progress === 'hello'"
                    " && !!document.querySelector('[data-setup-replies] button')", "a first run did not open the walkthrough")
    setup_in_reach(rig, "hello")
    setup_reply(rig, "let's go", "theme")
    setup_in_reach(rig, "theme")
    # He tries the Terminal style: the window's type changes under him.
    rig.eval("[...document.querySelectorAll('[data-setup-card] button')].find(b => b.textContent.startsWith('Terminal green'))"
             ".click(), true")
    wait_until(rig, "document.documentElement.dataset.style === 'terminal'", "Terminal green was not applied")
    setup_in_reach(rig, "theme in Terminal green")
    # Then Light, pressed where he sees it: the click is the button's.
    at = rig.eval("(() => { const b = [...document.querySelectorAll('[data-setup-card] button')]"
                  ".find(x => x.textContent.trim() === 'Light'); const r = b.getBoundingClientRect();"
                  " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    rig.ok("click", label="main", x=at[0], y=at[1])
    wait_until(rig, "document.documentElement.dataset.theme === 'light'", "his click on Light did not reach it")
    setup_reply(rig, "this one", "home")
    wait_until(rig, "[...document.querySelectorAll('[data-setup-replies] button')].some(b => b.textContent === 'make it')",
               "the empty folder was not offered to be made")
    setup_in_reach(rig, "home")
    rig.eval("[...document.querySelectorAll('[data-setup-replies] button')].find(b => b.textContent === 'make it')"
             ".click(), true")
    wait_until(rig, "[...document.querySelectorAll('[data-setup-replies] button')].some(b => b.textContent === 'next')",
               "seeding did not finish", 90)
    setup_reply(rig, "next", "brain")
    wait_until(rig, "!!document.querySelector('[data-brain-send]')", "the brain step was not drawn")
    setup_in_reach(rig, "brain")
    setup_reply(rig, "I'll do this later", "memory")
    setup_in_reach(rig, "memory")
    setup_reply(rig, "I'll decide later", "work")
    setup_in_reach(rig, "work")
    setup_reply(rig, "skip", "tour")
    setup_in_reach(rig, "tour")
    rig.ok("shot", labels=["main"], out="shots/setup-tour-chapter")


def case_a_request_staged_in_set_up_waits_in_her_box_across_a_restart(rig):
    # A past Codex session in a folder of his, for the "your work" chapter to offer.
    shop = os.path.join(rig.home, "code", "shop")
    os.makedirs(shop)
    session = os.path.join(rig.home, ".codex", "sessions", "2026", "12", "30", "rollout-a.jsonl")
    os.makedirs(os.path.dirname(session))
    with open(session, "w", encoding="utf-8") as f:
        f.write(json.dumps({"type": "session_meta", "payload": {"cwd": shop}}) + "\n")
    rig.env["CODEX_HOME"] = os.path.join(rig.home, ".codex")
    owner_with_hq(rig)
    # Set-up got as far as the "your work" chapter.
    done = {"status": "done", "at": "2027-01-01T00:00:00Z", "result": None}
    with open(os.path.join(rig.data_dir, "setup.json"), "w", encoding="utf-8") as f:
        json.dump({"schema": 1, "started_at": "2027-01-01T00:00:00Z", "completed": False,
                   "steps": {k: done for k in ("S0", "S1", "S4", "S2", "S5", "memory")}}, f)
    rig.reload("#/setup")
    wait_until(rig, "!!document.querySelector('[data-setup-card] #importLook')", "the walkthrough did not open on your work",
               seconds=60)
    rig.ok("shot", labels=["main"], out="shots/setup-your-work")
    click(rig, "#importLook")
    wait_until(rig, "!!document.querySelector('[data-setup-card] input[data-i]')", "the look found no folder", seconds=60)
    rig.eval("(() => { const b = document.querySelector('[data-setup-card] input[data-i]'); b.click(); return true; })()")
    wait_until(rig, "!document.querySelector('#importStage').disabled", "the folder did not tick")
    rig.eval("(document.querySelector('#importStage').click(), true)")
    wait_until(rig, "[...document.querySelectorAll('[data-setup-replies] button')].some(b => b.textContent === 'next')",
               "staging did not settle the chapter")
    rig.ok("shot", labels=["main"], out="shots/setup-your-work-staged")
    # He quits before ever opening her page; the request waits in her box.
    quit_and_start_again(rig)
    reload_page(rig, "#/dovrin")
    wait_until(rig, "!!document.querySelector('#dovrinComposerInput')", "her page did not open")
    box = rig.eval("document.querySelector('#dovrinComposerInput').value")
    if "please set these up as Projects" not in box or shop not in box:
        fail(f"the request staged in set-up was lost across the restart: her box holds {box!r}")

# ---------------------------------------------------------------- the lists

def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def type_text(rig, text):
    """Types the words key by key into whatever has the focus."""
    for ch in text:
        rig.ok("key", label="main", chars=ch)


def click_into(rig, selector, tries=3):
    """Clicks a text field until it has the caret: a card that moved under the pointer while the
    page settled takes the first click on its own padding, and the owner clicks again."""
    for _ in range(tries):
        click(rig, selector)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if rig.eval(f"!!document.activeElement && document.activeElement.matches({json.dumps(selector)})") is True:
                return
            time.sleep(0.1)
    fail(f"{selector} never took the caret")


def press_return(rig):
    rig.ok("key", label="main", keycode=0x24)


def wait_for_file(path, test, what, seconds=60):
    """Polls a file until `test` of its text is true; answers the text."""
    def text():
        try:
            return read(path)
        except FileNotFoundError:
            return ""
    return wait_for(text, test, f"{what}; {os.path.basename(path)} reads", seconds, pause=0.2)


def owner_with_hq(rig, path_first=None, settings_extra=None):
    """An owner who finished set-up, with an HQ at ~/Tamlix made by the
    program's own seeding, on the Overview. `path_first` is a folder put
    first on the copy's PATH (for stand-in programs); `settings_extra` is
    merged into his settings."""
    hq = os.path.join(rig.home, "Tamlix")
    os.makedirs(rig.data_dir, exist_ok=True)
    # A whole settings file as the program writes one: a file missing a
    # required key reads as unreadable and is set aside at the next save.
    settings = {"hq_root": hq, "tamlix_root": os.path.join(rig.home, "Code", "Tamlix"), "theme": "system",
                "setup_done": "2026-01-01T00:00:00Z", "memory": {"setup_ack": "2026-01-01T00:00:00Z"}}
    settings.update(settings_extra or {})
    with open(os.path.join(rig.data_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump(settings, f)
    if path_first:
        rig.env["PATH"] = path_first + os.pathsep + rig.env.get("PATH", "")
    rig.start()
    seeded = rig.eval("window.ipc.invoke('setup_seed', { path: '~/Tamlix' }).then(v => v, e => ({ refused: String(e) }))")
    if not isinstance(seeded, dict) or "refused" in seeded or seeded.get("failed"):
        fail(f"seeding ~/Tamlix did not take: {seeded}")
    for rel in ("QUEUE.md", "ASKS.md", "TODO.md", ".viviro/scripts/queue-drain.sh", ".viviro/scripts/dispatch.sh",
                ".viviro/scripts/asks.sh"):
        if not os.path.exists(os.path.join(hq, rel)):
            fail(f"seeding left out {rel}")
    reload_page(rig)
    return hq


def reload_page(rig, route="#/overview"):
    """Loads the page afresh on a route, as a new window would show it, and
    waits for its start to draw that route: a route asked for before then
    would be drawn once more when the start gets there."""
    rig.reload(route)
    wait_until(rig, "performance.getEntriesByType('mark').some(m => m.name.startsWith('tamlix:drawn:'))",
               f"the page did not draw {route} after its reload")


def show_overview_lists(rig):
    """Reloads the page onto the Overview and opens its fold of lists."""
    reload_page(rig)
    wait_until(rig, "!!document.querySelector('#view .overview #overviewLists')", "the overview was not drawn")
    # A page still settling may draw the overview once more in between.
    if rig.eval("(document.querySelector('#overviewLists') || {}).open") is not True:
        wait_until(rig, "!!document.querySelector('#view .overview #overviewLists')", "the overview was not drawn")
        click(rig, "#overviewLists > summary")
    wait_until(rig, "document.querySelector('#overviewLists').open === true", "the overview's fold did not open")


# The stand-in agent: it notes that it ran and answers as print mode does,
# with a report that says the work was checked.
FAKE_VIVIRO = r"""#!/usr/bin/env bash
printf '%s\n' "$PWD" "$@" >>"$(dirname -- "$0")/viviro.calls"
jq -n '{type: "result", subtype: "success", is_error: false, session_id: "sess-e2e", num_turns: 3,
        total_cost_usd: 0.01, terminal_reason: "completed",
        result: "Done: the shed is tidy.\nVerified: yes, looked at the shed the way the owner does.\nTest it yourself: open the shed door."}'
"""

REQUEST = "tidy the garden shed"


def queue_row(text, words):
    """The QUEUE.md line of the request, or None."""
    for line in text.splitlines():
        if re.match(r"^- \[[ xX]\] " + re.escape(words) + r"\s+<!--", line):
            return line
    return None


def row_status(line):
    m = re.search(r"\bstatus:(\S+)", line or "")
    return m.group(1) if m else None


def stand_in_folder(rig, script, name="viviro"):
    """A folder of the copy's own holding one executable stand-in program."""
    fake = os.path.join(rig.root, "fakebin")
    os.makedirs(fake, exist_ok=True)
    with open(os.path.join(fake, name), "w", encoding="utf-8") as f:
        f.write(script)
    os.chmod(os.path.join(fake, name), 0o755)
    # What it notes beside itself must reach the test from inside the
    # sandbox, whose /tmp is its own: the folder is a stand-in's record.
    rig.env["FAKE_STANDIN_RECORD"] = fake
    return fake


def type_a_request(rig, hq, words):
    """Types a request into the Queue page's box and presses Return, as he
    does; answers its QUEUE.md line once it is written."""
    queue = os.path.join(hq, "QUEUE.md")
    rig.eval("(location.hash = '#/queue', true)")
    wait_until(rig, "!!document.querySelector('.queue-screen form[data-queue-composer] textarea')",
               "the Queue page did not draw its request box")
    click(rig, ".queue-screen form[data-queue-composer] textarea")
    wait_until(rig, "document.activeElement === document.querySelector('.queue-screen .queue-composer-text')",
               "a click on the request box did not give it the keyboard")
    type_text(rig, words)
    # The web process takes the keys in order but after the window has: the last may still be on their way.
    wait_for(lambda: rig.eval("document.querySelector('.queue-screen .queue-composer-text').value"),
             lambda typed: typed == words, "the typed words did not reach the request box", seconds=30)
    press_return(rig)
    wait_for_file(queue, lambda t: queue_row(t, words) is not None, "the request did not reach QUEUE.md")
    return queue_row(read(queue), words)


def request_through_the_queue_page(rig):
    """Types a request into the Queue page's box and waits for the real
    drainer to settle it through dispatch.sh and the stand-in agent.
    Answers the HQ folder."""
    fake = stand_in_folder(rig, FAKE_VIVIRO)
    hq = owner_with_hq(rig, path_first=fake)
    queue = os.path.join(hq, "QUEUE.md")
    # The row is written as a request, and the kick starts the real drainer,
    # which sends it through dispatch.sh to the stand-in agent.
    line = type_a_request(rig, hq, REQUEST)
    if "kind:request" not in line:
        fail(f"the request was written as {line!r}")
    # The box empties when the page hears the answer, which comes after the row is written.
    wait_until(rig, "document.querySelector('.queue-screen .queue-composer-text').value === ''",
               "the request box was not emptied after queueing")
    drain = os.path.join(hq, "Log", "DRAIN.md")
    try:
        text = wait_for_file(queue, lambda t: row_status(queue_row(t, REQUEST)) in ("done", "needs-owner"),
                             "the drainer did not settle the request", seconds=90)
    except AssertionError:
        print("---- Log/DRAIN.md ----")
        print(read(drain) if os.path.exists(drain) else "(none)")
        raise
    line = queue_row(text, REQUEST)
    if f"DISPATCHING to {hq}: {REQUEST}" not in read(drain):
        fail("the drainer's log does not say it dispatched the request:\n" + read(drain))
    calls = os.path.join(fake, "viviro.calls")
    if not os.path.exists(calls) or "--output-format" not in read(calls):
        fail("the request was settled without running the agent")
    # The agent said it verified the work: the row is done, with its report.
    if row_status(line) != "done" or not line.startswith("- [x] "):
        fail(f"a verified run left the row as {line!r}")
    report = re.search(r"\breport:(\S+)", line)
    if not report or not os.path.exists(os.path.join(hq, report.group(1))):
        fail(f"the settled row names no report that exists: {line!r}")
    if "the shed is tidy" not in read(os.path.join(hq, report.group(1))):
        fail("the report does not hold the agent's answer")
    return hq


SHOWN_DONE = ("[...document.querySelectorAll('.queue-screen li.qrow')].some(li =>"
              f" decodeURIComponent(li.dataset.qKey).split('\\u0000')[0] === {json.dumps(REQUEST)}"
              " && li.classList.contains('qrow-done')"
              " && li.querySelector('.qrow-state').textContent.startsWith('Done'))")


def case_an_empty_folder_stays_empty_until_set_up(rig):
    # HQ already names a folder he made, still empty, and memory is on: what
    # the program starts writes nothing there, and set-up still takes it.
    hq = os.path.join(rig.home, "Tamlix")
    os.makedirs(hq)
    os.makedirs(rig.data_dir, exist_ok=True)
    with open(os.path.join(rig.data_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"hq_root": hq, "tamlix_root": os.path.join(rig.home, "Code"), "theme": "system",
                   "memory": {"enabled": True, "setup_ack": "2026-01-31T09:00:00Z"}}, f)
    rig.start()
    rig.wait_for("report_bodies seed NoHq")
    if os.listdir(hq):
        fail(f"the program wrote into a folder that is not an HQ yet: {sorted(os.listdir(hq))}")
    seeded = rig.eval("window.ipc.invoke('setup_seed', { path: '~/Tamlix' }).then(v => v, e => ({ refused: String(e) }))")
    if not isinstance(seeded, dict) or seeded.get("mode") != "create":
        fail(f"set-up did not take the empty folder: {seeded}")


def case_queue_page_adds_a_request_and_the_drainer_settles_it(rig):
    hq = request_through_the_queue_page(rig)
    queue = os.path.join(hq, "QUEUE.md")
    # The owner comes back to the Queue page: it shows the new state.
    rig.eval("(location.hash = '#/overview', true)")
    wait_until(rig, "!!document.querySelector('#view .overview')", "the overview was not drawn")
    rig.eval("(location.hash = '#/queue', true)")
    wait_until(rig, SHOWN_DONE, "the Queue page did not show the request as done")

    # Quit from the window and start again: the row stays settled and shown.
    quit_and_start_again(rig)
    if row_status(queue_row(read(queue), REQUEST)) != "done":
        fail("the settled row changed across the restart")
    rig.eval("(location.hash = '#/queue', true)")
    wait_until(rig, SHOWN_DONE, "the second run did not show the done request")


DECISION_ID = "q-20261217T050000Z"
DECISION = "Paint the shed green or blue?"
ENTRY = f"#decisionsCard .decision[data-ask-id='{DECISION_ID}']"
LATER_ID = "q-20261217T060000Z"
LATER_DECISION = "Oil the shed door this week?"
LATER_ENTRY = f"#decisionsCard .decision[data-ask-id='{LATER_ID}']"


def decision_on_the_card(rig):
    """An HQ whose ASKS.md holds one open Decision, shown on the Overview's
    Decisions card. Answers the HQ folder and ASKS.md's path."""
    hq = owner_with_hq(rig)
    asks = os.path.join(hq, "ASKS.md")
    append(asks, f"\n- [ ] {DECISION}  <!-- id:{DECISION_ID} team:- report:- state:open -->\n")
    show_overview_lists(rig)
    wait_until(rig, f"!!document.querySelector(\"{ENTRY}\") && document.querySelector(\"{ENTRY}\")"
                    f".textContent.includes({json.dumps(DECISION)})",
               "the Decisions card did not show the open decision")
    return hq, asks


def case_answering_a_decision(rig):
    hq, asks = decision_on_the_card(rig)
    entry = ENTRY
    click_into(rig, f"{entry} .decision-reply")
    type_text(rig, "green")
    press_return(rig)
    wait_for_file(asks, lambda t: f"id:{DECISION_ID}" in t and "state:answered" in t,
                  "answering did not mark the decision answered")
    line = next(l for l in read(asks).splitlines() if f"id:{DECISION_ID}" in l)
    if not line.startswith("- [x] ") or "state:open" in line:
        fail(f"the answered decision reads {line!r}")
    # The reply is filed as a queue row for whoever asked.
    queue = wait_for_file(os.path.join(hq, "QUEUE.md"), lambda t: f"answers:{DECISION_ID}" in t,
                          "the answer was not filed in QUEUE.md")
    answer = [l for l in queue.splitlines() if l.startswith("- [") and f"answers:{DECISION_ID}" in l]
    if len(answer) != 1 or "owner says: green" not in answer[0] or DECISION not in answer[0]:
        fail(f"the answer was not filed once as a queue row:\n{queue}")
    # The card lets go of it.
    wait_until(rig, f"!document.querySelector(\"{entry}\")", "the answered decision stayed on the card")

    # Quit and start again: it stays answered and off the card.
    quit_and_start_again(rig)
    show_overview_lists(rig)
    wait_until(rig, "!!document.querySelector('#decisionsCard')", "the second run drew no Decisions card")
    # A decision filed now is on the card once the page has read ASKS.md again,
    # as the answered one would be by then.
    append(asks, f"\n- [ ] {LATER_DECISION}  <!-- id:{LATER_ID} team:- report:- state:open -->\n")
    wait_until(rig, f"!!document.querySelector(\"{LATER_ENTRY}\")", "the card never showed a decision filed after the restart")
    if rig.eval(f"!!document.querySelector(\"{entry}\")"):
        fail("the answered decision came back after the restart")
    if "state:answered" not in next(l for l in read(asks).splitlines() if f"id:{DECISION_ID}" in l):
        fail("the answer did not hold across the restart")


def case_an_answer_that_cannot_be_filed_leaves_the_decision_open(rig):
    hq, asks = decision_on_the_card(rig)
    entry = ENTRY
    before = read(asks)
    # Another writer holds QUEUE.md for longer than the lock is waited for.
    os.mkdir(os.path.join(hq, "QUEUE.md.lock.d"))
    click_into(rig, f"{entry} .decision-reply")
    type_text(rig, "green")
    press_return(rig)
    wait_until(rig, f"!!document.querySelector(\"{entry} .decision-error\") &&"
                    f" !document.querySelector(\"{entry} .decision-error\").hidden",
               "the card did not say the answer failed", seconds=40)
    said = rig.eval(f"document.querySelector(\"{entry} .decision-error\").textContent")
    if "could not queue the reply" not in said:
        fail(f"the card said {said!r}")
    if read(asks) != before:
        fail("an answer whose reply was never filed marked the decision settled:\n" + read(asks))
    if f"answers:{DECISION_ID}" in read(os.path.join(hq, "QUEUE.md")):
        fail("a reply was filed while QUEUE.md was held")
    # Once the queue is free the same answer goes through.
    os.rmdir(os.path.join(hq, "QUEUE.md.lock.d"))
    click(rig, f"{entry} .decision-form button[type=submit]")
    wait_for_file(os.path.join(hq, "QUEUE.md"), lambda t: f"answers:{DECISION_ID}" in t,
                  "the second answer was not filed", seconds=30)
    wait_for_file(asks, lambda t: "state:answered" in t, "the second answer did not settle the decision")


TODO_ITEMS = ("Call the plumber", "Renew the shed insurance")


def todo_line(text, words):
    for line in text.splitlines():
        if re.match(r"^- \[[ xX]\] " + re.escape(words) + r"(\s|$)", line):
            return line
    return None


def action_item_js(words):
    """The card's row of an item, found by its words."""
    return ("[...document.querySelectorAll('#action-items li[data-ai-row]')]"
            f".find(li => li.textContent.includes({json.dumps(words)}))")


REPORT_DECISION = "Ship the orchard app on Friday or wait for the icons?"
REPORT_NAME = "20261217-0900-web-orchard.md"
# Its place among the report's owner lines, the step to try counted too.
REPORT_ID = "d-20261217-0900-web-orchard-2"


def case_a_reports_decision_reaches_the_card(rig):
    """A team's report that needs the owner, in an HQ the program set up and
    whose ASKS.md no one has kept yet: the Decision is filed into ASKS.md with
    its report's place as id and the project the brief names, and the card
    shows it with that project."""
    hq = owner_with_hq(rig)
    # A row under the seeded table, as add-project.sh writes one.
    registry = os.path.join(hq, "Teams/REGISTRY.md")
    append(registry, ("" if read(registry).endswith("\n") else "\n") +
           f"| Orchard | orchard | {os.path.join(rig.home, 'Code', 'orchard')} | Active |\n")
    os.makedirs(os.path.join(hq, "Log/Reports"), exist_ok=True)
    with open(os.path.join(hq, "Log/Reports", REPORT_NAME), "w", encoding="utf-8") as f:
        f.write("# Web team report\n## Brief\nRequest: get the orchard app ready\n"
                f"Repo: {os.path.join(rig.home, 'Code', 'orchard')}\n## Reply\nDone: the app builds.\n"
                "NEEDS OWNER:\n- Try the new sign-in page on your phone\n"
                f"- {REPORT_DECISION}\n---\nSession: 5f0c2a9e-1b7d-4c3e | done\n")
    show_overview_lists(rig)
    entry = f"#decisionsCard .decision[data-ask-id='{REPORT_ID}']"
    wait_until(rig, f"!!document.querySelector(\"{entry}\") && document.querySelector(\"{entry}\")"
                    f".textContent.includes({json.dumps(REPORT_DECISION)})",
               "the Decisions card did not show the report's decision")
    filed = wait_for_file(os.path.join(hq, "ASKS.md"), lambda t: f"id:{REPORT_ID}" in t,
                          "the report's decision was not filed into ASKS.md")
    line = next(l for l in filed.splitlines() if f"id:{REPORT_ID}" in l)
    if REPORT_DECISION not in line or "project:orchard" not in line or "state:open" not in line:
        fail(f"the filed decision reads {line!r}")
    if "sign-in page" in filed:
        fail("a step to try was filed as a decision")
    rig.ok("shot", labels=["main"], out="shots/decision-from-a-report")


def case_ticking_an_action_item_changes_todo_md(rig):
    hq = owner_with_hq(rig)
    todo = os.path.join(hq, "TODO.md")
    append(todo, "\n" + "".join(f"- [ ] {w}\n" for w in TODO_ITEMS))
    show_overview_lists(rig)
    for w in TODO_ITEMS:
        wait_until(rig, f"!!({action_item_js(w)}) && !!({action_item_js(w)}).querySelector('input[data-ai-tick]')",
                   f"the Action Items card did not show {w!r} with its tick box")
    row_id = rig.eval(f"({action_item_js(TODO_ITEMS[0])}).getAttribute('data-ai-row')")
    click(rig, f"#action-items li[data-ai-row='{row_id}'] input[data-ai-tick]")
    text = wait_for_file(todo, lambda t: (todo_line(t, TODO_ITEMS[0]) or "").startswith("- [x] "),
                         "ticking did not tick the line in TODO.md")
    if not (todo_line(text, TODO_ITEMS[1]) or "").startswith("- [ ] "):
        fail(f"ticking one item changed the other:\n{text}")
    wait_until(rig, f"({action_item_js(TODO_ITEMS[0])}).querySelector('input[data-ai-tick]').checked === true",
               "the card did not show the item ticked")
    if rig.eval(f"({action_item_js(TODO_ITEMS[1])}).querySelector('input[data-ai-tick]').checked") is not False:
        fail("the other item shows ticked on the card")


def case_todo_md_edited_outside_redraws_the_card(rig):
    hq = owner_with_hq(rig)
    todo = os.path.join(hq, "TODO.md")
    append(todo, f"\n- [ ] {TODO_ITEMS[0]}\n")
    show_overview_lists(rig)
    wait_until(rig, f"!!({action_item_js(TODO_ITEMS[0])})", "the Action Items card did not show the first item")
    if rig.eval("window.ipc.listen('dovrin://todo-changed', e => (window.todoHeard = window.todoHeard || []).push(e))"
                ".then(() => true)") is not True:
        fail("could not listen for the todo event")
    # Another program (an editor, an agent) adds a line while the card shows.
    append(todo, f"- [ ] {TODO_ITEMS[1]}\n")
    wait_until(rig, f"!!({action_item_js(TODO_ITEMS[1])})", "the card did not show the line added outside",
               seconds=5)
    # The watcher looks every two seconds; its event may come just after a redraw.
    try:
        wait_until(rig, "JSON.stringify(window.todoHeard || []).includes('\"file\"')", "no todo event", seconds=10)
    except AssertionError:
        fail(f"the todo watcher's event was not heard: {rig.eval('JSON.stringify(window.todoHeard || [])')}")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
