#!/usr/bin/env python3
"""End-to-end check, in the real window under its own X server, of the
Overview's to-try card over a real TRY.md (a tick written to the file, kept
by the kit's own prune).

Usage: lists_e2e.py <path of tamlix> <case>
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from rig import fail, run_case, wait_for, wait_until  # noqa: E402
from screens_e2e import write  # noqa: E402

def try_text():
    # Added today: the kit's prune retires an item a few days old as stale.
    added = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return ("# To try\n\n"
            f"- [ ] Try the new **export** button  <!-- id:t-0a1b2c3d4e project:- added:{added} -->\n"
            f"- [ ] Open the shop on the phone  <!-- id:t-1b2c3d4e5f project:- added:{added} -->\n")


def card_text(rig):
    return rig.eval("(document.querySelector('#qaCard') || {}).innerText || ''")


def case_the_to_try_card_ticks_a_line_of_try_md(rig):
    hq = owner_with_hq(rig)
    path = os.path.join(hq, "TRY.md")
    write(path, try_text())
    rig.eval("(localStorage.setItem('tamlix.overview.listsOpen', '1'), true)")
    reload_page(rig, "#/overview/qa")
    wait_until(rig, "document.querySelector('#qaCard [data-try-tick=\"t-0a1b2c3d4e\"]')", "the to-try card lists no item")
    text = card_text(rig)
    for want in ("2 to try", "Try the new export button", "Open the shop on the phone"):
        if want not in text:
            fail(f"the to-try card lacks {want!r}: {text}")
    rig.ok("shot", labels=["main"], out="shots/overview-to-try")
    click(rig, "#qaCard [data-try-tick='t-0a1b2c3d4e']")
    wait_until(rig, "!document.querySelector('#qaCard [data-try-tick=\"t-0a1b2c3d4e\"]')",
               "the tried item stayed on the card")

    def ticked():
        # The kit's prune may already have moved the ticked line to TRY-DONE.md.
        left = open(path, encoding="utf-8").read()
        done_path = os.path.join(hq, "TRY-DONE.md")
        done = open(done_path, encoding="utf-8").read() if os.path.exists(done_path) else ""
        return "- [ ] Try the new **export**" not in left and "t-0a1b2c3d4e" in left + done
    wait_for(ticked, bool, "the tick did not reach TRY.md")
    if "- [ ] Open the shop on the phone" not in open(path, encoding="utf-8").read():
        fail("the item he did not tick left TRY.md")
    if "1 to try" not in card_text(rig):
        fail(f"the card does not count what is left: {card_text(rig)}")
    rig.ok("shot", labels=["main"], out="shots/overview-to-try-ticked")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
