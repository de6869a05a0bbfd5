#!/usr/bin/env python3
"""End-to-end checks of buying in the real window under its own X server,
driven through the recording rig: an app installed from a file buys a test
product on the purchase sheet, a clear frameless window over the app's own
window, and the store's purchases page opens from a loopback stand-in of the
purchase service in a window that cannot call the program.

Usage: purchases_e2e.py <path of tamlix> <case>
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from apps_e2e import install, make_package, wait_for, wait_listed  # noqa: E402
from dispatch_e2e import call, expect_value  # noqa: E402
from frontend_e2e import wait_until  # noqa: E402
from hq_e2e import owner_with_hq  # noqa: E402
from rig import fail, run_case  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "fixtures", "purchase-service")


def with_gems(m):
    m["purchases"] = [{"id": "gems", "type": "consumable", "title": "Gems <b id=pwn>",
                       "price": {"amount": 0.99, "currency": "USD"}, "quantity": 100}]


def sheet_labels(rig):
    return [v.get("label") for v in rig.op("windows").get("webviews", []) if v.get("label", "").startswith("purchase-sheet-")]


def start_buying(rig):
    """The app in its own window asks to buy the gems; the sheet window comes up over it."""
    rig.eval("(window.__bought = null, window.tamlix.purchases.buy('gems').then(r => { window.__bought = r; }), 0)",
             label="vapp-pad")
    labels = wait_for(lambda: sheet_labels(rig), lambda got: len(got) == 1, "no purchase sheet window came up")
    rig.wait_loaded(labels[0])
    wait_for(lambda: rig.eval("!!document.querySelector('.ps-card.ps-in')", label=labels[0]), bool,
             "the sheet drew no card")
    return labels[0]


def bought(rig):
    return wait_for(lambda: rig.eval("window.__bought", label="vapp-pad"), lambda got: got is not None,
                    "the app's purchase never answered")


def case_a_test_purchase_on_the_sheet_window(rig):
    owner_with_hq(rig)
    install(rig, change=with_gems)
    expect_value(rig, "apps_pop_out", json.dumps({"id": "pad"}))
    wait_listed(rig, "vapp-pad", True, "no window of its own was made")
    rig.wait_loaded("vapp-pad")

    label = start_buying(rig)
    views = {v["label"]: v for v in rig.op("windows")["webviews"]}
    sheet = views[label]
    if (sheet.get("ww"), sheet.get("wh")) != (440, 580):
        fail(f"the sheet window is not 440 by 580: {sheet}")
    card = rig.eval("({text: document.querySelector('.ps-card').innerText, pwn: !!document.getElementById('pwn'),"
                    " theme: document.getElementById('psHost').dataset.psTheme,"
                    " page: getComputedStyle(document.body).backgroundColor})", label=label)
    for words in ("Gems <b id=pwn>", "$0.99", "Test purchase · app installed from a file · no store, no money", "Buy"):
        if words not in card["text"]:
            fail(f"the card does not say {words!r}: {card}")
    if card["pwn"] or card["page"] != "rgba(0, 0, 0, 0)" or card["theme"] not in ("light", "dark"):
        fail(f"the sheet page is not a clear page drawing the quote as text: {card}")
    rig.eval("document.querySelector('[data-ps=\"confirm\"]').click()", label=label)
    got = bought(rig)
    if got != {"id": "gems", "status": "purchased"}:
        fail(f"the app's purchase answered {got}")
    wait_for(lambda: sheet_labels(rig), lambda got: got == [], "the sheet window stayed open after its end")
    if rig.eval("window.tamlix.purchases.balance('gems')", label="vapp-pad") != 100:
        fail("the test purchase was not kept")

    # Cancel ends the sheet with nothing bought.
    label = start_buying(rig)
    rig.eval("document.querySelector('[data-ps=\"cancel\"]').click()", label=label)
    got = bought(rig)
    if got != {"id": "gems", "status": "cancelled"}:
        fail(f"a cancelled sheet answered {got}")
    wait_for(lambda: sheet_labels(rig), lambda got: got == [], "the cancelled sheet's window stayed open")


class Service:
    """The loopback purchase service, and a store account signed in at it."""

    def __init__(self, rig, folder):
        self.folder = folder
        port_file = os.path.join(folder, "port")
        self.process = subprocess.Popen([SERVICE, port_file, os.path.join(folder, "log"), os.path.join(folder, "release")])
        wait_for(lambda: os.path.exists(port_file), bool, "the purchase service did not start")
        with open(port_file, encoding="utf-8") as f:
            self.base = f"http://127.0.0.1:{f.read()}/"
        self.rig = rig

    def account(self, **members):
        os.makedirs(os.path.join(self.rig.data_dir, "apps"), exist_ok=True)
        with open(os.path.join(self.rig.data_dir, "apps", "purchase-account.json"), "w", encoding="utf-8") as f:
            json.dump(dict(base=self.base, email="ana@example.com", **members), f)

    def asked(self):
        with open(os.path.join(self.folder, "log"), encoding="utf-8") as f:
            return [json.loads(line)["path"] for line in f]

    def set_state(self, state):
        with open(os.path.join(self.folder, "release.state"), "w", encoding="utf-8") as f:
            f.write(state)

    def stop(self):
        self.process.kill()
        self.process.wait()


def store_buyer(rig, folder):
    """The loopback service with his store account signed in at it, and
    Developer mode on for the packages made here."""
    service = Service(rig, folder)
    service.account(token="good", account_id="a1")
    with open(os.path.join(rig.data_dir, "apps", "developer-mode.json"), "w", encoding="utf-8") as f:
        json.dump({"on": True}, f)
    return service


def checkout_views(rig):
    return [v for v in rig.op("windows")["webviews"] if v.get("label", "").startswith("checkout-")]


def case_a_paid_apps_purchase_is_followed_on_the_stores_checkout_page(rig):
    owner_with_hq(rig)
    with tempfile.TemporaryDirectory() as folder:
        service = store_buyer(rig, folder)
        try:
            with tempfile.TemporaryDirectory() as made:
                package = make_package(made, change=lambda m: m.update(id="later", name="Later"))
            listing = expect_value(rig, "apps_prepare_file", json.dumps({"bytes": list(package)}))
            sheet = expect_value(rig, "purchase_sheet_for_install", json.dumps({"token": listing["token"]}))
            quote = sheet["quote"]
            if (quote["kind"], quote["seller"], quote["card"]) != ("App", "Me", "Visa •••• 4242"):
                fail(f"the quote is not the paid app's: {quote}")
            rig.eval("(window.__paid = null, window.ipc.invoke('purchase_sheet_pay', "
                     f"{{token: {json.dumps(quote['token'])}, password: 'right-password'}})"
                     ".then(v => { window.__paid = v; }, e => { window.__paid = String(e); }), 0)")
            views = wait_for(lambda: checkout_views(rig), lambda got: len(got) == 1, "no checkout window was made")
            label = views[0]["label"]
            rig.wait_loaded(label)
            page = rig.eval("({url: location.href, ipc: typeof window.ipc})", label=label)
            if page != {"url": service.base + "pay/checkout/p9", "ipc": "undefined"}:
                fail(f"the checkout window is not the store's page without our API: {page}")
            service.set_state("completed")
            paid = wait_for(lambda: rig.eval("window.__paid"), lambda got: got is not None, "the payment never ended")
            if paid != {"id": "later", "status": "purchased", "purchaseId": "p9", "test": False}:
                fail(f"the payment answered {paid}")
            wait_for(lambda: checkout_views(rig), lambda got: got == [], "the checkout window stayed open")
            if "/api/v1/sign-in" not in service.asked():
                fail(f"the typed password was never checked at the store: {service.asked()}")
            tmp = os.path.join(rig.data_dir, "apps", "tmp")
            left = os.listdir(tmp) if os.path.isdir(tmp) else []
            if left:
                fail(f"the calls left files behind: {left}")
        finally:
            service.stop()


def case_a_paid_app_is_bought_on_the_app_store_page_before_it_installs(rig):
    owner_with_hq(rig)
    with tempfile.TemporaryDirectory() as folder:
        service = store_buyer(rig, folder)
        try:
            picked = os.path.join(rig.home, "later.vapp")
            with tempfile.TemporaryDirectory() as made:
                package = make_package(made, change=lambda m: m.update(id="later", name="Later",
                                                                        price={"amount": 3, "currency": "USD"}))
            with open(picked, "wb") as f:
                f.write(package)
            rig.eval("(location.hash = '#/appstore', true)")
            wait_until(rig, "document.querySelector('[data-store-installed]')", "the title bar has no Installed button", 30)
            rig.eval("(document.querySelector('[data-store-installed]').click(), true)")
            wait_until(rig, "document.querySelector('.installed-sheet [data-pick-file]')", "no Installed sheet came up", 20)
            rig.ok("openpanel", answer=[picked])
            rig.eval("(document.querySelector('[data-pick-file]').click(), true)")
            wait_until(rig, "document.querySelector('.install-sheet [data-sheet-go]')", "the paid file showed no install sheet", 30)
            word = rig.eval("document.querySelector('[data-sheet-go]').textContent")
            if word != "Buy $3.00":
                fail(f"the paid app's button says {word!r}")
            # The purchase sheet is drawn in the main window, over the install sheet.
            rig.eval("(document.querySelector('[data-sheet-go]').click(), true)")
            wait_until(rig, "document.querySelector('.store-shade .ps-host .ps-card.ps-in #psPassword')",
                       "no purchase sheet came up over the install sheet", 30)
            if sheet_labels(rig):
                fail("the paid app's purchase sheet opened a window of its own")
            rig.eval("(document.getElementById('psPassword').value = 'right-password', "
                     "document.querySelector('[data-ps=\"password-form\"]').requestSubmit(), true)")
            views = wait_for(lambda: checkout_views(rig), lambda got: len(got) == 1, "no checkout window was made")
            rig.wait_loaded(views[0]["label"])
            if any(a.get("id") == "later" for a in expect_value(rig, "apps_list")):
                fail("the app installed before it was paid for")
            service.set_state("completed")
            wait_until(rig, "document.getElementById('toast') && document.getElementById('toast').textContent"
                       " === 'Later is installed. Open it from the store or the sidebar.'", "no toast said it was installed", 40)
            if not any(a.get("id") == "later" for a in expect_value(rig, "apps_list")):
                fail("the paid app was not installed once bought")
        finally:
            service.stop()


def case_the_stores_purchases_page_opens_in_a_window_of_its_own(rig):
    owner_with_hq(rig)
    refused = call(rig, "purchases_open_page", "{}")
    if refused != {"error": "Sign in to buy: Settings → Tamlix Account"}:
        fail(f"the page opened without a store account: {refused}")
    with tempfile.TemporaryDirectory() as folder:
        service = Service(rig, folder)
        try:
            # Signed out of the store, the account keeps where it signed in.
            service.account()
            if expect_value(rig, "purchases_open_page", "{}") is not None:
                fail("purchases_open_page answered something")
            views = wait_for(lambda: checkout_views(rig), lambda got: len(got) == 1, "no checkout window was made")
            label = views[0]["label"]
            rig.wait_loaded(label)
            page = rig.eval("({url: location.href, ipc: typeof window.ipc})", label=label)
            if page != {"url": service.base + "pay/", "ipc": "undefined"}:
                fail(f"the checkout window is not the store's page without our API: {page}")
            if "/pay/" not in service.asked():
                fail(f"the store's page was never asked for: {service.asked()}")
        finally:
            service.stop()


CASES = {
    "a_test_purchase_on_the_sheet_window": case_a_test_purchase_on_the_sheet_window,
    "a_paid_apps_purchase_is_followed_on_the_stores_checkout_page":
        case_a_paid_apps_purchase_is_followed_on_the_stores_checkout_page,
    "the_stores_purchases_page_opens_in_a_window_of_its_own": case_the_stores_purchases_page_opens_in_a_window_of_its_own,
    "a_paid_app_is_bought_on_the_app_store_page_before_it_installs":
        case_a_paid_app_is_bought_on_the_app_store_page_before_it_installs,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
