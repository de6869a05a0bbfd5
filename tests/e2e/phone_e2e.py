#!/usr/bin/env python3
"""Settings → Phone & Sharing in the real window: the phone link switched
on shows its address inside its card, the same-Wi-Fi road opened shows the
code a phone scans and the address on this computer's network, the link
answers there, New link ends the old address at once, and the iPhone's push
key is added from Downloads and tested."""
import json
import os
import socket
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq  # noqa: E402
from rig import fail, run_case, wait_for, wait_until  # noqa: E402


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


def case_the_phone_panel_pairs_and_shows_its_link(rig):
    port = free_port()
    rig.env["TAMLIX_PHONE_PORT"] = str(port)
    owner_with_hq(rig)
    rig.eval("(location.hash = '#/settings', true)")
    wait_until(rig, "document.querySelector('[data-settings-group=\"connect\"]')", "Settings did not draw")
    click(rig, "[data-settings-group='connect']")
    wait_until(rig, "document.querySelector('#phoneBody [data-phone=\"enabled\"]')", "the phone panel did not draw")

    click(rig, "#phoneBody [data-phone='enabled']")
    wait_until(rig, "document.querySelector('#phoneBody code.phone-url')", "the link's address was not shown", seconds=60)
    shown = rig.eval("document.querySelector('#phoneBody code.phone-url').textContent")
    if not shown.startswith(f"http://127.0.0.1:{port}/p/"):
        fail(f"the road is off, yet the link shows {shown}")
    if "answers on this computer only" not in rig.eval("document.getElementById('phoneBody').innerText"):
        fail("a loopback address is not told as this computer's only")
    if status_of(shown + "api/state") != 200:
        fail(f"the link does not answer at {shown}")

    # The road opened: the address on this computer's network, with its code.
    click(rig, "#phoneBody [data-road='any']")
    wait_until(rig, "document.querySelector('#phoneBody img.phone-qr') && "
                    "!document.querySelector('#phoneBody code.phone-url').textContent.includes('127.0.0.1')",
               "the road opened shows no code or still the loopback address", seconds=60)
    lan = rig.eval("document.querySelector('#phoneBody code.phone-url').textContent")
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


CASES = {"the_phone_panel_pairs_and_shows_its_link": case_the_phone_panel_pairs_and_shows_its_link}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
