#!/usr/bin/env python3
"""End-to-end checks of installed apps in the real window under its own X
server, driven through the recording rig: a package made here and signed with
an Ed25519 key from openssl is installed as the owner installs it, the Apps
page lists it, and opening it shows the app's own page served over zorvapp:
with window.tamlix, in a view of its own over the stage, and then in a
window of its own.

Usage: apps_e2e.py <path of tamlix> <case>
"""
import base64
import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dispatch_e2e import call, expect_value  # noqa: E402
from frontend_e2e import click, png_bytes, wait_until  # noqa: E402
from hq_e2e import owner_with_hq  # noqa: E402
from popup_e2e import ask_window_manager_to_close, window_id  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402,F401

HOSTILE = "Pad <b id=pwn>x</b>"
MIMETYPE = "application/vnd.tamlix.app+zip"
PAGE = "<!doctype html><html><head><title>pad</title></head><body><p id=hello>hello from the pad</p></body></html>"
BACKGROUND = "<!doctype html><html><body><script>window.tamlix.badge.set(4)</script></body></html>"


def manifest(background=False, permissions=()):
    m = {
        "format": "tamlix.app/1", "id": "pad", "name": HOSTILE, "version": "1.0.0", "build": 1, "kind": "tool",
        "category": "Utilities", "summary": "A small pad", "description": ["It keeps notes."],
        "publisher": {"id": "me", "name": "Me"}, "distribution": {"visibility": "public"},
        "price": {"amount": 0, "currency": "USD"}, "ageRating": "4+", "languages": ["en"],
        "icon": "store/icon.png", "screenshots": [], "permissions": [], "privacy": {"collects": [], "tracking": False},
        "web": {"entry": "app/index.html", "network": ["https://api.example.com"]},
    }
    if background:
        m["web"]["background"] = {"path": "app/bg.html", "every": 5}
    m["permissions"] = [{"kind": kind, "reason": "to say when it is done"} for kind in ("network", *permissions)]
    return m


def stored_zip(entries):
    """Stored entries with UTF-8 names, as the packer writes them."""
    out, directory = b"", b""
    for name, data in entries:
        raw = name.encode()
        crc = zlib.crc32(data) & 0xFFFFFFFF
        fields = struct.pack("<HHHHIIIH", 0x0800, 0, 0, 0x0021, crc, len(data), len(data), len(raw))
        directory += struct.pack("<IHH", 0x02014B50, 20, 20) + fields + struct.pack("<HHHHII", 0, 0, 0, 0, 0x81A40000, len(out)) + raw
        out += struct.pack("<IH", 0x04034B50, 20) + fields + struct.pack("<H", 0) + raw + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(out), 0)
    return out + directory + end


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True, timeout=30).stdout


def make_package(folder, background=False, permissions=(), change=None, key=None):
    """The package's bytes: content, checksums and an Ed25519 signature (by
    the key file given, else a fresh one); `change` edits the manifest."""
    m = manifest(background, permissions)
    if change:
        change(m)
    entries = [("mimetype", MIMETYPE.encode()),
               ("manifest.json", json.dumps(m, indent=2).encode()),
               ("app/index.html", PAGE.encode()), ("store/icon.png", b"\x89PNG icon")]
    if background:
        entries.append(("app/bg.html", BACKGROUND.encode()))
    files = ",".join(f"\n    {json.dumps(n)}: \"{hashlib.sha256(d).hexdigest()}\"" for n, d in entries)
    sums = ("{\n  \"algorithm\": \"sha256\",\n  \"files\": {" + files + "\n  }\n}\n").encode()
    if key is None:
        key = os.path.join(folder, "key.pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", key)
    spki = openssl("pkey", "-in", key, "-pubout", "-outform", "DER")
    sums_path = os.path.join(folder, "checksums.json")
    with open(sums_path, "wb") as f:
        f.write(sums)
    signature = openssl("pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", sums_path)
    sig = {"algorithm": "ed25519", "keyId": hashlib.sha256(spki).hexdigest()[:16],
           "publicKey": base64.b64encode(spki).decode(), "signature": base64.b64encode(signature).decode()}
    entries += [("signature/checksums.json", sums), ("signature/signature.json", json.dumps(sig).encode())]
    return stored_zip(entries)


def install(rig, background=False, change=None):
    """Prepared from its bytes and installed with the sheet's token, as the owner does."""
    os.makedirs(os.path.join(rig.data_dir, "apps"), exist_ok=True)
    with open(os.path.join(rig.data_dir, "apps", "developer-mode.json"), "w", encoding="utf-8") as f:
        json.dump({"on": True}, f)
    with tempfile.TemporaryDirectory() as folder:
        package = make_package(folder, background, change=change)
    listing = expect_value(rig, "apps_prepare_file", json.dumps({"bytes": list(package)}))
    expect_value(rig, "apps_install", json.dumps({"token": listing["token"]}))


def wait_listed(rig, label, present, what, seconds=60):
    """Waits until the rig lists a web view of that label, or no longer does."""
    wait_for(lambda: [v.get("label") for v in rig.op("windows").get("webviews", [])],
             lambda labels: (label in labels) == present, what, seconds)


def case_apps_page_lists_and_opens_an_installed_app(rig):
    owner_with_hq(rig)
    install(rig)
    rig.eval("location.hash = '#/apps'")
    wait_until(rig, "document.querySelector('.apps-page [data-open=\"pad\"]')", "the Apps page listed no pad", seconds=30)
    names = rig.eval("document.querySelector('.apps-page').innerText")
    if HOSTILE not in names:
        fail(f"the app's name is not on the page as written: {names}")
    if rig.eval("!document.getElementById('pwn')") is not True:
        fail("the app's name ran as markup on the Apps page")
    rig.eval("document.querySelector('.apps-page [data-open=\"pad\"]').click()")
    wait_until(rig, "location.hash === '#/app/pad' && document.querySelector('.appview .av-stage')",
               "the app page did not open", seconds=20)

    wait_listed(rig, "appview-pad", True, "no app view was made")
    rig.wait_loaded("appview-pad")
    page = rig.eval("({url: location.href, text: document.getElementById('hello').innerText, "
                    "tamlix: typeof window.tamlix, boot: !!window.__TAMLIX_APP__, ipc: typeof window.ipc})",
                    label="appview-pad")
    if page.get("url") != "zorvapp://pad/app/index.html" or page.get("text") != "hello from the pad":
        fail(f"the view does not show the app's page over zorvapp: {page}")
    if page.get("tamlix") != "object" or page.get("boot") is not True:
        fail(f"the app's page has no runtime: {page}")
    if page.get("ipc") != "undefined":
        fail("the app's page was given our page API")
    # The view lies over the page's stage, shown: the app's own timers run, as a counter's would.
    stage = rig.eval("(() => { const b = document.querySelector('.appview .av-stage').getBoundingClientRect();"
                     " return [b.left, b.top, b.width, b.height].map(Math.round); })()")
    placed = wait_for(lambda: next(v for v in rig.op("windows")["webviews"] if v["label"] == "appview-pad"),
                      lambda v: [v.get("x"), v.get("y"), v.get("w"), v.get("h")] == stage,
                      f"the app's view was not placed over the stage {stage}")
    if stage[2] < 100 or stage[3] < 100 or placed.get("visible") is not True:
        fail(f"the app's stage is {stage} and its view {placed}")
    ticked = rig.eval("new Promise(r => { let n = 0; const t = setInterval(() => { if (++n === 3) { clearInterval(t);"
                      " r([n, document.visibilityState]); } }, 20); })", label="appview-pad")
    if ticked != [3, "visible"]:
        fail(f"the app's page is not running as a shown page: {ticked}")
    # The app asks for a folder: the owner picks it in Tamlix's own chooser and the app is told which.
    notes = os.path.join(rig.home, "Notes")
    os.makedirs(notes, exist_ok=True)
    rig.ok("openpanel", answer=[notes])
    rig.eval("(window.picked = null, window.tamlix.files.pickFolder({mode: 'read', title: 'Your notes'})"
             ".then(f => { window.picked = f; }, e => { window.picked = 'error ' + e; }), true)", label="appview-pad")
    picked = wait_for(lambda: rig.eval("window.picked", label="appview-pad"), lambda p: p is not None,
                      "the folder pick never answered (window.picked)", pause=0.2)
    if picked != {"name": "Notes", "path": notes, "mode": "read"}:
        fail(f"the app was told {picked} of the folder picked")
    asked = rig.ok("openpanel", look=True).get("asked") or {}
    if asked.get("folders") is not True or asked.get("answered") != [notes]:
        fail(f"the chooser was not a folder chooser answered with the folder: {asked}")
    # Close ends the view and returns to the Apps page.
    rig.eval("document.querySelector('.appview .av-close').click()")
    wait_listed(rig, "appview-pad", False, "Close left the app's view in place")
    wait_until(rig, "location.hash === '#/apps'", "Close did not go back to the Apps page")
    # Its own window: the same page, in a window labelled for the app.
    expect_value(rig, "apps_pop_out", json.dumps({"id": "pad"}))
    wait_listed(rig, "vapp-pad", True, "no window of its own was made")
    rig.wait_loaded("vapp-pad")
    own = rig.eval("({url: location.href, tamlix: typeof window.tamlix})", label="vapp-pad")
    if own != {"url": "zorvapp://pad/app/index.html", "tamlix": "object"}:
        fail(f"the app's own window does not show its page with its runtime: {own}")
    # A link to a site opens in the browser drawer and the app keeps its page
    # (at a loopback port nothing listens on).
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        site = f"https://127.0.0.1:{s.getsockname()[1]}/from-the-pad"
    rig.eval(f"(location.href = '{site}', true)", label="vapp-pad")
    tabs = wait_for(lambda: call(rig, "browser_state", {}).get("value", {}).get("tabs", []),
                    lambda tabs: any(t.get("url", "").startswith(site) for t in tabs),
                    "the site the app linked to never opened in the drawer (its tabs)", seconds=30)
    if rig.eval("location.href", label="vapp-pad") != "zorvapp://pad/app/index.html":
        fail("the app's window left its own page for the site")


def case_closing_the_window_ends_its_app_views(rig):
    owner_with_hq(rig)
    install(rig)
    rig.eval("location.hash = '#/app/pad'")
    wait_listed(rig, "appview-pad", True, "no app view was made")
    rig.wait_loaded("appview-pad")
    ask_window_manager_to_close(window_id("Tamlix"))
    wait_listed(rig, "appview-pad", False, "closing the main window left the app's view")
    rig.wait_for("apps: pad ended (the window closed")
    if rig.eval("1 + 1") != 2:
        fail("the main window's page went with the window")


def write_folder_app(folder, text, app_id="snake", name="Snake"):
    """An app folder as Dovrin leaves one in HQ, last written a minute ago."""
    files = {"manifest.json": json.dumps(dict(manifest(), id=app_id, name=name)),
             "app/index.html": PAGE.replace("hello from the pad", text), "store/icon.png": "\x89PNG icon"}
    for name, body in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(body)
        then = time.time() - 60
        os.utime(path, (then, then))


def wait_value(rig, command, args, want, what, seconds=60):
    wait_for(lambda: expect_value(rig, command, args), lambda got: got == want, what, seconds)


def case_a_folder_app_in_hq_runs_and_loads_its_new_build(rig):
    owner_with_hq(rig)
    folder = os.path.join(rig.home, "Tamlix", "Projects", "snake", "app")
    write_folder_app(folder, "first build")
    # The listing finds the folder in HQ and runs it by itself.
    views = expect_value(rig, "apps_local")
    mine = [v for v in views if v.get("id") == "snake"]
    if len(mine) != 1 or mine[0].get("how") != "found" or mine[0].get("running") is not True:
        fail(f"Apps → Local did not find and run the HQ folder: {views}")
    name = expect_value(rig, "apps_local_open", json.dumps({"path": mine[0]["path"], "replace": False}))
    if name != "Snake":
        fail(f"opening the folder answered {name!r}")
    wait_listed(rig, "appview-snake", True, "the folder app's view did not open")
    rig.wait_loaded("appview-snake")
    shown = rig.eval("document.getElementById('hello').innerText", label="appview-snake")
    if shown != "first build":
        fail(f"the view shows {shown!r}")
    # A new build written while it is open waits for the owner: the watch sees the view over the
    # main window and the app's bar offers it.
    write_folder_app(folder, "second build")
    wait_until(rig, "(() => { const b = document.querySelector('.appview .av-load-build'); return !!b && !b.hidden; })()",
               "the app's bar never offered Load new build", seconds=30)
    wait_value(rig, "apps_local_waiting", json.dumps({"id": "snake"}), True, "the new build was never waiting")
    if expect_value(rig, "apps_local_load_build", json.dumps({"id": "snake"})) is not True:
        fail("loading the new build did not rebuild the app")
    wait_for(lambda: rig.eval("(document.getElementById('hello') || {}).innerText || ''", label="appview-snake"),
             lambda text: text == "second build", "the view did not reload with the new build", 20)
    wait_value(rig, "apps_local_waiting", json.dumps({"id": "snake"}), False, "a build still waits after loading it")


def case_background_page_sets_the_apps_badge(rig):
    # The passes start at once and come every second instead of after 20 and 30 s.
    rig.env["TAMLIX_BACKGROUND_LIMITS"] = "first=0.2,between=1"
    owner_with_hq(rig)
    install(rig, background=True)
    badge = os.path.join(rig.data_dir, "apps", "data", "pad", "badge.json")
    def read_badge():
        try:
            with open(badge, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError) as e:
            return e
    wait_for(read_badge, lambda b: isinstance(b, dict) and b.get("count") == 4,
             "the background page set no badge of 4 (badge.json)", pause=0.2)
    # Done, its hidden window goes half a second later, and the list shows the count.
    wait_listed(rig, "vappbg-pad", False, "the background page's window stayed open")
    entries = expect_value(rig, "apps_list", "{}")
    pad = [e for e in entries if e.get("id") == "pad"]
    if not pad or pad[0].get("badge") != 4:
        fail(f"the apps list shows no badge of 4: {pad}")


def open_pad(rig):
    """The app's own page in the main window, with its view loaded."""
    rig.eval("location.hash = '#/app/pad'")
    wait_listed(rig, "appview-pad", True, "no app view was made")
    rig.wait_loaded("appview-pad")


def case_storage_survives_a_restart_and_a_changed_file_refuses_the_launch(rig):
    owner_with_hq(rig)
    install(rig)
    open_pad(rig)
    kept = rig.eval("window.tamlix.storage.set('notes', ['one', 2]).then(() => 'kept', e => String(e))", label="appview-pad")
    if kept != "kept":
        fail(f"the app could not keep a value: {kept}")
    # A bridge call without the app's own header is refused before the bridge.
    bare = rig.eval("fetch('zorvapp://pad/__tamlix/api', {method: 'POST', body: JSON.stringify({op: 'storage.keys'})})"
                    ".then(async r => [r.status, await r.text()], e => String(e))", label="appview-pad")
    if bare != [403, '{"error":"not this app\'s own call"}']:
        fail(f"a call without the app's header was answered: {bare}")
    # Its files come with a policy that lets the page reach only the origins its manifest names.
    policy = rig.eval("fetch('zorvapp://pad/app/index.html').then(r => r.headers.get('content-security-policy'),"
                      " e => String(e))", label="appview-pad")
    if not isinstance(policy, str) or "connect-src 'self' https://api.example.com;" not in policy:
        fail(f"the app's page was not served with its network policy: {policy}")
    rig.stop()
    rig.start()
    open_pad(rig)
    again = rig.eval("window.tamlix.storage.get('notes').then(v => JSON.stringify(v), e => String(e))", label="appview-pad")
    if again != '["one",2]':
        fail(f"the app's storage did not survive a restart: {again}")
    rig.eval("document.querySelector('.appview .av-close').click()")
    wait_listed(rig, "appview-pad", False, "Close left the app's view in place")
    with open(os.path.join(rig.data_dir, "apps", "pad", "1", "app", "index.html"), "w", encoding="utf-8") as f:
        f.write("<p>changed</p>")
    refused = call(rig, "apps_open", json.dumps({"id": "pad"}))
    if "was changed after it was installed" not in str(refused.get("error")):
        fail(f"a changed file did not refuse the launch: {refused}")


def case_a_picked_package_installs_and_the_owners_allow_is_kept(rig):
    owner_with_hq(rig)
    os.makedirs(os.path.join(rig.data_dir, "apps"), exist_ok=True)
    with open(os.path.join(rig.data_dir, "apps", "developer-mode.json"), "w", encoding="utf-8") as f:
        json.dump({"on": True}, f)
    picked = os.path.join(rig.home, "pad-1.0.0.vapp")
    with tempfile.TemporaryDirectory() as folder:
        package = make_package(folder, permissions=["notifications"])
    with open(picked, "wb") as f:
        f.write(package)
    # The open panel answers with the package; the page never sees its bytes.
    rig.ok("openpanel", answer=[picked])
    listing = expect_value(rig, "apps_pick_file")
    if listing.get("id") != "pad" or len(listing.get("token", "")) != 16:
        fail(f"the picked package was not prepared: {listing}")
    expect_value(rig, "apps_install", json.dumps({"token": listing["token"]}))
    open_pad(rig)
    rig.eval("(window.asked = null, window.tamlix.notify({title: 'Done', body: 'all set'})"
             ".then(v => { window.asked = String(v); }, e => { window.asked = 'error ' + e; }), true)", label="appview-pad")
    sheet = wait_for(lambda: rig.ok("sheet", label="main", press="Allow"), lambda a: a.get("pressed") is True,
                     "no question with Allow was shown over the main window (the sheet)", pause=0.2)
    if not any("Let " in t and "send you notifications?" in t for t in sheet.get("text", [])):
        fail(f"the question was not the app's notifications question: {sheet}")
    wait_for(lambda: rig.eval("window.asked", label="appview-pad"), lambda asked: asked == "true",
             "notify did not answer true after Allow (its answer)", pause=0.2)
    with open(os.path.join(rig.data_dir, "apps", "data", "pad", "grants.json"), encoding="utf-8") as f:
        if json.load(f) != {"notifications": True}:
            fail("the owner's Allow was not kept in grants.json")


def ed25519_key(path):
    """A new key file, with its raw public key in hex and its key id."""
    openssl("genpkey", "-algorithm", "ed25519", "-out", path)
    spki = openssl("pkey", "-in", path, "-pubout", "-outform", "DER")
    return spki[-32:].hex(), hashlib.sha256(spki).hexdigest()[:16]


def acme_work_build(rig, store):
    """Makes the copy a work build of Acme's, whose policy names Acme's store
    (`store`: the policy entry's address and the rest)."""
    work_key = os.path.join(rig.home, ".tamlix-store", "acme-work-build-key.json")
    os.makedirs(os.path.dirname(work_key), exist_ok=True)
    fd = os.open(work_key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump({"org": "acme", "kid": "k1", "seed": base64.urlsafe_b64encode(bytes([4]) * 32).decode().rstrip("=")}, f)
    policy = os.path.join(rig.root, "policy.json")
    with open(policy, "w", encoding="utf-8") as f:
        json.dump({"company_stores": [{"org": "acme", "name": "Acme", **store}]}, f)
    rig.env["TAMLIX_POLICY_FILE"] = policy


class CompanyStore:
    """Acme's store on a loopback server (tests/fixtures/store-server), its
    list signed with a key of the company's that the policy file names."""
    BASE = "w/StoreKey_0123456789abc/c/acme/"

    def __init__(self, rig):
        self.rig = rig
        self.keys = os.path.join(rig.root, "store-keys")
        os.makedirs(self.keys)
        self.site = os.path.join(rig.root, "store-site")
        os.makedirs(os.path.join(self.site, self.BASE, "catalog", "packages"))
        port_file = os.path.join(rig.root, "store-port")
        server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "store-server")
        self.proc = subprocess.Popen([server, self.site, port_file, os.path.join(rig.root, "store-requests.log")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(port_file), bool, "the loopback store did not start", 20)
        with open(port_file, encoding="utf-8") as f:
            self.address = f"http://127.0.0.1:{f.read().strip()}/{self.BASE}"
        self.list_key = os.path.join(self.keys, "list.pem")
        self.list_hex, self.list_id = ed25519_key(self.list_key)
        self.developer_key = os.path.join(self.keys, "developer.pem")
        ed25519_key(self.developer_key)
        self.version = 0
        # This copy is a work build of Acme's, joined to its store.
        acme_work_build(rig, {"address": self.address, "store_keys": [self.list_hex]})
        os.makedirs(os.path.join(rig.data_dir, "apps"), exist_ok=True)
        with open(os.path.join(rig.data_dir, "apps", "stores.json"), "w", encoding="utf-8") as f:
            json.dump({"companies": [{"org": "acme", "name": "Acme", "address": self.address}], "pick": "company:acme"}, f)

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)

    def publish(self, build):
        """Lists build `build` of the pad as the store's one app, under a newer signed list."""
        def change(m):
            m["build"] = build
            m["version"] = f"1.{build}.0"
            m["name"] = "Pad"
            m["distribution"] = {"visibility": "organization", "org": {"id": "acme", "name": "Acme"}}
        with tempfile.TemporaryDirectory() as folder:
            package = make_package(folder, change=change, key=self.developer_key)
        rel = f"packages/pad-{build}.vapp"
        catalog_dir = os.path.join(self.site, self.BASE, "catalog")
        with open(os.path.join(catalog_dir, rel), "wb") as f:
            f.write(package)
        app = {"id": "pad", "name": "Pad", "version": f"1.{build}.0", "build": build,
               "org": {"id": "acme", "name": "Acme"}, "publisher": {"id": "me", "name": "Me"},
               "package": {"path": rel, "bytes": len(package), "sha256": hashlib.sha256(package).hexdigest()}}
        catalog = json.dumps({"apps": [app]}).encode()
        with open(os.path.join(catalog_dir, "catalog.json"), "wb") as f:
            f.write(catalog)
        self.version += 1
        now = time.time()
        stamp = lambda t: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))  # noqa: E731
        index = json.dumps({"format": "tamlix.store-index/1", "version": self.version, "madeAt": stamp(now - 60),
                            "expires": stamp(now + 3600), "org": "acme", "revoked": [],
                            "catalog": {"path": "catalog.json", "bytes": len(catalog),
                                        "sha256": hashlib.sha256(catalog).hexdigest()}}).encode()
        payload = os.path.join(self.keys, "index.json")
        with open(payload, "wb") as f:
            f.write(index)
        signature = openssl("pkeyutl", "-sign", "-rawin", "-inkey", self.list_key, "-in", payload)
        envelope = {"format": "tamlix.signed/1", "payload": base64.b64encode(index).decode(),
                    "signatures": [{"algorithm": "ed25519", "keyId": self.list_id,
                                    "signature": base64.b64encode(signature).decode()}]}
        with open(os.path.join(catalog_dir, "signed.json"), "w", encoding="utf-8") as f:
            json.dump(envelope, f)


def installed_build(rig):
    apps = expect_value(rig, "apps_list")
    return next((a.get("build") for a in apps if a.get("id") == "pad"), None)


def case_an_app_from_a_loopback_store_installs_and_updates(rig):
    store = CompanyStore(rig)
    try:
        store.publish(1)
        owner_with_hq(rig)
        # A store page's Get link: the App Store page opens on the app and shows its sheet.
        got = subprocess.run([rig.binary, "tamlix://install/pad"], env=rig.env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=60)
        if got.returncode != 0:
            fail(f"the Get link's launch ended with {got.returncode}: {got.stderr}")
        wait_until(rig, "document.querySelector('.install-sheet [data-sheet-go]')", "no install sheet came up", 40)
        word = rig.eval("document.querySelector('.install-sheet [data-sheet-go]').textContent")
        if word != "Install":
            fail(f"the sheet's button says {word!r}, not Install")
        rig.eval("(document.querySelector('.install-sheet [data-sheet-go]').click(), true)")
        wait_for(lambda: installed_build(rig), lambda b: b == 1, "build 1 was not installed from the store", 40)
        wait_until(rig, "document.getElementById('toast') && document.getElementById('toast').textContent"
                   " === 'Pad is installed. Open it from the store or the sidebar.'", "no toast said it was installed", 20)
        with open(os.path.join(rig.data_dir, "apps", "pad", "1", "signature", "trust.json"), encoding="utf-8") as f:
            trust = json.load(f)
        if trust.get("source") != "catalog" or trust.get("store") != "company:acme":
            fail(f"the installed build does not say it came from Acme's store: {trust}")

        # A newer build in the store: the Apps page offers it and Update installs it.
        store.publish(2)
        rig.eval("(location.hash = '#/apps', true)")
        wait_until(rig, "document.querySelector('.apps-page [data-update=\"pad\"]')", "the Apps page offered no update", 40)
        rig.eval("(document.querySelector('.apps-page [data-update=\"pad\"]').click(), true)")
        wait_for(lambda: installed_build(rig), lambda b: b == 2, "the update to build 2 was not installed", 40)
        wait_until(rig, "document.getElementById('toast') && document.getElementById('toast').textContent"
                   " === 'Pad is updated to 1.2.0. Your saved games and settings stayed.'", "no toast said it was updated", 20)
        wait_until(rig, "!document.querySelector('.apps-page [data-update=\"pad\"]')", "the Update button stayed", 20)
    finally:
        store.stop()


def apps_field(rig, app_id, key):
    apps = expect_value(rig, "apps_list")
    return next((a.get(key) for a in apps if a.get("id") == app_id), None)


def open_installed_sheet(rig):
    rig.eval("(document.querySelector('.store-shade') && document.querySelector('.store-shade').remove(), "
             "document.querySelector('[data-store-installed]').click(), true)")
    wait_until(rig, "document.querySelector('.installed-sheet')", "the Installed button opened no sheet", 20)


def switch_copy(rig, want, words):
    """Which copy… on the pad's row, the other copy chosen and used."""
    open_installed_sheet(rig)
    wait_until(rig, "document.querySelector('.installed-sheet [data-copies=\"pad\"]')",
               "the Installed sheet offered no Which copy for the pad", 30)
    rig.eval("(document.querySelector('[data-copies=\"pad\"]').click(), true)")
    wait_until(rig, "document.querySelector('.copies-sheet')", "no which-copy sheet came up", 20)
    rig.eval(f"(document.querySelector('.copies-sheet input[value=\"{want}\"]').click(), "
             "document.querySelector('[data-copy-go]').click(), true)")
    wait_until(rig, f"document.getElementById('toast') && document.getElementById('toast').textContent === {json.dumps(words)}",
               f"no toast said {words!r}: " + str(rig.eval("(document.querySelector('[data-copy-error]') || {}).textContent")), 40)


def case_the_installed_sheet_installs_a_file_and_switches_a_copy(rig):
    store = CompanyStore(rig)
    try:
        store.publish(1)
        with open(os.path.join(rig.data_dir, "apps", "developer-mode.json"), "w", encoding="utf-8") as f:
            json.dump({"on": True}, f)
        owner_with_hq(rig)
        rig.eval("(location.hash = '#/company/acme', true)")
        wait_until(rig, "document.querySelector('.titlebar [data-store-installed]')", "the title bar has no Installed button", 30)

        # Install from a file: the chooser answers with a package another maker signed.
        picked = os.path.join(rig.home, "note-1.0.0.vapp")
        with tempfile.TemporaryDirectory() as folder:
            package = make_package(folder, change=lambda m: m.update(id="note", name="Note"))
        with open(picked, "wb") as f:
            f.write(package)
        open_installed_sheet(rig)
        rig.ok("openpanel", answer=[picked])
        rig.eval("(document.querySelector('.installed-sheet [data-pick-file]').click(), true)")
        wait_until(rig, "document.querySelector('.install-sheet [data-sheet-go]')", "the chosen file showed no install sheet", 30)
        rig.eval("(document.querySelector('.install-sheet [data-sheet-go]').click(), true)")
        wait_for(lambda: apps_field(rig, "note", "source"), lambda s: s == "file", "the chosen file was not installed", 30)

        # His own pad, made in HQ, runs from its folder; Acme's store lists the same app.
        folder = os.path.join(rig.home, "Tamlix", "Projects", "pad", "app")
        write_folder_app(folder, "his pad", app_id="pad", name="Pad")
        expect_value(rig, "apps_local")
        expect_value(rig, "apps_local_open", json.dumps({"path": folder, "replace": False}))
        wait_for(lambda: apps_field(rig, "pad", "source"), lambda s: s == "folder", "the pad does not run from its folder", 30)
        rig.eval("(location.hash = '#/company/acme', true)")
        wait_until(rig, "document.querySelector('.titlebar [data-store-installed]')", "the store page did not come back", 30)

        switch_copy(rig, "store", "Pad now runs Acme's copy.")
        wait_for(lambda: apps_field(rig, "pad", "source"), lambda s: s == "catalog", "Acme's copy did not take the folder's place", 30)
        switch_copy(rig, "folder", "Back to your folder's copy (~/Tamlix/Projects/pad/app).")
        wait_for(lambda: apps_field(rig, "pad", "source"), lambda s: s == "folder", "the folder's copy did not come back", 30)
        if apps_field(rig, "note", "source") != "file":
            fail("switching the pad's copy touched the app installed from a file")
    finally:
        store.stop()



def case_an_app_page_without_colours_follows_the_dark_window(rig):
    owner_with_hq(rig, settings_extra={"theme": "dark"})
    plain = os.path.join(rig.home, "Tamlix", "Projects", "snake", "app")
    write_folder_app(plain, "plain words")
    coloured = os.path.join(rig.home, "Tamlix", "Projects", "paint", "app")
    write_folder_app(coloured, "its own colours", app_id="paint", name="Paint")
    page = os.path.join(coloured, "app", "index.html")
    with open(page, encoding="utf-8") as f:
        own = f.read().replace("<head>", "<head><style>body { color: #123456; }</style>")
    with open(page, "w", encoding="utf-8") as f:
        f.write(own)
    looks = "[getComputedStyle(document.body).color, getComputedStyle(document.documentElement).colorScheme]"
    seen = {}
    for app_id in ("snake", "paint"):
        views = expect_value(rig, "apps_local")
        mine = [v for v in views if v.get("id") == app_id]
        if len(mine) != 1:
            fail(f"Apps → Local did not find {app_id}: {views}")
        expect_value(rig, "apps_local_open", json.dumps({"path": mine[0]["path"], "replace": False}))
        label = f"appview-{app_id}"
        wait_listed(rig, label, True, f"the {app_id} view did not open")
        rig.wait_loaded(label)
        seen[app_id] = wait_for(lambda: rig.eval(looks, label=label), lambda v: v[0] != "", f"{app_id}'s colours")
        rig.ok("shot", labels=[label], out=f"shots/{app_id}-dark")
    # No colours of its own: the dark window's light words, not a browser's black.
    if seen["snake"][0] == "rgb(0, 0, 0)" or seen["snake"][1] != "light dark":
        fail(f"the plain page kept a browser's light defaults in the dark window: {seen['snake']}")
    # A page that chose its colours keeps them.
    if seen["paint"] != ["rgb(18, 52, 86)", "normal"]:
        fail(f"a page with colours of its own was changed: {seen['paint']}")


def case_an_apps_icon_shows_and_its_tile_menu_closes(rig):
    owner_with_hq(rig)
    folder = os.path.join(rig.home, "Tamlix", "Projects", "snake", "app")
    write_folder_app(folder, "first build")
    with open(os.path.join(folder, "store", "icon.png"), "wb") as f:
        f.write(png_bytes())
    views = expect_value(rig, "apps_local")
    mine = [v for v in views if v.get("id") == "snake"]
    if len(mine) != 1:
        fail(f"Apps → Local did not find the folder: {views}")
    rig.eval("(location.hash = '#/apps', true)")
    tile = "[data-app='folder:" + mine[0]["path"] + "']"
    wait_until(rig, f"!!document.querySelector({json.dumps(tile + ' .tile-more')})", "the Apps page has no tile for it")
    menu = json.dumps(tile + " .tile-menu")
    for close in ("escape", "outside"):
        click(rig, tile + " .tile-more")
        wait_until(rig, f"!document.querySelector({menu}).hidden", "the tile's menu did not open")
        rig.ok("shot", labels=["main"], out=f"shots/tile-menu-{close}")
        if close == "escape":
            rig.ok("key", label="main", keycode=0x35)
        else:
            rig.ok("click", label="main", x=700, y=60)
        wait_until(rig, f"document.querySelector({menu}).hidden", f"the tile's menu stayed open after {close}")
    # Its header shows its icon, as the store's pages do.
    expect_value(rig, "apps_local_open", json.dumps({"path": mine[0]["path"], "replace": False}))
    wait_until(rig, "(() => { const i = document.querySelector('.av-bar .av-icon'); return !!i && i.complete && i.naturalWidth > 0; })()",
               "the app's header did not show its icon")
    rig.ok("shot", labels=["main"], out="shots/app-header-icon")

if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
