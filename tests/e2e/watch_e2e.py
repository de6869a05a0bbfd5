#!/usr/bin/env python3
"""The page watch in the real window under Xvfb, driven through the
recording rig: her page's web process killed comes back at once, reloaded;
a drawer tab on screen whose web process is killed is reloaded, and the
third death within five minutes leaves it to the owner with the trouble
bar's "Try again"; a tab whose web process hangs (stopped with SIGSTOP) is
marked stuck after 20 s, and the bar's "Reload page" ends that process so
the tab loads again.

Usage: watch_e2e.py <path of tamlix> <case>
"""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_e2e import browser_page, open_typed, serve, state  # noqa: E402
from frontend_e2e import click  # noqa: E402
from rig import fail, run_case, wait_for as rig_wait_for  # noqa: E402


def wait_for(test, what, seconds=60):
    """Waits until `test` answers something true, and answers it."""
    return rig_wait_for(test, bool, what, seconds)


def page_value(rig, js, label="main"):
    """The script's value in the page, or None while the page cannot answer."""
    answer = rig.op("eval", label=label, js=js)
    return answer.get("value") if answer.get("ok") is True else None


def log_has(rig, text):
    return text in rig.log_text()


def kill(pids, sig=signal.SIGKILL):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def trouble_of(rig, tab_id):
    return next((t.get("trouble", "") for t in state(rig)["tabs"] if t["id"] == tab_id), None)


def bar_text(rig):
    return page_value(rig, "(() => { const b = document.querySelector('#browserTrouble');"
                           " return b && !b.hidden ? b.textContent : ''; })()") or ""


def tab_with_its_process(rig):
    """A loopback page in a drawer tab on screen, and the web processes only it uses."""
    before = set(rig.web_processes())
    _, base = serve()
    label = open_typed(rig, f"{base}/second", "Second page")
    tab_id = int(label.split("-", 1)[1])
    own = wait_for(lambda: set(rig.web_processes()) - before, "the tab has no web process of its own")
    return label, tab_id, before, own


def case_her_page_comes_back_after_its_web_process_dies(rig):
    browser_page(rig)
    pids = wait_for(rig.web_processes, "the window has no web process")
    rig.eval("(window.__beforeDeath = true)")
    kill(pids)
    wait_for(lambda: log_has(rig, "page watch: the web process of main died"), "no death of main was logged")
    # Reloaded at once: a new page, on the route it showed, with its drawer.
    wait_for(lambda: page_value(rig, "window.__beforeDeath === undefined"
                                     " && !!document.querySelector('#browserDrawer.open #browserUrl')") is True,
             "her page did not come back")
    if not set(rig.web_processes()) - set(pids):
        fail("her page came back without a new web process")
    if log_has(rig, "keeps dying"):
        fail("one death was taken for a page that keeps dying")


def case_a_tab_that_keeps_dying_is_left_to_him(rig):
    browser_page(rig)
    label, tab_id, before, own = tab_with_its_process(rig)
    killed = set()
    for death in (1, 2):
        kill(own)
        killed |= own
        wait_for(lambda: log_has(rig, f"page process of tab {tab_id} died ({death} in 5 min, shown true): Reload"),
                 f"death {death} of the tab on screen was not reloaded")
        own = wait_for(lambda: set(rig.web_processes()) - before - killed, "the reloaded tab has no web process")
        wait_for(lambda: page_value(rig, "document.readyState === 'complete' && !!document.querySelector('h1')",
                                    label=label) is True, f"the tab did not load again after death {death}")
    kill(own)
    killed |= own
    wait_for(lambda: log_has(rig, f"page process of tab {tab_id} died (3 in 5 min, shown true): GiveUp"),
             "the third death was not given up")
    if trouble_of(rig, tab_id) != "died":
        fail(f"the tab's trouble is {trouble_of(rig, tab_id)!r}, not died")
    wait_for(lambda: "keeps stopping, so Tamlix has left it for now." in bar_text(rig), "the bar does not say so")
    if "Try again" not in bar_text(rig):
        fail(f"the bar offers no Try again: {bar_text(rig)!r}")
    click(rig, "#browserTrouble button[data-act=reload]")
    wait_for(lambda: log_has(rig, f"page watch: he asked: reloading tab {tab_id}"), "his Try again did not reload")
    wait_for(lambda: bar_text(rig) == "", "the bar stayed")
    wait_for(lambda: page_value(rig, "document.readyState === 'complete' && !!document.querySelector('h1')",
                                label=label) is True, "the tab did not load after Try again")


def case_a_hung_tab_is_marked_stuck_and_ended_on_his_word(rig):
    browser_page(rig)
    label, tab_id, before, own = tab_with_its_process(rig)
    kill(own, signal.SIGSTOP)
    try:
        wait_for(lambda: trouble_of(rig, tab_id) == "stuck", "the hung tab was not marked stuck", seconds=60)
        if not log_has(rig, f"page watch: tab {tab_id} is stuck"):
            fail("the stuck tab was not logged")
        wait_for(lambda: "has stopped answering." in bar_text(rig), "the bar does not say the tab stopped answering")
        click(rig, "#browserTrouble button[data-act=reload]")
        wait_for(lambda: log_has(rig, f"page watch: he asked: stopping stuck tab {tab_id}"), "Reload page did nothing")
        wait_for(lambda: log_has(rig, f"page process of tab {tab_id} died (1 in 5 min, shown true): Reload"),
                 "the ended tab was not reloaded")
        wait_for(lambda: page_value(rig, "document.readyState === 'complete' && !!document.querySelector('h1')",
                                    label=label) is True, "the tab did not load again")
        if trouble_of(rig, tab_id) != "":
            fail(f"the tab still has the trouble {trouble_of(rig, tab_id)!r}")
    finally:
        kill(own, signal.SIGCONT)


CASES = {
    "her_page_comes_back_after_its_web_process_dies": case_her_page_comes_back_after_its_web_process_dies,
    "a_tab_that_keeps_dying_is_left_to_him": case_a_tab_that_keeps_dying_is_left_to_him,
    "a_hung_tab_is_marked_stuck_and_ended_on_his_word": case_a_hung_tab_is_marked_stuck_and_ended_on_his_word,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
