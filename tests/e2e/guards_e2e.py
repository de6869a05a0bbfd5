#!/usr/bin/env python3
"""End-to-end checks of the owner's permissions and shared agents in the
real window under xvfb-run, driven through the recording rig: Settings →
Permissions against the real permissions.json across a restart, and a team's
agent added from a git repository and removed in Settings → Phone & Sharing.

Usage: guards_e2e.py <path of tamlix> <case>
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from hq_e2e import owner_with_hq, quit_and_start_again, reload_page, wait_until  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402

SITE = "example.com"


def read_permissions(rig):
    with open(os.path.join(rig.data_dir, "permissions.json"), encoding="utf-8") as f:
        return json.load(f)


def wait_for_permissions(rig, test, what, seconds=60):
    def read():
        try:
            return read_permissions(rig)
        except (OSError, ValueError) as e:
            return e
    return wait_for(read, lambda seen: not isinstance(seen, Exception) and seen is not None and test(seen),
                    f"{what}; permissions.json reads",
                    seconds, pause=0.2)


def site_switch(which):
    return f"#permissionsView input[data-perm='{which}'][data-kind='site'][data-key='{SITE}']"


def press(rig, selector):
    """Clicks a control of the permissions view once the view has taken back
    the answer to the last change: until then every control is disabled, and
    a click on one is lost, as his would be."""
    wait_until(rig, f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                    " return !!e && !e.disabled; })()", f"{selector} was not enabled again")
    click(rig, selector)


def show_permissions(rig):
    reload_page(rig, "#/settings/permissions")
    wait_until(rig, f"!!document.querySelector(\"{site_switch('send')}\")", "the site's switches were not drawn")


def case_permissions_page_switches_and_revokes(rig):
    owner_with_hq(rig)
    with open(os.path.join(rig.data_dir, "permissions.json"), "w", encoding="utf-8") as f:
        json.dump({"guard": True, "sites": {SITE: {"read": True, "send": True, "seen": 1765000000}},
                   "accounts": {}}, f)
    show_permissions(rig)

    # Turning Send off is saved at once and keeps Read; turning Read off takes Send with it.
    press(rig, site_switch("send"))
    wait_for_permissions(rig, lambda p: p["sites"][SITE]["send"] is False and p["sites"][SITE]["read"] is True,
                         "Send off was not saved")
    press(rig, site_switch("read"))
    wait_for_permissions(rig, lambda p: p["sites"][SITE]["read"] is False, "Read off was not saved")
    # The guard's own switch.
    press(rig, "#permissionsView input[data-perm='guard']")
    wait_for_permissions(rig, lambda p: p["guard"] is False, "the guard switch was not saved")

    # What was saved is what a new run shows.
    quit_and_start_again(rig)
    show_permissions(rig)
    if rig.eval(f"document.querySelector(\"{site_switch('read')}\").checked") is not False:
        fail("after a restart the site's Read shows on again")
    if rig.eval("document.querySelector(\"#permissionsView input[data-perm='guard']\").checked") is not False:
        fail("after a restart the guard shows on again")

    # Send back on takes Read with it; Revoke then turns both off and keeps the site listed.
    press(rig, site_switch("send"))
    wait_for_permissions(rig, lambda p: p["sites"][SITE]["send"] is True and p["sites"][SITE]["read"] is True,
                         "Send on was not saved with Read")
    wait_until(rig, f"document.querySelector(\"{site_switch('read')}\").checked === true",
               "the page did not show Read on with Send")
    press(rig, f"#permissionsView button.perm-revoke[data-kind='site'][data-key='{SITE}']")
    wait_for_permissions(rig, lambda p: p["sites"][SITE] == {"read": False, "send": False, "seen": 1765000000},
                         "Revoke did not turn the site's switches off")
    wait_until(rig, f"document.querySelector(\"{site_switch('send')}\").checked === false && "
                    f"document.querySelector(\"{site_switch('read')}\").checked === false",
               "the page did not redraw the revoked site")

def team_repository(root):
    """A team's agent as a git repository: its card, prompt and knowledge."""
    repo = os.path.join(root, "tax-help")
    os.makedirs(os.path.join(repo, "knowledge"))
    card = {"card": 1, "name": "tax-help", "title": "Tax help", "team": "Finance", "owner": "Ana Ruiz",
            "knows": ["vat returns", "invoices"], "askers": ["*"]}
    files = {"card.json": json.dumps(card, indent=2), "PROMPT.md": "Answer from the knowledge folder.\n",
             "knowledge/vat.md": "VAT returns are due on the 20th.\n"}
    for rel, text in files.items():
        with open(os.path.join(repo, rel), "w", encoding="utf-8") as f:
            f.write(text)
    env = dict(os.environ, HOME=root, GIT_CONFIG_NOSYSTEM="1")
    for args in (["init", "--quiet", "-b", "main"], ["add", "."],
                 ["-c", "user.name=Team", "-c", "user.email=team@example.com", "commit", "--quiet", "-m", "card"]):
        subprocess.run(["git", *args], cwd=repo, env=env, check=True)
    return repo


def case_shared_agent_added_from_a_folder_and_removed(rig):
    owner_with_hq(rig)
    repo = team_repository(rig.root)
    reload_page(rig, "#/settings/connect")
    wait_until(rig, "document.querySelector('#sharedAgentsList')?.textContent === 'None installed.'",
               "the shared agents list was not drawn empty")
    click(rig, "#sharedAgentsUrl")
    rig.eval(f"(document.querySelector('#sharedAgentsUrl').value = {json.dumps(repo)}, true)")
    click(rig, "#sharedAgentsAdd")
    wait_until(rig, "!!document.querySelector('#sharedAgentsList [data-remove-agent=\"tax-help\"]')",
               "the added agent was not listed", seconds=60)
    clone = os.path.join(rig.data_dir, "shared-agents", "tax-help")
    with open(os.path.join(clone, "knowledge", "vat.md"), encoding="utf-8") as f:
        if "20th" not in f.read():
            fail("the agent's knowledge was not cloned")
    if "Tax help" not in rig.eval("document.querySelector('#sharedAgentsList').textContent"):
        fail("the agent's card title is not shown")

    click(rig, "#sharedAgentsList [data-remove-agent='tax-help']")
    wait_until(rig, "document.querySelector('#sharedAgentsList').textContent === 'None installed.'",
               "the removed agent is still listed")
    if os.path.exists(clone):
        fail("removing the agent left its clone behind")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
