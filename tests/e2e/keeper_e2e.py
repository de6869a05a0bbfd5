#!/usr/bin/env python3
"""The password keeper signing a drawer tab in, in the real window under
Xvfb: a stand-in `tessmoor` in the copy's ~/.local/bin holds one login for a
loopback login page; when the page loads in the drawer, the drawer signs in
on its own: the keeper types through the program's driver and submits, and
the site gets the form. The password is never in the program's data folder,
its log, or any process's command line.

Usage: keeper_e2e.py <path of tamlix> <case>
"""
import glob
import http.server
import json
import os
import shutil
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_e2e import browser_page, click_in_tab, click_on_card, open_typed, tab_eval, wait_tab  # noqa: E402
from frontend_e2e import call, click  # noqa: E402
from hq_e2e import wait_until  # noqa: E402
from rig import fail, run_case, wait_for as rig_wait_for  # noqa: E402

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fake-tessmoor", "tessmoor")
PASSWORD = "Zq8-kettle-Vx41-Lm0p"
USER = "ann@example.com"

LOGIN = ("<!doctype html><html><head><meta charset=utf-8><title>Sign in</title></head><body>"
         "<h1>Kettle club</h1><form method=post action=/session>"
         "<label>Email <input name=email autocomplete=username></label>"
         "<label>Password <input name=pw type=password></label>"
         "<button>Sign in</button></form></body></html>")
WELCOME = "<!doctype html><title>Welcome</title><p>Signed in.</p>"
SIGNUP = ("<!doctype html><html><head><meta charset=utf-8><title>Join</title></head><body>"
          "<h1>Join the kettle club</h1><form method=post action=/account>"
          f"<p><label>Email <input name=email type=email autocomplete=email value='{USER}'></label></p>"
          "<p><label>Password <input id=pw name=pw type=password autocomplete=new-password></label></p>"
          "<p><button id=go>Create account</button></p></form></body></html>")
MADE = "Kq7-vLm2-Xr9p-Wd4z"


class Site(http.server.BaseHTTPRequestHandler):
    posts = []

    def answer(self, body):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):  # noqa: N802 (the library's name)
        pages = {"/login": LOGIN, "/join": SIGNUP}
        self.answer(next((page for path, page in pages.items() if self.path.startswith(path)), WELCOME))

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length", "0"))
        Site.posts.append(urllib.parse.parse_qs(self.rfile.read(length).decode()))
        self.answer(WELCOME)

    def log_message(self, *args):
        pass


def install_keeper(rig, port, logins=True):
    bin_dir = os.path.join(rig.home, ".local", "bin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(FAKE, os.path.join(bin_dir, "tessmoor"))
    os.chmod(os.path.join(bin_dir, "tessmoor"), 0o755)
    with open(os.path.join(bin_dir, "fake-tessmoor.json"), "w", encoding="utf-8") as f:
        json.dump({"credentials": {"credentials": [
            {"handle": "kettle-1", "label": f"Kettle club ({USER})", "kind": "password",
             "allowed_domains": [f"127.0.0.1:{port}"]}] if logins else []},
            "login": {"username": USER, "password": PASSWORD}}, f)
    return bin_dir


def keeper_log(bin_dir):
    path = os.path.join(bin_dir, "fake-tessmoor-log.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def wait_for(test, what, seconds=90):
    """Waits until `test` answers something true, and answers it."""
    return rig_wait_for(test, bool, what, seconds)


def password_nowhere(rig, password=PASSWORD):
    secret = password.encode()
    for path in glob.glob(os.path.join(rig.data_dir, "**"), recursive=True):
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                if secret in f.read():
                    fail(f"the password is in {path}")
    for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(cmdline, "rb") as f:
                if secret in f.read():
                    fail(f"the password is on a command line ({cmdline})")
        except OSError:
            pass


def case_a_login_page_is_signed_in_on_its_own(rig):
    base, port = serve_site()
    bin_dir = install_keeper(rig, port)
    browser_page(rig)
    open_typed(rig, f"{base}/login", "Sign in")

    wait_for(lambda: Site.posts, "the login form was not sent")
    sent = Site.posts[0]
    if sent.get("email") != [USER] or sent.get("pw") != [PASSWORD]:
        fail(f"the site got {sent}")
    wait_for(lambda: "tessmoor drawer: tab" in rig.log_text() and "signed in" in rig.log_text().split(
        "signing in tab", 1)[-1], "the log tells no end of the sign-in")

    entries = keeper_log(bin_dir)
    starts = [e["start"] for e in entries if "start" in e]
    driven = [e for e in starts if "--driver-url" in e]
    if len(driven) != 1 or not any(e.get("token_read") for e in entries if "start" in e):
        fail(f"the keeper was started {starts}")
    calls = [e["params"] for e in entries if e.get("heard") == "tools/call"]
    fills = [c for c in calls if c["name"] == "fill_login"]
    if len(fills) != 1 or fills[0]["arguments"] != {"handle": "kettle-1", "target": f"{base}/login"}:
        fail(f"fill_login was called as {fills}")
    steps = next(e["driver"] for e in entries if "driver" in e)
    methods = [s["method"] for s in steps]
    if methods != ["goto", "find_login_form", "type_into", "type_into", "submit", "has_password_field"]:
        fail(f"the keeper's driver steps were {steps}")
    for s in steps:
        if PASSWORD in json.dumps(s["answer"]):
            fail(f"a driver answer carried the password: {s}")
    if steps[-1]["answer"] != {"result": False}:
        fail(f"the signed-in page still shows a password field: {steps[-1]}")
    token_files = glob.glob(os.path.join(rig.data_dir, "tessmoor", "driver-*.token"))
    if token_files:
        fail(f"the drawer's token file stayed: {token_files}")
    # The drawer's Extensions button names the login the keeper holds for the page on screen.
    want = f"extensions \u00b7 tessmoor: sign in as Kettle club ({USER})"
    rig_wait_for(lambda: rig.eval("(document.querySelector('#browserExt') || {}).title || ''"), lambda t: t == want,
                 "the drawer's Extensions button does not name the keeper's login (its title)", pause=0.2)
    # Its menu lists the keeper first; choosing it opens the keeper's own menu under the same button.
    click(rig, "#browserExt")
    wait_until(rig, "(document.querySelector('.ext-menu .dl-menu-item') || {}).textContent"
                    f" === {json.dumps('tessmoor' + f'sign in as Kettle club ({USER})')}", "the keeper is not first in the menu")
    # The tab's native view lies over the menu until a moment after it opens: the owner clicks again.
    click_on_card(rig, ".ext-menu [data-ext-menu='keeper']", ".ext-menu:not(.tessmoor-menu)")
    wait_until(rig, "(document.querySelector('.tessmoor-menu [data-act=fill]') || {}).textContent"
                    f" === {json.dumps(f'Sign in as Kettle club ({USER})password')}", "the keeper's menu did not open")
    rig.ok("key", label="main", keycode=0x35)  # Escape
    wait_until(rig, "!document.querySelector('.ext-menu')", "Escape did not close the keeper's menu")
    password_nowhere(rig)
    if PASSWORD in rig.log_text():
        fail("the password is in the log")


def use_a_strong_password(rig, label, bin_dir):
    """The owner clicks into the new password box, and on the card's offer
    under it: the keeper makes a password and it is filled in."""
    click_in_tab(rig, label, "#pw")
    # The card's host element lands at the end of the page's body (its inside is closed to the page).
    wait_tab(rig, label, "document.body.lastElementChild.tagName === 'DIV'", "no card came up under the box")
    box = tab_eval(rig, label, "(() => { const r = document.getElementById('pw').getBoundingClientRect();"
                               " return [r.left, r.bottom]; })()")
    view = next(v for v in rig.ok("windows")["webviews"] if v["label"] == label)
    # The card's offer row: 6 px under the box, past the card's padding and its 24 px head.
    rig.ok("click", label="main", x=view["x"] + box[0] + 120, y=view["y"] + box[1] + 6 + 6 + 24 + 22)
    wait_tab(rig, label, "document.getElementById('pw').value !== ''", "no strong password was filled in", seconds=60)
    filled = tab_eval(rig, label, "document.getElementById('pw').value")
    if filled != MADE:
        fail(f"the box holds {filled!r}, not the keeper's password")
    made = [e["command"] for e in keeper_log(bin_dir) if "command" in e and e["command"][:1] == ["generate"]]
    if made != [["generate", "127.0.0.1", "--username", USER]]:
        fail(f"the keeper was asked {made}")



def wait_offer(rig, what):
    return rig_wait_for(lambda: call(rig, "tessmoor_save_state", {}).get("value") or {},
                        lambda offer: offer.get("stage") == "ask", f"{what} (the offer)", pause=0.2)


def serve_site():
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{site.server_address[1]}", site.server_address[1]


def sign_up_with_a_strong_password(rig):
    """A new site's sign-up page in the drawer (the keeper holds no login for
    it), its new password box filled with a strong one by the keeper."""
    base, port = serve_site()
    bin_dir = install_keeper(rig, port, logins=False)
    browser_page(rig)
    label = open_typed(rig, f"{base}/join", "Join")
    use_a_strong_password(rig, label, bin_dir)
    return base, bin_dir, label, int(label.split("-", 1)[1])


def case_a_strong_password_is_filled_and_offered_for_saving(rig):
    base, bin_dir, label, tab = sign_up_with_a_strong_password(rig)

    # The sign-up is sent: the save offer for the made password comes up.
    click_in_tab(rig, label, "#go")
    wait_for(lambda: Site.posts, "the sign-up form was not sent")
    if Site.posts[0].get("pw") != [MADE]:
        fail(f"the site got {Site.posts[0]}")
    offer = wait_offer(rig, "no save offer came")
    expected = {"tab": tab, "host": "127.0.0.1", "username": USER, "kind": "save", "label": "", "stage": "ask",
                "note": "", "made": True}
    if offer != expected:
        fail(f"the offer is {offer}")
    # The drawer shows the card over the tab.
    rig_wait_for(lambda: rig.eval("(document.querySelector('#browserTmSave:not([hidden])') || {}).textContent || ''"),
                 lambda text: "Save the password tessmoor made for" in (text or ""),
                 "the drawer shows no save card (its text)", pause=0.2)
    answer = call(rig, "tessmoor_save_answer", {"tab": tab, "choice": "save"})
    note = "Saved to tessmoor. Next time on 127.0.0.1 it signs you in (you approve each use)."
    if answer.get("value", {}).get("stage") != "done" or answer["value"]["note"] != note:
        fail(f"saving answered {answer}")
    with open(os.path.join(bin_dir, "fake-tessmoor-saved.jsonl"), encoding="utf-8") as f:
        saved = [json.loads(line) for line in f if line.strip()]
    if len(saved) != 1 or saved[0]["password"] != MADE + "\n" or MADE in json.dumps(saved[0]["args"]):
        fail(f"the keeper was handed {saved}")
    again = call(rig, "tessmoor_save_answer", {"tab": tab, "choice": "save"})
    if again.get("refused", "").find("that sign-in is no longer waiting") < 0:
        fail(f"a second save answered {again}")
    password_nowhere(rig, MADE)
    if MADE in rig.log_text():
        fail("the password is in the log")


def case_a_made_password_left_unsent_is_offered_after_the_page_moves_on(rig):
    base, bin_dir, label, tab = sign_up_with_a_strong_password(rig)
    # He goes elsewhere in the tab without sending the form.
    tab_eval(rig, label, f"(location.href = {json.dumps(base + '/elsewhere')}, true)")
    offer = wait_offer(rig, "no offer came after the page moved on")
    if offer != {"tab": tab, "host": "127.0.0.1", "username": USER, "kind": "save", "label": "", "stage": "ask",
                 "note": "", "made": True}:
        fail(f"the offer is {offer}")
    if Site.posts:
        fail(f"the form was sent: {Site.posts}")
    answer = call(rig, "tessmoor_save_answer", {"tab": tab, "choice": "save"})
    if answer.get("value", {}).get("stage") != "done":
        fail(f"saving answered {answer}")
    saves = [e["command"] for e in keeper_log(bin_dir) if "command" in e and e["command"][:1] == ["generated"]]
    if saves != [["generated", "save", "0a1b2c3d", "--username", USER]]:
        fail(f"the keeper was asked {saves}")
    password_nowhere(rig, MADE)


if __name__ == "__main__":
    sys.exit(run_case({
        "a_login_page_is_signed_in_on_its_own": case_a_login_page_is_signed_in_on_its_own,
        "a_strong_password_is_filled_and_offered_for_saving": case_a_strong_password_is_filled_and_offered_for_saving,
        "a_made_password_left_unsent_is_offered_after_the_page_moves_on":
            case_a_made_password_left_unsent_is_offered_after_the_page_moves_on,
    }))
