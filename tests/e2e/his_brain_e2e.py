#!/usr/bin/env python3
"""The brain he installed, in the real window under Xvfb, driven through the
recording rig. His Codex is the real Codex CLI (the version install-deps
caches), laid out as `npm install -g` lays it under npm's user prefix
(~/.npmrc names ~/.npm-global), which the system's PATH does not hold, and
it talks to a loopback stand-in of its model service.

- The program finds it once, for her turns, for Settings → Permissions and
  for the work he hands to a team: he types a request on the Queue page, the
  real drainer sends it through the kit to that Codex, the run writes its note
  in HQ, and the Overview shows the request finished with its report, which
  opens on its page.
- With no program for the brain he chose on this computer, the run cannot
  start: its Queue row and the Overview say why in one sentence, and no
  report link is offered.
- A Codex whose model provider takes its key from a variable that is not set
  says which variable, over her composer and in Settings, and offers no
  ChatGPT sign-in, which such a provider does not use.
- Set-up's brain step, with no Viviro Code on this computer, offers his
  Codex instead; once taken, the step shows Codex alone.

Usage: his_brain_e2e.py <path of tamlix> <case>
The program: TAMLIX_TEST_CODEX.
"""
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from herpage_e2e import say, wait_her_line  # noqa: E402
from hq_e2e import (owner_with_hq, queue_row, read, reload_page, row_status, type_a_request,  # noqa: E402
                    wait_for_file)
from real_brains_e2e import Model  # noqa: E402
from rig import fail, run_case, wait_for, wait_until  # noqa: E402

REQUEST = "Write a short note in projects/ about what this HQ is for"
NOTE = "projects/what-this-hq-is-for.md"
REPLY = ("Done: wrote projects/what-this-hq-is-for.md.\nVerified: yes, read the note back in HQ.\n"
         "Test it yourself: open projects/what-this-hq-is-for.md.")


def codex_under_npms_user_prefix(rig):
    """The real Codex CLI where `npm install -g @openai/codex` puts it when
    ~/.npmrc names the prefix ~/.npm-global: its package under lib/ and a
    link to its entry in bin/. Answers the bin folder."""
    program = os.environ.get("TAMLIX_TEST_CODEX", "")
    if not program or not os.access(program, os.X_OK):
        fail(f"the codex program is not installed ({program!r}): run scripts/install-deps")
    package = os.path.dirname(os.path.dirname(os.path.realpath(program)))  # .../node_modules/@openai/codex
    prefix = os.path.join(rig.home, ".npm-global")
    modules = os.path.join(prefix, "lib", "node_modules")
    os.makedirs(modules)
    os.makedirs(os.path.join(prefix, "bin"))
    # The whole scope: the package finds its platform binary beside it.
    os.symlink(os.path.dirname(package), os.path.join(modules, "@openai"))
    entry = os.path.relpath(os.path.realpath(program), package)  # bin/codex.js
    os.symlink(os.path.join("..", "lib", "node_modules", "@openai", "codex", entry), os.path.join(prefix, "bin", "codex"))
    with open(os.path.join(rig.home, ".npmrc"), "w", encoding="utf-8") as f:
        f.write("prefix=${HOME}/.npm-global\n")
    if shutil.which("codex", path=rig.env.get("PATH", "")):
        fail(f"codex is on the copy's PATH ({rig.env.get('PATH')}): the case needs it only under npm's prefix")
    return os.path.join(prefix, "bin")


def codex_on_the_stand_in(rig, port, key=True):
    """His Codex's settings: a model provider of its own at the stand-in,
    taking its key from STANDIN_KEY, which is set when `key`."""
    os.makedirs(os.path.join(rig.home, ".codex"), exist_ok=True)
    with open(os.path.join(rig.home, ".codex", "config.toml"), "w", encoding="utf-8") as f:
        f.write(f'model = "gpt-test"\nmodel_provider = "standin"\n[model_providers.standin]\n'
                f'name = "Stand-in"\nbase_url = "http://127.0.0.1:{port}/v1"\n'
                f'env_key = "STANDIN_KEY"\nwire_api = "responses"\n')
    if key:
        rig.env["STANDIN_KEY"] = "k-test"
    else:
        rig.env.pop("STANDIN_KEY", None)


def codex_row(rig):
    return rig.eval("window.ipc.invoke('auth_status').then(s => s.providers.find(p => p.provider === 'codex'))")


def permissions_brains(rig):
    """Settings → Permissions as he reads it: each brain's name and level."""
    reload_page(rig, "#/settings/permissions")
    rows = "[...document.querySelectorAll('#permissionsView .perm-brain')]"
    wait_until(rig, f"{rows}.length === 4", "Permissions did not list the four brains")
    return rig.eval(f"{rows}.map(r => r.querySelector('.perm-name').textContent + ' · ' + "
                    "r.querySelector('.perm-level').textContent)")


def no_disk_floor(rig):
    """HQ holds every run while the disk has less than 5 GB free: a busy
    build machine's disk is no part of these cases."""
    rig.env["HQ_MIN_FREE_GB"] = "0"


def settled_row(rig, hq, states, seconds):
    queue = os.path.join(hq, "QUEUE.md")
    drain = os.path.join(hq, "Log", "DRAIN.md")
    try:
        text = wait_for_file(queue, lambda t: row_status(queue_row(t, REQUEST)) in states,
                             "the drainer did not settle the request", seconds=seconds)
    except AssertionError:
        print("---- Log/DRAIN.md ----")
        print(read(drain) if os.path.exists(drain) else "(none)")
        raise
    return queue_row(text, REQUEST)


def overview_task(rig):
    """The Overview's line for the request's run, once it is drawn: its
    class and its text."""
    reload_page(rig)
    find = ("[...document.querySelectorAll('#view .overview li.roll-done')]"
            f".find(li => li.textContent.includes({json.dumps(REQUEST[:40])}))")
    wait_until(rig, f"!!{find}", "the Overview shows no line for the request's run", seconds=60)
    return find


def case_a_request_runs_on_codex_from_npms_user_prefix(rig):
    bin_dir = codex_under_npms_user_prefix(rig)
    model = Model("codex", "tool", f"mkdir -p projects && printf 'HQ keeps the work.\\n' > {NOTE}")
    model.done = REPLY
    try:
        codex_on_the_stand_in(rig, model.port)
        no_disk_floor(rig)
        hq = owner_with_hq(rig, settings_extra={"brain": "codex"})
        # Her turns find his Codex there, signed in by its provider's key: the program's one lookup.
        found = wait_for(lambda: codex_row(rig), lambda row: row.get("auth") != "unknown",
                         "the program did not say whether his Codex is signed in")
        if (not found.get("installed") or found.get("binary") != os.path.join(bin_dir, "codex")
                or found.get("auth") != "signed-in"):
            fail(f"the program did not find Codex under npm's prefix, signed in: {found}")
        # Permissions says what is installed, found as her turns find it.
        shown = permissions_brains(rig)
        if shown != ["Viviro Code · Not installed", "Codex · Protected", "Google Antigravity (agy) · Not installed",
                     "Local and online models · Protected"]:
            fail(f"Permissions is wrong about his brains: {shown}")
        type_a_request(rig, hq, REQUEST)
        line = settled_row(rig, hq, ("done", "needs-owner", "failed"), seconds=180)
        if row_status(line) != "done":
            fail(f"the run on Codex left its row as {line!r}; Log/DRAIN.md:\n{read(os.path.join(hq, 'Log', 'DRAIN.md'))}")
        if not model.asked.is_set():
            fail("the row was settled without Codex asking its model")
        if read(os.path.join(hq, NOTE)) != "HQ keeps the work.\n":
            fail("Codex's shell call did not write the note in HQ")
        report = re.search(r"\breport:(\S+)", line).group(1)
        filed = read(os.path.join(hq, report))
        if "wrote projects/what-this-hq-is-for.md" not in filed:
            fail("the report does not hold Codex's reply")
        # Its last line names the run's session and the model Codex ran on.
        last = filed.rstrip("\n").rsplit("\n", 1)[-1]
        if not re.match(r"Session: [0-9a-f-]{36} \| Model: gpt-test \| .*\| Engine: codex \|", last):
            fail(f"the report's last line is {last!r}")

        # The Overview shows it finished, with its report, which opens on its page.
        find = overview_task(rig)
        shown = rig.eval(f"({find}).className + ' | ' + ({find}).textContent")
        if "roll-done-done" not in shown:
            fail(f"the Overview does not show the run as finished: {shown!r}")
        link = f"({find}).querySelector('a.report-link')"
        rig.eval(f"({link}).setAttribute('data-e2e-report', ''), true")
        click(rig, "[data-e2e-report]")
        name = os.path.basename(report)
        wait_until(rig, f"location.hash === {json.dumps('#/task/' + name)}",
                   "the report link did not open the report's page")
        wait_until(rig, "document.querySelector('#view').textContent.includes('wrote projects/what-this-hq-is-for.md')",
                   "the report's page does not show the reply", seconds=30)
    finally:
        model.close()


def case_a_run_whose_brain_is_missing_says_why(rig):
    no_disk_floor(rig)
    hq = owner_with_hq(rig, settings_extra={"brain": "codex"})
    type_a_request(rig, hq, REQUEST)
    line = settled_row(rig, hq, ("failed", "needs-owner", "done"), seconds=90)
    if row_status(line) != "failed":
        fail(f"a run that could not start left its row as {line!r}")
    # A row's values are written with "_" for each blank.
    reason = re.search(r"\breason:(\S+)", line)
    words = reason.group(1).replace("_", " ") if reason else ""
    if "Codex" not in words or "not installed" not in words:
        fail(f"the failed row does not say why the run could not start: {line!r}")

    # The Queue row says why in one sentence, when he opens the page again.
    reload_page(rig, "#/queue")
    row = ("[...document.querySelectorAll('.queue-screen li.qrow')]"
           f".find(li => decodeURIComponent(li.dataset.qKey).split('\\u0000')[0] === {json.dumps(REQUEST)})")
    wait_for(lambda: rig.eval(f"(({row}) || {{}}).innerText || ''"),
             lambda shown: "why: Codex is not installed on this computer" in shown,
             "the Queue row does not say why the run could not start")

    # The Overview shows it failed, with its reason, and offers no report.
    find = overview_task(rig)
    wait_until(rig, f"({find}).classList.contains('roll-done-died') && ({find}).textContent.includes('not installed')",
               "the Overview does not show the run as failed with its reason")
    if rig.eval(f"!!({find}).querySelector('.report-link')"):
        fail(f"the Overview offers a report for a run that wrote none: {rig.eval(f'({find}).outerHTML')}")


def case_a_provider_key_that_is_not_set_is_named(rig):
    codex_under_npms_user_prefix(rig)
    codex_on_the_stand_in(rig, 9, key=False)
    owner_with_hq(rig, settings_extra={"brain": "codex"})
    wait_for(lambda: codex_row(rig), lambda row: row.get("auth") == "signed-out",
             "his Codex without its provider's key was not found signed out")

    # Over her composer: which variable, where to set it, and no Sign in.
    reload_page(rig, "#/dovrin")
    banner = "document.querySelector('.auth-banner')"
    wait_until(rig, f"!!{banner}", "her page shows no banner over her composer")
    said = rig.eval(f"{banner}.querySelector('.auth-banner-text').textContent")
    for words in ("STANDIN_KEY", "~/.profile", "start Tamlix again"):
        if words not in said:
            fail(f"the banner does not say {words!r}: {said!r}")
    if "press Sign in" in said or rig.eval(f"!!{banner}.querySelector('[data-auth-action=\"sign-in\"]')"):
        fail(f"the banner offers a sign-in this provider does not use: {rig.eval(banner + '.outerHTML')}")
    # What she answers when he writes to her anyway says the same.
    say(rig, "what is in HQ")
    wait_her_line(rig, "STANDIN_KEY", "her reply does not name the missing variable", seconds=60)
    reply = rig.eval("[...document.querySelectorAll('[data-convo-list] article.turn-dovrin')].pop().textContent")
    if "press Sign in" in reply:
        fail(f"her reply asks for a sign-in this provider does not use: {reply!r}")

    # Settings → Dovrin: Codex's row names the variable and offers no ChatGPT sign-in.
    reload_page(rig, "#/settings/dovrin")
    row = "document.querySelector('#brainsField .auth-row[data-provider=\"codex\"]')"
    wait_until(rig, f"!!{row}", "Settings does not list Codex")
    text = rig.eval(f"{row}.innerText")
    if "STANDIN_KEY" not in text or "no key" not in text:
        fail(f"Settings' Codex row does not name the missing variable: {text!r}")
    if "Sign in with ChatGPT" in text or rig.eval(f"!!{row}.querySelector('[data-auth-action=\"sign-in\"]')"):
        fail(f"Settings offers a ChatGPT sign-in this provider does not use: {text!r}")


def case_set_up_follows_use_codex_instead(rig):
    """Set-up's brain step with no Viviro Code but his Codex: after "Use Codex
    instead" the step shows Codex alone, its choice, its models and its row."""
    codex_under_npms_user_prefix(rig)
    codex_on_the_stand_in(rig, 9)
    owner_with_hq(rig)
    rig.eval("(location.hash = '#/setup/brain', true)")
    step = "document.querySelector('[data-brain-step]')"
    instead = f"{step}.querySelector('[data-brain-instead]')"
    wait_until(rig, f"!!{instead} && !{instead}.hidden && {instead}.textContent === 'Use Codex instead'",
               "the brain step did not offer Codex in place of the missing Viviro Code", seconds=60)
    shown = ("(() => { const s = document.querySelector('[data-brain-step]');"
             " const pick = s.querySelector('[data-brain-choose] select');"
             " return { pick: pick && pick.value, fields: s.querySelector('[data-brain-fields]').dataset.brainFields || '',"
             " models: s.querySelector('[data-brain-fields]').textContent,"
             " rows: [...s.querySelectorAll('[data-brain-providers] .auth-row')].map(r => r.dataset.provider),"
             " line: s.querySelector('[data-brain-line]').textContent }; })()")
    before = wait_for(lambda: rig.eval(shown), lambda v: v["pick"] == "viviro" and v["rows"] == ["viviro"],
                      "before the switch the step did not show her brain Viviro Code")
    print(f"before: {before}")
    click(rig, "[data-brain-step] [data-brain-instead]")
    after = wait_for(lambda: rig.eval(shown),
                     lambda v: v["pick"] == "codex" and v["fields"] == "codex" and v["rows"] == ["codex"]
                     and "(Viviro)" not in v["models"] and "Codex" in v["line"],
                     "after Use Codex instead the step still shows Viviro Code")
    print(f"after: {after}")
    with open(os.path.join(rig.data_dir, "settings.json"), encoding="utf-8") as f:
        if json.load(f).get("brain") != "codex":
            fail("Use Codex instead did not save Codex as her brain")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
