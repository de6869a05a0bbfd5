#!/usr/bin/env python3
"""End-to-end check of the agents store in the real window under its own X
server, driven through the recording rig: a demo business agent cloned with
real git into the copy's shared agents shows as a tile in the Apps page's
Agents section, its waiting request is settled from the page, and where its
requests go is saved there, never the business's own address.

Usage: agents_store_e2e.py <path of tamlix> <case>
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import wait_until  # noqa: E402
from hq_e2e import owner_with_hq  # noqa: E402
from rig import fail, run_case  # noqa: E402

CARD = {
    "card": 1, "name": "garage", "title": "Quayside service desk", "team": "Quayside Motors",
    "owner": "Service desk <desk@quayside-motors.example>", "description": "Takes service requests.",
    "knows": ["car service"], "askers": ["*"],
    "store": {"publisher": "Quayside Motors", "category": "Cars", "tagline": "Book a service", "demo": True,
              "actions": ["request"], "try": "Can I bring my car in on Friday?", "disclaimer": "A made-up garage.",
              "never_relay": ["@quayside-motors.example"]},
}
WAITING = {"agent": "garage", "slot": "2026-10-09T09:00", "what": "Brakes", "with": "Quayside", "code": "Q-1",
           "at": 9, "demo": True, "status": "requested", "to": "me@example.com"}


def git(rig, folder, *args):
    env = {"HOME": rig.home, "PATH": os.environ.get("PATH", ""), "GIT_CONFIG_NOSYSTEM": "1"}
    subprocess.run(["git", *args], cwd=folder, env=env, check=True, capture_output=True, timeout=60)


def clone_garage(rig):
    """The team's repository, and its clone among the copy's shared agents."""
    repo = os.path.join(rig.home, "repos", "garage")
    os.makedirs(repo)
    with open(os.path.join(repo, "card.json"), "w", encoding="utf-8") as f:
        json.dump(CARD, f, indent=2)
    with open(os.path.join(repo, "PROMPT.md"), "w", encoding="utf-8") as f:
        f.write("Answer from the knowledge folder.\n")
    git(rig, repo, "init", "--quiet", "-b", "main")
    git(rig, repo, "add", "-A")
    git(rig, repo, "-c", "user.name=Team", "-c", "user.email=team@example.com", "commit", "--quiet", "-m", "card")
    agents = os.path.join(rig.data_dir, "shared-agents")
    os.makedirs(agents, exist_ok=True)
    git(rig, agents, "clone", "--quiet", repo, "garage")


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def case_the_apps_page_settles_a_request_and_saves_where_requests_go(rig):
    os.makedirs(os.path.join(rig.data_dir, "store"), exist_ok=True)
    with open(os.path.join(rig.data_dir, "store", "bookings.json"), "w", encoding="utf-8") as f:
        json.dump([WAITING], f)
    clone_garage(rig)
    owner_with_hq(rig)
    rig.eval("(location.hash = '#/apps', true)")
    wait_until(rig, "document.querySelector('[data-section=\"Agents\"] [data-open=\"agent:garage\"]')",
               "the Apps page showed no tile for the cloned agent", 30)
    icon = rig.eval("document.querySelector('[data-app=\"agent:garage\"] .tile-icon').textContent")
    if icon != "QM":
        fail(f"the tile's icon is not the publisher's initials: {icon!r}")
    # The owner line's address is the business's own: the form starts empty.
    wait_until(rig, "document.querySelector('.relay-form[data-relay=\"garage\"] [name=email]')",
               "no form says where the agent's requests go")
    if rig.eval("document.querySelector('.relay-form [name=email]').value") != "":
        fail("the relay form offers the business's own address")

    rig.eval("document.querySelector('[data-settle=\"Q-1\"][data-status=\"confirmed\"]').click()")
    wait_until(rig, "document.querySelector('.booking-state')?.textContent === 'confirmed'",
               "the request did not show as confirmed")
    stored = read_json(os.path.join(rig.data_dir, "store", "bookings.json"))
    if not stored or stored[0].get("status") != "confirmed":
        fail(f"bookings.json does not hold the confirmed request: {stored}")

    def save(email):
        rig.eval("(() => { const f = document.querySelector('.relay-form[data-relay=\"garage\"]');"
                 f" f.elements.email.value = {json.dumps(email)}; f.querySelector('button[type=submit]').click();"
                 " return true; })()")

    save("night@Quayside-Motors.example")
    wait_until(rig, "(document.getElementById('toast')?.textContent || '').includes('belongs to the real business')",
               "saving the business's address was not refused on the page")
    if os.path.exists(os.path.join(rig.data_dir, "store", "relay.json")):
        fail("a refused relay was written")
    save("me@example.com")
    wait_until(rig, "document.querySelector('.relay-form [name=email]')?.getAttribute('value') === 'me@example.com'",
               "the page did not repaint the saved relay")
    relays = read_json(os.path.join(rig.data_dir, "store", "relay.json"))
    if relays != {"garage": {"email": "me@example.com", "sms": "", "via": "email"}}:
        fail(f"relay.json does not hold the owner's setting: {relays}")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
