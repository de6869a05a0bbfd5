#!/usr/bin/env python3
"""End-to-end checks of the App Store page in the real window under its own X
server, driven through the recording rig: a store site kept as a folder on
this computer is framed over zorvstore:, its page gets the keys script,
byte ranges come straight from its files, and the frame has no way to our
commands. Settings shows where the App Store comes from. With no store, the
page says so.

Usage: store_e2e.py <path of tamlix> <case>
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from apps_e2e import acme_work_build, wait_for, wait_listed, write_folder_app  # noqa: E402
from dispatch_e2e import expect_value  # noqa: E402
from frontend_e2e import click, click_steady, wait_until  # noqa: E402
from hq_e2e import owner_with_hq  # noqa: E402
from rig import fail, run_case  # noqa: E402

# The store's own page reports what it can reach to the window above it.
PROBE = """<!doctype html><html><head><title>store</title></head><body><p>the store</p><script>
(async () => {
  const r = await fetch('/ten.bin', { headers: { Range: 'bytes=2-4' } });
  parent.postMessage({ probe: 'store', keys: !!window.__tamlixKeys, ipc: typeof window.ipc,
                       status: r.status, range: r.headers.get('Content-Range'), body: await r.text() }, '*');
})();
</script></body></html>"""


def write_site(rig):
    site = os.path.join(rig.home, "Code", "Tamlix", "zorv-store", "site")
    os.makedirs(site, exist_ok=True)
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
        f.write(PROBE)
    with open(os.path.join(site, "ten.bin"), "w", encoding="utf-8") as f:
        f.write("0123456789")
    return site


def case_the_store_page_frames_the_store_without_our_commands(rig):
    site = write_site(rig)
    owner_with_hq(rig)
    rig.eval("(() => { window.__storeProbe = null; window.addEventListener('message', (e) => {"
             " if (e.data && e.data.probe === 'store') window.__storeProbe = e.data; }); return true; })()")
    rig.eval("(location.hash = '#/appstore', true)")
    # The frame loads once the core has named the store's page.
    wait_until(rig, "(document.querySelector('.appstore [data-store-frame]') || {}).src", "the App Store page framed nothing", 30)
    src = rig.eval("document.querySelector('[data-store-frame]').src")
    if not src.startswith("zorvstore://localhost/index.html?embed=tamlix&theme="):
        fail(f"the store frame is not the page the core named over zorvstore: {src}")
    wait_until(rig, "window.__storeProbe", "the store's page never answered from its frame", 30)
    probe = rig.eval("window.__storeProbe")
    if probe.get("keys") is not True:
        fail(f"the store's page did not get the keys script: {probe}")
    if probe.get("ipc") != "undefined":
        fail(f"the store's frame reaches our commands: {probe}")
    if (probe.get("status"), probe.get("range"), probe.get("body")) != (206, "bytes 2-4/10", "234"):
        fail(f"the ranged answer was not the file's bytes 2 to 4: {probe}")

    reply = expect_value(rig, "stores_get", "{}")
    if not isinstance(reply, dict) or reply.get("folder") != site or reply.get("pick") != "store":
        fail(f"the stores reply does not name the store's folder: {reply}")


def case_with_no_store_the_page_says_so_and_leads_to_the_settings(rig):
    owner_with_hq(rig)
    rig.eval("(location.hash = '#/appstore', true)")
    wait_until(rig, "document.querySelector('.appstore [data-store-empty]')",
               "the App Store page drew no note for a computer without a store", 30)
    if rig.eval("!!document.querySelector('[data-store-frame]')"):
        fail("the App Store page still frames the store's refusal")
    link = rig.eval("document.querySelector('[data-store-empty] a').getAttribute('href')")
    if link != "#/settings/apps":
        fail(f"the note does not lead to Apps & Stores: {link}")
    rig.eval("(document.querySelector('[data-store-empty] a').click(), true)")
    wait_until(rig, "location.hash.startsWith('#/settings/apps')", "the note's link did not open Apps & Stores", 30)


CODE = "C" * 43


class AcmeSignIn:
    """This copy as a work build of Acme's that is not signed in to Acme yet;
    the policy names Acme's store, a loopback server that signs the owner in
    and then links the app's code to him."""

    def __init__(self, rig):
        self.site = os.path.join(rig.root, "acme-site")
        os.makedirs(self.site)
        port_file = os.path.join(rig.root, "acme-port")
        self.log = os.path.join(rig.root, "acme-requests.log")
        server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "store-server")
        self.proc = subprocess.Popen([server, self.site, port_file, self.log],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(port_file), bool, "the loopback store did not start", 20)
        with open(port_file, encoding="utf-8") as f:
            root = f"http://127.0.0.1:{f.read().strip()}/"
        # The policy's store is reached at its sign-in pages under this copy's own segment.
        signin = "w/tamlix-company-store/c/acme/"
        session = signin + "t/Session_0123456789/"
        self.put(signin + "login", "")
        self.put(signin + "login.status", "302")
        self.put(signin + "login.headers", f"Location: {root}{session}\n")
        self.put(session + "catalog/catalog.json", json.dumps({"store": {"name": "Acme"}, "apps": []}))
        self.put(session + "link/snake", json.dumps({"linked": True, "email": "me@acme.example"}))
        self.link_path = "/" + session + "link/snake?code=" + CODE
        acme_work_build(rig, {"address": root, "sign_in": "email", "store_keys": []})

    def put(self, path, body):
        full = os.path.join(self.site, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(body)

    def requests(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


def case_a_company_apps_sign_in_asks_for_consent_and_the_sheet_signs_in(rig):
    acme = AcmeSignIn(rig)
    try:
        owner_with_hq(rig)
        # An app folder an agent left in HQ: the owner did not add it himself.
        write_folder_app(os.path.join(rig.home, "Tamlix", "Projects", "snake", "app"), "snake")
        mine = [v for v in expect_value(rig, "apps_local") if v.get("id") == "snake"]
        if len(mine) != 1 or mine[0].get("how") != "found":
            fail(f"Apps → Local did not find the HQ folder: {mine}")
        folder = mine[0]["path"]
        # Its own window keeps it open while the main window shows her page, where the question comes.
        rig.eval("(location.hash = '#/dovrin', true)")
        expect_value(rig, "apps_pop_out", json.dumps({"id": "snake"}))
        wait_listed(rig, "vapp-snake", True, "the folder app's window did not open")
        rig.wait_loaded("vapp-snake")
        link = f"https://company.tamlix.app/c/acme/link/snake?code={CODE}"
        rig.eval(f"(window.__opened = null, window.tamlix.open({json.dumps(link)}).then("
                 "v => { window.__opened = { value: v }; }, e => { window.__opened = { error: String(e) }; }), true)",
                 label="vapp-snake")

        # The gate asks him about the folder; he allows it, and it is remembered.
        card = ".permission-gate-card button[data-decision='allow']"
        wait_until(rig, f"document.querySelector({json.dumps(card)})", "no question about the folder came up", 60)
        # A question that came while her page was still being drawn is put back
        # once it is drawn: it may be away for a moment.
        words = wait_for(lambda: rig.eval("(() => { const c = document.querySelector('.permission-gate-card');"
                                          " return c ? c.innerText : null; })()"),
                         lambda w: isinstance(w, str), "the question about the folder went away", 30)
        if "Snake from ~/Tamlix/Projects/snake/app" not in words or "didn't add yourself" not in words:
            fail(f"the question does not name the app and its folder: {words}")
        # Her page may still be settling around the card: he clicks Allow where it stands.
        click_steady(rig, card)
        wait_for(lambda: rig.eval("window.__opened", label="vapp-snake"), lambda v: v is not None,
                 "the app's open() never answered", 30)
        if rig.eval("window.__opened", label="vapp-snake") != {"value": True}:
            fail(f"the app's open() answered {rig.eval('window.__opened', label='vapp-snake')}")
        with open(os.path.join(rig.data_dir, "apps", "company-link-folders.json"), encoding="utf-8") as f:
            if json.load(f) != {folder: "snake"}:
                fail("the allowed folder was not remembered for the app")

        # Not signed in to Acme yet: the sheet asks him to, and signing in hands the app its sign-in.
        wait_until(rig, "document.querySelector('.company-signin-sheet h3')", "no company sign-in sheet came up", 30)
        title = rig.eval("document.querySelector('.company-signin-sheet h3').textContent")
        note = rig.eval("document.querySelector('.company-signin-sheet .signin-note').textContent")
        if title != "Sign in to Acme" or not note.startswith("Snake uses Acme."):
            fail(f"the sheet says {title!r}: {note!r}")
        rig.eval("(() => { const s = document.querySelector('.company-signin-sheet');"
                 " s.querySelector('.signin-email').value = 'me@acme.example';"
                 " s.querySelector('.signin-password input').value = 'pw-secret'; return true; })()")
        click(rig, ".company-signin-sheet .signin-go")
        wait_until(rig, "!document.querySelector('.company-signin-shade')", "the sheet stayed after signing in", 40)
        wait_until(rig, "document.getElementById('toast').textContent === 'Signed in to Acme. Snake is signed in too.'",
                   "no note said the app was signed in too", 20)
        linked = [r for r in acme.requests() if r.get("path") == acme.link_path]
        if len(linked) != 1 or linked[0].get("method") != "POST":
            fail(f"the store was not asked to link the app's code: {acme.requests()}")
        companies = expect_value(rig, "stores_get", "{}").get("companies", [])
        if [c.get("org") for c in companies] != ["acme"]:
            fail(f"the stores reply does not list Acme: {companies}")
    finally:
        acme.stop()


def case_a_second_launchs_listen_and_show_links_call_dovrin_up_once(rig):
    owner_with_hq(rig)
    # A summon is told to the popup, which comes up for it.
    rig.wait_loaded("popup")
    rig.eval("(window.__summons = [], import('/lib.js').then(l => { l.onCoreEvent('dovrin://summon',"
             " (e) => window.__summons.push(e.payload)); return true; }))", label="popup")
    second = subprocess.run([rig.binary, "dovrin://listen", "dovrin://show?ask=a1&placeholder=Reply"], env=rig.env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if second.returncode != 0:
        fail(f"the second launch ended with {second.returncode}: {second.stderr}")
    rig.wait_for("TAMLIX_DEBUG deep_link origin=second-instance url=dovrin://listen route=listen", seconds=30)
    wait_until(rig, "window.__summons.length > 0", "no summon reached the popup's page", 30, label="popup")
    # Whichever window had the keyboard decides: the taps were heard there, or Dovrin is called up to listen.
    heard = "TAMLIX_DEBUG listen (url): Tamlix has the keyboard (main=" in rig.log_text()
    want = ({"source": "url", "ask_id": "a1", "placeholder": "Reply"} if heard else {"source": "voice"})
    summons = rig.eval("window.__summons", label="popup")
    if len(summons) != 1 or {k: summons[0].get(k) for k in want} != want:
        fail(f"the page was called up {summons}, not once as {want} (keyboard line: {heard})")
    if not heard and "TAMLIX_DEBUG listen (url): voice summon" not in rig.log_text():
        fail("the listen link summoned without its line")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
