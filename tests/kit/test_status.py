"""status.sh (the team board STATUS.json) and pause.sh (the master pause)."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class BoardCase(kithq.HqCase):
    def setUp(self):
        super().setUp()
        self.calls = os.path.join(self.root, "calls.txt")
        self.env["CALLS"] = self.calls
        # queue.sh and disk-full.sh are written by other hands; these stand-ins record their calls.
        self.stand_in("queue.sh", 'exit 0')
        self.stand_in("disk-full.sh", 'exit 1')
        self.sleepers = []

    def tearDown(self):
        for p in self.sleepers:
            p.kill()
            p.wait()
        super().tearDown()

    def stand_in(self, name, body):
        with open(self.script(name), "w") as f:
            f.write('#!/usr/bin/env bash\necho "%s $*" >>"$CALLS"\n%s\n' % (name, body))
        os.chmod(self.script(name), 0o755)

    def live_pid(self):
        p = subprocess.Popen(["sleep", "60"])
        self.sleepers.append(p)
        return p

    def kill(self, p):
        p.kill()
        p.wait()
        self.sleepers.remove(p)

    def status(self, *args, **kw):
        p = self.run_kit("status.sh", *args, **kw)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def board(self):
        return json.loads(self.read("STATUS.json"))

    def drain(self):
        return self.read("Log/DRAIN.md") if os.path.exists(self.path("Log/DRAIN.md")) else ""

    def called(self):
        return open(self.calls).read().splitlines() if os.path.exists(self.calls) else []


class Dispatches(BoardCase):
    def test_two_runs_of_one_team_then_one_ends(self):
        a, b = self.live_pid(), self.live_pid()
        self.status("team-start", "alpha", "first task", "s-1", str(a.pid))
        self.status("team-start", "alpha", "second task", "s-2", str(b.pid))
        self.status("team-end", "alpha", "first task", "s-1", "Log/Reports/r.md", str(a.pid))
        team = self.board()["teams"]["alpha"]
        self.assertEqual((team["state"], team["task"], list(team["live"])), ("running", "second task", [str(b.pid)]))
        self.assertEqual((team["last_task"], team["last_report"]), ("first task", "Log/Reports/r.md"))
        live = team["live"][str(b.pid)]
        self.assertEqual((live["origin"], live["session"], live["task"]), ("dispatch", "s-2", "second task"))
        events = self.board()["events"]
        self.assertEqual([(e["event"], e["text"]) for e in events],
                         [("report", "first task"), ("dispatch", "second task"), ("dispatch", "first task")])
        self.assertEqual(events[0]["report"], "Log/Reports/r.md")
        self.status("team-end", "alpha", "second task", "s-2", "Log/Reports/s.md", str(b.pid))
        team = self.board()["teams"]["alpha"]
        self.assertEqual((team["state"], team["task"], team["live"]), ("idle", "", {}))
        self.assertRegex(self.board()["updated"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(self.leftovers(), [])

    def test_a_run_that_ends_without_a_report_says_why_or_was_interrupted(self):
        # (the report given, the reason given) -> (the event, its report, its reason)
        cases = [
            (("", "Codex is not installed on this computer."), ("failed", None, "Codex is not installed on this computer.")),
            (("-", "Codex ended without a reply."), ("failed", None, "Codex ended without a reply.")),
            (("", None), ("report", "", None)),
            (("-", None), ("report", "", None)),
            (("Log/Reports/r.md", "ignored beside a report"), ("report", "Log/Reports/r.md", None)),
        ]
        for (report, reason), (kind, shown, why) in cases:
            with self.subTest(report=report, reason=reason):
                a = self.live_pid()
                self.status("team-start", "alpha", "write the note", "-", str(a.pid))
                self.status("team-end", "alpha", "write the note", "-", report, str(a.pid),
                            *([reason] if reason is not None else []))
                board = self.board()
                last = board["events"][0]
                self.assertEqual((last["event"], last.get("report"), last.get("reason")), (kind, shown, why))
                self.assertEqual(board["teams"]["alpha"]["last_report"], shown or "")
                self.assertEqual(board["teams"]["alpha"]["state"], "idle")
                self.kill(a)

    def test_a_killed_run_is_filed_by_the_next_write_of_any_team(self):
        a = self.live_pid()
        self.status("team-start", "alpha", "render the trailer", "-", str(a.pid))
        self.kill(a)
        self.status("heartbeat", "beta")
        board = self.board()
        self.assertEqual(board["teams"]["alpha"]["state"], "idle")
        self.assertEqual(board["teams"]["alpha"]["live"], {})
        self.assertEqual((board["events"][0]["event"], board["events"][0]["text"]),
                         ("died", "died without a report: render the trailer"))
        self.status("prune")
        self.assertNotIn("DISPATCH", self.drain())

    def test_prune_files_each_dead_run_once(self):
        rows = ("# Queue\n\n- [x] ship the done thing  <!-- status:done added:2026-01-31T08:00:00Z -->\n"
                "- [ ] fix the crash on start  <!-- status:dispatched added:2026-01-31T08:00:00Z -->\n"
                "- [ ] owned by its runner  <!-- status:dispatched added:2026-01-31T08:00:00Z -->\n")
        self.write("QUEUE.md", rows)
        runs = {task: self.live_pid() for task in ("ship the done thing", "fix the crash on start", "owned by its runner")}
        for task, p in runs.items():
            self.status("team-start", "alpha", task, "-", str(p.pid))
        self.write("Log/.dispatch/run-%d.queue" % runs["owned by its runner"].pid, "x\n")
        # HQ's own sessions are not dispatches and are never filed.
        hq = self.live_pid()
        self.status("team-start", "HQ", "hq desk", "-", str(hq.pid))
        for p in list(self.sleepers):
            self.kill(p)
        self.status("prune")
        self.status("prune")
        log = self.drain()
        done, crash, owned = (runs[t].pid for t in ("ship the done thing", "fix the crash on start", "owned by its runner"))
        self.assertEqual(log.count("DISPATCH"), 3, log)
        self.assertIn("alpha DISPATCH ENDED (pid %d gone before team-end, but the work is done; filed as done): "
                      "ship the done thing" % done, log)
        self.assertIn("alpha DISPATCH DIED (pid %d gone, no report): fix the crash on start" % crash, log)
        self.assertIn("alpha queue row set failed so it can be re-queued: fix the crash on start", log)
        self.assertEqual([c for c in self.called() if c.startswith("queue.sh")],
                         ["queue.sh set failed fix the crash on start alpha"])
        events = {}
        for e in self.board()["events"]:  # newest first
            if e["team"] == "alpha":
                events.setdefault(e["text"], e["event"])
        self.assertEqual(events["ship the done thing"], "report")
        self.assertEqual(events["died without a report: fix the crash on start"], "died")
        self.assertNotIn("HQ", {e["team"] for e in self.board()["events"] if e["event"] in ("died", "report")})
        self.assertEqual(self.board()["teams"]["HQ"]["state"], "idle")

    def test_prune_on_a_full_disk_holds_the_row(self):
        self.stand_in("disk-full.sh", 'echo "3G free"; exit 0')
        self.write("QUEUE.md", "- [ ] fix the crash  <!-- status:dispatched -->\n")
        p = self.live_pid()
        self.status("team-start", "alpha", "fix the crash", "-", str(p.pid))
        self.kill(p)
        self.status("prune")
        self.assertIn("alpha DISPATCH DIED (pid %d gone, no report, DISK FULL: 3G free, held not failed): fix the crash"
                      % p.pid, self.drain())
        self.assertEqual(self.called(), ["disk-full.sh low", "disk-full.sh mark"])

    def test_heartbeat_progress_and_the_event_cap(self):
        p = self.live_pid()
        self.status("team-start", "alpha", "t", "-", str(p.pid))
        self.status("heartbeat", "alpha", str(p.pid), "3000")
        entry = self.board()["teams"]["alpha"]["live"][str(p.pid)]
        self.assertEqual((entry["idle_secs"], entry["stalled"]), (3000, True))
        self.status("heartbeat", "alpha", str(p.pid), "3000", env={"HQ_STALL_SECS": "4000"})
        self.assertFalse(self.board()["teams"]["alpha"]["live"][str(p.pid)]["stalled"])
        board = self.board()
        board["events"] = [{"ts": "x", "team": "t", "event": "progress", "text": str(i)} for i in range(60)]
        self.write("STATUS.json", json.dumps(board))
        self.status("progress", "alpha", "items landed", "3", "7")
        board = self.board()
        self.assertEqual(board["teams"]["alpha"]["progress"]["done"], 3)
        self.assertEqual(board["teams"]["alpha"]["progress"]["of"], 7)
        self.assertEqual(len(board["events"]), 60)
        self.assertEqual(board["events"][0]["text"], "items landed (3/7)")
        self.assertEqual(board["events"][-1]["text"], "58")

    def test_project_from_the_registry(self):
        alpha = os.path.join(self.root, "src", "alpha")
        self.write("Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n"
                   "| HQ | `hq` | %s | Active |\n| Alpha | **alpha** | `%s/` (main) | Active |\n"
                   "| Old | - | /src/old | Gone |\n" % (self.hq, alpha))
        cases = [
            (["dir=" + self.hq, "repo=" + alpha + "/sub"], "alpha"),
            (["dir=" + self.hq], ""),
            (["repo=" + self.hq], "hq"),
            (["dir=relative/path", "repo=~/../../src/alpha"], ""),
            (["repo=/src/old"], ""),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.status("team-start", "alpha", "t", "-", "1", *args)
                self.assertEqual(self.board()["teams"]["alpha"]["live"]["1"]["project"], want)

    def test_usage_and_broken_board(self):
        p = self.run_kit("status.sh", "frobnicate")
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr.strip(), "usage: status.sh team-start|team-end|hook|prune|say ...")
        self.write("STATUS.json", "{not json")
        p = self.status("heartbeat", "alpha")
        self.assertIn("status.sh: STATUS.json was not valid JSON; kept as %s/STATUS.json.corrupt-" % self.hq, p.stderr)
        aside = [n for n in os.listdir(self.hq) if n.startswith("STATUS.json.corrupt-")]
        self.assertEqual(len(aside), 1)
        self.assertEqual(self.read(aside[0]), "{not json")
        self.assertEqual(list(self.board()["teams"]), ["alpha"])
        self.assertIn("status: STATUS.json was not valid JSON; kept as", self.drain())

    def test_a_locked_board_loses_the_update_without_failing(self):
        self.status("heartbeat", "alpha")
        before = self.read("STATUS.json")
        self.held_lock("STATUS.json")
        p = self.status("team-start", "beta", "t", "-")
        self.assertEqual(p.stderr.strip(), "status.sh: team-start beta not recorded: STATUS.json is locked by another writer")
        self.assertIn("| status: team-start beta not recorded: STATUS.json is locked by another writer", self.drain())
        self.assertEqual(self.read("STATUS.json"), before)


class Say(BoardCase):
    def wait_for_left_behind(self, seconds=30):
        """Until every process a script left running in the background has
        ended: under kithq.main they become this process's children, so once
        none is left each has done all it was going to."""
        self.assertEqual(kithq.child_subreaper(), 1, "run under kithq.main: what the scripts leave behind is not ours")
        deadline = time.monotonic() + seconds
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG)[0] != 0:
                    continue
            except ChildProcessError:
                return
            if time.monotonic() > deadline:
                self.fail("what the scripts left running was still running after %d s" % seconds)
            time.sleep(0.02)

    def test_say_only_when_on_and_the_app_runs(self):
        opened = os.path.join(self.root, "opened")
        self.fake_program("xdg-open", 'echo "$1" >>"%s"\n' % opened)
        self.fake_program("pgrep", "exit ${APP_RUNS:-1}\n")
        for env in ({}, {"HQ_SAY": "on"}, {"HQ_SAY": "on", "APP_RUNS": "0"}):
            self.status("say", "done: 2 rows & a \"fix\"", env=env)
        self.wait_for_left_behind()
        said = open(opened).read() if os.path.exists(opened) else ""
        self.assertEqual(said, "dovrin://say?text=done%3A%202%20rows%20%26%20a%20%22fix%22\n")
        self.assertFalse(os.path.exists(self.path("STATUS.json")))


class Hooks(BoardCase):
    def hook(self, kind, agent_id=None, role="reviewer", team="gamma"):
        data = {"cwd": os.path.join(self.hq, "Teams", team), "agent_type": role, "session_id": "s-9"}
        if agent_id:
            data["agent_id"] = agent_id
        return self.status("hook", kind, input=json.dumps(data))

    def test_two_subagents_of_one_role(self):
        self.hook("subagent_start", "a1")
        self.hook("subagent_start", "a2")
        self.hook("subagent_stop", "a1")
        team = self.board()["teams"]["gamma"]
        self.assertEqual(team["state"], "running")
        self.assertEqual(team["agents"]["reviewer"]["state"], "running")
        self.assertEqual(team["agents"]["reviewer"]["ids"], ["a2"])
        self.assertEqual(team["live"]["hook"]["origin"], "hook")
        before = self.board()
        self.hook("subagent_stop", "unknown-id")
        self.assertEqual(self.board()["teams"], before["teams"])
        self.assertEqual(len(self.board()["events"]), 3)
        self.hook("subagent_stop", "a2")
        team = self.board()["teams"]["gamma"]
        self.assertEqual((team["state"], team["live"], team["agents"]["reviewer"]["state"]), ("idle", {}, "idle"))
        self.assertEqual([e["event"] for e in self.board()["events"]],
                         ["agent_stop", "agent_stop", "agent_start", "agent_start"])
        self.assertEqual(self.board()["events"][0]["agent"], "reviewer")
        self.status("hook", "pre_tool_use", input="{}")
        self.assertEqual(len(self.board()["events"]), 4)

    def test_teams_from_the_folder_and_the_session_process(self):
        cases = [(os.path.join(self.hq, "Teams", "delta", "sub"), "delta"), (self.hq, "HQ"),
                 ("/work/projects/site/src", "site"), ("/somewhere/else", "else")]
        for cwd, team in cases:
            with self.subTest(cwd=cwd):
                self.status("hook", "subagent_start", input=json.dumps({"cwd": cwd, "agent_name": "writer"}))
                self.assertEqual(self.board()["events"][0]["team"], team)
                self.assertIn("writer", self.board()["teams"][team]["agents"])
        # Run under a process called viviro, the live entry is keyed by its pid.
        runner = ('exec -a viviro bash -c \'"$0" hook subagent_start <<<"$1"; echo "$$" >"$2"\' "$@"')
        data = json.dumps({"cwd": os.path.join(self.hq, "Teams", "eta"), "agent_id": "x"})
        pidfile = os.path.join(self.root, "pid")
        subprocess.run(["bash", "-c", runner, "_", self.script("status.sh"), data, pidfile], env=self.env, check=True)
        pid = open(pidfile).read().strip()
        live = self.board()["teams"]["eta"]["live"]
        self.assertEqual(list(live), [pid])
        self.assertEqual(live[pid]["pid"], int(pid))


class Pause(kithq.HqCase):
    def pause(self, *args):
        return self.run_kit("pause.sh", *args)

    def last(self, p):
        return [l for l in p.stdout.splitlines() if l.strip()][-1]

    def test_pause_resume_and_timed_pauses(self):
        self.assertEqual(self.last(self.pause()), "running")
        p = self.pause("until", "4102444800")
        stamp = self.read(".viviro/PAUSED").split("\n")[0]
        self.assertEqual(self.read(".viviro/PAUSED"), stamp + "\nuntil 4102444800\n")
        self.assertEqual(self.last(p), "paused since " + stamp)
        self.assertEqual(self.last(self.pause("expire")), "paused since " + stamp)
        # A plain pause during a timed one keeps its first stamp and loses the end.
        time.sleep(1.1)
        self.pause("pause")
        self.assertEqual(self.read(".viviro/PAUSED"), stamp + "\n")
        self.pause("until", str(int(time.time()) - 5))
        self.assertEqual(self.last(self.pause("expire")), "running")
        self.pause("pause")
        self.assertEqual(self.last(self.pause("expire")), "paused since " + self.read(".viviro/PAUSED").strip())
        self.assertEqual(self.last(self.pause("resume")), "running")
        log = self.read("Log/DRAIN.md")
        for said in ("| PAUSED until 2100-01-01 00:00: nothing new starts; resumes on its own",
                     "| PAUSED: nothing new starts until resume (running floors finish)",
                     "| RESUMED: the timed pause ended", "| RESUMED: the queue drains again on the next tick"):
            self.assertIn(said, log)
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(sorted(os.listdir(self.path(".viviro"))), ["scripts"])

    def test_refusals(self):
        for args, said in [(("until", "soon"), "usage: pause.sh until <unix epoch>"),
                           (("until",), "usage: pause.sh until <unix epoch>"),
                           (("halt",), "usage: pause.sh pause|until <epoch>|expire|resume|status")]:
            with self.subTest(args=args):
                p = self.pause(*args)
                self.assertEqual((p.returncode, p.stderr.strip()), (2, said))
        self.assertFalse(os.path.exists(self.path(".viviro/PAUSED")))

    def test_empty_pause_file(self):
        self.write(".viviro/PAUSED", "")
        self.assertEqual(self.last(self.pause("status")), "paused since unknown")


if __name__ == "__main__":
    kithq.main()
