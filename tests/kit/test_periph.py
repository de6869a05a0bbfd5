"""The kit's peripheral scripts: routines, the morning refresh, the pending
list, topics and the organisation chart, each run as the program runs them
in a temporary HQ."""
import calendar
import json
import os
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
    def standin(self, name, body):
        """A kit script the test needs that this tree does not carry yet."""
        p = self.script(name)
        if not os.path.exists(os.path.join(kithq.KIT, name)):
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
        # In the Mac's local time: at 09:00 UTC it is 10:00 in Berlin.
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
        self.assertEqual(self.read("QUEUE.md"),
                         "- [ ] Write the weekly digest  <!-- status:queued added:2026-01-15T09:00:00Z routine:wk "
                         "run:wk-20260115090000 team:ops report:- project:site -->\n")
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
hq=$(dirname "$(dirname "$(cd "$(dirname "$0")" && pwd)")")
[[ $1 == reconcile ]] || exit 2
cp "$2" "$hq/.snapshot-seen"
echo "reconcile: restored 0, re-settled 0"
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
printf -- '- [ ] new ask  <!-- id:q-1 -->\n' >>"$hq/Log/.asks-journal"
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
        self.standin("dispatch-running.sh", RUNNING_STANDIN)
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
        self.assertIn("REFRESH FAILED: neither claude nor codex found on PATH", out.stderr)
        self.assertIn("REFRESH FAILED: neither claude nor codex found on PATH (", self.log())

    def test_a_viviro_refresh_registers_repairs_and_reconciles(self):
        self.fake_program("viviro", FAKE_VIVIRO)
        self.write("ASKS.md", "Handled: 0 of 1\n- [ ] old  <!-- id:q-0 state:open -->\n")
        self.write("Log/.asks-journal", "- [ ] before  <!-- id:q-00 -->\n")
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
        self.assertEqual(self.read(".snapshot-seen"),
                         "Handled: 0 of 1\n- [ ] old  <!-- id:q-0 state:open -->\n- [ ] new ask  <!-- id:q-1 -->\n")
        log = self.log()
        for line in ("refresh starting on viviro", "reconcile: restored 0, re-settled 0",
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
        self.assertIn("refresh: claude could not run (sign-in): Not logged in. Please run /login", log)
        self.assertIn("refresh: claude failed, falling back to codex", log)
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
        self.assertIn("refresh: codex returned nothing, falling back to claude", log)
        self.assertTrue(os.path.exists(self.path(".viviro-args")))

    def test_waits_for_a_running_dispatch(self):
        self.fake_program("viviro", FAKE_VIVIRO)
        self.write(".running", "2")
        out = self.refresh("--slot", "midday", env={"HQ_REFRESH_NOWAIT": "", "HQ_REFRESH_POLL": "0.2"})
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(self.log(), r"refresh waited \d+s for a dispatch \(pid 4242 viviro -p brief\)")
        self.assertEqual(self.read(".running").strip(), "0")


if __name__ == "__main__":
    kithq.main()
