#!/usr/bin/env python3
"""End-to-end checks of the App Store page in the real window under its own X
server, driven through the recording rig: a store site kept as a folder on
this computer is framed over zorvstore:, its page gets the keys script,
byte ranges come straight from its files, and the frame has no way to our
commands. Settings shows where the App Store comes from. With no store, the
page says so.

Usage: store_e2e.py <path of tamlix> <case>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dispatch_e2e import expect_value  # noqa: E402
from frontend_e2e import wait_until  # noqa: E402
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
    wait_until(rig, "document.querySelector('.appstore [data-store-frame]')", "the App Store page had no frame", 30)
    src = rig.eval("document.querySelector('[data-store-frame]').src")
    if not src.startswith("zorvstore:"):
        fail(f"the store frame is not served over zorvstore: {src}")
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


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
