#!/usr/bin/env python3
"""End-to-end check of the Submit sheet in the real window under its own X
server, driven through the recording rig, against the loopback intake of
tests/fixtures/intake-service: an app Dovrin built in HQ is opened from its
tile's Submit item after the owner set the intake and signed in from
Settings, packed by the store's packer under the owner's Node, given a
screenshot chosen in the window's file chooser and one the rig's script
picked, and sent; a send that
stopped on this computer shows Not sent on its tile until it is dismissed.

Usage: submit_e2e.py <path of tamlix> <case>
"""
import json
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dispatch_e2e import expect_value  # noqa: E402
from frontend_e2e import click, wait_until  # noqa: E402
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from rig import FixtureService, fail, run_case, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))


def png_head(width, height):
    """The first bytes of a PNG of that size: all the store's checks read of one."""
    return b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR" + struct.pack(">II", width, height) + b"\0" * 8


class Intake(FixtureService):
    """The loopback intake for one case, stopped when the case ends."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "out"), exist_ok=True)
        self.log = os.path.join(folder, "log")
        super().__init__("intake-service", os.path.join(folder, "port"), [self.log, os.path.join(folder, "out"), "{}", "0"])
        self.address = f"http://127.0.0.1:{self.port}/intake/v1/"


def wait_on_sheet(rig, js, what, seconds):
    """Polls a page expression; a failure says what the sheet showed."""
    wait_for(lambda: rig.eval(f"!!({js}) || (document.querySelector('.submit-shade') || {{}}).innerText || 'no sheet'"),
             lambda got: got is True, f"{what}; the sheet showed", max(seconds, 60))


def hq_app_pad(rig):
    """An owner with HQ in which Dovrin built the app Pad; the listing runs it from its folder."""
    hq = owner_with_hq(rig)
    folder = os.path.join(hq, "Projects", "pad")
    subprocess.run(["node", os.path.join(SOURCE, "resources", "vapp.mjs"), "new", folder], check=True,
                   capture_output=True, timeout=60)
    # Written a minute ago: a settled build, which the listing runs.
    then = time.time() - 60
    for root, _dirs, files in os.walk(folder):
        for name in files:
            os.utime(os.path.join(root, name), (then, then))
    views = expect_value(rig, "apps_local")
    if not any(v.get("id") == "pad" and v.get("running") is True for v in views):
        fail(f"Apps → Local did not find and run the HQ folder: {views}")
    return folder


def set_up_sending_in_settings(rig, intake):
    """Points this copy at the loopback intake and signs in there, from
    Settings → Apps & stores as the owner does it."""
    reload_page(rig, "#/settings/apps")
    wait_until(rig, "document.querySelector('[data-store-sending] #intake-url')",
               "Settings had no intake field under Sending apps to the App Store", 30)
    where = rig.eval("document.querySelector('[data-dev-where]').textContent")
    if "has no App Store key" not in where:
        fail(f"before an intake was set, Settings said {where!r}")
    rig.eval(f"(() => {{ const f = document.querySelector('#intake-url'); f.value = {json.dumps(intake.address[:-len('intake/v1/')])};"
             " return true; })()")
    click(rig, "[data-intake-save]")
    port = intake.address.split(":")[2].split("/")[0]
    wait_until(rig, "(document.querySelector('[data-dev-note]') || {}).textContent === 'Submissions now go to 127.0.0.1. "
               "Sign in there to send.'", "Settings did not say where submissions now go", 30)
    with open(os.path.join(rig.data_dir, "apps", "developer.json"), encoding="utf-8") as f:
        record = json.load(f)
    if record.get("intake") != f"http://127.0.0.1:{port}/intake/v1/" or record.get("token") is not None:
        fail(f"setting the intake wrote {record}")
    rig.eval("(() => { document.querySelector('[data-dev-email]').value = 'ana@example.com';"
             " document.querySelector('[data-dev-password]').value = 'correct horse battery'; return true; })()")
    click(rig, "[data-dev-sign-in]")
    wait_until(rig, "(document.querySelector('[data-dev-who]') || {}).textContent === "
               "'Signed in as ana@example.com, publishing as Ana (ana).'", "Settings did not sign in at the intake", 30)


def case_the_apps_tile_opens_the_sheet_and_it_sends(rig):
    intake = Intake(os.path.join(rig.root, "intake"))
    try:
        folder = hq_app_pad(rig)
        set_up_sending_in_settings(rig, intake)
        shot = os.path.join(rig.home, "Pictures", "board.png")
        os.makedirs(os.path.dirname(shot))
        with open(shot, "wb") as f:
            f.write(png_head(1280, 800))
        reload_page(rig, "#/apps")
        # The item is drawn once the sheet's module is there; the menu then opens on it.
        wait_until(rig, "document.querySelector('.tile-menu [data-submit=\"pad\"]')", "the tile's menu had no Submit item", 30)
        click(rig, '[data-menu="pad"]')
        wait_until(rig, "document.querySelector('.tile-menu [data-submit=\"pad\"]')?.offsetParent",
                   "the tile's menu did not open")
        # At this window's size the menu opens partly under the sidebar, so the item is pressed in the page.
        rig.eval("(document.querySelector('.tile-menu [data-submit=\"pad\"]').click(), true)")
        wait_on_sheet(rig, "document.querySelector('[data-sheet=\"send\"]')", "the sheet never offered its send", 90)
        title = rig.eval("document.querySelector('.submit-title').textContent")
        if title != "Submit Pad to the App Store":
            fail(f"the sheet's title is {title!r}")
        leaves = rig.eval("document.querySelector('.submit-leaves').textContent")
        if "to 127.0.0.1" not in leaves or "as ana@example.com" not in leaves:
            fail(f"the sheet says {leaves!r} of what leaves the computer")

        # A screenshot chosen in the window's chooser lands in the folder and the app is packed again.
        rig.eval("(() => { const c = document.querySelector('.submit-media-caption'); c.value = 'The board';"
                 " c.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")
        rig.ok("openpanel", answer=[shot])
        click(rig, '[data-media-add="screenshot"]')
        wait_on_sheet(rig, "document.querySelector('.submit-tile[data-ref=\"s1\"] img')", "the new screenshot never showed", 90)
        asked = (rig.ok("openpanel").get("asked") or {})
        if asked.get("answered") != [shot] or asked.get("files") is not True or asked.get("several") is not False:
            fail(f"the chooser was asked {asked}")
        with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
            shots = json.load(f).get("screenshots")
        if shots != [{"image": "store/screenshots/board.png", "caption": "The board"}]:
            fail(f"the folder's manifest lists {shots}")
        # A script that drives the window leaves its pick in the rig folder: the next Add takes it, once.
        second = os.path.join(rig.home, "Pictures", "counter.png")
        with open(second, "wb") as f:
            f.write(png_head(1280, 800))
        pick = os.path.join(rig.data_dir, "rig", "pick-screenshot.txt")
        with open(pick, "w", encoding="utf-8") as f:
            f.write(f"  {second}\n")
        wait_on_sheet(rig, "document.querySelector('[data-sheet=\"send\"]:not([disabled])')",
                      "the sheet was not ready after the first screenshot", 90)
        rig.eval("(() => { const c = document.querySelector('.submit-media-caption'); c.value = 'The counter';"
                 " c.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")
        click(rig, '[data-media-add="screenshot"]')
        wait_on_sheet(rig, "document.querySelector('.submit-tile[data-ref=\"s2\"] img')", "the picked screenshot never showed", 90)
        if os.path.exists(pick):
            fail("the rig's pick file was left after it was taken")
        with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
            shots = json.load(f).get("screenshots")
        if [s.get("caption") for s in shots or []] != ["The board", "The counter"]:
            fail(f"after the rig's pick the folder's manifest lists {shots}")
        wait_on_sheet(rig, "document.querySelector('[data-sheet=\"send\"]:not([disabled])')",
                      "the sheet was not ready to send after packing again", 90)

        rig.eval("(() => { const n = document.querySelector('.submit-notes'); n.value = 'A counter.'; return true; })()")
        click(rig, '[data-sheet="send"]')
        wait_on_sheet(rig, "!document.querySelector('.submit-shade')", "the sheet did not close after the send", 120)
        said = rig.eval("document.getElementById('toast').textContent")
        if "Pad 1.0.0 is uploaded to the App Store" not in said:
            fail(f"the send said {said!r}")
        # This intake hosts uploads: the package goes up in parts, named by the opening with its notes.
        requests = intake.requests()
        opening = next((r for r in requests if r["path"] == "/intake/v1/uploads" and r.get("method", "POST") == "POST"), None)
        if opening is None:
            fail(f"no upload was opened: {[r['path'] for r in requests]}")
        if "A counter." not in json.dumps(opening):
            fail(f"the upload's opening did not carry the notes: {opening}")
        done = [r["path"] for r in requests if r["path"].endswith("/complete")]
        if not done:
            fail(f"the upload was never completed: {[r['path'] for r in requests]}")
        upload_id = done[-1].split("/")[-2]
        with open(os.path.join(intake.folder, "out", upload_id), "rb") as f:
            if not f.read(2) == b"PK":
                fail("the parts the intake put together are no package")
        with open(os.path.join(rig.data_dir, "apps", "submissions.json"), encoding="utf-8") as f:
            filed = json.load(f).get("submissions") or []
        if not filed:
            fail("the upload was not filed on the submissions board")
    finally:
        intake.stop()


def case_a_stopped_submit_shows_not_sent_until_dismissed(rig):
    hq_app_pad(rig)
    # A send of Pad that stopped on this computer an hour ago, as the send records one.
    now = int(time.time()) - 3600
    stopped = os.path.join(rig.data_dir, "apps", "submit-stopped.json")
    os.makedirs(os.path.dirname(stopped), exist_ok=True)
    with open(stopped, "w", encoding="utf-8") as f:
        json.dump({"stopped": [{"app": {"id": "pad", "name": "Pad", "version": "1.0.0", "build": 1},
                                "why": "the intake is busy", "content": False,
                                "at": time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(now)), "t": now}]}, f)
    reload_page(rig, "#/apps")
    wait_until(rig, "document.querySelector('[data-app=\"pad\"] [data-not-sent=\"pad\"]')?.textContent === 'Not sent'",
               "Pad's tile did not say Not sent", 30)
    click(rig, '[data-menu="pad"]')
    wait_until(rig, "document.querySelector('.tile-menu [data-dismiss-stopped=\"pad\"]')?.offsetParent",
               "the tile's menu did not offer Dismiss Not sent")
    # At this window's size the menu opens partly under the sidebar, so the item is pressed in the page.
    rig.eval("(document.querySelector('.tile-menu [data-dismiss-stopped=\"pad\"]').click(), true)")
    wait_until(rig, "!document.querySelector('[data-not-sent]') && !document.querySelector('[data-dismiss-stopped]')",
               "Not sent stayed on Pad's tile after Dismiss")
    with open(stopped, encoding="utf-8") as f:
        left = json.load(f).get("stopped")
    if left != []:
        fail(f"the stopped send was not forgotten: {left}")
    # Drawn afresh, the page still has nothing to say of it.
    reload_page(rig, "#/apps")
    wait_until(rig, "document.querySelector('.tile-menu [data-submit=\"pad\"]')", "Pad's tile lost its Submit item", 30)
    if rig.eval("!!document.querySelector('[data-not-sent]')") is not False:
        fail("Not sent came back after a reload")


def case_the_apps_page_appeals_a_refusal_and_withdraws_from_review(rig):
    intake = Intake(os.path.join(rig.root, "intake"))
    try:
        hq_app_pad(rig)
        pad = {"id": "pad", "name": "Pad", "version": "1.0.0", "build": 1}
        refused = {"id": "s7", "state": "refused", "appealable": True, "app": pad, "submittedAt": "2027-01-01T00:00:00Z",
                   "message": "looks like Notepad Deluxe"}
        # The intake's board, which the sign-in brings in.
        with open(os.path.join(intake.folder, "out", "board.json"), "w", encoding="utf-8") as f:
            json.dump({"submissions": {"status": 200, "body": {"submissions": [refused]}},
                       "uploads": {"status": 200, "body": {"uploads": []}}}, f)
        appealed = dict(refused, state="in-review", appealable=False)
        withdrawn = dict(refused, state="withdrawn", appealable=False)
        with open(os.path.join(intake.folder, "out", "answers.json"), "w", encoding="utf-8") as f:
            json.dump({"POST /intake/v1/submissions/s7/appeal": {"status": 200, "body": {"submission": appealed}},
                       "POST /intake/v1/submissions/s7/withdraw": {"status": 200, "body": {"submission": withdrawn}}}, f)
        set_up_sending_in_settings(rig, intake)
        reload_page(rig, "#/apps")
        wait_until(rig, "document.querySelector('.tile-menu [data-appeal=\"s7\"]')", "the refused Pad offered no appeal", 30)
        if rig.eval("!!document.querySelector('[data-withdraw]')") is not False:
            fail("a refused submission offered to be withdrawn")
        click(rig, '[data-menu="pad"]')
        rig.eval("(document.querySelector('.tile-menu [data-appeal=\"s7\"]').click(), true)")
        wait_until(rig, "document.querySelector('.appeal-shade .appeal-reason')", "the appeal form did not open")
        # Too short a reason is refused under the button, and nothing is sent.
        rig.eval("(document.querySelector('.appeal-reason').value = 'mine', true)")
        click(rig, "[data-appeal-send]")
        wait_until(rig, "document.querySelector('.appeal-say').textContent === "
                   "\"say why it's your own app in 20 to 4000 characters\"", "a short reason was not refused")
        if any(r["path"].endswith("/appeal") for r in intake.requests()):
            fail("a reason the core refused reached the intake")
        rig.eval("(document.querySelector('.appeal-reason').value = 'I wrote every line of Pad myself, in 2026.', true)")
        click(rig, "[data-appeal-send]")
        wait_until(rig, "!document.querySelector('.appeal-shade')", "the appeal form did not close once sent")
        sent = [r for r in intake.requests() if r["path"] == "/intake/v1/submissions/s7/appeal"]
        if len(sent) != 1 or sent[0]["body"] != {"reason": "I wrote every line of Pad myself, in 2026."}:
            fail(f"the intake heard the appeal as {sent}")
        # Back in review, it can be taken back: the item asks once more first.
        wait_until(rig, "document.querySelector('.tile-menu [data-withdraw=\"s7\"]') && "
                   "!document.querySelector('[data-appeal]')", "the appealed Pad offered no withdrawal", 30)
        click(rig, '[data-menu="pad"]')
        rig.eval("(document.querySelector('.tile-menu [data-withdraw=\"s7\"]').click(), true)")
        wait_until(rig, "document.querySelector('[data-withdraw=\"s7\"]').textContent === 'Withdraw it?'",
                   "Withdraw did not ask first")
        if any(r["path"].endswith("/withdraw") for r in intake.requests()):
            fail("Withdraw went out before it was confirmed")
        rig.eval("(document.querySelector('.tile-menu [data-withdraw=\"s7\"]').click(), true)")
        wait_until(rig, "!document.querySelector('[data-withdraw]') && !document.querySelector('[data-appeal]')",
                   "the withdrawn Pad still offered review actions", 30)
        with open(os.path.join(rig.data_dir, "apps", "submissions.json"), encoding="utf-8") as f:
            states = [e.get("state") for e in json.load(f)["submissions"] if e.get("id") == "s7"]
        if states != ["withdrawn"]:
            fail(f"the board keeps s7 as {states}")
    finally:
        intake.stop()


def installed_pad(rig):
    """Pad's entry in the installed list, as the apps see it."""
    with open(os.path.join(rig.data_dir, "apps", "installed.json"), encoding="utf-8") as f:
        return next((a for a in json.load(f).get("apps", []) if a.get("id") == "pad"), None)


def case_the_sheet_packs_a_folder_app_as_its_folder_is_now(rig):
    folder = hq_app_pad(rig)
    if (installed_pad(rig) or {}).get("build") != 1:
        fail(f"Pad was installed as {installed_pad(rig)}")
    # He works on in the folder: a new version, not run since.
    manifest_path = os.path.join(folder, "manifest.json")
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    manifest.update(version="1.0.1", build=2)
    with open(manifest_path, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
    reload_page(rig, "#/apps")
    wait_until(rig, "document.querySelector('.tile-menu [data-submit=\"pad\"]')", "the tile's menu had no Submit item", 30)
    rig.eval("(document.querySelector('.tile-menu [data-submit=\"pad\"]').click(), true)")
    # The sheet packs the folder as it is now, and the copy that runs is brought up to it first.
    wait_on_sheet(rig, "(document.querySelector('.submit-sub') || {}).textContent?.startsWith('1.0.1 \u00b7 build 2')",
                  "the sheet did not prepare the folder's new version", 90)
    got = installed_pad(rig) or {}
    if got.get("build") != 2 or got.get("version") != "1.0.1" or got.get("source") != "folder":
        fail(f"preparing the submission did not bring the installed copy up to the folder: {got}")
    shot = rig.ok("shot", labels=["main"], out="shots/submit-folder-now")["files"][0]
    if os.path.getsize(shot) < 10000:
        fail("the screenshot of the sheet is blank")

    # A folder whose copy can't be brought up to date stops the sheet with the reason, and nothing is packed.
    click(rig, '.submit-shade [data-sheet="close"]')
    wait_until(rig, "!document.querySelector('.submit-shade')", "the sheet did not close")
    with open(manifest_path, "w", encoding="utf-8") as f:
        f.write("{ not json")
    rig.eval("(document.querySelector('.tile-menu [data-submit=\"pad\"]').click(), true)")
    wait_on_sheet(rig, "document.querySelector('.submit-error')", "the sheet did not stop on the broken folder", 90)
    said = rig.eval("document.querySelector('.submit-error').textContent")
    if said != "its manifest.json doesn't read: key must be a string at line 1 column 3":
        fail(f"the sheet stopped saying {said!r}")
    if (installed_pad(rig) or {}).get("build") != 2:
        fail(f"a broken folder changed the installed copy: {installed_pad(rig)}")


def case_an_installed_tree_lays_out_the_packer_built_into_its_program(rig):
    """The program run from an installed tree (bin/tamlix beside its modules)
    lays out its own packer for Node, never a vapp.mjs the tree may hold."""
    tree = os.path.join(rig.root, "tree")
    os.makedirs(os.path.join(tree, "bin"))
    built = os.path.dirname(os.path.realpath(rig.binary))
    for name in os.listdir(built):
        if name == "tamlix" or (name.startswith("libtamlix-") and name.endswith(".so")):
            os.link(os.path.join(built, name), os.path.join(tree, "bin", name))
    beside = os.path.join(tree, "share", "submit", "vapp.mjs")
    os.makedirs(os.path.dirname(beside))
    with open(beside, "w", encoding="utf-8") as f:
        f.write("#!/usr/bin/env node\n// vapp 9.9.9: a packer the tree holds\nprocess.exit(3);\n")
    rig.binary = os.path.join(tree, "bin", "tamlix")
    rig.start()
    with open(os.path.join(SOURCE, "resources", "vapp.mjs"), "rb") as f:
        own = f.read()
    laid = os.path.join(rig.data_dir, "submit", "vapp.mjs")

    def read():
        try:
            with open(laid, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None
    wait_for(read, lambda got: got == own,
             "the packer laid out at start is not the one built into the program (its first bytes)", 60)


CASES = {"the_apps_tile_opens_the_sheet_and_it_sends": case_the_apps_tile_opens_the_sheet_and_it_sends,
         "the_sheet_packs_a_folder_app_as_its_folder_is_now": case_the_sheet_packs_a_folder_app_as_its_folder_is_now,
         "a_stopped_submit_shows_not_sent_until_dismissed": case_a_stopped_submit_shows_not_sent_until_dismissed,
         "the_apps_page_appeals_a_refusal_and_withdraws_from_review":
             case_the_apps_page_appeals_a_refusal_and_withdraws_from_review,
         "an_installed_tree_lays_out_the_packer_built_into_its_program":
             case_an_installed_tree_lays_out_the_packer_built_into_its_program}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
