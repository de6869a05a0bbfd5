#!/usr/bin/env python3
"""Settings → Phone & Sharing in the real window: the phone link switched
on shows its address inside its card, the same-Wi-Fi road opened shows the
code a phone scans and the address on this computer's network, the link
answers there, New link ends the old address at once, and the iPhone's push
key is added from Downloads and tested.

And the owner's phone on that address, from a machine of its own (a network
namespace joined by a veth pair, so its requests are no tests from this
computer), in Debian's Chromium at a phone's size, against the real program:
a permission card answered on the phone goes from the window, her card's tick
is kept in the window and drawn back when refused, a page she made opens with
its style sheet, script and picture, a bug report goes to a loopback inbox, a
send that stopped is finished from its Submit sheet, and each refusal is one
sentence on the phone."""
import json
import os
import select
import socket
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_e2e import big_video, png  # noqa: E402
from herpage_e2e import brain_playing  # noqa: E402
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from rig import RigError, fail, run_case, wait_for, wait_until  # noqa: E402
from submit_e2e import Intake, hq_app_pad, set_up_sending_in_settings  # noqa: E402
from support_e2e import Inbox  # noqa: E402
from turn_e2e import INIT, SESSION, delta, line, result  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_of(url):
    """The link's answer to a GET from this computer, as a status (0: none)."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=20) as answer:
            return answer.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return 0


def click(rig, selector):
    rig.eval(f"(document.querySelector({json.dumps(selector)}).click(), true)")


def toast_says(rig, words, what):
    wait_until(rig, f"document.getElementById('toast').classList.contains('show') && "
                    f"document.getElementById('toast').textContent.includes({json.dumps(words)})", what, seconds=60)


def switch_the_link_on(rig):
    """Settings → Phone & Sharing: the link switched on. Answers the address its card shows."""
    rig.eval("(location.hash = '#/settings', true)")
    wait_until(rig, "document.querySelector('[data-settings-group=\"connect\"]')", "Settings did not draw")
    click(rig, "[data-settings-group='connect']")
    wait_until(rig, "document.querySelector('#phoneBody [data-phone=\"enabled\"]')", "the phone panel did not draw")
    click(rig, "#phoneBody [data-phone='enabled']")
    wait_until(rig, "document.querySelector('#phoneBody code.phone-url')", "the link's address was not shown", seconds=60)
    return rig.eval("document.querySelector('#phoneBody code.phone-url').textContent")


def open_the_road(rig):
    """The same-Wi-Fi road opened: answers the address on this computer's network the card shows, with its code."""
    click(rig, "#phoneBody [data-road='any']")
    wait_until(rig, "document.querySelector('#phoneBody img.phone-qr') && "
                    "!document.querySelector('#phoneBody code.phone-url').textContent.includes('127.0.0.1')",
               "the road opened shows no code or still the loopback address", seconds=60)
    return rig.eval("document.querySelector('#phoneBody code.phone-url').textContent")


def case_the_phone_panel_pairs_and_shows_its_link(rig):
    port = free_port()
    rig.env["TAMLIX_PHONE_PORT"] = str(port)
    owner_with_hq(rig)
    shown = switch_the_link_on(rig)
    if not shown.startswith(f"http://127.0.0.1:{port}/p/"):
        fail(f"the road is off, yet the link shows {shown}")
    if "answers on this computer only" not in rig.eval("document.getElementById('phoneBody').innerText"):
        fail("a loopback address is not told as this computer's only")
    if status_of(shown + "api/state") != 200:
        fail(f"the link does not answer at {shown}")

    # The road opened: the address on this computer's network, with its code.
    lan = open_the_road(rig)
    if status_of(lan + "api/state") != 200:
        fail(f"the link does not answer on the network address {lan}")
    # The long address stays inside its card at the window's size.
    spill = rig.eval("""(() => {
      const card = document.getElementById('phoneField').getBoundingClientRect();
      return [...document.querySelectorAll('#phoneBody code.phone-url, #phoneBody img.phone-qr')]
        .map((n) => n.getBoundingClientRect())
        .filter((r) => r.width === 0 || r.left < card.left - 0.5 || r.right > card.right + 0.5).length;
    })()""")
    if spill:
        fail(f"{spill} part(s) of the link run out of the phone card")
    rig.ok("shot", labels=["main"], out="shots/phone-road-open")

    # New link: the old address ends at once, the new one answers at once.
    click(rig, "#phoneBody [data-phone='new']")
    wait_until(rig, f"document.querySelector('#phoneBody code.phone-url').textContent !== {json.dumps(lan)}",
               "New link did not change the address", seconds=60)
    fresh = rig.eval("document.querySelector('#phoneBody code.phone-url').textContent")
    if status_of(fresh + "api/state") != 200:
        fail(f"the new link does not answer at once at {fresh}")
    if status_of(lan + "api/state") != 404:
        fail("the old link still answers after New link")

    # The iPhone's push key, from Downloads, and a test that names what is missing.
    downloads = os.path.join(rig.home, "Downloads")
    os.makedirs(downloads, exist_ok=True)
    subprocess.run(["/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-out", os.path.join(downloads, "AuthKey_ABCDE12345.p8")], check=True, capture_output=True)
    click(rig, "#phoneBody [data-phone='apns-add']")
    toast_says(rig, "Added the push key ABCDE12345.", "adding the push key told nothing")
    wait_until(rig, "document.getElementById('phoneBody').innerText.includes('Key ABCDE12345')",
               "the panel does not show the key", seconds=30)
    click(rig, "#phoneBody [data-phone='apns-test']")
    toast_says(rig, "no iPhone has asked for notifications yet", "the test did not say that no iPhone is registered")
    rig.ok("shot", labels=["main"], out="shots/phone-push-key")
    config = json.load(open(os.path.join(rig.data_dir, "phone.json"), encoding="utf-8"))
    if config.get("lan_road") != "any" or (config.get("apns_key") or {}).get("key_id") != "ABCDE12345":
        fail(f"phone.json does not keep the road and the key: {config}")


# ---- The owner's phone on a machine of its own ----

INSIDE = "TAMLIX_TEST_PHONE_NETWORK"
THIS_COMPUTER = "10.77.0.1"
PHONE = "10.77.0.2"
NO_GRANT = "0" * 32


class PhoneSide:
    """This computer's end of a veth pair, the other end in a network of its own that plays the phone."""

    def __init__(self):
        made = subprocess.run([os.path.join(SOURCE, "tests", "fixtures", "phone-side"), THIS_COMPUTER, PHONE],
                              capture_output=True, text=True, timeout=60)
        if made.returncode != 0:
            fail(f"the phone's network was not made: {made.stderr}")
        self.pid = int(made.stdout.split()[-1])

    def stop(self):
        try:
            os.kill(self.pid, 9)
        except OSError:
            pass


class Phone:
    """tests/phone/phone_driver.mjs in the phone's network: one step at a time."""

    def __init__(self, side, rig):
        env = dict(os.environ, TAMLIX_WEB_TEST_PREFIX=os.environ["TAMLIX_WEB_TEST_PREFIX"])
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            env.pop(name, None)
        self.errors_path = os.path.join(rig.root, "phone-stderr.txt")
        self.proc = subprocess.Popen(
            ["/usr/bin/nsenter", "-t", str(side.pid), "-n", "--preserve-credentials", "/usr/bin/node",
             os.path.join(SOURCE, "tests", "phone", "phone_driver.mjs")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(self.errors_path, "w"), text=True, env=env)
        self.errors = []

    def step(self, kind, seconds=60, **members):
        self.proc.stdin.write(json.dumps(dict(members, do=kind, seconds=seconds)) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], seconds + 60)
        answer = self.proc.stdout.readline() if ready else ""
        if not answer:
            with open(self.errors_path, encoding="utf-8", errors="replace") as f:
                fail(f"the phone did not answer {kind} {members}: {f.read()[-2000:]}")
        got = json.loads(answer)
        self.errors += got.get("errors", [])
        if not got.get("ok"):
            raise RigError(f"the phone's {kind} {members} failed: {got.get('error')}")
        return got.get("value")

    def wait(self, js, what, seconds=60):
        try:
            return self.step("wait", seconds=seconds, js=js)
        except RigError as e:
            seen = self.step("eval", js="document.body.innerText.slice(0, 1500)")
            fail(f"{what} ({e}); the phone showed: {seen!r}")

    def eval(self, js):
        return self.step("eval", js=js)

    def click(self, selector):
        return self.step("click", selector=selector)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.step("end", seconds=10)
            except (RigError, OSError, ValueError):
                pass
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def her_site(hq):
    """A page she made in HQ with a style sheet, a script, a picture and a video of over 64 MiB beside it."""
    site = os.path.join(hq, "Projects", "site")
    write(os.path.join(site, "index.html"),
          '<!doctype html><html><head><link rel="stylesheet" href="/style.css">'
          '<script src="app.js"></script></head><body><h1>Tide pools</h1><img id="sun" src="/pics/sun.png">'
          '<video id="film" muted preload="metadata" src="film.mp4"></video></body></html>')
    big_video(os.path.join(site, "film.mp4"))
    write(os.path.join(site, "style.css"), "body { background-color: rgb(1, 2, 3); }\n")
    write(os.path.join(site, "app.js"), "document.title = 'made by her script';\n")
    write(os.path.join(site, "pics", "sun.png"), png(4, 3))
    return os.path.join(site, "index.html")


CARD = '[{"name":"Tide pool walk","address":"1 Shore Rd","checks":["pack boots","check the tide"]}]'


def ticket_action(subject):
    return {"support_ticket": {"subject": subject, "message": "My export stops halfway.", "category": "apps",
                               "priority": "high"}}


def her_turns(rig, page, outside):
    """Her two replies: the first writes her page and a page outside his
    folders, names them, draws a card with a checklist and files a ticket;
    the second files another."""
    first = ("Your page is ready: the tide pools page. I kept a copy elsewhere too.\n\n```card place\n" + CARD
             + "\n```\n<dovrin-actions>" + json.dumps(ticket_action("Export fails")) + "</dovrin-actions>")
    second = "One more for them.<dovrin-actions>" + json.dumps(ticket_action("Export fails again")) + "</dovrin-actions>"
    steps = [INIT]
    for n, path in enumerate((page, outside)):
        steps.append(line({"type": "assistant", "session_id": SESSION, "message": {"content": [
            {"type": "tool_use", "id": f"toolu_w{n}", "name": "Write", "input": {"file_path": path, "content": "x"}}]}}))
        steps.append(line({"type": "user", "session_id": SESSION, "message": {"content": [
            {"type": "tool_result", "tool_use_id": f"toolu_w{n}", "content": "File created"}]}}))
    return brain_playing(rig, [steps + [delta(first), result(first)], [INIT, delta(second), result(second)]])


def signed_in_account(rig):
    os.makedirs(rig.data_dir, exist_ok=True)
    path = os.path.join(rig.data_dir, "account.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"email": "ana@example.com", "name": "Ana", "account_id": "acct-1", "created": "2027-01-01T00:00:00Z",
                   "token": "tok_00000000000000000000000000000001", "newsletter": False, "skipped": False,
                   "kit_tries": 0, "confirm": False, "verified": True}, f)
    os.chmod(path, 0o600)


def a_send_of_pad_stopped(rig, folder):
    """Pad ready to send (a screenshot in its folder) and a send of it that
    stopped on this computer, as the send records one."""
    shot = os.path.join(folder, "store", "screenshots", "board.png")
    write(shot, png(1280, 800))
    manifest_path = os.path.join(folder, "manifest.json")
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    manifest["screenshots"] = [{"image": "store/screenshots/board.png", "caption": "The board"}]
    with open(manifest_path, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
    now = int(time.time()) - 600
    write(os.path.join(rig.data_dir, "apps", "submit-stopped.json"), json.dumps(
        {"stopped": [{"app": {"id": "pad", "name": "Pad", "version": "1.0.0", "build": 1},
                      "why": "you aren't signed in to the App Store as a developer", "content": False,
                      "at": time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(now)), "t": now,
                      "preset": {"id": "pad", "notes": "A counter for the board."}}]}))


def tickets(inbox):
    return [r for r in inbox.requests() if r["method"] == "POST" and r["body"].get("kind") == "support"]


def the_phone_answers_the_card(rig, phone, inbox):
    """A permission card answered on the phone: the window's card goes and the ticket leaves."""
    phone.step("fill", selector="#prompt", value="my export keeps failing, tell the Tamlix people")
    phone.click("#send")
    wait_until(rig, "!!document.querySelector('.permission-gate-card button[data-decision=\"allow\"]')",
               "the window showed no card for the ticket", 120)
    desktop = rig.eval("document.querySelector('.permission-gate-title').textContent")
    shown = phone.wait("document.querySelector('#questions .permission-gate-card .permission-gate-title')?.textContent",
                       "the phone showed no card for the ticket", 60)
    if shown != desktop or shown != "Dovrin wants to send a support ticket to Tamlix support":
        fail(f"the phone's card says {shown!r}, the window's {desktop!r}")
    buttons = phone.eval("[...document.querySelectorAll('#questions .permission-gate-card button')].map(b => b.textContent)")
    if buttons != ["Allow", "Don't"]:
        fail(f"the phone's card offers {buttons}")
    if tickets(inbox):
        fail("the ticket left before anyone allowed it")
    phone.click("#questions .permission-gate-card button[data-decision='allow']")
    wait_until(rig, "!document.querySelector('.permission-gate-card')", "the window's card stayed after the phone's Allow", 60)
    wait_for(lambda: tickets(inbox), bool, "the inbox never got the ticket the phone allowed", 120)
    phone.wait("!document.querySelector('#questions .question')", "the phone kept the card it answered")
    if os.path.exists(os.path.join(rig.data_dir, "phone-tests.jsonl")):
        fail("the phone's requests were taken for tests of this computer")


def the_tick_is_kept_and_drawn_back(rig, phone):
    """Her card's tick on the phone is kept in the window; one the computer refuses is drawn back."""
    phone.wait("document.querySelector('#lines .line.dovrin .cv-block button.cv-check[data-check=\"1\"]')",
               "the phone did not draw her card strip with its checklist", 120)
    wait_until(rig, "!!document.querySelector('.cv-block button.cv-check[data-check=\"0\"]')",
               "the window did not draw her card strip", 60)
    # The line as drawn before the tick: the poll draws it again from the tick the computer kept.
    phone.eval("(document.querySelector('#lines .cv-block').closest('.line').dataset.before = '1', true)")
    phone.click("#lines .cv-block button.cv-check[data-check='0']")
    phone.wait("document.querySelector('#lines .cv-block button.cv-check[data-check=\"0\"]').classList.contains('done')",
               "the phone did not draw its tick")
    wait_until(rig, "document.querySelector('.cv-block button.cv-check[data-check=\"0\"]').classList.contains('done')",
               "the window did not show the tick made on the phone", 60)
    phone.wait("!document.querySelector('#lines [data-before]') && document.querySelector("
               "'#lines .cv-block button.cv-check[data-check=\"0\"]').classList.contains('done')",
               "the phone's next poll did not draw the tick the computer kept")
    checks = os.path.join(rig.data_dir, "card-checks.json")
    with open(checks, encoding="utf-8") as f:
        kept = f.read()
    # The computer cannot keep ticks now: its file is a folder in the way.
    os.rename(checks, checks + ".kept")
    os.makedirs(checks)
    phone.eval("""(() => {
      const box = document.querySelector('#lines .cv-block button.cv-check[data-check="1"]');
      window.drawn = [];
      new MutationObserver(() => drawn.push(box.classList.contains('done'))).observe(box, { attributes: true });
      return true;
    })()""")
    phone.click("#lines .cv-block button.cv-check[data-check='1']")
    phone.wait("window.drawn.length >= 2 && drawn[0] === true && drawn[drawn.length - 1] === false",
               "the refused tick was not drawn at once and back")
    said = phone.wait("!document.getElementById('notice').hidden && document.getElementById('notice').textContent",
                      "the phone did not say why the tick was refused")
    if "card-checks.json" not in said:
        fail(f"the refused tick's sentence is {said!r}")
    os.rmdir(checks)
    os.rename(checks + ".kept", checks)
    with open(checks, encoding="utf-8") as f:
        if f.read() != kept:
            fail("a refused tick changed the ticks kept")
    if rig.eval("document.querySelector('.cv-block button.cv-check[data-check=\"1\"]').classList.contains('done')"):
        fail("the window shows the tick the computer refused")


def her_page_opens(rig, phone, link):
    """The page she named opens on the phone with its folder's style sheet, script and picture."""
    phone.click("#lines .her-files button.open-file[data-path$='index.html']")
    phone.wait("location.pathname.startsWith('/v/') && document.readyState === 'complete'", "the page did not open")
    phone.wait("document.title === 'made by her script'", "her page's script did not run")
    looks = phone.wait("""(() => {
      const img = document.getElementById('sun');
      return img && img.complete && img.naturalWidth === 4 && getComputedStyle(document.body).backgroundColor;
    })()""", "her page's picture did not load")
    if looks != "rgb(1, 2, 3)":
        fail(f"her page's style sheet did not apply: {looks}")
    # Her video of over 64 MiB plays from where it lies, read by range.
    film = phone.wait("(() => { const v = document.getElementById('film'); return v.error ? `error ${v.error.code}`"
                      " : v.readyState >= 1 && v.videoWidth; })()", "her video did not load on the phone")
    if film != 240:
        fail(f"her video on the phone: {film}")
    if phone.eval("location.search") != "":
        fail(f"a page is opened as text: {phone.eval('location.href')}")
    phone.step("goto", url=link)


def a_bug_report_goes(rig, phone, inbox):
    """A bug report written on the phone, reviewed as it will go, and sent."""
    phone.click("#tab-overview")
    phone.click("#bug-open")
    phone.wait("document.getElementById('bug-contact').value === 'ana@example.com'",
               "the report's contact was not filled from his account")
    phone.step("fill", selector="#bug-words", value="the export stops at 40% on the phone too")
    phone.click("#bug-review-button")
    body = phone.wait("!document.getElementById('bug-review').hidden && document.getElementById('bug-body').textContent",
                      "the report was not shown for review", 90)
    report = json.loads(body)
    if "the export stops at 40% on the phone too" not in json.dumps(report):
        fail(f"the report shown does not carry his words: {body[:500]}")
    # The inbox resting: the phone says so, keeps the report shown, and sends it once the inbox is back.
    down = os.path.join(inbox.folder, "down")
    write(down, "")
    phone.click("#bug-send")
    refused = phone.wait("!document.getElementById('bug-error').hidden && document.getElementById('bug-error').textContent",
                         "the phone said nothing of the report the inbox refused", 90)
    if not refused.endswith(". Copy the text above and send it another way.") or \
            phone.eval("document.getElementById('bug-body').textContent") != body:
        fail(f"a refused report on the phone: {refused!r}")
    os.remove(down)
    before = len(inbox.requests())
    phone.click("#bug-send")
    done = phone.wait("!document.getElementById('bug-done').hidden && document.getElementById('bug-done').textContent",
                      "the phone did not say the report went", 90)
    sent = [r for r in inbox.requests()[before:] if r["method"] == "POST"]
    if len(sent) != 1 or sent[0]["raw"] != body or report["id"] not in done:
        fail(f"the inbox got {[r.get('raw', '')[:200] for r in sent]} for the report shown; the phone said {done!r}")
    phone.click("#tab-chat")


def the_stopped_send_is_finished(rig, phone, intake, link):
    """The Not sent card's Finish sending opens Pad's Submit sheet under its grant, and it sends."""
    phone.wait("document.querySelector('#stopped .not-sent .title')?.textContent === 'Pad wasn\u2019t sent'",
               "the phone did not show the send that stopped")
    phone.click("#stopped .not-sent button.finish")
    phone.wait("location.pathname.startsWith('/send/') && !!document.querySelector('.submit-shade [data-sheet=\"send\"]:not([disabled])')",
               "the Submit sheet did not open ready to send on the phone", 120)
    notes = phone.eval("document.querySelector('.submit-shade .submit-notes')?.value")
    if notes != "A counter for the board.":
        fail(f"the sheet did not open with the stopped send's notes: {notes!r}")
    phone.click(".submit-shade [data-sheet='send']")
    said = phone.wait("!document.getElementById('after').hidden && document.getElementById('say').textContent",
                      "the sheet did not close after sending", 120)
    if "Pad 1.0.0 is uploaded to the App Store" not in said:
        fail(f"the phone's send said {said!r}")
    if not [r for r in intake.requests() if r["path"].endswith("/complete")]:
        fail(f"the intake never completed an upload: {[r['path'] for r in intake.requests()]}")
    phone.step("goto", url=link)
    phone.wait("document.getElementById('status').textContent === '' && !document.querySelector('#stopped .not-sent')",
               "the Not sent card stayed after the send")


def refusals(rig, phone, inbox, link, outside):
    """Each refusal is one sentence on the phone, and changes nothing."""
    origin = link.split("/p/")[0]
    # A question the window answered while the phone still showed it.
    phone.step("fill", selector="#prompt", value="and file it once more")
    phone.click("#send")
    wait_until(rig, "!!document.querySelector('.permission-gate-card button[data-decision=\"deny\"]')",
               "the window showed no card for the second ticket", 120)
    phone.wait("!!document.querySelector('#questions .permission-gate-card')", "the phone showed no card for the second ticket")
    phone.step("freeze")
    rig.eval("(document.querySelector('.permission-gate-card button[data-decision=\"deny\"]').click(), true)")
    wait_until(rig, "!document.querySelector('.permission-gate-card')", "the window's card stayed after Don't")
    sent_before = len(tickets(inbox))
    phone.click("#questions .permission-gate-card button[data-decision='allow']")
    question = phone.wait("!document.querySelector('#questions .question-error').hidden && "
                          "document.querySelector('#questions .question-error').textContent", "the phone said nothing of the late Allow")
    phone.step("thaw")
    offered = phone.eval("[...document.querySelectorAll('#lines .her-files button.open-file')].map(b => b.dataset.path)")
    if outside not in offered:
        fail(f"her reply's file outside his folders was not offered on the phone: {offered}")
    phone.click(f"#lines .her-files button.open-file[data-path={json.dumps(outside)}]")
    file_page = phone.wait("!document.getElementById('notice').hidden && document.getElementById('notice').textContent",
                           "the phone said nothing of a file outside his folders")
    table = [
        ("a question answered elsewhere", question, "that question is no longer open"),
        ("a file outside his folders", file_page, "that file is outside your home folder and HQ"),
    ]
    for what, address in (("a Submit sheet under no grant", f"{origin}/send/{NO_GRANT}/"),
                          ("a page under no token", f"{origin}/v/{NO_GRANT}/index.html")):
        phone.step("goto", url=address)
        table.append((what, phone.eval("document.body.innerText"),
                      "that sheet isn't open any more: tap Finish on its card again" if "/send/" in address
                      else "that page is not open"))
    wrong = [f"{what}: {got!r}, not {want!r}" for what, got, want in table if got != want]
    if wrong:
        fail("refusals on the phone: " + "; ".join(wrong))
    if len(tickets(inbox)) != sent_before:
        fail("the late Allow sent the ticket the window refused")
    phone.step("goto", url=link)


def case_the_phone_answers_what_the_computer_asks(rig):
    if os.environ.get(INSIDE) != "1":
        # The whole case runs again in a network of its own, where the phone can be another machine.
        done = subprocess.run(["/usr/bin/unshare", "-rn", sys.executable, os.path.abspath(__file__), rig.binary,
                               "the_phone_answers_what_the_computer_asks"], env=dict(os.environ, **{INSIDE: "1"}))
        if done.returncode != 0:
            fail(f"in its own network the case failed with {done.returncode} (its output is above)")
        return
    side = PhoneSide()
    inbox = Inbox(os.path.join(rig.root, "inbox"))
    intake = Intake(os.path.join(rig.root, "intake"))
    phone = None
    try:
        rig.env["TAMLIX_PHONE_PORT"] = str(free_port())
        rig.env["TAMLIX_BUG_URL"] = inbox.address
        signed_in_account(rig)
        page = os.path.join(rig.home, "Tamlix", "Projects", "site", "index.html")
        # Outside his home folder and HQ: beside the copy's home.
        outside = os.path.join(rig.root, "elsewhere", "tide.html")
        write(outside, "<p>elsewhere</p>")
        bin_dir = her_turns(rig, page, outside)
        rig.env["PATH"] = bin_dir + os.pathsep + rig.env.get("PATH", "")
        folder = hq_app_pad(rig)
        her_site(os.path.join(rig.home, "Tamlix"))
        set_up_sending_in_settings(rig, intake)
        a_send_of_pad_stopped(rig, folder)
        switch_the_link_on(rig)
        link = open_the_road(rig)
        if not link.startswith(f"http://{THIS_COMPUTER}:"):
            fail(f"Settings shows {link} for the phone")
        reload_page(rig, "#/dovrin")

        phone = Phone(side, rig)
        phone.step("goto", url=link)
        phone.wait("!!document.querySelector('#stopped .not-sent')", "the phone's page did not draw the computer's state")
        the_phone_answers_the_card(rig, phone, inbox)
        the_tick_is_kept_and_drawn_back(rig, phone)
        her_page_opens(rig, phone, link)
        a_bug_report_goes(rig, phone, inbox)
        the_stopped_send_is_finished(rig, phone, intake, link)
        refusals(rig, phone, inbox, link, outside)
        # What the refusals above answer is no fault of the pages.
        unexpected = [e for e in phone.errors if not any(f"status of {n}" in e for n in (400, 403, 404, 409, 502))]
        if unexpected:
            fail(f"the phone's pages met errors: {unexpected}")
        rig.ok("shot", labels=["main"], out="shots/phone-answered")
    finally:
        if phone is not None:
            phone.stop()
        intake.stop()
        inbox.stop()
        side.stop()


CASES = {"the_phone_panel_pairs_and_shows_its_link": case_the_phone_panel_pairs_and_shows_its_link,
         "the_phone_answers_what_the_computer_asks": case_the_phone_answers_what_the_computer_asks}

if __name__ == "__main__":
    if (sys.argv[2:3] == ["the_phone_answers_what_the_computer_asks"] and os.environ.get(INSIDE) != "1"
            and subprocess.run(["/usr/bin/unshare", "-rn", "/bin/true"], capture_output=True).returncode != 0):
        print("skipped: this system makes no user and network namespaces, so no second machine plays the phone")
        sys.exit(77)
    sys.exit(run_case(CASES))
