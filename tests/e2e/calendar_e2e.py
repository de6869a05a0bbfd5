#!/usr/bin/env python3
"""Settings → General says whose calendars she and the apps see, in the real
window under Xvfb, driven through the recording rig: Tamlix's own store when
no desktop calendar service is in reach, and the desktop's calendars, as
Evolution Data Server keeps them, on a private session bus of the test's own
with a calendar made by the service's own library.

Usage: calendar_e2e.py <path of tamlix> <case>
"""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, reload_page, wait_until  # noqa: E402
from desktop import SessionBus  # noqa: E402
from rig import fail, run_case  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "eds-calendar")


def calendars_line(rig, wanted, what):
    reload_page(rig, "#/settings/general")
    wait_until(rig, "(() => { const s = document.querySelector('#calendarStoreSub');"
                    f" return s && s.textContent.includes({json.dumps(wanted)}); }})()", what, seconds=60)
    return rig.eval("document.querySelector('#calendarStoreSub').textContent")


def case_without_a_desktop_service_her_own_store_is_named(rig):
    owner_with_hq(rig)
    line = calendars_line(rig, "Tamlix’s own calendar store", "Settings did not name Tamlix's own calendar store")
    if "calendars.json" not in line or "desktop’s calendars aren’t in it" not in line:
        fail(f"the calendars line leaves out where the store is and what is missing: {line}")
    rig.ok("shot", labels=["main"], out="shots/calendars-own-store")


class PrivateBus(SessionBus):
    """A session bus of the test's own, under the copy's home, on which the
    desktop's calendar service starts when first asked."""

    def eds(self, *args):
        out = subprocess.run([FIXTURE, *args], env=self.env, capture_output=True, timeout=120, check=True)
        return json.loads(out.stdout)


def case_the_desktops_calendars_are_named(rig):
    if not shutil.which("dbus-daemon") or not os.path.exists("/usr/libexec/evolution-calendar-factory"):
        fail("dbus-daemon and evolution-data-server are needed (scripts/install-deps installs them)")
    bus = PrivateBus(rig)
    try:
        bus.eds("add-calendar", "Work")
        owner_with_hq(rig)
        line = calendars_line(rig, "Your desktop’s calendars", "Settings did not name the desktop's calendars")
        if "Work" not in line or "Personal" not in line:
            fail(f"the calendars line does not list the desktop's calendars: {line}")
        rig.ok("shot", labels=["main"], out="shots/calendars-desktop")
    finally:
        rig.stop()
        bus.stop()


CASES = {
    "without_a_desktop_service_her_own_store_is_named": case_without_a_desktop_service_her_own_store_is_named,
    "the_desktops_calendars_are_named": case_the_desktops_calendars_are_named,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
