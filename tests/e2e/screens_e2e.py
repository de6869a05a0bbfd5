#!/usr/bin/env python3
"""End-to-end checks of the screens of HQ's work in the real window under its
own X server, driven through the recording rig: Activity, a finished run's
page opened from the links of the Overview and the Queue, the Projects list
and a project's page with the heat map of a real git repository, the Usage
screen from real run records and a Codex session log, and the window's words
that must be true.

Usage: screens_e2e.py <path of tamlix> <case>
"""
import datetime
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click, wait_until  # noqa: E402
from hq_e2e import owner_with_hq, reload_page, read  # noqa: E402
from reflexes_e2e import keep_shot  # noqa: E402
from rig import RigError, fail, run_case, wait_for  # noqa: E402

HOSTILE = "<img src=x onerror=\"window.pwned=1\">"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def stamp(moment):
    """A report name's local minute stamp."""
    return moment.strftime("%Y%m%d-%H%M")


def write_report(hq, name, reply, brief="Queue: tidy the garden shed"):
    write(os.path.join(hq, "Log", "Reports", name),
          f"# Web team — e2e\n\n## Brief\n\n{brief}\n\n## Reply\n\n{reply}\n\n---\nSession: viviro · e2e · $0.01\n")
    return f"Log/Reports/{name}"


def wait_for_mark(path, key, what, seconds=60):
    """Waits until a marks file of the data folder holds the report's key."""
    wait_for(lambda: read(path) if os.path.exists(path) else "(no file)", lambda text: key in text,
             f"{what}; {os.path.basename(path)} reads", seconds, pause=0.2)


def follow_link(rig, selector, hash_wanted, what, seconds=60):
    """Clicks a link and waits for the page it opens. A report announced a
    moment before redraws the board, and a link that moved between finding it
    and the click is missed, as his click would be: while the link is still
    shown and its page not open, it is clicked again."""
    want = f"location.hash === {json.dumps(hash_wanted)}"
    shown = f"!!document.querySelector({json.dumps(selector)})"
    deadline = time.monotonic() + seconds
    click(rig, selector)
    while True:
        try:
            wait_until(rig, want, what, seconds=max(1, min(5, deadline - time.monotonic())))
            return
        except RigError:
            if time.monotonic() > deadline:
                raise
        if rig.eval(want) is not True and rig.eval(shown) is True:
            click(rig, selector)


def view_text(rig):
    return rig.eval("document.querySelector('#view').innerText")


def assert_no_markup_ran(rig):
    if rig.eval("window.pwned === undefined && !document.querySelector('#view img[src=\"x\"]')") is not True:
        fail("text from HQ ran as markup in the page")


def case_activity_shows_what_hq_did_and_what_was_settled(rig):
    hq = owner_with_hq(rig)
    now = datetime.datetime.now()
    name = f"{stamp(now - datetime.timedelta(hours=1))}-Web-shed.md"
    write_report(hq, name, "Done: the shed is tidy.", brief=f"Request: tidy the shed {HOSTILE}")
    with open(os.path.join(hq, "QUEUE.md"), "a", encoding="utf-8") as f:
        f.write(f"- [x] paint the fence {HOSTILE}  <!-- status:done added:{(now - datetime.timedelta(days=2)).astimezone(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')} team:Web -->\n")
    reload_page(rig, "#/activity")
    wait_until(rig, "document.querySelector('.activity-feed .feed-row')", "the feed drew no row", seconds=30)
    wait_until(rig, "document.querySelector('.activity-settled .settled-row')", "nothing settled was drawn", seconds=30)
    feed = rig.eval("document.querySelector('.activity-feed').innerText")
    if f"tidy the shed {HOSTILE}" not in feed:
        fail(f"the report's request is not in the feed as written: {feed}")
    settled = rig.eval("document.querySelector('.activity-settled').innerText")
    if f"paint the fence {HOSTILE}" not in settled:
        fail(f"the finished request is not among what was settled: {settled}")
    assert_no_markup_ran(rig)
    if rig.eval("document.querySelector('#crumb').innerText") != "dovrin ❯ activity":
        fail("the breadcrumb does not name Activity")
    # The range: today leaves the two-day-old request out.
    click(rig, ".activity-range [data-range='1']")
    wait_until(rig, "document.querySelector('.activity-settled').innerText.includes('No request was finished in this time.')",
               "the range of one day still lists the older request")
    # The feed's report link opens the finished run's page.
    follow_link(rig, ".activity-feed [data-open-report]", "#/task/" + name, "the report link did not open the task")
    wait_until(rig, "document.querySelector('.task-headline') && "
                    "document.querySelector('.task-headline').textContent.includes('the shed is tidy.')",
               "the finished run's page did not draw")
    shot = rig.ok("shot", labels=["main"], out="shots/activity")["files"][0]
    if os.path.getsize(shot) < 2000:
        fail("the screenshot is empty")


def write_run(data_dir, run_id, started, prompt, stream, brain="viviro", status="finished", cost=None):
    """A run record and its stream as the turn engine leaves them."""
    meta = {"run_id": run_id, "turn_id": 1, "prompt": prompt, "brain": brain, "predicted_speed": "conversation",
            "pid": 0, "started_at": started, "status": status, "num_turns": 2, "outcome": "done"}
    if cost is not None:
        meta["cost_usd"] = cost
    write(os.path.join(data_dir, "runs", run_id, "meta.json"), json.dumps(meta))
    write(os.path.join(data_dir, "runs", run_id, "stream.jsonl"), stream)


def case_usage_shows_plan_windows_and_her_turns(rig):
    now = int(datetime.datetime.now().timestamp())
    init = json.dumps({"type": "system", "subtype": "init", "model": "viviro-opus-5-5"}) + "\n"
    event = json.dumps({"type": "rate_limit_event", "rate_limit_info": {"unifiedWindows": {
        "seven_day": {"utilization": 0.42, "resetsAt": now + 86400}, "five_hour": {"utilization": 1.0}}}}) + "\n"
    write_run(rig.data_dir, "run-old", now - 600, "the older turn", init + event)
    write_run(rig.data_dir, "run-new", now - 60, f"what is {HOSTILE}\n on today", init, cost=0.5)
    day = os.path.join(rig.home, ".codex", "sessions", "2026", "12", "28")
    write(os.path.join(day, "rollout-one.jsonl"), json.dumps({"payload": {"rate_limits": {
        "plan_type": "plus", "primary": {"used_percent": 30, "window_minutes": 300}}}}, separators=(",", ":")) + "\n")
    owner_with_hq(rig, settings_extra={"show_usage_bar": True})
    reload_page(rig, "#/usage")
    wait_until(rig, "document.querySelectorAll('.usage-recent tbody tr').length === 2", "her turns were not listed", seconds=30)
    turns = rig.eval("[...document.querySelectorAll('.usage-recent tbody tr')].map(tr => tr.innerText)")
    if f"what is {HOSTILE} on today" not in turns[0] or "viviro-opus-5-5" not in turns[0]:
        fail(f"the newest turn reads {turns}")
    assert_no_markup_ran(rig)
    windows = rig.eval("[...document.querySelectorAll('.plan-card[data-brain=\"viviro\"] .plan-window')].map(e => e.innerText)")
    if len(windows) != 2 or "Current session" not in windows[0] or "100% used" not in windows[0] \
            or "Weekly · all models" not in windows[1] or "42% used" not in windows[1]:
        fail(f"the Viviro windows read {windows}")
    codex = rig.eval("document.querySelector('.plan-card[data-brain=\"codex\"]').innerText")
    if "5-hour" not in codex or "30% used" not in codex or "plus" not in codex.lower() or "reset" in codex:
        fail(f"the Codex card reads {codex}")
    wait_until(rig, "document.querySelector('#usageFoot').innerText.includes('wk 42% used')", "the sidebar's weekly bar", seconds=30)


def case_finished_run_page_from_the_overview_and_the_queue(rig):
    hq = owner_with_hq(rig)
    now = datetime.datetime.now()
    name = f"{stamp(now - datetime.timedelta(minutes=20))}-Web-garden-cart.md"
    report = write_report(hq, name,
                          f"Done: the cart works {HOSTILE}.\n\nIt keeps items in local storage; see "
                          "[the page](javascript:window.pwned=1) and [docs](https://example.com/docs).\n\n"
                          "Test it yourself: open the shop and add a rake.\n\n"
                          "Landed: 1 commit(s) on main from run/web-7 in /srv/shop\n",
                          brief="Queue: add a cart to the shop")
    write(os.path.join(hq, "Log", "Reports", name + ".stderr"), "the agent's own words on its error stream\n")
    started = (now - datetime.timedelta(minutes=40)).strftime("%Y-%m-%d %H:%M")
    with open(os.path.join(hq, "Log", "DELEGATIONS.md"), "a", encoding="utf-8") as f:
        f.write(f"## {started} | Web | DONE | \"add a cart to the shop\"\nBrief: add a cart\nResult: see {report}\n\n")
    # A request of the queue that ended with a report of its own.
    till = write_report(hq, f"{stamp(now - datetime.timedelta(minutes=30))}-Web-till.md", "Done: the till adds up.",
                        brief="Queue: build the till")
    with open(os.path.join(hq, "QUEUE.md"), "a", encoding="utf-8") as f:
        f.write(f"- [x] build the till  <!-- status:done added:2026-01-02T09:00:00Z team:Web report:{till} -->\n")

    # The rail beside her lists it with its report's headline, not yet opened.
    done_in_rail = "[...document.querySelectorAll('.her-rail .rail-done')].find(r => r.textContent.includes('the cart works'))"
    reload_page(rig, "#/dovrin")
    wait_until(rig, f"!!{done_in_rail}?.querySelector('.rail-unseen')", "her rail does not list the unopened run", seconds=30)
    if rig.eval(f"{done_in_rail}.querySelector('a').getAttribute('href')") != "#/task/" + name:
        fail("her rail's row does not open the run's page")
    assert_no_markup_ran(rig)

    # From the Overview: the finished run's done line carries the report link.
    reload_page(rig)
    wait_until(rig, "document.querySelector('#workingOnCard [data-open-report]')",
               "the Overview shows no report link for the finished run", seconds=30)
    follow_link(rig, "#workingOnCard [data-open-report]", "#/task/" + name,
                "the Overview's report link did not open the task")
    wait_until(rig, "document.querySelector('.task-headline')", "the finished run's page did not draw")
    page = view_text(rig)
    for words in (f"the cart works {HOSTILE}.", "add a cart to the shop", "open the shop and add a rake.", "run/web-7",
                  "the page (javascript:window.pwned=1)"):
        if words not in page:
            fail(f"the finished run's page lacks {words!r}: {page}")
    links = rig.eval("[...document.querySelectorAll('#view a[href]')].map(a => a.getAttribute('href'))")
    if any(h.lower().startswith("javascript:") for h in links) or "https://example.com/docs" not in links:
        fail(f"the page's links are {links}")
    assert_no_markup_ran(rig)
    if rig.eval("document.querySelector('#crumb').innerText") != "dovrin ❯ conversation ❯ finished work":
        fail("the breadcrumb is not the finished work's")
    # Shown once, the task is seen; its raw log reads when opened; Done closes it.
    wait_for_mark(os.path.join(rig.data_dir, "task-seen.json"), report, "showing the task did not mark it seen")
    rig.eval("(location.hash = '#/dovrin', true)")
    wait_until(rig, f"!!{done_in_rail} && !{done_in_rail}.querySelector('.rail-unseen')",
               "her rail still shows the opened run as unopened")
    rig.eval(f"(location.hash = {json.dumps('#/task/' + name)}, true)")
    wait_until(rig, "!!document.querySelector('.task-headline')", "the finished run's page did not draw again")
    click(rig, ".task-log > summary")
    wait_until(rig, "document.querySelector('.task-log-text').textContent.includes(\"the agent's own words\")",
               "the raw log did not show the run's error stream")
    click(rig, "[data-task-act='done']")
    wait_for_mark(os.path.join(rig.data_dir, "task-closed.json"), report, "Done did not close the task")
    wait_until(rig, "document.querySelector('[data-task-act=\"done\"]').disabled", "the closed task still offers Done")
    rig.ok("shot", labels=["main"], out="shots/task")

    # From the Queue: "read the report" on the done row.
    reload_page(rig, "#/queue")
    wait_until(rig, "document.querySelector('.queue-body [data-open-report]')", "the Queue shows no report link", seconds=30)
    rig.eval("(location.hash = '#/queue', true)")
    follow_link(rig, ".queue-body [data-open-report]", "#/task/" + till[len("Log/Reports/"):],
                "the Queue's report link did not open the task")
    wait_until(rig, "document.querySelector('.task-headline') && "
                    "document.querySelector('.task-headline').textContent.includes('the till adds up.')",
               "the Queue's report did not draw its page")


def git(repo, *args, when=None):
    env = dict(os.environ, GIT_AUTHOR_NAME="Owner", GIT_AUTHOR_EMAIL="owner@example.com",
               GIT_COMMITTER_NAME="Owner", GIT_COMMITTER_EMAIL="owner@example.com", GIT_CONFIG_NOSYSTEM="1",
               HOME=repo)
    if when:
        env.update(GIT_AUTHOR_DATE=when, GIT_COMMITTER_DATE=when)
    subprocess.run(["git", "-C", repo, *args], check=True, env=env, capture_output=True, timeout=30)


def case_projects_and_a_project_page_with_its_heat_map(rig):
    hq = owner_with_hq(rig)
    repo = os.path.join(hq, "projects", "garden-shop")
    os.makedirs(repo)
    git(repo, "init", "-q")
    today = datetime.datetime.now().replace(hour=12, minute=0, second=0, microsecond=0)
    days = [2, 5, 5, 9]
    for i, back in enumerate(days):
        write(os.path.join(repo, f"f{i}.txt"), str(i))
        when = (today - datetime.timedelta(days=back)).strftime("%Y-%m-%dT%H:%M:%S")
        git(repo, "add", ".", when=when)
        git(repo, "commit", "-qm", f"step {i} {HOSTILE}", when=when)
    write(os.path.join(repo, "README.md"), "# Garden shop\n\nA small web shop for the garden centre, with a cart and a stock list.\n")
    write(os.path.join(repo, "build-log.html"), "<html><body style='color:#eee'><h1>Build log</h1><p>it builds</p></body></html>")
    registry = os.path.join(hq, "Teams", "REGISTRY.md")
    write(registry, "# Registry\n\n| Name | Slug | Path | Status | Build-log | One-line purpose |\n|---|---|---|---|---|---|\n"
                    f"| Garden {HOSTILE} | `garden-shop` | {repo} | Active — M1 | build-log.html | the shop |\n"
                    "| Old thing | `old-thing` | /nowhere/old | Backlog | — | |\n")
    reload_page(rig, "#/projects")
    wait_until(rig, "document.querySelectorAll('.projects-screen .project-row').length === 2", "the Projects list has not both rows",
               seconds=30)
    wait_until(rig, "document.querySelector('.project-row .hm-grid')", "the project's strip did not draw", seconds=30)
    lit = rig.eval("document.querySelectorAll('.project-row .hm-grid [class^=l]').length")
    if lit != 3:
        fail(f"the strip lights {lit} days, not the 3 days with commits")
    if f"Garden {HOSTILE}" not in view_text(rig):
        fail("the project's name is not shown as written")
    assert_no_markup_ran(rig)
    # Searching hides what does not match.
    rig.eval("(() => { const f = document.querySelector('#projectsSearch'); f.value = 'old'; "
             "f.dispatchEvent(new Event('input')); return true; })()")
    if rig.eval("[...document.querySelectorAll('.project-row')].filter(r => !r.hidden).length") != 1:
        fail("the search did not leave one row")
    rig.eval("(() => { const f = document.querySelector('#projectsSearch'); f.value = ''; "
             "f.dispatchEvent(new Event('input')); return true; })()")
    # The status goes to the registry file.
    rig.eval("(() => { const s = document.querySelector('select.project-status'); s.value = 'Backlog'; "
             "s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()")
    wait_for(lambda: read(registry), lambda text: "| Backlog — M1 | build-log.html |" in text,
             "the status change did not reach REGISTRY.md; it reads", pause=0.2)
    wait_until(rig, "document.querySelector('.projects-group[data-group=\"backlog\"]') && "
                    "document.querySelectorAll('.projects-group[data-group=\"backlog\"] .project-row').length === 2",
               "the list did not move the project under Backlog")
    rig.ok("shot", labels=["main"], out="shots/projects")

    click(rig, ".project-row a[href^='#/projects/']")
    wait_until(rig, "document.querySelector('.project-screen .project-heatmap .hm-grid')", "the project's heat map did not draw",
               seconds=30)
    lit = rig.eval("document.querySelectorAll('.project-heatmap .hm-grid [class^=l]').length")
    if lit != 3:
        fail(f"the heat map lights {lit} days, not 3")
    note = rig.eval("document.querySelector('.project-activity-note').textContent")
    if note != "4 commits in the last 91 days":
        fail(f"the heat map says {note!r}")
    crumb = rig.eval("document.querySelector('#crumb').innerText")
    if crumb != f"dovrin ❯ projects ❯ Garden {HOSTILE}":
        fail(f"the breadcrumb reads {crumb!r}")
    wait_until(rig, "[...document.querySelectorAll('.project-docs-body button')].some(b => b.textContent === 'README')",
               "the project's README is not among what is written about it", seconds=30)
    wait_until(rig, "!document.querySelector('.project-profile-body').textContent.includes('reading')",
               "the profile never came", seconds=40)
    assert_no_markup_ran(rig)
    shot = rig.ok("shot", labels=["main"], out="shots/project")["files"][0]
    if os.path.getsize(shot) < 2000:
        fail("the screenshot is empty")
    click(rig, ".project-meta a[href^='#/log/']")
    wait_until(rig, "document.querySelector('.buildlog-frame iframe')", "the build log page has no frame")
    src = rig.eval("document.querySelector('.buildlog-frame iframe').getAttribute('src')")
    if "build-log.html" not in src or rig.eval("document.querySelector('.buildlog-frame iframe').sandbox.contains('allow-same-origin')"):
        fail(f"the build log frame is {src}")


def case_the_window_says_what_is_true(rig):
    hq = owner_with_hq(rig)
    write(os.path.join(hq, "TODO.md"),
          "# Action Items\n\n- [ ] call the printer about the broken paper tray and ask them to come on Tuesday "
          "<!-- id:t-1 added:2026-01-02T10:00:00Z report:Log/Reports/x.md -->\n")
    rig.ok("size", label="main", w=1001, h=760)
    reload_page(rig)
    # The About box takes the window's icon.
    if rig.ok("native", label="main").get("icon") is not True:
        fail("the main window has no icon for its About box")
    # The pause switch is drawn, not typed in a glyph the font lacks.
    wait_until(rig, "!document.querySelector('#pauseCtl').hidden", "the pause switch never showed", seconds=30)
    pause = rig.eval("document.querySelector('#pauseCtl').innerHTML")
    if "<svg" not in pause or "\u23f8" in pause or "\u25b6" in pause:
        fail(f"the pause switch reads {pause!r}")
    # An Action Item keeps a readable width in a narrow window.
    rig.eval("(() => { const d = document.querySelector('#overviewLists'); if (d) d.open = true; return true; })()")
    wait_until(rig, "document.querySelector('#action-items .ai-lead')", "the Action Item was not drawn", seconds=30)
    chars = rig.eval("(() => { const l = document.querySelector('#action-items .ai-lead');"
                     " const probe = document.createElement('span'); probe.textContent = 'abcdefghij';"
                     " l.append(probe); const ten = probe.getBoundingClientRect().width; probe.remove();"
                     " return l.getBoundingClientRect().width / (ten / 10); })()")
    if chars < 24:
        fail(f"the Action Item's words get a column {chars:.0f} characters wide")
    # The design doc of a name no project has says so, under its own breadcrumb.
    rig.eval("(location.hash = '#/activity', true)")
    wait_until(rig, "document.querySelector('.activity-screen')", "Activity did not draw")
    rig.eval("(location.hash = '#/doc/shed', true)")
    wait_until(rig, "document.querySelector('#crumb').innerText.endsWith('shed ❯ design doc')", "the breadcrumb kept the screen before")
    wait_until(rig, "document.querySelector('#view').innerText.includes('No such project here.')",
               "the design doc of an unknown project did not say so")
    # The Keyboard pane speaks of this computer's keys.
    rig.eval("(location.hash = '#/settings', true)")
    wait_until(rig, "document.querySelector('[data-settings-group=\"keyboard\"]')", "Settings did not draw")
    click(rig, "[data-settings-group='keyboard']")
    wait_until(rig, "document.querySelectorAll('#hotkeysField kbd').length === 6", "the shortcuts show no keys")
    keys = rig.eval("[...document.querySelectorAll('#hotkeysField [data-hotkey-keys]')].map(k => k.innerText.replace(/\\s+/g, ' ').trim())")
    if keys != ["Alt Space", "Alt Alt", "Super K"]:
        fail(f"the shortcuts show {keys}")
    pane = rig.eval("document.querySelector('#hotkeysField').textContent")
    for mac in ("\u2318", "\u2325", "\u2303", "Spotlight", "Mission Control", "Privacy & Security", "macOS"):
        if mac in pane:
            fail(f"the Keyboard pane speaks of {mac!r}: {pane}")
    # No screen visited showed a bridge refusal as it stands.
    # Each screen's calls to the core are counted (the bridge fetches them), so the check reads the
    # screen once their answers, refusals included, arrived and were drawn.
    rig.eval("(() => { if (window.callsCounted) return true; const fetchOnce = window.fetch.bind(window);"
             " window.callsStarted = 0; window.callsOpen = 0;"
             " window.fetch = async (url, ...rest) => {"
             "  if (!String(url).startsWith('tamlix-ipc:')) return fetchOnce(url, ...rest);"
             "  window.callsStarted++; window.callsOpen++;"
             "  const done = () => setTimeout(() => { window.callsOpen--; }, 0);"
             "  try { const r = await fetchOnce(url, ...rest); r.clone().text().then(done, done); return r; }"
             "  catch (e) { done(); throw e; } };"
             " window.callsCounted = true; return true; })()")
    for route in ("#/overview", "#/queue", "#/projects", "#/activity"):
        rig.eval(f"(window.callsStarted = 0, location.hash = {json.dumps(route)}, true)")
        wait_until(rig, f"document.querySelector('#crumb').innerText === 'dovrin ❯ {route[2:]}' && "
                        "window.callsStarted > 0 && window.callsOpen === 0",
                   f"{route} did not settle its calls")
        text = rig.eval("document.body.innerText")
        if "not found" in text and "Command " in text:
            fail(f"{route} shows a raw refusal: {text}")
    rig.ok("shot", labels=["main"], out="shots/words")



def case_new_projects_show_while_the_window_runs(rig):
    hq = owner_with_hq(rig)
    reload_page(rig, "#/projects")
    wait_until(rig, "document.querySelector('.projects-screen .empty')", "the Projects list did not say it is empty")
    # A folder made in HQ's projects folder, as a person or an agent makes one.
    folder = os.path.join(hq, "projects", "birdhouse")
    os.makedirs(folder)
    write(os.path.join(folder, "README.md"), "# Birdhouse\n\nA planner for the birdhouses along the garden wall.\n")
    wait_until(rig, "[...document.querySelectorAll('.projects-screen .project-row')].some(r => r.textContent.includes('birdhouse'))",
               "the new folder did not come on the Projects list", seconds=40)
    wait_until(rig, "[...document.querySelectorAll('#nav a.item')].some(a => a.textContent.includes('birdhouse'))",
               "the new folder did not come in the sidebar", seconds=20)
    click(rig, "#nav a.item[href*='birdhouse']")
    wait_until(rig, "document.querySelector('.project-screen h1') && "
                    "document.querySelector('.project-screen h1').textContent.includes('birdhouse')",
               "the sidebar's link did not open the new project's page")
    rig.ok("shot", labels=["main"], out="shots/new-project")
    # A row written into the registry, for a folder outside HQ.
    kite = os.path.join(rig.home, "code", "kite")
    os.makedirs(kite)
    registry = os.path.join(hq, "Teams", "REGISTRY.md")
    write(registry, "# Registry\n\n| Name | Slug | Path | Status | One-line purpose |\n|---|---|---|---|---|\n"
                    f"| Kite | `kite` | {kite} | Active | a kite that flies itself |\n")
    rig.eval("(location.hash = '#/projects', true)")
    wait_until(rig, "[...document.querySelectorAll('.projects-screen .project-row')].some(r => r.textContent.includes('Kite'))",
               "the registry's new row did not come on the Projects list", seconds=40)
    rig.ok("shot", labels=["main"], out="shots/new-projects-list")
def case_the_queue_lights_step_together_from_one_timer(rig):
    """Sixty queued rows: their lights pulse in one step, off the page's one
    timer with no animation running (a running one redraws at the full frame
    rate), and a light scrolled out of sight takes no step."""
    hq = owner_with_hq(rig)
    with open(os.path.join(hq, "QUEUE.md"), "a", encoding="utf-8") as f:
        for i in range(60):
            f.write(f"- [ ] request {i}: tidy the build of project {i % 7}  "
                    f"<!-- status:queued added:2026-12-01T09:{i:02d}:00Z kind:request -->\n")
    reload_page(rig, "#/queue")
    wait_until(rig, "document.querySelectorAll('.queue-body .light.waiting').length >= 60",
               "the Queue does not show sixty waiting lights", seconds=30)
    # A window without the focus holds its lights: the owner looks at this one.
    rig.ok("focus", label="main")
    wait_until(rig, "document.hasFocus() && !document.documentElement.hasAttribute('data-unfocused')",
               "the window did not take the focus")
    looks = ("[...document.querySelectorAll('.queue-body .light.waiting:not([data-out-of-sight])')]"
             ".map((el) => getComputedStyle(el).transform + ' ' + getComputedStyle(el).opacity)")
    running = "document.getAnimations().filter((a) => a.effect && a.effect.target && a.effect.target.matches('.light')).length"
    seen = set()
    step = "(document.querySelector('.queue-body .light.waiting:not([data-out-of-sight])') || {}).dataset?.pulse || '0'"
    # A step out and a step back: the step the lights in sight are at moves, and every one of them shows it.
    for _ in range(3):
        level = rig.eval(step)
        wait_until(rig, f"({step}) !== {json.dumps(level)}", "the waiting lights took no step")
        shown = rig.eval(looks)
        if len(shown) < 5 or len(set(shown)) != 1:
            fail(f"the lights in sight are not at one step: {shown}")
        seen.add(shown[0])
        if rig.eval(running) != 0:
            fail("a light runs an animation of its own")
    if len(seen) < 2:
        fail(f"the lights showed one look only: {seen}")
    hidden = rig.eval("(() => { const l = [...document.querySelectorAll('.queue-body .light.waiting')];"
                      " const far = l.filter((el) => el.hasAttribute('data-out-of-sight'));"
                      " return far.length ? getComputedStyle(far[0]).transform : 'none in sight'; })()")
    if hidden != "none":
        fail(f"a light out of sight still steps ({hidden})")
    keep_shot(rig, "queue-lights")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
