#!/usr/bin/env python3
"""Her page in the real window under Xvfb, driven through the recording rig,
with a stand-in `viviro` first on the copy's PATH that plays one scenario per
turn: the owner types into her composer and her reply streams in with its
step strip; a second turn is stopped with Stop; a third message typed while
that turn runs is held, shown, and runs once the stopped turn has ended. A
half-typed draft and the whole conversation are back, in order, after Ctrl+Q
and a new start, and a screenshot of the page is not blank.

Usage: herpage_e2e.py <path of tamlix> <case>
"""
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click, colours_in  # noqa: E402
from hq_e2e import owner_with_hq, quit_and_start_again, reload_page, type_text, press_return, wait_until  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402
from turn_e2e import FIXTURE, INIT, delta, line, result, SESSION  # noqa: E402


def brain_playing(rig, scenarios):
    """A `viviro` that plays the k-th scenario at the k-th turn."""
    bin_dir = os.path.join(rig.root, "brain-bin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(FIXTURE, os.path.join(bin_dir, "viviro"))
    os.chmod(os.path.join(bin_dir, "viviro"), 0o755)
    folder = os.path.join(rig.root, "scenarios")
    os.makedirs(folder, exist_ok=True)
    for k, steps in enumerate(scenarios, start=1):
        with open(os.path.join(folder, f"{k}.jsonl"), "w", encoding="utf-8") as f:
            f.write("\n".join(steps) + "\n")
    rig.env["FAKE_VIVIRO_SCENARIO"] = folder
    return bin_dir


# Keeps, in the page, what her live line ever showed: its texts while
# streaming, and the words of its step strip.
WATCH = """(() => {
  window.seen = { live: [], steps: [] };
  const list = document.querySelector('[data-convo-list]');
  new MutationObserver(() => {
    for (const el of list.querySelectorAll('[data-live] [data-live-text]')) {
      const t = el.textContent;
      if (t && seen.live[seen.live.length - 1] !== t) seen.live.push(t);
    }
    for (const el of list.querySelectorAll('[data-live] .work-step-words')) {
      if (!seen.steps.includes(el.textContent)) seen.steps.push(el.textContent);
    }
  }).observe(list, { childList: true, subtree: true, characterData: true });
  return true;
})()"""


def say(rig, text):
    """Types into her composer through the window's keyboard and presses Return."""
    click(rig, "#dovrinComposerInput")
    wait_until(rig, "document.activeElement && document.activeElement.id === 'dovrinComposerInput'",
               "her composer did not take the focus")
    type_text(rig, text)
    press_return(rig)


def stored(rig):
    """The stored lines her page shows: (role, text) in order."""
    return rig.eval("[...document.querySelectorAll('[data-convo-list] article[data-id]')]"
                    ".map(a => [a.classList.contains('turn-owner') ? 'owner' : 'dovrin',"
                    " a.querySelector('.turn-text').textContent.trim()])")


def wait_her_line(rig, words, what, seconds=90):
    """Waits until a stored line of hers on the page holds the words."""
    wait_until(rig, "[...document.querySelectorAll('[data-convo-list] article[data-id].turn-dovrin')]"
                    f".some(a => a.textContent.includes({json.dumps(words)}))", what, seconds=seconds)


def open_her_page(rig):
    reload_page(rig, "#/dovrin")
    wait_until(rig, "!!document.querySelector('#dovrinComposerInput') && !document.querySelector('.rootcard')",
               "her page did not open")


def pick_brain(rig, brain, name):
    """The title bar's brain menu, as the owner uses it."""
    click(rig, ".brain-pick-btn")
    click(rig, f".brain-menu [data-brain='{brain}']")
    wait_until(rig, f"document.querySelector('.brain-pick-name').textContent === {json.dumps(name)}",
               f"the title bar does not name {name} after the pick")
    with open(os.path.join(rig.data_dir, "settings.json"), encoding="utf-8") as f:
        if json.load(f).get("brain") != brain:
            fail(f"picking {name} did not save it as her brain")


def case_her_page_streams_stops_holds_and_comes_back(rig):
    tool = line({"type": "assistant", "session_id": SESSION, "message": {"content": [
        {"type": "tool_use", "id": "toolu_1", "name": "Read", "input": {"file_path": "/tmp/notes/plan.md"}}]}})
    tool_done = line({"type": "user", "session_id": SESSION, "message": {"content": [
        {"type": "tool_result", "tool_use_id": "toolu_1", "content": "the plan"}]}})
    bin_dir = brain_playing(rig, [
        [INIT, delta("The plan "), json.dumps({"sleep": 0.6}), tool, tool_done, json.dumps({"sleep": 0.6}),
         delta("is **ready**."), result("The plan is **ready**.")],
        [INIT, delta("working on the long job"), json.dumps({"hang": True})],
        [INIT, delta("noted."), result("noted.")],
    ])
    owner_with_hq(rig, path_first=bin_dir)
    open_her_page(rig)
    if rig.eval("document.querySelectorAll('video').length") != 0:
        fail("her page holds a video")
    rig.eval(WATCH)

    # A reply that streams in, with her step strip.
    say(rig, "what does the plan say")
    wait_her_line(rig, "The plan is ready.", "her reply did not land on her page")
    seen = rig.eval("window.seen")
    if not any(t.startswith("The plan") and "ready" not in t for t in seen["live"]):
        fail(f"her reply did not stream into its line: {seen}")
    if "Reading plan.md" not in seen["steps"]:
        fail(f"the step strip never showed her tool call: {seen}")
    if rig.eval("[...document.querySelectorAll('[data-convo-list] article[data-id].turn-dovrin')].pop()"
                ".querySelector('b')?.textContent") != "ready":
        fail("her reply was not drawn from its Markdown")

    # A second turn, stopped; a third message typed meanwhile is held, then runs.
    say(rig, "start the long job")
    wait_until(rig, "!!document.querySelector('[data-live]') && "
                    "document.querySelector('[data-live]').textContent.includes('working on the long job')",
               "the second turn did not stream", seconds=90)
    wait_until(rig, "!document.querySelector('[data-her-stop]').hidden", "Stop did not show while she worked")
    say(rig, "then write it down in notes.md.")
    wait_until(rig, "[...document.querySelectorAll('.hold .hold-text')].some(h => h.textContent === 'then write it down in notes.md.')",
               "the message typed during her turn was not shown as held")
    if rig.eval("document.querySelector('#dovrinComposerInput').value") != "":
        fail("the held message stayed in the composer")
    click(rig, "[data-her-stop]")
    wait_her_line(rig, "noted.", "the held message did not run after the Stop")
    wait_until(rig, "document.querySelectorAll('.hold').length === 0", "the held list did not empty")
    lines = stored(rig)
    owners = [t for (r, t) in lines if r == "owner"]
    if owners[-3:] != ["what does the plan say", "start the long job", "then write it down in notes.md."]:
        fail(f"her page shows {lines}")

    shot = rig.ok("shot", labels=["main"], out="shots/her-page")["files"][0]
    if colours_in(shot) < 8:
        fail("the screenshot of her page is blank")
    print(f"screenshot: {shot}")

    # A half-typed draft and the whole conversation come back after Ctrl+Q.
    click(rig, "#dovrinComposerInput")
    type_text(rig, "half a thought")
    wait_until(rig, "(localStorage.getItem('tamlix.dovrin.draft') || '').includes('half a thought')",
               "the draft was not kept")
    before = stored(rig)
    quit_and_start_again(rig)
    open_her_page(rig)
    wait_until(rig, "document.querySelectorAll('[data-convo-list] article[data-id]').length >= 6",
               "the conversation was not drawn after the restart")
    after = stored(rig)
    if after != before:
        fail(f"after the restart her page shows {after}, not {before}")
    if rig.eval("document.querySelector('#dovrinComposerInput').value") != "half a thought":
        fail("the draft did not survive the restart")

    # The page's copy of the endpoint presets is the core's.
    same = rig.eval("Promise.all([window.ipc.invoke('brain_presets'), import('/brain-choices.js')])"
                    ".then(([core, m]) => JSON.stringify(core) === JSON.stringify(m.PRESETS))")
    if same is not True:
        fail("the page's endpoint presets differ from the core's")


RAIL = "(document.querySelector('[data-task-rail]') || {}).innerText || ''"


def rail_part(rig, head):
    """The words of the rail under one of its heads, Running or Finished."""
    words = rig.eval(RAIL)
    running, _, finished = words.partition("Finished")
    return (running if head == "Running" else finished).replace("\n", " ")


def case_her_turns_are_on_the_rail_as_they_run_and_end(rig):
    bin_dir = brain_playing(rig, [
        [INIT, delta("looking "), json.dumps({"sleep": 4}), delta("into it."), result("looking into it.")],
        [INIT, delta("done."), result("done.")],
        [INIT, delta("noted."), result("noted.")],
    ])
    owner_with_hq(rig, path_first=bin_dir)
    open_her_page(rig)
    say(rig, "check the garden plan")
    wait_for(lambda: rail_part(rig, "Running"), lambda t: "check the garden plan" in t,
             "the rail did not show her turn running while she worked", seconds=30)
    wait_her_line(rig, "looking into it.", "her first reply did not land")
    wait_for(lambda: rail_part(rig, "Finished"), lambda t: "check the garden plan" in t,
             "the rail did not list her finished turn", seconds=30)
    for words, reply in (("water the beds", "done."), ("order more seeds", "noted.")):
        say(rig, words)
        wait_her_line(rig, reply, f"her reply to {words!r} did not land")
    wait_for(lambda: rail_part(rig, "Finished"),
             lambda t: all(w in t for w in ("check the garden plan", "water the beds", "order more seeds")),
             "the rail did not list her three finished turns", seconds=30)
    if "Nothing running" not in rail_part(rig, "Running"):
        fail(f"the rail still shows work running after her turns ended: {rig.eval(RAIL)!r}")
    rig.ok("shot", labels=["main"], out="shots/her-rail")
    # After a reload her earlier turns come from the transcript.
    open_her_page(rig)
    wait_for(lambda: rail_part(rig, "Finished"),
             lambda t: all(w in t for w in ("check the garden plan", "water the beds", "order more seeds")),
             "her finished turns left the rail after a reload", seconds=30)


LONG = ("Write a short note in projects/ about what this HQ is for, then tell me which of its folders you would "
        "tidy first and why that one")


def case_a_long_turn_is_on_the_rail_once(rig):
    # A message longer than the team board keeps: the board's row for her
    # turn (its HQ light) has the words cut, and is still her turn's row.
    bin_dir = brain_playing(rig, [[INIT, delta("thinking it over"), json.dumps({"hang": True})]])
    owner_with_hq(rig, path_first=bin_dir)
    open_her_page(rig)
    say(rig, LONG)
    board = "window.ipc.invoke('read_live_work').then(w => w.rows.filter(r => r.team === 'HQ').map(r => r.task))"
    cut = wait_for(lambda: rig.eval(board), lambda tasks: len(tasks) == 1,
                   "the team board never showed her turn's row", seconds=60)[0]
    if cut == LONG or not cut.endswith("\u2026"):
        fail(f"the board keeps her whole message ({cut!r}): this case needs it cut")
    # Once the page holds that board, the rail is drawn from it once more.
    held = ("import('/store.js').then(m => { const rows = (m.Store.liveWork || {}).rows || [];"
            " if (!rows.some(r => r.team === 'HQ')) return null;"
            " window.dispatchEvent(new Event(m.STORE_READ_EVENT));"
            " return [...document.querySelectorAll('[data-task-rail] .rail-now')].map(li => li.innerText); })")
    running = wait_for(lambda: rig.eval(held), lambda rows: rows is not None,
                       "her page never held the board with her turn's row", seconds=60)
    if len(running) != 1 or "Write a short note" not in running[0]:
        fail(f"the rail draws her one turn as {len(running)} running rows: {running}")
    wait_until(rig, "!document.querySelector('[data-her-stop]').hidden", "Stop did not show while she worked")
    click(rig, "[data-her-stop]")
    wait_until(rig, "document.querySelector('[data-her-stop]').hidden", "Stop stayed up after it was pressed",
               seconds=60)


def media_plugins(rig):
    """The media pipeline's plugins the page's web processes have loaded."""
    found = set()
    for pid in rig.web_processes():
        with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as f:
            found |= {line.rsplit("/", 1)[-1].strip() for line in f if "/gstreamer-1.0/" in line}
    return sorted(found)


def case_her_face_needs_no_media_pipeline(rig):
    # A first start opens the walkthrough, her face at its top while she types.
    rig.start()
    wait_until(rig, "!!document.querySelector('[data-setup-face] svg.face')", "the walkthrough did not draw her face")
    wait_until(rig, "document.querySelector('[data-setup-face]').dataset.face === 'idle'",
               "her face did not come to rest after her lines", seconds=60)
    if rig.eval("document.querySelectorAll('video').length") != 0:
        fail("the walkthrough holds a video")
    if not rig.web_processes():
        fail("no web process found for the window")
    loaded = media_plugins(rig)
    if loaded:
        fail(f"the page loaded media plugins for a face: {loaded}")


CASES = {
    "her_face_needs_no_media_pipeline": case_her_face_needs_no_media_pipeline,
    "her_page_streams_stops_holds_and_comes_back": case_her_page_streams_stops_holds_and_comes_back,
    "her_turns_are_on_the_rail_as_they_run_and_end": case_her_turns_are_on_the_rail_as_they_run_and_end,
    "a_long_turn_is_on_the_rail_once": case_a_long_turn_is_on_the_rail_once,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
