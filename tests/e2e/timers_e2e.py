#!/usr/bin/env python3
"""Timers in the real window under Xvfb, driven through the recording rig: the
owner types his timer words into her composer and she answers at once, with a
stand-in `viviro` first on the copy's PATH that must never be asked. A timer
for 10 seconds is kept in timers.json, goes off with her line and a ring (a
stand-in `paplay` child playing the ring file) and ends on "stop"; a reminder
at a clock time; "cancel the timer" asking which one and "cancel all timers";
a timer that fell due while the program was closed told after a start; and
the Queue page's Routines card showing HQ's routines.

Usage: timers_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import call, colours_in  # noqa: E402
from herpage_e2e import open_her_page, say, wait_her_line  # noqa: E402
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from rig import fail, run_case, wait_for, wait_until  # noqa: E402

# A brain that must stay silent: a turn that starts it is the failure. The
# program's sign-in probe (`viviro auth status`) is no turn and is not noted.
NEVER_ASKED = """#!/bin/sh
if [ "$1 $2" = "auth status" ]; then exit 1; fi
echo "$@" >> "$(dirname "$0")/asked"
exit 1
"""

# paplay: the ring's player notes its pid and arguments and plays until it
# is killed; any other sound (the chime) ends at once.
PLAYER = """#!/bin/sh
echo "$$ $*" >> "$(dirname "$0")/played"
case "$*" in
  *timer-ring.wav*) exec sleep 120 ;;
esac
exit 0
"""


def stand_ins(rig):
    bin_dir = os.path.join(rig.root, "stand-ins")
    os.makedirs(bin_dir, exist_ok=True)
    for name, text in (("viviro", NEVER_ASKED), ("paplay", PLAYER)):
        path = os.path.join(bin_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o755)
    # What they note beside themselves must reach the test from inside the
    # sandbox, whose /tmp is its own: the folder is a stand-in's record.
    rig.env["FAKE_STANDIN_RECORD"] = bin_dir
    return bin_dir


def check_brain_never_asked(bin_dir):
    if os.path.exists(os.path.join(bin_dir, "asked")):
        with open(os.path.join(bin_dir, "asked"), encoding="utf-8") as f:
            fail(f"the brain was asked: {f.read()!r}")


def timers_file(rig):
    try:
        with open(os.path.join(rig.data_dir, "timers.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {"next_id": 0, "timers": []}


def ring_players(bin_dir):
    """The ring players started so far: (pid, arguments)."""
    try:
        with open(os.path.join(bin_dir, "played"), encoding="utf-8") as f:
            rows = [line.split(" ", 1) for line in f.read().splitlines() if "timer-ring.wav" in line]
    except FileNotFoundError:
        return []
    return [(int(pid), args) for pid, args in rows]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def answered_at_once(rig, words, answer, what, seconds=10):
    """Says the words and waits for her answer; it comes without a brain turn."""
    start = time.monotonic()
    say(rig, words)
    wait_her_line(rig, answer, what, seconds=seconds)
    return time.monotonic() - start


def case_ten_second_timer_rings_and_stops(rig):
    bin_dir = stand_ins(rig)
    owner_with_hq(rig, path_first=bin_dir)
    open_her_page(rig)
    took = answered_at_once(rig, "set a timer for 10 seconds", "10 seconds", "her answer to the timer did not come")
    print(f"answered in {took:.2f} s")
    rows = timers_file(rig)["timers"]
    if len(rows) != 1 or rows[0]["secs"] != 10 or rows[0]["kind"] != "timer":
        fail(f"timers.json does not hold the 10-second timer: {rows}")
    wait_her_line(rig, "your 10 second timer is done.", "the timer did not go off", seconds=40)
    players = wait_for(lambda: [p for p in ring_players(bin_dir) if alive(p[0])], bool, "no ring player is playing",
                       seconds=10, pause=0.1)
    pid, args = players[0]
    if "--volume=36045" not in args:
        fail(f"the first ring is not at 0.55: {args}")
    fired = timers_file(rig)["timers"][0]
    if not fired.get("fired_at") or not fired.get("line_id"):
        fail(f"the timer that went off is not marked with her line: {fired}")
    # The ring brings the strip up with the ringing timer and its Stop.
    wait_until(rig, f"!!document.querySelector('.popup-timer[data-timer=\"{fired['id']}\"] .popup-timer-stop')",
               "the ringing timer is not drawn in the popup", 20, label="popup")
    say(rig, "stop")
    wait_her_line(rig, "stopped your 10 second timer.", "her answer to stop did not come", seconds=10)
    wait_until(rig, "!document.querySelector('.popup-timer')", "the stopped timer is still drawn in the popup", 10,
               label="popup")
    stopped_at = time.monotonic()
    wait_for(lambda: alive(pid), lambda a: not a, f"the ring player {pid} still plays after stop", seconds=0.5,
             pause=0.02)
    print(f"ring ended {time.monotonic() - stopped_at:.3f} s after her answer")
    if not timers_file(rig)["timers"][0].get("stopped_at"):
        fail("the stop is not in timers.json")
    check_brain_never_asked(bin_dir)


def case_reminder_at_a_clock_time_and_cancelling(rig):
    bin_dir = stand_ins(rig)
    owner_with_hq(rig, path_first=bin_dir)
    open_her_page(rig)
    # A clock time two hours ahead, said with am or pm, so it is never open to a guess.
    moment = time.localtime(time.time() + 2 * 3600)
    hour12 = moment.tm_hour % 12 or 12
    half = "am" if moment.tm_hour < 12 else "pm"
    clock = f"{hour12}:{moment.tm_min:02d}{half}"
    answered_at_once(rig, f"remind me at {clock} to stretch", "stretch", "her answer to the reminder did not come")
    rows = timers_file(rig)["timers"]
    local = time.localtime(rows[0]["fires_at"]) if rows else None
    if len(rows) != 1 or rows[0]["kind"] != "reminder" or rows[0]["label"] != "stretch" or rows[0]["secs"] is not None \
            or (local.tm_hour, local.tm_min, local.tm_sec) != (moment.tm_hour, moment.tm_min, 0):
        fail(f"the reminder at {clock} is not kept as said: {rows}")
    answered_at_once(rig, "set a pasta timer for 10 minutes", "pasta", "the pasta timer was not answered")
    answered_at_once(rig, "set a timer for 20 minutes", "20 minutes", "the second timer was not answered")
    answered_at_once(rig, "cancel the timer", "which one? the pasta timer, your 20 minute timer.",
                     "cancel did not ask which one")
    if any(t.get("cancelled_at") for t in timers_file(rig)["timers"]):
        fail("asking which one cancelled something")
    answered_at_once(rig, "cancel all timers", "cancelled all 2.", "cancel all did not answer")
    rows = timers_file(rig)["timers"]
    if [bool(t.get("cancelled_at")) for t in rows] != [False, True, True]:
        fail(f"cancel all timers cancelled the wrong rows: {rows}")
    check_brain_never_asked(bin_dir)


def case_timer_due_while_closed_is_told_after_a_start(rig):
    bin_dir = stand_ins(rig)
    owner_with_hq(rig, path_first=bin_dir)
    rig.ok("key", label="main", chars="q", control=True, keycode=12)
    if rig.proc.wait(timeout=30) != 0:
        fail("Ctrl+Q did not end the run cleanly")
    now = int(time.time())
    with open(os.path.join(rig.data_dir, "timers.json"), "w", encoding="utf-8") as f:
        json.dump({"next_id": 1, "timers": [{"id": 1, "kind": "timer", "label": "bread", "set_at": now - 3600,
                                              "fires_at": now - 1500, "secs": 2100, "fired_at": None,
                                              "cancelled_at": None}]}, f)
    rig.start()
    open_her_page(rig)
    wait_her_line(rig, "**the bread timer** went off at".replace("**", ""), "the timer due while closed was not told",
                  seconds=30)
    wait_her_line(rig, "while the app was closed.", "her line does not say the app was closed", seconds=5)
    if ring_players(bin_dir):
        fail("a timer 25 minutes past its time rang")
    check_brain_never_asked(bin_dir)


def case_queue_page_shows_hq_routines(rig):
    hq = owner_with_hq(rig)
    with open(os.path.join(hq, "ROUTINES.md"), "w", encoding="utf-8") as f:
        f.write("- [ ] Check the news <!-- routine:news cap_usd:3 every:daily team:web -->\n")
    reload_page(rig, "#/queue")
    wait_until(rig, "[...document.querySelectorAll('.queue-routines li.routine')].some(li => "
                    "li.querySelector('b') && li.querySelector('b').textContent === 'news' && "
                    "li.textContent.includes('$0.00 of $3.00'))",
               "the Queue page's Routines card does not show the routine of ROUTINES.md")
    error = rig.eval("(document.querySelector('.queue-routines .panel-error') || {}).textContent || ''")
    if error:
        fail(f"the Routines card says: {error}")


def case_the_popup_counts_a_timer_down_and_escape_stops_its_ring(rig):
    bin_dir = stand_ins(rig)
    owner_with_hq(rig, path_first=bin_dir)
    open_her_page(rig)
    answered_at_once(rig, "set a pasta timer for 12 seconds", "12 seconds", "her answer to the timer did not come")
    if call(rig, "popup_show_me", {}) != {"value": None}:
        fail("popup_show_me was refused")
    # Her status line in the strip counts it down, second by second.
    left = "(document.querySelector('.popup-countdown-left') || {}).textContent || ''"
    first = wait_for(lambda: rig.eval(left, label="popup"), lambda t: t.endswith("s") and t[:-1].isdigit(),
                     "the popup does not count the timer down", 20)
    wait_for(lambda: rig.eval(left, label="popup"), lambda t: t.endswith("s") and t[:-1].isdigit() and
             int(t[:-1]) < int(first[:-1]), "the countdown stood still", 10)
    if rig.eval("document.querySelector('.popup-countdown-name').textContent", label="popup") != "pasta":
        fail("the countdown does not name the timer")
    shot = rig.ok("shot", labels=["popup"], out="shots/popup-countdown")["files"][0]
    if colours_in(shot) < 8:
        fail("the screenshot of the counting popup is blank")
    timer = timers_file(rig)["timers"][0]
    wait_until(rig, f"!!document.querySelector('.popup-timer[data-timer=\"{timer['id']}\"]')",
               "the ringing timer is not drawn in the popup", 40, label="popup")
    players = wait_for(lambda: [p for p in ring_players(bin_dir) if alive(p[0])], bool, "no ring player is playing",
                       seconds=10, pause=0.1)
    # Escape in the strip: the ring stops, and she goes away.
    rig.ok("key", label="popup", keycode=0x35)
    rig.wait_for(f"TAMLIX_DEBUG timer stopped by popup escape: [{timer['id']}]", seconds=20)
    wait_for(lambda: alive(players[0][0]), lambda a: not a, "the ring plays on after Escape", seconds=20, pause=0.1)
    if not timers_file(rig)["timers"][0].get("stopped_at"):
        fail("timers.json does not mark the timer stopped")
    wait_until(rig, "!document.querySelector('.popup-countdown')", "the countdown still shows a timer that went off",
               20, label="popup")
    check_brain_never_asked(bin_dir)


CASES = {
    "queue_page_shows_hq_routines": case_queue_page_shows_hq_routines,
    "ten_second_timer_rings_and_stops": case_ten_second_timer_rings_and_stops,
    "reminder_at_a_clock_time_and_cancelling": case_reminder_at_a_clock_time_and_cancelling,
    "timer_due_while_closed_is_told_after_a_start": case_timer_due_while_closed_is_told_after_a_start,
    "the_popup_counts_a_timer_down_and_escape_stops_its_ring": case_the_popup_counts_a_timer_down_and_escape_stops_its_ring,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
