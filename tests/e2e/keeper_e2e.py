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
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_e2e import browser_page, open_typed  # noqa: E402
from rig import fail, run_case  # noqa: E402

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fake-tessmoor", "tessmoor")
PASSWORD = "Zq8-kettle-Vx41-Lm0p"
USER = "ann@example.com"

LOGIN = ("<!doctype html><html><head><meta charset=utf-8><title>Sign in</title></head><body>"
         "<h1>Kettle club</h1><form method=post action=/session>"
         "<label>Email <input name=email autocomplete=username></label>"
         "<label>Password <input name=pw type=password></label>"
         "<button>Sign in</button></form></body></html>")
WELCOME = "<!doctype html><title>Welcome</title><p>Signed in.</p>"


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
        self.answer(LOGIN if self.path.startswith("/login") else WELCOME)

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length", "0"))
        Site.posts.append(urllib.parse.parse_qs(self.rfile.read(length).decode()))
        self.answer(WELCOME)

    def log_message(self, *args):
        pass


def install_keeper(rig, port):
    bin_dir = os.path.join(rig.home, ".local", "bin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(FAKE, os.path.join(bin_dir, "tessmoor"))
    os.chmod(os.path.join(bin_dir, "tessmoor"), 0o755)
    with open(os.path.join(bin_dir, "fake-tessmoor.json"), "w", encoding="utf-8") as f:
        json.dump({"credentials": {"credentials": [
            {"handle": "kettle-1", "label": f"Kettle club ({USER})", "kind": "password",
             "allowed_domains": [f"127.0.0.1:{port}"]}]},
            "login": {"username": USER, "password": PASSWORD}}, f)
    return bin_dir


def keeper_log(bin_dir):
    path = os.path.join(bin_dir, "fake-tessmoor-log.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def wait_for(test, what, seconds=90):
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            fail(f"{what} within {seconds} s")
        time.sleep(0.1)


def password_nowhere(rig):
    secret = PASSWORD.encode()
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
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{site.server_address[1]}"
    bin_dir = install_keeper(rig, site.server_address[1])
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
    password_nowhere(rig)
    if PASSWORD in rig.log_text():
        fail("the password is in the log")


if __name__ == "__main__":
    sys.exit(run_case({
        "a_login_page_is_signed_in_on_its_own": case_a_login_page_is_signed_in_on_its_own,
    }))
