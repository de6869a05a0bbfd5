#!/usr/bin/env python3
"""A support ticket from a real turn in the window under its own X server,
driven through the recording rig: the stand-in `viviro` ends her reply with a
support_ticket action naming a file of his; the permission card shows the
ticket; Allow posts it to the loopback bug inbox of tests/fixtures/bug-inbox
and uploads the file, whose copy there matches his original, left as it was;
Don't sends nothing and leaves nothing in the outbox.

Usage: support_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from hq_e2e import owner_with_hq, reload_page, wait_until  # noqa: E402
from rig import FixtureService, fail, run_case  # noqa: E402
from herpage_e2e import brain_playing  # noqa: E402
from turn_e2e import INIT, ask, brain_with, delta, listen, result, wait_ended  # noqa: E402

CRASH = "the export stopped at 40% with error E17\n"


class Inbox(FixtureService):
    """The loopback bug inbox for one case, stopped when the case ends."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "log")
        super().__init__("bug-inbox", os.path.join(folder, "port"), [self.log, folder])
        self.address = f"http://127.0.0.1:{self.port}/v1/report"


def her_reply_files_a_ticket(rig, inbox):
    """An owner with HQ and a Tamlix account, a file of his, and a brain whose reply asks for a ticket with it."""
    crash = os.path.join(rig.home, "Documents", "crash.txt")
    os.makedirs(os.path.dirname(crash))
    with open(crash, "w", encoding="utf-8") as f:
        f.write(CRASH)
    os.makedirs(rig.data_dir, exist_ok=True)
    with open(os.path.join(rig.data_dir, "account.json"), "w", encoding="utf-8") as f:
        json.dump({"email": "ana@example.com", "name": "Ana", "account_id": "acct-1", "created": "2027-01-01T00:00:00Z",
                   "token": "tok_00000000000000000000000000000001", "newsletter": False, "skipped": False,
                   "kit_tries": 0, "confirm": False, "verified": True}, f)
    os.chmod(os.path.join(rig.data_dir, "account.json"), 0o600)
    action = {"support_ticket": {"subject": "Export fails", "message": "My export stops halfway.",
                                 "category": "apps", "priority": "high", "files": ["~/Documents/crash.txt"]}}
    reply = "I've written it up for the Tamlix team.<dovrin-actions>" + json.dumps(action) + "</dovrin-actions>"
    bin_dir = brain_with(rig, [INIT, delta(reply), result(reply)])
    rig.env["TAMLIX_BUG_URL"] = inbox.address
    owner_with_hq(rig, path_first=bin_dir)
    reload_page(rig, "#/dovrin")
    listen(rig)
    return crash, ask(rig, "my export keeps failing, tell the Tamlix people")


def the_card_shows_the_ticket(rig):
    wait_until(rig, "!!document.querySelector('.permission-gate-card button[data-decision=\"allow\"]')",
               "no permission card came up for the ticket", 120)
    title = rig.eval("document.querySelector('.permission-gate-title').textContent")
    if title != "Dovrin wants to send a support ticket to Tamlix support":
        fail(f"the card's title is {title!r}")
    detail = rig.eval("document.querySelector('.permission-gate-card .permission-gate-code').textContent")
    for part in ("“Export fails”\nApps & App Store · High priority\nFrom: Ana <ana@example.com>",
                 "My export stops halfway.", "Files (1): crash.txt (1 KB)"):
        if part not in detail:
            fail(f"the card does not show {part!r}: {detail!r}")
    fine = rig.eval("document.querySelector('.permission-gate-fine').textContent")
    if "the file listed" not in fine or "Nothing is sent without your Allow." not in fine:
        fail(f"the card's fine print is {fine!r}")
    return detail.split(" ", 1)[0]


def her_reply(rig):
    lines = rig.eval("window.ipc.invoke('read_transcript', { limit: 20 })"
                     ".then((lines) => lines.filter((l) => l.role === 'dovrin').map((l) => l.text))")
    if not lines:
        fail("her reply is not in the transcript")
    return lines[-1]


def outbox_empty(rig):
    box = os.path.join(rig.data_dir, "support-outbox")
    return not os.path.isdir(box) or not os.listdir(box)


def case_allow_sends_the_ticket_and_its_file(rig):
    inbox = Inbox(os.path.join(rig.root, "inbox"))
    try:
        crash, turn = her_reply_files_a_ticket(rig, inbox)
        ticket = the_card_shows_the_ticket(rig)
        if inbox.requests():
            fail(f"the inbox heard of the ticket before Allow: {inbox.requests()}")
        click(rig, ".permission-gate-card button[data-decision='allow']")
        ended = wait_ended(rig, turn, 120)
        if ended.get("outcome") != "ok":
            fail(f"the turn ended {ended}")
        said = her_reply(rig)
        want = (f"(support ticket {ticket} sent to Tamlix support with its file (crash.txt (1 KB)): “Export fails” "
                "(Apps & App Store, high priority); they'll answer at ana@example.com)")
        if want not in said:
            fail(f"her reply does not end in {want!r}: {said!r}")
        requests = inbox.requests()
        if [(r["method"], r["path"]) for r in requests] != [("POST", "/v1/report"),
                                                             ("PUT", f"/v1/report/{ticket}/files/1")]:
            fail(f"the inbox heard {[(r['method'], r['path']) for r in requests]}")
        report = requests[0]["body"]
        if report.get("kind") != "support" or report["ticket"]["id"] != ticket:
            fail(f"the inbox got {report}")
        if report["ticket"]["customer"] != {"name": "Ana", "email": "ana@example.com"}:
            fail(f"the ticket names {report['ticket']['customer']}")
        if any(r["exposed"] for r in requests):
            fail("a token stood on a command line while the ticket went")
        with open(os.path.join(inbox.folder, "files", f"{ticket}-1"), encoding="utf-8") as f:
            if f.read() != CRASH:
                fail("the file the inbox got is not his")
        with open(crash, encoding="utf-8") as f:
            if f.read() != CRASH:
                fail("his file changed")
        if not outbox_empty(rig):
            fail(f"the outbox kept {os.listdir(os.path.join(rig.data_dir, 'support-outbox'))}")
    finally:
        inbox.stop()


def case_dont_sends_nothing(rig):
    inbox = Inbox(os.path.join(rig.root, "inbox"))
    try:
        crash, turn = her_reply_files_a_ticket(rig, inbox)
        ticket = the_card_shows_the_ticket(rig)
        click(rig, ".permission-gate-card button[data-decision='deny']")
        wait_ended(rig, turn, 120)
        said = her_reply(rig)
        if f"(support ticket {ticket} was not sent: you didn't allow it)" not in said:
            fail(f"her reply says {said!r}")
        if inbox.requests():
            fail(f"the inbox heard {inbox.requests()}")
        if not os.path.exists(crash) or not outbox_empty(rig):
            fail("Don't touched his file or left the outbox full")
    finally:
        inbox.stop()


def case_a_ticket_without_an_email_asks_for_one(rig):
    # No Tamlix account here: the first ticket has no address to answer at.
    inbox = Inbox(os.path.join(rig.root, "inbox"))
    try:
        ticket = {"subject": "Refund", "message": "I was charged twice.", "category": "billing", "priority": "normal"}
        first = "I'll get the Tamlix people on it.<dovrin-actions>" + json.dumps({"support_ticket": ticket}) + "</dovrin-actions>"
        given = dict(ticket, email="ana@example.com")
        second = "Filing it now.<dovrin-actions>" + json.dumps({"support_ticket": given}) + "</dovrin-actions>"
        bin_dir = brain_playing(rig, [[INIT, delta(first), result(first)], [INIT, delta(second), result(second)]])
        rig.env["TAMLIX_BUG_URL"] = inbox.address
        owner_with_hq(rig, path_first=bin_dir)
        reload_page(rig, "#/dovrin")
        listen(rig)
        wait_ended(rig, ask(rig, "I was charged twice, get me a refund"), 120)
        said = her_reply(rig)
        question = "support needs an email address to answer you at. Which one should they use?"
        if question not in said:
            fail(f"her reply does not ask for the address: {said!r}")
        if rig.eval("!!document.querySelector('.permission-gate-card')"):
            fail("a card came up for a ticket that cannot be answered")
        wait_until(rig, f"document.body.innerText.includes({json.dumps(question)})", "her page does not show the question")
        rig.ok("shot", labels=["main"], out="shots/support-asks")
        # He answers with his address; the ticket she files with it comes up on its card.
        turn = ask(rig, "use ana@example.com")
        wait_until(rig, "!!document.querySelector('.permission-gate-card button[data-decision=\"deny\"]')",
                   "no card came up once he gave the address", 120)
        detail = rig.eval("document.querySelector('.permission-gate-card .permission-gate-code').textContent")
        if "From: ana@example.com" not in detail:
            fail(f"the card does not answer at the address he gave: {detail!r}")
        click(rig, ".permission-gate-card button[data-decision='deny']")
        wait_ended(rig, turn, 120)
        if inbox.requests():
            fail(f"the inbox heard {inbox.requests()}")
    finally:
        inbox.stop()


CASES = {"allow_sends_the_ticket_and_its_file": case_allow_sends_the_ticket_and_its_file,
         "dont_sends_nothing": case_dont_sends_nothing,
         "a_ticket_without_an_email_asks_for_one": case_a_ticket_without_an_email_asks_for_one}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
