#!/usr/bin/env python3
"""The Tamlix account card of Settings in the real window under its own X
server, driven through the recording rig, against the loopback account server
of tests/fixtures/account-server: he types his address and a password and
makes his account; the card waits for the confirmation e-mail and, once the
server says the address is confirmed, shows him signed in, as does the
account tab; Sign out brings the form back. No token stands on a command line
and account.json is his alone.

Usage: account_e2e.py <path of tamlix> <case>
"""
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click, open_settings_group  # noqa: E402
from hq_e2e import click_into, owner_with_hq, type_text, wait_until  # noqa: E402
from desktop import opener_without_browser  # noqa: E402
from rig import FixtureService, fail, run_case, wait_for  # noqa: E402

CARD = "document.querySelector('#accountHost [data-acct-card]')?.dataset.acctCard"


def case_the_card_signs_up_confirms_and_signs_out(rig):
    folder = os.path.join(rig.root, "account-server")
    state = os.path.join(folder, "state")
    os.makedirs(state)
    server = FixtureService("account-server", os.path.join(folder, "port"), [os.path.join(folder, "log"), state])
    server.log = os.path.join(folder, "log")
    try:
        rig.env["TAMLIX_ACCOUNT_URL"] = f"http://127.0.0.1:{server.port}"
        rig.env["TAMLIX_LIST_URL"] = f"http://127.0.0.1:{server.port}/list"
        owner_with_hq(rig)
        open_settings_group(rig, "account")
        wait_until(rig, f"{CARD} === 'form'", "the account card did not offer its form", 60)

        click_into(rig, "#accountHost [data-acct='email']")
        type_text(rig, "ana@example.com")
        click_into(rig, "#accountHost [data-acct='password']")
        type_text(rig, "correct horse")
        click_into(rig, "#accountHost [data-acct='name']")
        type_text(rig, "Ana")
        click(rig, "#accountHost [data-acct-do='signup']")
        wait_until(rig, f"{CARD} === 'confirm'", "the card did not wait for the confirmation e-mail", 60)
        said = rig.eval("document.querySelector('#accountHost').textContent")
        if "Confirm ana@example.com" not in said:
            fail(f"the card says {said!r}")

        # He clicks the link in the e-mail; the card asks again by itself.
        with open(os.path.join(state, "verified"), "w", encoding="utf-8"):
            pass
        wait_until(rig, f"{CARD} === 'signed-in'", "the card never saw the address confirmed", 60)
        name = rig.eval("document.querySelector('[data-acct-name]').textContent")
        if name != "Ana":
            fail(f"the account tab says {name!r}")
        record = os.path.join(rig.data_dir, "account.json")
        if stat.S_IMODE(os.stat(record).st_mode) != 0o600:
            fail(f"account.json has mode {oct(os.stat(record).st_mode)}")

        click(rig, "#accountHost [data-acct-do='signout']")
        wait_until(rig, f"{CARD} === 'form'", "Sign out did not bring the form back", 60)
        if os.path.exists(record):
            fail("account.json stayed after Sign out")
        heard = [(r["path"], r["exposed"]) for r in server.requests()]
        if not any(p == "/v1/signup" for p, _ in heard) or not any(p == "/v1/me" for p, _ in heard):
            fail(f"the account server heard {heard}")
        if any(exposed for _, exposed in heard):
            fail(f"a token or password stood on a command line: {heard}")
    finally:
        server.stop()


def case_google_connect_says_one_plain_sentence_when_no_browser_opens(rig):
    # A desktop whose opener finds no browser, and says so at length.
    bin_dir = opener_without_browser(rig.root)
    owner_with_hq(rig, path_first=bin_dir)
    open_settings_group(rig, "google")
    click(rig, "#googleConnect")
    # The pane's own check (no Viviro here) may say its failure first: what
    # Connect… says stands over it once the opener has answered.
    said = wait_for(lambda: rig.eval("(document.querySelector('#googleBody .google-error') || {}).textContent || ''"),
                    lambda text: text.startswith("Tamlix couldn't"), "pressing Connect… said nothing of the browser", 60)
    if said != ("Tamlix couldn't open your browser. Open https://viviro.ai/settings/connectors in it yourself "
                "to connect Google."):
        fail(f"the card says {said!r}")
    rig.wait_for("no method available for opening")
    rig.ok("shot", labels=["main"], out="shots/google-connect")


CASES = {"the_card_signs_up_confirms_and_signs_out": case_the_card_signs_up_confirms_and_signs_out,
         "google_connect_says_one_plain_sentence_when_no_browser_opens":
             case_google_connect_says_one_plain_sentence_when_no_browser_opens}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
