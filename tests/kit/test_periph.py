"""The kit's peripheral scripts: routines, the morning refresh, the pending
list, topics and the organisation chart, each run as the program runs them
in a temporary HQ."""
import base64
import calendar
import hashlib
import html.parser
import shutil
import re
import json
import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402


def utc(stamp):
    """Unix seconds of "YYYY-MM-DDTHH:MM:SSZ"."""
    return calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ"))


# note.sh is written by another part of the kit; until it is in this tree the
# tests use this stand-in, which appends the way its callers rely on.
NOTE_STANDIN = r'''#!/usr/bin/env bash
set -euo pipefail
hq=$(dirname "$(dirname "$(cd "$(dirname "$0")" && pwd)")")
kind=$1; shift
case $kind in
  append) f=$1; [[ $f == /* ]] || f=$hq/$f; printf '%s\n' "$2" >>"$f"; echo "appended to ${f#"$hq"/}" ;;
  ask) printf -- '- [ ] %s  <!-- id:q-%s team:%s report:- state:open project:%s -->\n' "$1" "$(date -u +%Y%m%dT%H%M%SZ)" "${2:--}" "${3:-}" >>"$hq/ASKS.md"; echo "appended to ASKS.md" ;;
  *) exit 2 ;;
esac
printf '%s\n' "$kind" >>"$hq/.note-calls"
'''


class KitCase(kithq.HqCase):
    def standin(self, name, body, always=False):
        """A kit script the test needs that this tree does not carry yet
        (always: the test drives that script's answers itself)."""
        p = self.script(name)
        if always or not os.path.exists(os.path.join(kithq.KIT, name)):
            with open(p, "w") as f:
                f.write(body)
            os.chmod(p, 0o755)
        return p


class Routines(KitCase):
    NOW = utc("2026-01-15T09:00:00Z")  # a Thursday

    def setUp(self):
        super().setUp()
        self.standin("note.sh", NOTE_STANDIN)

    def rt(self, *args, now=None, env=None):
        e = {"HQ_NOW": str(now or self.NOW)}
        e.update(env or {})
        return self.run_kit("routines.sh", *args, env=e)

    def routines(self, *lines):
        self.write("ROUTINES.md", "# Routines\n\n" + "".join(l + "\n" for l in lines))

    def report(self, name, cost):
        return self.write("Log/Reports/" + name, "# r\n\nDone: x\nCost: $%s\n" % cost)

    def show(self, **kw):
        out = self.rt("show", **kw)
        self.assertEqual(out.returncode, 0, out.stderr)
        return {l.split()[1]: l for l in out.stdout.splitlines()}

    def test_verdicts_of_caps_states_and_schedules(self):
        self.routines(
            "- [ ] Nightly digest  <!-- routine:a every:daily cap_usd:5 -->",
            "- [ ] zero cap  <!-- routine:b every:daily cap_usd:0 -->",
            "- [ ] no cap  <!-- routine:c every:daily -->",
            "- [ ] nan cap  <!-- routine:d every:daily cap_usd:nan -->",
            "- [ ] paused one  <!-- routine:e every:daily cap_usd:$5 state:paused -->",
            "- [ ] app sends it  <!-- routine:f every:daily kind:digest -->",
            "- [ ] garbled  <!-- routine:g every:fortnightly cap_usd:5 -->",
            "- [ ] zero hours  <!-- routine:h every:0h cap_usd:5 -->",
            "- [ ] later today  <!-- routine:i every:daily%2009:01 cap_usd:5 -->",
            "- [ ] thursdays  <!-- routine:j every:thursdays cap_usd:5 -->",
            "- [ ] mondays  <!-- routine:k every:Mon cap_usd:5 -->",
            "- [ ] second copy  <!-- routine:a every:hourly -->",
            "- [ ] bad slug  <!-- routine:-x every:daily cap_usd:5 -->",
            "not a row  <!-- routine:z every:daily cap_usd:5 -->",
        )
        rows = self.show()
        want = {"a": "due", "b": "no-cap", "c": "no-cap", "d": "no-cap", "e": "paused", "f": "app",
                "g": "bad-every", "h": "bad-every", "i": "not-due", "j": "due", "k": "not-due"}
        self.assertEqual({k: v.split()[0] for k, v in rows.items()}, want)
        self.assertIn("$0.00 of $5.00 in 2026-01  every:daily", rows["a"])

    def test_daily_at_nine_and_monthly(self):
        self.routines("- [ ] check  <!-- routine:d every:daily%2009:00 cap_usd:5 -->",
                      "- [ ] rent  <!-- routine:m every:monthly%2015th cap_usd:5 -->",
                      "- [ ] rent2  <!-- routine:m2 every:monthly%2014%2023:00 cap_usd:5 -->",
                      "- [ ] rent3  <!-- routine:m3 every:monthly%2015%2023:00 cap_usd:5 -->")
        self.assertTrue(self.show(now=self.NOW - 60)["d"].startswith("not-due"))
        self.assertTrue(self.show()["d"].startswith("due"))
        # On the 16th with no run this month the 15th's routine is due whatever the time.
        late = utc("2026-01-16T00:01:00Z")
        self.assertTrue(self.show(now=late)["m"].startswith("due"))
        self.assertTrue(self.show()["m2"].startswith("due"))
        self.assertTrue(self.show()["m3"].startswith("not-due"))
        # In the computer's local time: at 09:00 UTC it is 10:00 in Berlin.
        self.assertTrue(self.show(now=self.NOW - 3600, env={"TZ": "Europe/Berlin"})["d"].startswith("due"))
        self.write("QUEUE-DONE.md", "- [x] check  <!-- status:done added:2026-01-15T09:00:00Z routine:d -->\n")
        self.assertTrue(self.show(now=self.NOW + 3600 * 14)["d"].startswith("not-due"))
        self.assertTrue(self.show(now=self.NOW + 86400 - 60)["d"].startswith("not-due"))
        self.assertTrue(self.show(now=self.NOW + 86400)["d"].startswith("due"))

    def test_tick_queues_a_due_routine_once(self):
        self.routines("- [ ] Write the weekly digest  <!-- routine:wk every:weekly cap_usd:3 team:ops project:site -->")
        out = self.rt("tick", "--dry-run")
        self.assertIn("WOULD QUEUE routine wk ($0.00 of $3.00 this month): Write the weekly digest", out.stdout)
        self.assertFalse(os.path.exists(self.path("QUEUE.md")))
        out = self.rt("tick")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.read("QUEUE.md").splitlines()[-1],
                         "- [ ] Write the weekly digest  <!-- status:queued added:2026-01-15T09:00:00Z routine:wk "
                         "run:wk-20260115090000 team:ops report:- project:site -->")
        self.assertIn("ROUTINE wk queued as run:wk-20260115090000 ($0.00 of $3.00 spent in 2026-01): Write the weekly digest",
                      self.read("Log/DRAIN.md"))
        # The queued row is in flight: the next tick adds nothing, check still lets it run.
        self.rt("tick", now=self.NOW + 8 * 86400)
        self.assertEqual(self.read("QUEUE.md").count("routine:wk"), 1)
        out = self.rt("check", "wk")
        self.assertEqual((out.returncode, out.stdout.strip()), (0, "ok: $0.00 of $3.00"))
        self.assertEqual(self.leftovers(), [])

    def test_spend_counts_costed_and_guesses_uncosted_runs(self):
        self.report("20260102-0900-ops-a.md", "1.50")
        self.report("20260103-0900-ops-b.md", "2.50")
        self.write("outside.md", "Cost: $100\n")
        os.symlink(self.path("outside.md"), self.path("Log/Reports/link.md"))
        rows = ["- [x] r  <!-- status:done added:2026-01-02T09:00:00Z routine:r report:Log/Reports/20260102-0900-ops-a.md -->",
                "- [x] r  <!-- status:done added:20260103T090000Z routine:r report:%s -->" % self.path("Log/Reports/20260103-0900-ops-b.md"),
                "- [x] r  <!-- status:failed added:2026-01-04T09:00:00Z routine:r report:Log/Reports/link.md -->",
                "- [x] r  <!-- status:done added:2026-01-05T09:00:00Z routine:r report:Log/Reports/../../outside.md -->",
                "- [x] r  <!-- status:done added:2025-12-30T09:00:00Z routine:r report:Log/Reports/20260102-0900-ops-a.md -->"]
        self.write("QUEUE.md", "\n".join(rows) + "\n")
        # Known costs 1.50, 2.50 (and last month's 1.50): mean 1.833.., two finished uncosted runs.
        # Judged: 4.00 + 3.67 = 7.67.
        self.routines("- [ ] r  <!-- routine:r every:hourly cap_usd:7.60 -->")
        self.assertEqual(self.show()["r"], "at-cap     r                    $4.00 of $7.60 in 2026-01 (+2 uncosted)  every:hourly")
        self.routines("- [ ] r  <!-- routine:r every:hourly cap_usd:7.70 -->")
        self.assertTrue(self.show()["r"].startswith("due "))
        # Nothing costed: a tenth of the cap per finished run.
        self.write("QUEUE.md", "- [x] n  <!-- status:done added:2026-01-02T09:00:00Z routine:n -->\n" * 3)
        self.routines("- [ ] n  <!-- routine:n every:hourly cap_usd:10 -->")
        self.assertTrue(self.show()["n"].startswith("due "))
        self.write("QUEUE.md", "- [x] n  <!-- status:done added:2026-01-02T09:00:00Z routine:n -->\n" * 10)
        self.assertTrue(self.show()["n"].startswith("at-cap "))

    def test_at_cap_asks_once_a_month(self):
        self.report("20260102-0900-ops-a.md", "6")
        self.write("QUEUE.md", "- [x] r  <!-- status:done added:2026-01-02T09:00:00Z routine:r report:Log/Reports/20260102-0900-ops-a.md -->\n")
        self.routines("- [ ] r  <!-- routine:r every:hourly cap_usd:5 -->")
        out = self.rt("tick", "--dry-run")
        self.assertIn("WOULD ASK: routine r reached its cap", out.stdout)
        self.assertFalse(os.path.exists(self.path("ASKS.md")))
        self.rt("tick")
        asks = self.read("ASKS.md")
        self.assertIn("Routine r has spent $6.00 of its $5.00 cap for 2026-01, so it will not run again until the 1st. "
                      "Raise cap_usd in ROUTINES.md to let it run, or leave it. Recommend: leave it, unless this month "
                      "needs more runs. (routine:r cap:2026-01)", asks)
        self.assertIn("ROUTINE r AT CAP: $6.00 of $5.00 in 2026-01; stopped until the 1st and asked the owner",
                      self.read("Log/DRAIN.md"))
        # The marker, in ASKS.md or once archived, stops a second ask.
        os.rename(self.path("ASKS.md"), self.path("ASKS-DONE.md"))
        self.rt("tick")
        out = self.rt("check", "r")
        self.assertEqual(out.returncode, 1)
        self.assertTrue(out.stdout.startswith("at-cap"))
        self.assertFalse(os.path.exists(self.path("ASKS.md")))
        # A new month: under the cap again.
        self.assertTrue(self.show(now=utc("2026-02-01T09:00:00Z"))["r"].startswith("due "))

    def test_refusals_logged_once_a_day(self):
        self.routines("- [ ] nc  <!-- routine:nc every:daily cap_usd:nan -->",
                      "- [ ] be  <!-- routine:be every:someday cap_usd:1 -->")
        for _ in range(2):
            self.rt("tick")
        log = self.read("Log/DRAIN.md")
        self.assertEqual(log.count("ROUTINE nc REFUSED: no cap_usd, so it does not run unattended [routine-nc-nocap 2026-01-15]"), 1)
        self.assertEqual(log.count("ROUTINE be REFUSED: cannot read every:someday [routine-be-every 2026-01-15]"), 1)
        self.rt("tick", now=self.NOW + 86400)
        self.assertEqual(self.read("Log/DRAIN.md").count("REFUSED"), 4)
        self.assertFalse(os.path.exists(self.path("QUEUE.md")))

    def test_check_and_show_without_a_policy_and_usage(self):
        cases = [(("show",), 0, "no ROUTINES.md"),
                 (("check", "x"), 1, "no-policy: ROUTINES.md is missing or unreadable, so routine x may not run"),
                 (("tick",), 0, "")]
        for args, code, text in cases:
            out = self.rt(*args)
            self.assertEqual((out.returncode, out.stdout.strip()), (code, text), args)
        self.routines("- [ ] a  <!-- routine:a every:daily cap_usd:1 -->")
        out = self.rt("check", "nope")
        self.assertEqual((out.returncode, out.stdout.strip()), (1, "routine nope is not in ROUTINES.md"))
        self.assertEqual(self.rt("check").returncode, 2)
        out = self.rt("frobnicate")
        self.assertEqual(out.returncode, 2)
        self.assertIn("usage: routines.sh show", out.stderr)

    def test_row_text_cannot_forge_a_trailer(self):
        self.routines("- [ ] do <!-- status:done --> it  <!-- routine:a every:daily cap_usd:1 team:x--> -->")
        self.rt("tick")
        row = self.read("QUEUE.md")
        self.assertEqual(row.count("-->"), 1, row)
        self.assertIn("- [ ] do < !-- status:done -- > it  <!-- status:queued", row)


# Stand-ins for kit scripts written elsewhere (used only while this tree lacks them).
ASKS_STANDIN = r"""#!/usr/bin/env bash
# reconcile only: every open row of the snapshot whose id ASKS.md lost comes back.
hq=$(dirname "$(dirname "$(cd "$(dirname "$0")" && pwd)")")
[[ $1 == reconcile && -f $2 ]] || exit 2
n=0
while IFS= read -r line; do
  id=$(sed -n 's/.*<!-- id:\([^ ]*\) .*/\1/p' <<<"$line")
  [[ -n $id ]] || continue
  grep -qF "id:$id " "$hq/ASKS.md" 2>/dev/null && continue
  printf '%s\n' "$line" >>"$hq/ASKS.md"; n=$((n + 1))
done <"$2"
echo "reconcile: restored $n, re-settled 0"
"""
BRAIN_STANDIN = r"""#!/usr/bin/env bash
case $1 in
  engine) echo "${HQ_ENGINE:-viviro}" ;;
  auth-failed) j=$(cat); grep -q '"is_error": *true' <<<"$j" && grep -qi 'not logged in' <<<"$j"; exit $? ;;
esac
"""
RUNNING_STANDIN = r"""#!/usr/bin/env bash
hq=$(dirname "$(dirname "$(cd "$(dirname "$0")" && pwd)")")
n=$(cat "$hq/.running" 2>/dev/null || echo 0)
((n > 0)) || exit 1
echo $((n - 1)) >"$hq/.running"
echo "pid 4242 viviro -p brief"
"""

# A fake agent: answers like viviro --output-format json; writes the recap for
# the slot its prompt names unless told not to, and notes what it was given.
FAKE_VIVIRO = r"""
hq=$HQ_TEST_ROOT
printf '%s\n' "$@" >"$hq/.viviro-args"
for f in "$hq"/Log/.dispatch/refresh-*.pid; do head -n 1 "$f" >"$hq/.pidfile-pid"; done
echo "$$" >"$hq/.engine-pid"
slot=$(printf '%s' "$2" | sed -n 's/^This is the \([a-z]*\) refresh.*/\1/p')
[[ -n ${FAIL_VIVIRO:-} ]] && { echo '{"is_error": true, "result": "Not logged in. Please run /login"}'; exit 1; }
if [[ -z ${NO_RECAP:-} ]]; then
  printf 'Written: 2026-01-15T09:00:00Z\nSlot: %s\nPeriod: (a .. b)\n\nquiet night\n' "$slot" >"$hq/RECAP.md"
fi
# The session rewrites ASKS.md from a stale read and drops both rows.
printf 'Handled: 0 of 0\n' >"$hq/ASKS.md"
printf -- '- [ ] new ask  <!-- id:q-1 team:- report:- state:open -->\n' >>"$hq/Log/.asks-journal"
echo '{"type":"result","result":"rewrote the recap"}'
"""
FAKE_CODEX = r"""
hq=$HQ_TEST_ROOT
printf '%s\n' "$@" >"$hq/.codex-args"
env >"$hq/.codex-env"
prompt=$(cat)
slot=$(printf '%s' "$prompt" | sed -n 's/^This is the \([a-z]*\) refresh.*/\1/p')
out=""; while (($#)); do [[ $1 == -o ]] && out=$2; shift; done
printf 'Written: x\nSlot: %s\n' "$slot" >"$hq/RECAP.md"
echo "codex did it" >"$out"
"""


class MorningRefresh(KitCase):
    def setUp(self):
        super().setUp()
        self.standin("asks.sh", ASKS_STANDIN)
        self.standin("brain.sh", BRAIN_STANDIN)
        self.env["HQ_TEST_ROOT"] = self.hq
        self.env["HQ_NO_CODEX"] = "1"
        self.env["HQ_REFRESH_NOWAIT"] = "1"
        old = self.write("RECAP.md", "Written: 2026-01-14T19:22:00Z\nSlot: evening\n")
        os.utime(old, (1, 1))

    def refresh(self, *args, env=None):
        return self.run_kit("morning-refresh.sh", *args, env=env)

    def log(self):
        return self.read("Log/DRAIN.md") if os.path.exists(self.path("Log/DRAIN.md")) else ""

    def test_slot_by_local_hour_and_the_period_in_the_dry_prompt(self):
        cases = [("2026-01-15T10:59:00Z", "overnight", "2026-01-15T13:07:00Z"),
                 ("2026-01-15T11:00:00Z", "midday", "2026-01-15T19:22:00Z"),
                 ("2026-01-15T17:00:00Z", "evening", "2026-01-16T06:52:00Z")]
        for now, slot, nxt in cases:
            out = self.refresh("--dry", env={"HQ_NOW": str(utc(now))})
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("This is the %s refresh." % slot, out.stdout)
            self.assertIn("Slot: %s\nPeriod: 2026-01-14T19:22:00Z .. %s\nNext: %s\n" % (slot, now, nxt), out.stdout)
        # Next after evening is tomorrow's 06:52 in local time, written in UTC.
        out = self.refresh("--slot", "evening", "--dry", env={"HQ_NOW": str(utc("2026-07-15T18:00:00Z")), "TZ": "Europe/Berlin"})
        self.assertIn("Next: 2026-07-16T04:52:00Z", out.stdout)
        os.remove(self.path("RECAP.md"))
        out = self.refresh("--dry", env={"HQ_NOW": str(utc("2026-01-15T10:00:00Z"))})
        self.assertIn("Period: 2026-01-14T16:00:00Z .. 2026-01-15T10:00:00Z", out.stdout)
        self.assertEqual(self.log(), "")

    def test_usage_and_drain_off(self):
        out = self.refresh("--slot", "brunch")
        self.assertEqual((out.returncode, out.stderr.strip()), (2, "unknown slot 'brunch'"))
        self.assertEqual(self.refresh("--what").returncode, 2)
        self.write(".drain-off", "")
        out = self.refresh("--dry")
        self.assertEqual((out.returncode, out.stdout), (0, ""))

    def test_no_engine(self):
        out = self.refresh(env={"HQ_NO_VIVIRO": "1"})
        self.assertEqual(out.returncode, 4)
        self.assertIn("REFRESH FAILED: neither viviro nor codex found on PATH", out.stderr)
        self.assertIn("REFRESH FAILED: neither viviro nor codex found on PATH (", self.log())

    def test_a_viviro_refresh_registers_repairs_and_reconciles(self):
        self.fake_program("viviro", FAKE_VIVIRO)
        self.write("ASKS.md", "Handled: 0 of 1\n- [ ] old  <!-- id:q-0 team:- report:- state:open -->\n")
        self.write("Log/.asks-journal", "- [ ] before  <!-- id:q-00 team:- report:- state:open -->\n")
        out = self.refresh("--slot", "midday")
        self.assertEqual(out.returncode, 0, out.stderr + self.log())
        recap = self.read("RECAP.md")
        self.assertIn("Slot: midday\nPeriod: a .. b\n", recap)
        args = self.read(".viviro-args").splitlines()
        self.assertEqual(args[0], "-p")
        for a in ("--output-format", "json", "--permission-mode", "acceptEdits", "--model", "sonnet",
                  "--fallback-model", "haiku", "--disallowedTools", "Edit(/%s/.viviro/scripts/**)" % self.hq,
                  "Edit(/%s/Team/Memory/schema.sql)" % self.hq):
            self.assertIn(a, args)
        # The registered pid is the engine's own, and the record is gone afterwards.
        self.assertEqual(self.read(".pidfile-pid"), self.read(".engine-pid"))
        self.assertEqual(os.listdir(self.path("Log/.dispatch")), [])
        # The dropped row and the one raised during the session are back; the older journal line is not replayed.
        asks = self.read("ASKS.md")
        self.assertIn("- [ ] old  <!-- id:q-0 team:- report:- state:open -->", asks)
        self.assertIn("- [ ] new ask  <!-- id:q-1 team:- report:- state:open -->", asks)
        self.assertNotIn("q-00", asks)
        log = self.log()
        for line in ("refresh starting on viviro", "reconcile: restored 2, re-settled 0",
                     "refresh (midday): rewrote the recap"):
            self.assertIn(" | " + line + "\n", log)
        self.assertEqual(self.leftovers(), [])

    def test_a_session_that_leaves_the_recap_fails(self):
        self.fake_program("viviro", FAKE_VIVIRO)
        self.write("RECAP.md", "Written: x\nSlot: overnight\nPeriod: (a .. b)\n")
        os.utime(self.path("RECAP.md"), (1, 1))
        out = self.refresh("--slot", "overnight", env={"NO_RECAP": "1"})
        self.assertEqual(out.returncode, 3)
        self.assertIn("REFRESH FAILED: RECAP.md was not rewritten for the overnight slot", out.stderr)
        self.assertIn("REFRESH FAILED: RECAP.md was not rewritten for the overnight slot (mtime 1 < start ", self.log())
        # A recap written for another slot fails too.
        out = self.refresh("--slot", "evening", env={"HQ_NOW": str(utc("2026-01-15T09:00:00Z"))})
        self.assertEqual(out.returncode, 0)
        self.assertEqual(self.refresh("--slot", "midday", env={"NO_RECAP": "1"}).returncode, 3)

    def test_signed_out_viviro_falls_back_to_codex(self):
        self.fake_program("viviro", FAKE_VIVIRO)
        self.fake_program("codex", FAKE_CODEX)
        out = self.refresh("--slot", "evening", env={"FAIL_VIVIRO": "1", "HQ_NO_CODEX": ""})
        self.assertEqual(out.returncode, 0, out.stderr + self.log())
        log = self.log()
        self.assertIn("refresh: viviro could not run (sign-in): Not logged in. Please run /login", log)
        self.assertIn("refresh: viviro failed, falling back to codex", log)
        self.assertIn("refresh (evening): codex did it", log)
        args = self.read(".codex-args").splitlines()
        self.assertEqual(args[:5], ["exec", "-C", self.hq, "--skip-git-repo-check", "-s"])
        self.assertEqual(args[5], "workspace-write")

    def test_codex_preferred_and_silent_falls_back_to_viviro(self):
        self.fake_program("viviro", FAKE_VIVIRO)
        self.fake_program("codex", "exit 0\n")
        out = self.refresh("--slot", "midday", env={"HQ_ENGINE": "codex", "HQ_NO_CODEX": ""})
        self.assertEqual(out.returncode, 0, out.stderr + self.log())
        log = self.log()
        self.assertLess(log.index("refresh starting on codex"), log.index("refresh: codex returned nothing: "))
        self.assertIn("refresh: codex returned nothing, falling back to viviro", log)
        self.assertTrue(os.path.exists(self.path(".viviro-args")))

    def test_waits_for_a_running_dispatch(self):
        self.standin("dispatch-running.sh", RUNNING_STANDIN, always=True)
        self.fake_program("viviro", FAKE_VIVIRO)
        self.write(".running", "2")
        out = self.refresh("--slot", "midday", env={"HQ_REFRESH_NOWAIT": "", "HQ_REFRESH_POLL": "0.2"})
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(self.log(), r"refresh waited \d+s for a dispatch \(pid 4242 viviro -p brief\)")
        self.assertEqual(self.read(".running").strip(), "0")



FAKE_MEMORY = r"""#!/usr/bin/env bash
printf '%s\n' "$@" >>"$MEMORY_CALLS"
echo "---" >>"$MEMORY_CALLS"
n=$(grep -c '^---$' "$MEMORY_CALLS")
echo "remembered f-2026011${n}-abc — in Team/Memory/FACTS.md and in the ledger (kind owner_fact)"
"""


class Pending(KitCase):
    SUBMITTED = "# Acme\n\n## Result\nSubmitted Acme Notes 2.1 to Apple for review this morning.\n"

    def setUp(self):
        super().setUp()
        self.calls = os.path.join(self.root, "memory-calls")
        mem = os.path.join(self.root, "memory.sh")
        with open(mem, "w") as f:
            f.write(FAKE_MEMORY)
        os.chmod(mem, 0o755)
        self.env.update({"PENDING_MEMORY": mem, "MEMORY_CALLS": self.calls})

    def pd(self, *args, input=None):
        return self.run_kit("pending.sh", *args, input=input)

    def rows(self):
        text = self.read("PENDING.md") if os.path.exists(self.path("PENDING.md")) else ""
        rows, row = {}, None
        for line in text.splitlines():
            if line.startswith("## p-"):
                row = rows.setdefault(line[3:], {})
            elif row is not None and line.startswith("- "):
                k, v = line[2:].split(": ", 1)
                row[k] = v
        return rows

    def report(self, name, text, age_days=0):
        p = self.write("Log/Reports/" + name, text)
        if age_days:
            t = time.time() - age_days * 86400
            os.utime(p, (t, t))

    def scan(self, *args):
        out = self.pd("scan", *args)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def test_add_list_show_and_the_same_thing_twice(self):
        out = self.pd("add", "Acme Notes 2.1 in App Review", "--waiting-on", "Apple", "--keys", "Acme; Notes; review",
                      "--since", "2026-01-10", "--source", "Log/Reports/a.md")
        self.assertEqual((out.returncode, out.stdout), (0, "p-20260110-acme-notes-2-1-app\n"))
        out = self.pd("add", "Acme Notes review", "--waiting-on", "apple", "--keys", "acme; notes", "--source", "ASKS q-1")
        self.assertEqual(out.stdout, "p-20260110-acme-notes-2-1-app already open (same thing): Acme Notes 2.1 in App Review\n")
        self.assertEqual(self.rows()["p-20260110-acme-notes-2-1-app"]["source"], "Log/Reports/a.md; ASKS q-1")
        # Another party is another thing; the id already taken gets a suffix.
        out = self.pd("add", "Acme Notes 2.1 in App Review", "--waiting-on", "Google", "--keys", "acme; notes", "--since", "2026-01-10")
        self.assertEqual(out.stdout, "p-20260110-acme-notes-2-1-app-2\n")
        out = self.pd("list")
        self.assertEqual(out.stdout.splitlines()[0],
                         "p-20260110-acme-notes-2-1-app  [open] Acme Notes 2.1 in App Review — waiting on Apple since 2026-01-10; waiting")
        out = self.pd("show", "app-2")
        self.assertEqual(out.stdout.splitlines()[:3], ["## p-20260110-acme-notes-2-1-app-2",
                                                       "- what: Acme Notes 2.1 in App Review", "- state: open"])
        self.assertEqual(self.pd("show", "acme").returncode, 3)
        # An abandoned lock is broken; the list's lock is never left behind.
        os.mkdir(self.path("PENDING.md.lock.d"))
        os.utime(self.path("PENDING.md.lock.d"), (time.time() - 60, time.time() - 60))
        started = time.time()
        self.assertEqual(self.pd("add", "Wire to the lender", "--waiting-on", "the lender", "--keys", "wire; lender").returncode, 0)
        self.assertLess(time.time() - started, 5)
        self.assertEqual(len(self.rows()), 3)
        self.assertEqual(self.leftovers(), [])

    def test_errors_and_usage(self):
        self.pd("add", "Refund from the bank", "--waiting-on", "the bank", "--keys", "refund; bank")
        cases = [(("add", "x", "--keys", "a"), 2, "usage: pending.sh add"),
                 (("seen", "refund"), 2, "usage: pending.sh seen <id or fragment>"),
                 (("resolve", "refund", "paid"), 4, "pending.sh: refused. A row closes only on a live read"),
                 (("seen", "refund", "paid"), 4, "pending.sh: refused. A row is updated only on a live read"),
                 (("seen", "nothing", "x", "--live", "y"), 3, "pending.sh: no single row matches 'nothing'"),
                 (("frob",), 2, "pending.sh: unknown command 'frob' (see pending.sh help)")]
        before = self.read("PENDING.md")
        for args, code, err in cases:
            out = self.pd(*args)
            self.assertEqual(out.returncode, code, args)
            self.assertIn(err, out.stderr, args)
        self.assertEqual(self.read("PENDING.md"), before)
        self.assertIn("usage: pending.sh add", self.pd("help").stdout)
        self.assertEqual(self.pd("list", "--all").returncode, 0)

    def test_live_reads_and_context(self):
        self.assertEqual(self.pd("context").stdout, "")
        self.assertEqual(self.pd("list").stdout, "nothing pending in the world\n")
        self.pd("add", "Acme Notes 2.1 in App Review", "--waiting-on", "Apple", "--keys", "acme; notes",
                "--since", "2026-01-10", "--check", "App Store Connect, My Apps")
        out = self.pd("seen", "acme", "Waiting for Review", "--live", "App Store Connect, this turn")
        self.assertEqual(out.stdout, "p-20260110-acme-notes-2-1-app read live: Waiting for Review\n")
        ctx = self.pd("context").stdout.splitlines()
        self.assertTrue(ctx[0].startswith("# Pending in the world (PENDING.md:"))
        self.assertRegex(ctx[1], r"^- Acme Notes 2.1 in App Review — waiting on Apple since 2026-01-10 \(\d+ days\)\. "
                                 r"Last known: \d{4}-\d\d-\d\d \d\d:\d\d Waiting for Review \(App Store Connect, this turn\)\. "
                                 r"Live check: App Store Connect, My Apps\. \[p-20260110-acme-notes-2-1-app\]$")
        self.assertIn("I haven't checked today; last read <date>: <state>", ctx[2])
        out = self.pd("match", input="any news on acme notes?")
        self.assertEqual((out.returncode, out.stdout), (0, "p-20260110-acme-notes-2-1-app\tAcme Notes 2.1 in App Review\tacme;notes\n"))
        self.assertEqual(self.pd("match", "the weather").returncode, 1)
        out = self.pd("resolve", "p-20260110-acme-notes-2-1-app", "Ready for Sale", "--live", "App Store Connect")
        self.assertEqual(out.stdout, "p-20260110-acme-notes-2-1-app resolved: Ready for Sale\n")
        row = self.rows()["p-20260110-acme-notes-2-1-app"]
        self.assertEqual(row["state"], "resolved")
        self.assertEqual(row["resolved"], row["last live read"])
        self.assertEqual(self.pd("context").stdout, "")

    def test_report_pass(self):
        self.report("20260110-0900-ops-a.md", self.SUBMITTED + "The build will be submitted to Google Play for review once it passes.\n")
        out = self.scan()
        self.assertIn("added p-20260110-apple-submitted-acme-notes-review from Log/Reports/20260110-0900-ops-a.md", out)
        self.assertIn("scan: 1 new row(s); 1 open", out)
        row = self.rows()["p-20260110-apple-submitted-acme-notes-review"]
        self.assertEqual((row["waiting on"], row["keys"], row["status"]),
                         ("Apple", "apple; submitted; acme; notes; review", "waiting (from the report; not read live yet)"))
        self.report("20260111-0900-ops-b.md", "Done: Acme Notes 2.1 was uploaded again and submitted to Apple for review.\n")
        self.report("20260112-0900-ops-c.md", "Verified: Apple approved Acme Notes 2.1 and it is Ready for Sale.\n")
        self.assertIn("scan: 0 new row(s); 1 open", self.scan())
        row = self.rows()["p-20260110-apple-submitted-acme-notes-review"]
        self.assertEqual(row["source"], "Log/Reports/20260110-0900-ops-a.md; Log/Reports/20260111-0900-ops-b.md")
        self.assertEqual(row["state"], "open")
        self.assertTrue(row["report says"].startswith("2026-01-12: Verified: Apple approved Acme Notes 2.1"))
        self.assertIn("A report says: 2026-01-12:", self.pd("context").stdout)
        # Every report is read once.
        self.scan()
        self.assertEqual(self.rows()["p-20260110-apple-submitted-acme-notes-review"]["source"].count(";"), 1)

    def test_sentences_that_are_not_candidates(self):
        lines = ["The app will be submitted to Apple for review tomorrow morning.",
                 "Should it be submitted to Apple for review? Probably.",
                 "We sent the Decision q-20260101T0900 about Apple for review.",
                 "The payment was sent to the bakery for the cakes today.",
                 "Submitted the form for review with nobody outside at all."]
        self.report("20260110-0900-ops-a.md", "Done:\n" + "\n\n".join(lines) + "\n")
        self.assertIn("scan: 0 new row(s); 0 open", self.scan())
        self.assertEqual(self.rows(), {})

    def test_first_scan_skips_old_reports_later_scans_do_not(self):
        self.report("20251101-0900-ops-old.md", self.SUBMITTED, age_days=40)
        self.assertEqual(self.scan("--quiet"), "")
        self.assertEqual(self.rows(), {})
        self.report("20251102-0900-ops-old2.md", self.SUBMITTED, age_days=39)
        self.assertEqual(self.scan("--quiet"), "")
        self.assertEqual(list(self.rows()), ["p-20251102-apple-submitted-acme-notes-review"])
        state = json.loads(self.read("Log/.pending-scan.json"))
        self.assertEqual(state["reports"], ["20251101-0900-ops-old.md", "20251102-0900-ops-old2.md"])
        # --if-stale: a fresh state file stops the scan at once.
        self.report("20251103-0900-ops-new.md", "Done: Filed the Orbit trademark application with the USPTO on Tuesday.\n")
        self.assertEqual(self.scan("--if-stale", "3600"), "")
        self.assertIn("1 new row(s)", self.scan())

    def test_decision_pass(self):
        self.write("ASKS.md", "Handled: 1 of 2\n"
                   "- [x] Submit Zeta Maps to Apple for review? Why it matters: launch.  <!-- id:q-20260105T090000Z team:ops "
                   "report:- state:answered answered:20260106T100000Z -->\n"
                   "- [ ] Submit Beta to Apple for review?  <!-- id:q-2 team:ops report:- state:open -->\n")
        out = self.scan()
        self.assertIn("added p-20260106-apple-submit-zeta-maps-review from ASKS q-20260105T090000Z", out)
        row = self.rows()["p-20260106-apple-submit-zeta-maps-review"]
        self.assertEqual((row["what"], row["status"], row["source"]),
                         ("Submit Zeta Maps to Apple for review (his yes 2026-01-06)", "his yes recorded; not read live yet",
                          "ASKS q-20260105T090000Z"))
        self.assertIn("0 new row(s)", self.scan())

    def test_check_ins_become_one_fact_then_supersede(self):
        self.pd("add", "Acme Notes 2.1 in App Review", "--waiting-on", "Apple", "--keys", "acme; notes", "--since", "2026-01-10")
        def turn(day, text, role="owner"):
            return json.dumps({"role": role, "text": text, "ts": utc(day + "T12:00:00Z")}) + "\n"
        lines = [turn("2026-01-09", "is acme approved yet?"),            # before since: not counted
                 turn("2026-01-11", "is acme through yet?"),
                 turn("2026-01-11", "acme notes", role="dovrin"),
                 turn("2026-01-12", "I like acme"),                      # no status word
                 "not json\n",
                 turn("2026-01-13", "any news on acme?")]
        self.write("transcript.jsonl", "".join(lines), root=self.data)
        out = self.scan()
        self.assertIn("fact f-20260111-abc for p-20260110-acme-notes-2-1-app: 2 days", out)
        row = self.rows()["p-20260110-acme-notes-2-1-app"]
        self.assertEqual((row["check-ins"], row["fact"]), ("2026-01-11, 2026-01-13", "f-20260111-abc (2 days)"))
        call = self.read(self.calls).split("\n---\n")[0].splitlines()
        self.assertEqual(call[0], "remember")
        self.assertEqual(call[1], 'The owner tracks "Acme Notes 2.1 in App Review" (waiting on Apple since 2026-01-10) and has '
                                  'asked about it on 2 days: 2026-01-11, 2026-01-13. Any question about it means this pending '
                                  'item; read it live before answering (PENDING.md p-20260110-acme-notes-2-1-app).')
        self.assertEqual(call[2:], ["--about", "acme; notes", "--quote", "any news on acme?"])
        self.scan()
        self.assertEqual(self.read(self.calls).count("---"), 1)
        self.assertIn("on 2 days (01-11, 01-13), so it is a standing question", self.pd("context").stdout)
        with open(os.path.join(self.data, "transcript.jsonl"), "a") as f:
            f.write(turn("2026-01-14", "has acme landed?"))
        self.scan()
        last = self.read(self.calls).split("\n---\n")[1].splitlines()
        self.assertEqual(last[-2:], ["--supersedes", "f-20260111-abc"])
        self.assertEqual(self.rows()["p-20260110-acme-notes-2-1-app"]["fact"], "f-20260112-abc (3 days)")
        self.assertEqual(self.leftovers(), [])



FAKE_REDACTOR = r"""#!/usr/bin/env bash
[[ $1 == redact && $2 == --strict ]] || exit 2
python3 -c 'import json,re,sys; print(json.dumps([re.sub(r"\S+@\S+", "[email redacted]", t) for t in json.load(sys.stdin)]))'
"""
FAKE_RUNNER = r"""#!/usr/bin/env bash
printf '%s\n%s\n%s\n---\n' "$1" "$PROJECT_MODEL" "$2" >>"$RUNNER_CALLS"
echo "started the agent, pid $$"
"""
ADD_PROJECT_STANDIN = r"""#!/usr/bin/env bash
hq=$(dirname "$(dirname "$(cd "$(dirname "$0")" && pwd)")")
printf '| %s | `%s` | %s | Active |  |  |  |  |\n' "$3" "$2" "$1" >>"$hq/Teams/REGISTRY.md"
echo "$2"
"""
REGISTRY = ("# Registry\n\n| Name | Slug | Path | Status | Stack/language | One-line purpose | Owner agent | Notes |\n"
            "|---|---|---|---|---|---|---|---|\n"
            "| Garden | `garden` | /srv/garden | Active | python | Keeps the tomato beds watered | x | y |\n")


class Topics(KitCase):
    NOW = "2026-03-05T12:00:00Z"

    def setUp(self):
        super().setUp()
        self.standin("add-project.sh", ADD_PROJECT_STANDIN)
        red = os.path.join(self.root, "memory.sh")
        run = os.path.join(self.root, "project.sh")
        for path, body in ((red, FAKE_REDACTOR), (run, FAKE_RUNNER)):
            with open(path, "w") as f:
                f.write(body)
            os.chmod(path, 0o755)
        self.runs = os.path.join(self.root, "runner-calls")
        self.trash = os.path.join(self.root, "trash")
        self.env.update({"HQ_TOPIC_REDACTOR": red, "HQ_TOPIC_RUN": run, "RUNNER_CALLS": self.runs,
                         "HQ_TOPIC_NOW": self.NOW, "HQ_TOPIC_JUDGE": "yes", "HQ_TOPIC_TRASH": self.trash})
        self.write("Teams/REGISTRY.md", REGISTRY)
        self.write("VIVIRO.md", "# Dovrin\n\nThe manual.\n")
        os.makedirs(self.path("Team/Memory"), exist_ok=True)
        self.db = sqlite3.connect(self.path("Team/Memory/ledger.sqlite"))
        self.db.execute("CREATE TABLE records (id INTEGER PRIMARY KEY, kind TEXT, ts TEXT, text TEXT, meta TEXT)")
        self.n = 0

    def tearDown(self):
        self.db.close()
        super().tearDown()

    def say(self, ts, text, reply=None):
        self.n += 1
        tid = "t%d" % self.n
        self.db.execute("INSERT INTO records (kind, ts, text, meta) VALUES ('transcript_turn', ?, ?, ?)",
                        (ts, "owner: " + text, json.dumps({"role": "owner", "turn_id": tid})))
        if reply:
            self.db.execute("INSERT INTO records (kind, ts, text, meta) VALUES ('transcript_turn', ?, ?, ?)",
                            (ts, "dovrin: " + reply, json.dumps({"role": "dovrin", "turn_id": tid})))
        self.db.commit()

    def four_days(self, text="my sourdough smells off again", days=("01", "02", "03", "04"), reply=None, hour="10"):
        for d in days:
            self.say("2026-03-%sT%s:00:00Z" % (d, hour), text, reply)

    def tp(self, *args, env=None, input=None):
        return self.run_kit("topics.sh", *args, env=env, input=input)

    def shown(self, word, **kw):
        out = self.tp("show", "--all", **kw)
        self.assertEqual(out.returncode, 0, out.stderr)
        for line in out.stdout.splitlines():
            if line.strip().startswith(word + " "):
                return " ".join(line.split())
        return None

    def test_counting_and_reasons(self):
        for minute in ("00", "03", "06", "09"):
            self.say("2026-03-01T10:%s:00Z" % minute, "kombucha again")
        for d in ("01", "02"):
            self.say("2026-03-%sT08:00:00Z" % d, "the pottery wheel")
            self.say("2026-03-%sT18:00:00Z" % d, "the pottery wheel")
        self.four_days("tomato seedlings")
        self.four_days("chess openings", reply="sent it to the games team, pid 41234")
        cases = {"kombucha": "kombucha 1 times 1 days 0/4 routed 1 times (needs 4)",
                 "pottery": "pottery 4 times 2 days 0/4 routed 2 days (needs 3)",
                 "tomato": "tomato 4 times 4 days 0/4 routed covered by project garden",
                 "chess": "chess 4 times 4 days 4/4 routed 4 of 4 turns already went to an agent"}
        for word, line in cases.items():
            self.assertEqual(self.shown(word), line)
        # A word used three times in a project's knowledge file is that project's.
        self.four_days("about the seedlings again")
        self.write("Teams/garden.md", "# Garden\n\nlavender here, lavender there, lavender everywhere\n")
        self.four_days("lavender cuttings")
        self.assertEqual(self.shown("lavender"), "lavender 4 times 4 days 0/4 routed covered by project garden")
        self.assertTrue(self.shown("cutting").endswith("CANDIDATE"))

    def test_no_redactor_reads_no_words(self):
        self.four_days()
        env = {"HQ_TOPIC_REDACTOR": os.path.join(self.root, "nothing")}
        out = self.tp("show", env=env)
        self.assertTrue(out.stdout.startswith("0 owner turns in the last 30 days; line: brought up 4 separate times "
                                              "on 3 days, at most 50% already sent to an agent."))
        self.assertIn("topics: no redactor at", out.stderr)
        out = self.tp("scan", env=env)
        self.assertEqual((out.returncode, out.stdout), (0, "no topic over the line\n"))

    def test_a_rejected_word_waits_for_four_more_times(self):
        self.four_days("the marathon")
        out = self.tp("scan", env={"HQ_TOPIC_JUDGE": "no"})
        self.assertEqual(out.stdout, "not a project: 'marathon': HQ_TOPIC_JUDGE=no\n")
        state = json.loads(self.read("Team/Memory/topics.json"))
        self.assertEqual(state["topics"]["marathon"]["state"], "rejected")
        self.assertIn("'marathon' crossed the line (4 times on 4 days) but is not a project: HQ_TOPIC_JUDGE=no",
                      self.read("Log/TOPICS.md"))
        self.say("2026-03-05T09:00:00Z", "marathon pace")
        self.assertEqual(self.shown("marathon"), "marathon 5 times 5 days 0/5 routed judged not a project at 4 times: "
                                                 "HQ_TOPIC_JUDGE=no")
        for h in ("10", "11", "12"):
            self.say("2026-03-05T%s:00:00Z" % h, "marathon shoes")
        self.assertTrue(self.shown("marathon", env={"HQ_TOPIC_NOW": "2026-03-05T13:00:00Z"}).endswith("CANDIDATE"))

    def test_a_broken_state_file_is_kept_aside(self):
        self.write("Team/Memory/topics.json", "{not json")
        out = self.tp("scan")
        self.assertEqual(out.returncode, 4)
        self.assertIn("is unreadable (not JSON", out.stderr)
        kept = [f for f in os.listdir(self.path("Team/Memory")) if ".corrupt-" in f]
        self.assertEqual(len(kept), 1)
        self.assertEqual(self.read("Team/Memory/topics.json"), "{not json")
        self.assertEqual(self.tp("show").returncode, 4)
        self.assertEqual(self.tp("context", input='{"prompt": "sourdough"}').stdout, "")
        self.assertEqual(len([f for f in os.listdir(self.path("Team/Memory")) if ".corrupt-" in f]), 1)
        out = self.tp("scan", env={"HQ_TOPIC_RESET": "1"})
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("started afresh on HQ_TOPIC_RESET=1", self.read("Log/TOPICS.md"))
        self.assertEqual(json.loads(self.read("Team/Memory/topics.json"))["topics"], {})

    def test_a_topic_becomes_a_project_and_is_undone(self):
        self.four_days("my sourdough smells off again, mail me at a@b.example")
        os.makedirs(os.path.join(self.hq, "projects", "sourdough"))  # a taken folder
        out = self.tp("scan")
        self.assertEqual(out.returncode, 0, out.stderr)
        path = os.path.join(self.hq, "projects", "sourdough-2")
        self.assertIn("CREATED Sourdough (sourdough-2): %s; report Log/Reports/" % path, out.stdout)
        self.assertRegex(out.stdout, r"DOSSIER sourdough-2: first run pid \d+ -> %s/index.html" % path)
        readme = self.read("README.md", root=path)
        self.assertIn("because the owner kept bringing up **sourdough**: 4 separate times on 4 days, 2026-03-01 to 2026-03-04", readme)
        self.assertNotIn("smells", readme)
        log = subprocess.run(["git", "log", "--format=%an %s"], cwd=path, capture_output=True, text=True).stdout
        self.assertEqual(log, "Dovrin start: Sourdough, from a topic the owner keeps bringing up\n")
        reg = self.read("Teams/REGISTRY.md")
        self.assertRegex(reg, r"\| Sourdough \| `sourdough-2` \| %s \| Active — started 2026-03-05 from a topic he keeps "
                              r"bringing up \|  \| Everything the owner keeps coming back to about sourdough\. \| "
                              r"project agent \(project\.sh\) \| Made by bin/topics\.sh from 4 mentions of 'sourdough'\. "
                              r"Undo: bin/topics\.sh undo sourdough-2\. \|" % re.escape(path))
        know = self.read("Teams/sourdough-2.md")
        self.assertIn('## What he has said about it\n\n- 2026-03-01: "my sourdough smells off again, mail me at"', know)
        self.assertNotIn("a@b.example", know)
        manual = self.read("VIVIRO.md")
        self.assertIn("<!-- topics.sh: begin (written by bin/topics.py; do not edit) -->", manual)
        self.assertIn("- **Sourdough** (`sourdough-2`), when he says mail, smell, sourdough: knowledge", manual)
        calls = self.read(self.runs).split("\n---\n")[0].splitlines()
        self.assertEqual(calls[:2], ["sourdough-2", "opus"])
        state = json.loads(self.read("Team/Memory/topics.json"))
        self.assertEqual((state["topics"]["sourdough"]["state"], state["topics"]["smell"]["slug"]), ("created", "sourdough-2"))
        self.assertEqual(self.shown("sourdough"), "sourdough 4 times 4 days 0/4 routed covered by project sourdough-2")
        self.assertEqual(self.tp("scan").stdout, "no topic over the line\n")

        # The prompt hook hands the knowledge file over for another form of the word.
        ctx = self.tp("context", input=json.dumps({"prompt": "how are my sourdoughs doing"}))
        extra = json.loads(ctx.stdout)["hookSpecificOutput"]
        self.assertEqual(extra["hookEventName"], "UserPromptSubmit")
        self.assertIn("This turn is about Sourdough", extra["additionalContext"])
        self.assertIn("(not written yet)", extra["additionalContext"])
        for prompt in ("BRIEF for the sourdough team", "sourdough " * 500, "the weather"):
            self.assertEqual(self.tp("context", input=json.dumps({"prompt": prompt})).stdout, "")

        # A later mention: into the knowledge file; the first run ended without a page, so it runs again.
        self.say("2026-03-05T11:00:00Z", "the sourdough rose at last")
        out = self.tp("follow", env={"HQ_TOPIC_NOW": "2026-03-05T19:00:00Z"})
        self.assertIn("sourdough-2: 1 new mention", out.stdout)
        know = self.read("Teams/sourdough-2.md")
        self.assertLess(know.index('2026-03-05: "the sourdough rose at last"'), know.index("## Agent notes"))
        self.assertRegex(out.stdout, r"DOSSIER sourdough-2: first run pid \d+")
        inflight = json.loads(self.read("Team/Memory/topics.json"))["dossiers"]["sourdough-2"]["inflight"]
        self.assertEqual(inflight, [["2026-03-05T11:00:00Z", "the sourdough rose at last"]])
        # That run ended without writing the page: its mention is pending again and the run due at once.
        out = self.tp("follow", env={"HQ_TOPIC_NOW": "2026-03-05T19:20:00Z"})
        self.assertIn("`sourdough-2`: its refresh run ended without updating projects/sourdough-2/index.html; "
                      "its mentions are pending again", self.read("Log/TOPICS.md"))
        self.assertRegex(out.stdout, r"DOSSIER sourdough-2: first run pid \d+")
        # A run that wrote its page is done; nothing is due for six hours.
        self.write("index.html", "<p>page</p>", root=path)
        out = self.tp("follow", env={"HQ_TOPIC_NOW": "2026-03-05T19:40:00Z"})
        self.assertEqual(out.stdout, "")
        state = json.loads(self.read("Team/Memory/topics.json"))["dossiers"]["sourdough-2"]
        self.assertEqual((state["inflight"], state["pending"], state["last_run"]), ([], [], "2026-03-05T19:20:00Z"))

        # Undo waits for a live run, then takes everything back.
        state = json.loads(self.read("Team/Memory/topics.json"))
        state["dossiers"]["sourdough-2"]["pid"] = os.getpid()
        self.write("Team/Memory/topics.json", json.dumps(state))
        out = self.tp("undo", "sourdough-2")
        self.assertEqual(out.returncode, 6)
        self.assertTrue(os.path.isdir(path))
        state["dossiers"]["sourdough-2"]["pid"] = 0
        self.write("Team/Memory/topics.json", json.dumps(state))
        out = self.tp("undo", "Sourdough")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, "undone: sourdough-2 is no longer a project and its folder (with the dossier page) "
                                     "is in the Trash. 'sourdough' won't be turned into one again.\n")
        self.assertNotIn("sourdough-2", self.read("Teams/REGISTRY.md"))
        self.assertIn("garden", self.read("Teams/REGISTRY.md"))
        self.assertTrue(os.path.exists(self.path("Teams/history/sourdough-2-undone-2026-03-05.md")))
        self.assertFalse(os.path.exists(path))
        self.assertEqual(len(os.listdir(self.trash)), 1)
        self.assertNotIn("topics.sh: begin", self.read("VIVIRO.md"))
        self.assertEqual(self.shown("sourdough"), "sourdough 5 times 5 days 0/5 routed already undone (sourdough-2)")
        self.assertEqual(self.tp("undo", "sourdough").returncode, 3)
        self.assertEqual(self.leftovers(), [])

    def test_usage_and_tick_when_off(self):
        out = self.tp("frob")
        self.assertEqual((out.returncode, out.stderr.strip()),
                         (2, "usage: topics.sh show [--all] | scan [--dry-run] | tick | undo <slug> | follow [--dry-run] | context"))
        self.assertIn("topics.sh show", self.tp("--help").stdout)
        self.four_days()
        self.assertEqual(self.tp("tick", env={"HQ_TOPICS": "off"}).stdout, "")
        self.assertFalse(os.path.exists(self.path("Team/Memory/topics.json")))
        out = self.tp("scan", "--dry-run", env={"HQ_TOPIC_JUDGE": ""})
        self.assertEqual(out.stdout, "WOULD JUDGE 'sourdough' (4 times, 4 days)\n")
        self.assertFalse(os.path.exists(self.path("projects")))
        # tick scans once, then not again within six hours.
        out = self.tp("tick", env={"HQ_TOPIC_JUDGE": "no"})
        self.assertIn("not a project: 'sourdough'", out.stdout)
        self.assertEqual(self.tp("tick", env={"HQ_TOPIC_JUDGE": "no"}).stdout, "")

    def test_the_judge_asks_viviro_and_reads_its_json(self):
        self.four_days()
        self.fake_program("viviro", """
            printf '%s\\n' "$@" >"$HQ_TEST_ARGS"
            echo 'Sure. {"project": false, "name": "Bread", "slug": "bread", "purpose": "x", "why": "a passing complaint"} done'
        """)
        args = os.path.join(self.root, "viviro-args")
        out = self.tp("scan", env={"HQ_TOPIC_JUDGE": "", "HQ_NO_CODEX": "1", "HQ_TEST_ARGS": args})
        self.assertEqual(out.stdout, "not a project: 'sourdough': a passing complaint\n")
        with open(args) as f:
            a = f.read()
        self.assertIn("Word: sourdough (always with: smell)", a)
        self.assertIn("- 2026-03-04: my sourdough smells off again", a)
        self.assertIn("--model\nhaiku\n--output-format\ntext", a)
        self.fake_program("viviro", "echo 'Not logged in'\n")
        self.four_days("the canoe trip", hour="15")
        out = self.tp("scan", env={"HQ_TOPIC_JUDGE": "", "HQ_NO_CODEX": "1"})
        self.assertEqual(out.stdout, "judge unavailable for 'canoe'; trying again next scan\n")



ORG_MANUAL = """# Dovrin

> **Scope.** The owner's HQ.

## Identity

Dovrin is the owner's assistant. It routes and tracks.

## Core rules

- Never works itself.

## Org Chart

```
Dovrin    the owner's right hand: routes, tracks, reports
├── scout, finance
└── Teams/Money
```

## 2026-01-01 notes

Skipped.
"""
ORG_REGISTRY = """# Registry

| Key | Team | Department head | Owns | Status |
|---|---|---|---|---|
| `Money` | Money (books) | finance | the books and the bills | Active |
| `Ghost` | Ghost team | ghost | nothing | Paused |
| `Art` | Art | painter | pictures | Active |

| Name | Slug | Path | Status |
|---|---|---|---|
"""


class OrgFixture(KitCase):
    """A small organisation: two desks (one a department head), a floor with
    three agents, a registry team without a floor, one whose head has no HQ
    agent file, and registered projects."""

    def setUp(self):
        super().setUp()
        w = self.write
        w("VIVIRO.md", ORG_MANUAL)
        w("Teams/REGISTRY.md", ORG_REGISTRY)
        w(".viviro/agents/finance.md", "---\nname: finance\ndescription: Runs the books.\nmodel: sonnet\n---\nBody of finance.\n")
        w(".viviro/agents/scout.md", '---\nname: scout\ndescription: "Finds things. Then more. <!-- <script>"\ntools: Read, Bash(git log:*, ls), Grep\n'
          "model: haiku\n---\nScout body. @@NODES@@ <!-- x\n")
        w("Team/SCOUT.md", '# Scout\n\n**Role:** Looks around <b>"quoted"</b>\n\n## Identity\n\nScout sees [site](https://x.example/?a="b") '
          "and [bad](javascript:alert(1)).\n\n## Responsibilities\n\n- one\n  - two\n")
        w("Team/ROSTER.md", "| Name | Role | Status |\n|---|---|---|\n| scout | roster role | Active |\n")
        w("Teams/Money/VIVIRO.md", "# Money\n\n## Identity: You are the Money Coordinator\n\nKeeps the money floor.\n\n"
          "## Chain of command\n\n**The finance lead (HQ)** above.\n")
        w("Teams/Money/Team/ROSTER.md", "| Name | Role |\n|---|---|\n| clerk | files |\n| auditor |  |\n")
        w("Teams/Money/.viviro/agents/auditor.md", "---\nname: auditor\ndescription: Checks: the ledger twice.\n---\nA.\n")
        w("Teams/Money/.viviro/agents/clerk.md", "---\nname: clerk\ndescription: Files.\n---\nC.\n")
        w("Teams/Money/Team/CLERK.md", "# Clerk — keeper of receipts\n\n**Reports to:** the coordinator\n")
        w("Teams/Money/.viviro/agents/stray.md", "no front matter here\n")
        w("Teams/Art/VIVIRO.md", "# Art\n")
        self.repo = os.path.join(self.root, "repos", "site")
        os.makedirs(self.repo)
        with open(self.path("Teams/REGISTRY.md"), "a") as f:
            f.write("| Site </script><script>alert(1)</script> | `site` | %s | Active |\n| Gone | `gone` | /nowhere | Active |\n"
                    "| Rel | `rel` | relative/path | Active |\n" % self.repo)
        w("Teams/site.md", "# Site\n\n## Agent notes\n\nBuilt with **care**.\n")


class OrgChart(OrgFixture):
    @staticmethod
    def scripts(page):
        """(attributes, text) of every script element, as a browser parses them."""
        found = []

        class P(html.parser.HTMLParser):
            def handle_starttag(self, tag, attrs):
                if tag == "script":
                    found.append([dict(attrs), ""])

            def handle_data(self, data):
                if found and self.lasttag == "script":
                    found[-1][1] += data
        P().feed(page)
        return found

    def chart(self):
        out = self.run_kit("org-chart.py")
        self.assertEqual(out.returncode, 0, out.stderr)
        page = self.read("ORG.html")
        m = re.search(r'<script id="org-data" type="application/json">(.*?)</script>', page, re.S)
        return out, page, json.loads(m.group(1))

    def test_the_chart_data(self):
        out, page, data = self.chart()
        nodes = {n["id"]: n for n in data["nodes"]}
        self.assertEqual([n["id"] for n in data["nodes"]][:3], ["dovrin", "hq:scout", "hq:finance"])
        root = nodes["dovrin"]
        self.assertEqual((root["role"], root["description"], root["reports_to"]),
                         ("the owner's right hand: routes, tracks, reports", "Dovrin is the owner's assistant.", None))
        self.assertEqual(sorted(root["sections"]), ["identity", "rules"])
        self.assertEqual(root["extras"], [])
        scout, head = nodes["hq:scout"], nodes["hq:finance"]
        self.assertEqual((scout["kind"], scout["role"], scout["tools"]),
                         ("desk", 'Looks around <b>"quoted"</b>', ["Read", "Bash(git log:*, ls)", "Grep"]))
        self.assertEqual(scout["extras"][-1], {"label": "Agent definition (body)",
                                               "html": "<p>Scout body. @@NODES@@ &lt;!-- x</p>"})
        self.assertIn('<a href="https://x.example/?a=&quot;b&quot;" target="_blank" rel="noopener noreferrer">site</a>',
                      scout["sections"]["identity"])
        self.assertNotIn("javascript:", scout["sections"]["identity"])
        self.assertIn("<ul><li>one<ul><li>two</li></ul></li></ul>", scout["sections"]["responsibilities"])
        self.assertEqual((head["kind"], head["name"], head["role"], head["dept"]),
                         ("head", "the Money lead", "Department head: the books and the bills", "finance"))
        coord = nodes["coord:Money"]
        self.assertEqual((coord["name"], coord["reports_to"], coord["reports_to_stated"], coord["floor"]),
                         ("Money Coordinator", "hq:finance", "The finance lead (HQ)", "Money"))
        self.assertEqual([n["id"] for n in data["nodes"] if n.get("floor") == "Money" and n["kind"] == "agent"],
                         ["Money:clerk", "Money:auditor", "Money:stray"])
        self.assertEqual((nodes["Money:clerk"]["role"], nodes["Money:clerk"]["reports_to_stated"]),
                         ("keeper of receipts", "the coordinator"))
        self.assertEqual(nodes["Money:auditor"]["role"], "the ledger twice.")
        art = nodes["coord:Art"]
        self.assertEqual(art["reports_to"], "dovrin")
        site = nodes["project:site"]
        self.assertEqual((site["role"], site["reports_to_stated"], site["dept"]),
                         ("Project agent — Site </script><script>alert(1)</script>", "Dovrin (project.sh)", "projects"))
        self.assertIn("<strong>care</strong>", site["sections"]["knowledge"])
        self.assertNotIn("project:gone", nodes)
        self.assertNotIn("project:rel", nodes)
        self.assertEqual(data["counts"], {"dovrin": 1, "desk": 1, "head": 1, "coordinator": 2, "agent": 4, "total": 9})
        self.assertEqual(data["departments"], [{"key": "projects", "label": "Project agents"},
                                               {"key": "finance", "label": "Money"}])
        warnings = data["warnings"]
        self.assertIn('registry team "Ghost": no VIVIRO.md at %s' % self.path("Teams/Ghost/VIVIRO.md"), warnings)
        self.assertIn('floor Art: department head "painter" has no HQ agent file; attaching to Dovrin', warnings)
        self.assertIn("floor Art: no .viviro/agents directory", warnings)
        self.assertTrue(any(w.endswith('stray.md: no frontmatter; using filename "stray"') for w in warnings))
        self.assertIn("warn: floor Art: no .viviro/agents directory", out.stderr)
        self.assertEqual(out.stdout, "wrote %s: 9 nodes (dovrin 1, desks 1, heads 1, coordinators 2, agents 4); %d warning(s)\n"
                         % (self.path("ORG.html"), len(warnings)))
        # Nothing from the files can close the data block or open markup.
        found = self.scripts(page)
        self.assertEqual(len(found), 2)
        self.assertEqual(json.loads(found[0][1]), data)
        # A browser's script parser also treats "<!--" specially inside a script element.
        self.assertNotIn("<!--", found[0][1])
        self.assertNotIn("</", found[0][1])

    def test_duplicates_unknown_parents_and_a_missing_registry(self):
        self.write("Teams/Money/.viviro/agents/clerk2.md", "---\nname: clerk\ndescription: again\n---\n")
        _, _, data = self.chart()
        self.assertIn("duplicate node ids: ['Money:clerk']", data["warnings"])
        os.remove(self.path("Teams/REGISTRY.md"))
        shutil.rmtree(self.path(".viviro/agents"))
        os.remove(self.path("VIVIRO.md"))
        out, _, data = self.chart()
        self.assertIn("Teams/REGISTRY.md has no table", data["warnings"])
        self.assertEqual(data["nodes"][0]["role"], "the owner's assistant: routes, tracks, reports; never works")

    def test_the_page_script_is_fixed_and_parses(self):
        _, page, _ = self.chart()
        found = self.scripts(page)
        self.assertEqual([a for a, _ in found], [{"id": "org-data", "type": "application/json"}, {}])
        scripts = [found[1][1]]
        self.write("Team/OTHER.md", "# other\n")
        self.write(".viviro/agents/other.md", "---\nname: other\n---\n")
        _, page2, _ = self.chart()
        self.assertEqual(self.scripts(page2)[1][1], scripts[0])
        self.assertEqual(len(base64.b64encode(hashlib.sha256(scripts[0].encode()).digest())), 44)
        node = shutil.which("node")
        if node:
            js = os.path.join(self.root, "page.js")
            with open(js, "w") as f:
                f.write(scripts[0])
            check = subprocess.run([node, "--check", js], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stderr)
        self.assertIn("dovrin-org-chart.view.v1.", scripts[0])



class OrgAudit(OrgFixture):
    """The same organisation, audited."""

    def audit(self):
        out = self.run_kit("org-audit.sh")
        lines = out.stdout.splitlines()
        return out, lines

    def test_findings_and_exit(self):
        self.write("Teams/Money/Log/DELEGATIONS.md", "")
        self.write("Teams/Money/.viviro/settings.json", "{broken")
        self.write("Teams/Money/Team/ROSTER.md", "| Name | Role |\n|---|---|\n| clerk | files, with Sarah |\n| auditor | |\n")
        self.write("Teams/Money/.viviro/agents/sarah.md", "---\nname: sarah\nmodel: gpt\n---\n")
        self.write("QUEUE.md", "# Queue\n\n- [ ] a  <!-- status:dispatched added:x report:- -->\n"
                   "- [ ] b  <!-- status:dispatched report:Log/Reports/r.md -->\n- [ ] c\n- [x] d  <!-- status:done -->\n")
        with open(os.path.join(self.home, ".viviro.json"), "w") as f:
            json.dump({"projects": {os.path.realpath(self.path("Teams/Money")): {"hasTrustDialogAccepted": True}}}, f)
        out, lines = self.audit()
        self.assertEqual(out.returncode, 1)
        want = [
            "ok    VIVIRO.md has its Scope line",
            "FAIL  Teams/Money has no department head agent file .viviro/agents/money.md",
            "ok    Teams/REGISTRY.md names `Money`",
            "FAIL  VIVIRO.md does not name `money`",
            "FAIL  HQ agent finance is not referenced in VIVIRO.md",
            "ok    HQ agent scout runs on haiku",
            "== Floor Teams/Money (%s)" % os.path.realpath(self.path("Teams/Money")),
            "FAIL  .viviro/settings.json is not valid JSON",
            "ok    trusted workspace in ~/.viviro.json",
            "FAIL  agent sarah: a person's first name (agents are roles, never people)",
            "WARN  agent sarah: model 'gpt' is not fable, opus, sonnet or haiku",
            "FAIL  agent sarah: no description:",
            "FAIL  agent stray: name: is 'missing', not 'stray'",
            "FAIL  agent auditor: no model:",
            "ok    agent clerk: on the roster",
            "FAIL  agent sarah: not on Team/ROSTER.md",
            "ok    rows: queued 1, dispatched 2, done 1, failed 0, needs-owner 0",
            "WARN  1 queue item(s) dispatched with no report attached — reconcile with queue.sh",
        ]
        for line in want:
            self.assertIn(line, lines)
        self.assertTrue(any(l.startswith("WARN  first names in the floor's files") and "Sarah" in l for l in lines))
        self.assertTrue(any(l.startswith("FAIL  not a trusted workspace") for l in lines))  # the Art floor
        fails = sum(1 for l in lines if l.startswith("FAIL  "))
        warns = sum(1 for l in lines if l.startswith("WARN  "))
        self.assertEqual(lines[-1], "== Summary: %d FAIL, %d WARN" % (fails, warns))
        self.assertEqual(self.leftovers(), [])

    def test_a_clean_organisation_passes(self):
        for rel in ("Teams", "Team", ".viviro/agents"):
            shutil.rmtree(self.path(rel))
        self.write(".viviro/agents/scout.md", "---\nname: scout\nmodel: haiku\n---\n")
        self.write("VIVIRO.md", "# Dovrin\n\n> **Scope.** All of it.\n\nDesks: `scout`.\n")
        self.write("Team/SCOUT.md", "# Scout\n")
        self.write("QUEUE.md", "- [ ] a  <!-- status:dispatched report:Log/Reports/r.md -->\n")
        out, lines = self.audit()
        self.assertEqual(out.returncode, 0, out.stdout)
        self.assertIn("ok    queue has no dangling dispatches", lines)
        self.assertEqual(lines[-1], "== Summary: 0 FAIL, 0 WARN")


if __name__ == "__main__":
    kithq.main()
