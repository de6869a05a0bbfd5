"""The drainer and its helpers: dispatch-running.sh, queue-reap.sh,
stall-stop.sh, queue-drain.sh, hand-back.sh and run-evidence.py, run in a
temporary HQ. Kit scripts written elsewhere (queue.sh, row-held.sh,
dispatch.sh, ...) are replaced by small stand-ins that record their calls."""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402

STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins")
HZ = os.sysconf("SC_CLK_TCK")
BTIME = int(subprocess.run(["awk", "$1==\"btime\"{print $2}", "/proc/stat"], capture_output=True, text=True).stdout)


def slurp(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def lstart(pid):
    """A process's start time as `ps -o lstart=` prints it."""
    s = slurp(f"/proc/{pid}/stat")
    f = s[s.rindex(")") + 2:].split()
    return time.strftime("%a %b %e %H:%M:%S %Y", time.localtime(BTIME + int(f[19]) // HZ))


def stamp(ago_min=0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - ago_min * 60))


class DrainCase(kithq.HqCase):
    real = ()  # kit scripts of this group that a test class runs for real

    def setUp(self):
        super().setUp()
        self.calls = os.path.join(self.root, "calls.jsonl")
        self.env["STANDIN_CALLS"] = self.calls
        self.procs = []
        os.makedirs(self.path("Log/.dispatch"))
        os.makedirs(self.path("Log/.dispatch-state"))
        shutil.copyfile(os.path.join(STANDINS, "queue.sh"), self.script("queue.sh"))
        os.chmod(self.script("queue.sh"), 0o755)
        # Defaults: nothing held, the disk has room, every other kit script
        # says nothing and succeeds.
        self.standin("row-held.sh", "exit 1")
        self.standin("disk-full.sh", 'case "$1" in low) exit 1;; esac; exit 0')
        for name in ("hand-back.sh", "note.sh", "pause.sh", "status.sh", "todo-link.sh", "routines.sh",
                     "merge-run.sh", "wt-retire.sh", "disk-prune.sh", "builds-retain.sh", "project-slug.sh"):
            if name not in self.real:
                self.standin(name, "exit 0")

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        super().tearDown()

    def standin(self, name, body):
        """A kit script stand-in that records its arguments, then runs body."""
        p = self.script(name)
        with open(p, "w") as f:
            f.write("#!/usr/bin/env bash\n"
                    "python3 -c 'import json,sys,os; open(os.environ[\"STANDIN_CALLS\"],\"a\").write("
                    "json.dumps({\"script\": sys.argv[1], \"args\": sys.argv[2:]})+\"\\n\")' "
                    f"{name} \"$@\"\n" + body + "\n")
        os.chmod(p, 0o755)

    def calls_of(self, name):
        if not os.path.exists(self.calls):
            return []
        return [c["args"] for c in map(json.loads, slurp(self.calls).splitlines()) if c["script"] == name]

    def spawn(self, name="viviro", secs=60):
        """A fake agent program on PATH, started and left running."""
        prog = os.path.join(self.fakes, name)
        if not os.path.exists(prog):
            self.fake_program(name, f"sleep {secs}\n")
        p = subprocess.Popen([prog], env=self.env)
        self.procs.append(p)
        for _ in range(100):  # until env has handed over to bash running the script
            try:
                if name in slurp(f"/proc/{p.pid}/cmdline"):
                    break
            except OSError:
                pass
            time.sleep(0.02)
        return p

    def dead_pid(self):
        p = subprocess.Popen(["true"])
        p.wait()
        return p.pid

    def queue(self, *rows):
        self.write("QUEUE.md", "# Queue\n\n" + "".join(r + "\n" for r in rows))

    def drain_log(self):
        try:
            return self.read("Log/DRAIN.md")
        except FileNotFoundError:
            return ""

    def age(self, rel, secs):
        t = time.time() - secs
        os.utime(self.path(rel), (t, t))


class DispatchRunning(DrainCase):
    def pidfile(self, name, pid, start, age=60):
        self.write(f"Log/.dispatch/{name}", f"{pid}\n{start}\n")
        self.age(f"Log/.dispatch/{name}", age)

    def test_nothing_recorded_is_nothing_running(self):
        r = self.run_kit("dispatch-running.sh")
        self.assertEqual((r.returncode, r.stdout), (1, ""))

    def test_live_agents_are_listed_and_stale_files_removed(self):
        agent = self.spawn("viviro")
        codex = self.spawn("codex")
        other = self.spawn("sleeper")
        self.pidfile("dispatch-100.pid", agent.pid, lstart(agent.pid))
        self.pidfile("dispatch-101.pid", codex.pid, lstart(codex.pid))
        self.pidfile("dispatch-102.pid", other.pid, lstart(other.pid))                  # not an agent
        self.pidfile("dispatch-103.pid", agent.pid, "Mon Jan  5 10:00:00 2026")         # reused pid
        self.pidfile("dispatch-104.pid", self.dead_pid(), "Mon Jan  5 10:00:00 2026")  # gone
        self.pidfile("dispatch-105.pid", "", "")
        r = self.run_kit("dispatch-running.sh")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith(f"pid {agent.pid} "), lines)
        self.assertIn("fakes/viviro", lines[0])
        left = sorted(os.listdir(self.path("Log/.dispatch")))
        self.assertEqual(left, ["dispatch-100.pid", "dispatch-101.pid"])
        log = self.drain_log()
        for why in ("pid is now 'sleeper', not viviro or codex", "pid reused by 'viviro' (started ",
                    "ours started Mon Jan  5 10:00:00 2026)", "process gone", "no pid in file"):
            self.assertIn(why, log)
        self.assertIn("guard: removed stale dispatch pid file dispatch-102.pid (pid", log)

    def test_an_agent_inside_the_programs_sandbox_is_live(self):
        # The pid a run records is the sandbox's (bwrap), which runs the agent.
        inside = subprocess.Popen(["bwrap", "-c", "import time; time.sleep(60)", "--unshare-pid", "--setenv", "X",
                                   "bwrap", "--", os.path.join(self.fakes, "viviro"), "-p"], executable=sys.executable)
        self.procs.append(inside)
        for _ in range(100):
            if "viviro" in slurp(f"/proc/{inside.pid}/cmdline"):
                break
            time.sleep(0.02)
        self.pidfile("dispatch-100.pid", inside.pid, lstart(inside.pid))
        r = self.run_kit("dispatch-running.sh")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)
        self.assertTrue(r.stdout.startswith(f"pid {inside.pid} bwrap "), r.stdout)
        self.assertEqual(os.listdir(self.path("Log/.dispatch")), ["dispatch-100.pid"])

    def test_a_fresh_pid_file_counts_while_the_agent_starts(self):
        shell = self.spawn("sleeper")
        self.pidfile("dispatch-7.pid", shell.pid, lstart(shell.pid), age=0)
        r = self.run_kit("dispatch-running.sh", env={"HQ_DISPATCH_GRACE": "30"})
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(f"pid {shell.pid} "))

    def test_keep_reports_and_changes_nothing(self):
        self.pidfile("dispatch-9.pid", self.dead_pid(), "x")
        dead = self.dead_pid()
        self.write(f"Log/.dispatch/run-{dead}.queue", f"{dead}\nMon Jan  5 10:00:00 2026\nfix the login page\n")
        r = self.run_kit("dispatch-running.sh", "--keep")
        self.assertEqual(r.returncode, 1)
        self.assertIn("stale: dispatch-9.pid (pid", r.stderr)
        self.assertIn(f"dead run: run-{dead}.queue (pid {dead}) holds: fix the login page", r.stderr)
        self.assertEqual(len(os.listdir(self.path("Log/.dispatch"))), 2)
        self.assertEqual(self.calls_of("queue.sh"), [])

    def test_unknown_liveness_removes_nothing(self):
        self.pidfile("dispatch-9.pid", self.dead_pid(), "x")
        os.makedirs(os.path.join(self.root, "noproc"))
        r = self.run_kit("dispatch-running.sh", env={"HQ_PROC_ROOT": os.path.join(self.root, "noproc")})
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("UNKNOWN: this shell cannot list processes"))
        self.assertTrue(os.path.exists(self.path("Log/.dispatch/dispatch-9.pid")))
        self.assertIn("guard: liveness unknown (process list denied); nothing removed or requeued", self.drain_log())

    def dead_run(self, *rows):
        dead = self.dead_pid()
        self.write(f"Log/.dispatch/run-{dead}.queue", f"{dead}\nMon Jan  5 10:00:00 2026\n" + "".join(r + "\n" for r in rows))
        return dead

    def test_a_row_whose_run_dies_twice_is_queued_then_failed(self):
        row = "- [ ] fix the login page  <!-- status:dispatched added:2026-01-05T10:00:00Z -->"
        self.queue(row)
        dead = self.dead_run("fix the login page")
        self.run_kit("dispatch-running.sh")
        self.assertIn("status:queued", self.read("QUEUE.md"))
        self.assertFalse(os.path.exists(self.path(f"Log/.dispatch/run-{dead}.queue")))
        self.assertIn(f"guard: run pid {dead} died holding its queue row (death 1); row set queued: fix the login page",
                      self.drain_log())
        self.queue(row)
        dead = self.dead_run("fix the login page")
        self.run_kit("dispatch-running.sh")
        self.assertIn("status:failed", self.read("QUEUE.md"))
        self.assertIn("(death 2); row set failed", self.drain_log())

    def test_a_row_another_live_run_works_stays_and_joins_its_record(self):
        self.queue("- [ ] fix the login page  <!-- status:dispatched added:2026-01-05T10:00:00Z -->")
        live = self.spawn("viviro")
        self.write(f"Log/.dispatch/run-{live.pid}.queue",
                   f"{live.pid}\n{lstart(live.pid)}\nDovrin's follow-up: check the build\n")
        self.standin("row-held.sh", f'echo "pid {live.pid}"; exit 0')
        dead = self.dead_run("fix the login page")
        self.run_kit("dispatch-running.sh")
        self.assertIn("status:dispatched", self.read("QUEUE.md"))
        rec = self.read(f"Log/.dispatch/run-{live.pid}.queue").splitlines()
        self.assertEqual(rec[2:], ["fix the login page", "Dovrin's follow-up: check the build"])
        self.assertEqual(self.calls_of("row-held.sh"), [["fix the login page", "--except", str(dead)]])
        self.assertIn(f"still works on its row; left as is: fix the login page", self.drain_log())

    def test_full_disk_holds_the_row_without_counting_a_death(self):
        self.queue("- [ ] fix the login page  <!-- status:dispatched added:2026-01-05T10:00:00Z -->")
        self.standin("disk-full.sh", 'case "$1" in low) echo "3G free"; exit 0;; esac; exit 0')
        self.dead_run("fix the login page")
        self.run_kit("dispatch-running.sh")
        self.assertIn("status:queued", self.read("QUEUE.md"))
        self.assertIn("reason:disk_full:_3G_free,_held_until_there_is_room", self.read("QUEUE.md"))
        self.assertIn(["mark"], self.calls_of("disk-full.sh"))
        self.assertFalse(os.path.exists(self.path("Log/.dispatch-state/deaths")))

    def test_a_waiter_killed_in_line_hands_its_request_back(self):
        dead = self.dead_pid()
        self.write(f"Log/.dispatch/req-{dead}.txt", f"{dead}\nMon Jan  5 10:00:00 2026\nadd dark mode\n")
        ticket = f"Log/.dispatch-state/repo-abc123abc123.wait/1767607200.000001-{dead}"
        self.write(ticket, f"{dead}\nMon Jan  5 10:00:00 2026\n/home/o/Code/app\napp\nadd dark mode\ntask:t20260105T100000Z-{dead}\n")
        self.write(f"Log/.dispatch/batchable-{dead}", f"{dead}\n")
        self.run_kit("dispatch-running.sh")
        self.assertEqual(self.calls_of("hand-back.sh"), [[str(dead), "1767607200", "/home/o/Code/app", "app",
                                                          "add dark mode", "killed while waiting, no exit trap",
                                                          f"t20260105T100000Z-{dead}"]])
        self.assertEqual(os.listdir(self.path("Log/.dispatch")), [])
        self.assertFalse(os.path.exists(self.path(ticket)))

    def test_a_followup_row_of_a_killed_waiter_is_taken_back(self):
        row = "Dovrin's follow-up: add dark mode"
        self.queue(f"- [ ] {row}  <!-- status:dispatched added:2026-01-05T10:00:00Z kind:followup -->")
        dead = self.dead_run(row)
        self.write(f"Log/.dispatch/req-{dead}.txt", f"{dead}\nx\nadd dark mode\n")
        self.write(f"Log/.dispatch-state/repo-k.wait/1767607200.000001-{dead}", f"{dead}\nx\n/r\napp\nadd dark mode\n")
        self.run_kit("dispatch-running.sh")
        self.assertEqual(self.calls_of("queue.sh")[0], ["unwrite", row])
        self.assertNotIn("follow-up", self.read("QUEUE.md"))
        self.assertEqual(len(self.calls_of("hand-back.sh")), 1)


class Drain(DrainCase):
    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.home, "Code", "app")
        os.makedirs(self.app)
        self.write("Teams/REGISTRY.md", "# Project registry\n\n| Name | Slug | Path | Status |\n|---|---|---|---|\n"
                   f"| App | `app` | {self.app} | Active |\n\nafter the table\n")
        # dispatch.sh and project.sh stand-ins: record, keep the brief, succeed.
        self.standin("dispatch.sh", 'echo "detach=${HQ_DETACH:-}" >>"$STANDIN_CALLS.env"\n'
                                    'if [ "$2" = - ]; then cat >"$STANDIN_CALLS.brief"; else cp "$2" "$STANDIN_CALLS.brief"; fi\n'
                                    'echo "DISPATCHED (detached): pid 4242 | task t20260105T100000Z-4242 | team x"')
        self.standin("project.sh", 'if [ "${3:-}" = --batch ]; then cp "$4" "$STANDIN_CALLS.rows"; fi; echo "started"')

    def drain(self, *args, env=None):
        r = self.run_kit("queue-drain.sh", *args, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def row(self, words, extra=""):
        return f"- [ ] {words}  <!-- status:queued added:{stamp(5)}{extra} -->"

    def test_kill_switch_stops_everything(self):
        self.queue(self.row("tidy the notes"))
        self.write(".drain-off", "")
        self.drain()
        self.assertIn("halted by .drain-off", self.drain_log())
        self.assertEqual(self.calls_of("queue.sh") + self.calls_of("dispatch.sh"), [])

    def test_a_pause_is_logged_once(self):
        self.queue(self.row("tidy the notes"))
        self.write(".viviro/PAUSED", "2026-01-05T10:00:00Z\n")
        for _ in range(3):
            self.drain()
        self.assertEqual(self.drain_log().count("PAUSED-SKIP 2026-01-05T10:00:00Z: leaving the queue alone until resume"), 1)
        self.assertEqual(self.calls_of("pause.sh"), [["expire"]] * 3)
        self.assertEqual(self.calls_of("dispatch.sh"), [])

    def test_full_slots_and_unknown_liveness_start_nothing(self):
        self.queue(self.row("tidy the notes"))
        for out, said in (("pid 1 viviro -p\npid 2 viviro\npid 3 codex", "a dispatch is already running (3 of 3 slots: pid 1 viviro -p); leaving the queue alone"),
                          ("UNKNOWN: this shell cannot list processes", "cannot see which runs are alive from here (process list denied); leaving the queue alone")):
            self.standin("dispatch-running.sh", f"printf '{out}\\n'; exit 0")
            self.assertIn(said, self.drain().stdout)
        self.assertEqual(self.calls_of("dispatch.sh"), [])
        self.assertIn("status:queued", self.read("QUEUE.md"))

    def test_empty_queue(self):
        self.queue("- [x] done already  <!-- status:done -->")
        self.assertIn("queue is empty; nothing to drain", self.drain().stdout)

    def test_an_untagged_row_goes_to_the_hq_desk_with_a_brief(self):
        self.queue(self.row("tidy the notes folder"))
        out = self.drain().stdout
        self.assertIn(f"DISPATCHING to {self.hq}: tidy the notes folder", out)
        (args,) = self.calls_of("dispatch.sh")
        self.assertEqual(args[0], self.hq)
        self.assertTrue(os.path.basename(args[1]).endswith(f"-drain-{os.path.basename(self.hq)}.md"))
        self.assertEqual(slurp(self.calls + ".env"), "detach=1\n")
        brief = slurp(self.calls + ".brief").split("\n")
        self.assertEqual(brief[:8], ["BRIEF", "From: Dovrin (HQ), draining the queue unattended", f"Team: {self.hq}",
                                     "Queue: tidy the notes folder", "Override: Dovrin (owner's order)", "Model: sonnet", "",
                                     "Request: tidy the notes folder"])
        self.assertTrue(brief[8].startswith("Context: You are Dovrin"))
        self.assertEqual(brief[9], "")
        self.assertTrue(brief[11].startswith("Commit: only through .viviro/scripts/commit-desk.sh <desk> -m \"<what changed>\" -- "))
        self.assertTrue(brief[12].startswith("Return: 10-line summary"))
        self.assertIn("status:dispatched", self.read("QUEUE.md"))
        self.assertIn(["set-if", "queued", "dispatched", "tidy the notes folder"], self.calls_of("queue.sh"))
        self.assertEqual(self.leftovers(), [])

    def test_questions_go_to_decisions_unless_tagged(self):
        self.queue(self.row("which one should ship first?"), self.row("is the build green?", " project:app"))
        self.drain()
        q = self.read("QUEUE.md")
        self.assertIn("which one should ship first?  <!-- status:needs-owner", q)
        self.assertIn("reason:needs_you:_this_reads_as_a_question_for_you,_answer_it_in_Decisions_or_say_what_to_do", q)
        self.assertEqual(self.calls_of("note.sh"), [["ask", "which one should ship first? — came from your queue; I could not answer this one for you"]])
        self.assertEqual(self.calls_of("project.sh"), [[self.app, "is the build green?", "--queue", "is the build green?"]])

    def test_five_rows_of_one_project_make_one_batch(self):
        rows = [self.row(f"app change number {i}", " project:app") for i in range(5)]
        self.queue(*rows)
        out = self.drain().stdout
        self.assertIn("BATCHING 5 queued rows for app into one run of its project agent (app): app change number 0|", out)
        (args,) = self.calls_of("project.sh")
        self.assertEqual(args[:2], [self.app, "5 queued requests for app in one run, starting with: app change number 0"])
        self.assertEqual(slurp(self.calls + ".rows").splitlines(), [f"app change number {i}" for i in range(5)])
        self.assertEqual(self.read("QUEUE.md").count("status:dispatched"), 5)
        self.assertEqual(self.leftovers(), [])

    def test_without_batching_one_row_runs_and_the_rest_wait(self):
        self.queue(*[self.row(f"app change number {i}", " project:app") for i in range(5)])
        out = self.drain(env={"HQ_BATCH_MIN": "0"}).stdout
        self.assertEqual(self.calls_of("project.sh"), [[self.app, "app change number 0", "--queue", "app change number 0"]])
        self.assertEqual(self.read("QUEUE.md").count("status:dispatched"), 1)
        self.assertNotIn("nothing new started", out)

    def test_slots_left_limit_the_starts(self):
        self.standin("dispatch-running.sh", "printf 'pid 1 viviro\\npid 2 viviro\\n'; exit 0")
        self.queue(self.row("one thing", " project:hq"), self.row("another thing", " project:app"))
        self.drain()
        self.assertEqual(len(self.calls_of("dispatch.sh")) + len(self.calls_of("project.sh")), 1)

    def test_a_held_row_joins_its_run(self):
        live = self.spawn("viviro")
        self.standin("row-held.sh", f'echo "pid {live.pid}"; exit 0')
        self.queue(self.row("tidy the notes folder"))
        out = self.drain().stdout
        self.assertIn(f"HELD by pid {live.pid}: tidy the notes folder - a live run is already working on it", out)
        self.assertEqual(self.read(f"Log/.dispatch/run-{live.pid}.queue"), f"{live.pid}\n{lstart(live.pid)}\ntidy the notes folder\n")
        self.assertIn("status:dispatched", self.read("QUEUE.md"))
        self.assertEqual(self.calls_of("dispatch.sh"), [])
        self.assertIn("is already being worked (1 skipped); nothing new started", out)
        self.assertEqual(self.leftovers(), [])
        self.assertNotIn("HELD by", self.drain().stdout)  # said once per holder and row

    def test_a_row_whose_last_run_reported_verified_is_done_without_a_second_run(self):
        self.write("Log/Reports/20260105-1000-hq-tidy.md", "# hq\nVerified: yes\n")
        self.write(".viviro/scripts/run-evidence.py", "#!/usr/bin/env bash\necho 'REPORT Log/Reports/20260105-1000-hq-tidy.md'\n")
        os.chmod(self.script("run-evidence.py"), 0o755)
        self.standin("qa.sh", "grep -q 'Verified: yes' \"$2\"")
        self.queue(self.row("tidy the notes folder", " last:2026-01-05T10:00:00Z"))
        out = self.drain().stdout
        self.assertIn("NOT DISPATCHED, a run of this row already reported (Log/Reports/20260105-1000-hq-tidy.md)", out)
        self.assertIn("- [x] tidy the notes folder  <!-- status:done", self.read("QUEUE.md"))
        self.assertEqual(self.calls_of("dispatch.sh"), [])

    def test_a_start_that_fails_flags_the_row_instead_of_retrying(self):
        self.standin("dispatch.sh", "echo boom >&2; exit 1")
        self.queue(self.row("tidy the notes folder"))
        out = self.drain().stdout
        self.assertIn("DRAIN TICK FAILED (rc=1): tidy the notes folder - row would retry silently every tick; flagging needs-owner instead", out)
        q = self.read("QUEUE.md")
        self.assertIn("status:needs-owner", q)
        self.assertIn("reason:the_run_kept_failing_to_start,_check_it_or_send_it_again", q)
        self.assertEqual(self.calls_of("note.sh")[0][0], "ask")
        self.assertIn("| boom", self.drain_log())

    def test_a_full_disk_holds_every_queued_row_once(self):
        self.standin("disk-full.sh", 'case "$1" in low) echo "2G free"; exit 0;; esac; exit 0')
        self.queue(self.row("one thing"), self.row("two things"))
        self.drain()
        self.drain()
        self.assertEqual(self.read("QUEUE.md").count("reason:disk_full:_2G_free,_held_until_there_is_room"), 2)
        self.assertEqual(len([c for c in self.calls_of("queue.sh") if c[:3] == ["set-if", "queued", "queued"]]), 2)
        self.assertEqual(self.drain_log().count("DISK FULL (2G free): holding the queue until there is room"), 1)
        self.assertEqual(self.calls_of("dispatch.sh"), [])

    def test_dry_run_changes_nothing(self):
        self.queue(self.row("tidy the notes folder"), self.row("fix it", " project:app"))
        before = self.read("QUEUE.md")
        out = self.drain("--dry-run").stdout
        self.assertIn(f"WOULD DISPATCH to {self.hq}: tidy the notes folder", out)
        self.assertIn(f"WOULD DISPATCH to project: fix it [Repo: {self.app}] (project agent)", out)
        self.assertEqual(self.read("QUEUE.md"), before)
        self.assertEqual(self.calls_of("dispatch.sh") + self.calls_of("project.sh"), [])
        self.assertFalse(os.path.exists(self.path("Log/.drain.lock.d")))
        self.assertEqual(self.drain_log(), "")

    def test_a_live_drainer_keeps_a_second_one_out(self):
        live = self.spawn("sleeper")
        self.write("Log/.drain.lock.d/pid", f"{live.pid}\n")
        self.queue(self.row("tidy the notes folder"))
        self.drain()
        self.assertEqual(self.calls_of("dispatch.sh"), [])
        self.write("Log/.drain.lock.d/pid", f"{live.pid}\nMon Jan  5 10:00:00 2026\n")  # the pid reused since
        self.drain()
        self.assertEqual(len(self.calls_of("dispatch.sh")), 1)
        self.assertFalse(os.path.exists(self.path("Log/.drain.lock.d")))

    def test_a_running_viviro_dispatch_takes_its_slot(self):
        agent = self.spawn("viviro")
        self.write("Log/.dispatch/dispatch-99.pid", f"{agent.pid}\n{lstart(agent.pid)}\n")
        self.age("Log/.dispatch/dispatch-99.pid", 600)
        self.queue(self.row("tidy the notes folder"))
        out = self.drain(env={"HQ_MAX_PARALLEL": "1"}).stdout
        self.assertIn(f"a dispatch is already running (1 of 1 slots: pid {agent.pid} ", out)
        self.assertTrue(os.path.exists(self.path("Log/.dispatch/dispatch-99.pid")))
        self.assertEqual(self.calls_of("dispatch.sh"), [])

    def test_routine_runs(self):
        self.standin("routines.sh", '[ "$1" = check ] && [ "$2" = capped ] && { echo "at-cap: \\$5 of \\$5 spent"; exit 1; }; exit 0')
        self.queue(self.row("weekly digest", " routine:capped run:capped-20260105100000 team:-"),
                   self.row("weekly digest", " routine:digest run:digest-20260105100000 team:research"))
        out = self.drain().stdout
        self.assertIn("ROUTINE HELD (at-cap): run:capped-20260105100000 will not start: at-cap: $5 of $5 spent", out)
        q = self.read("QUEUE.md").splitlines()
        self.assertIn("status:needs-owner", q[2])
        self.assertIn("reason:needs_you:_this_routine_run_is_at_its_monthly_cap,_raise_the_cap_or_let_it_wait", q[2])
        self.assertIn("status:dispatched", q[3])
        brief = slurp(self.calls + ".brief").split("\n")
        self.assertEqual(brief[3], "Queue: run:digest-20260105100000")
        self.assertEqual(brief[9], "Routine: this is one scheduled run of the routine digest in ROUTINES.md, meant for the research team. "
                                   "It runs under a monthly cost cap: do this one run, keep it lean, and never edit ROUTINES.md. "
                                   "Its queue row is addressed as \"run:digest-20260105100000\".")

    def test_a_finishing_run_is_said_once(self):
        self.write(".viviro/scripts/run-evidence.py", "#!/usr/bin/env bash\necho 'BUSY worktree run/20260105-100000'\n")
        os.chmod(self.script("run-evidence.py"), 0o755)
        self.queue(self.row("tidy the notes folder", " last:2026-01-05T10:00:00Z"))
        said = "NOT DISPATCHED, its last run is still finishing (worktree run/20260105-100000): tidy the notes folder"
        self.assertIn(said, self.drain().stdout)
        self.assertNotIn(said, self.drain().stdout)
        self.assertEqual(self.drain_log().count(said), 1)
        self.assertIn("status:queued", self.read("QUEUE.md"))


class Reap(DrainCase):
    def setUp(self):
        super().setUp()
        self.standin("qa.sh", 'grep -q "Verified: yes" "$HQ_TEST_HQ/$2"')
        self.env["HQ_TEST_HQ"] = self.hq

    def reap(self, *args, env=None):
        r = self.run_kit("queue-reap.sh", *args, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_no_report_queues_once_then_fails(self):
        added = stamp(25)
        self.queue(f"- [ ] add dark mode to settings  <!-- status:dispatched added:{added} -->")
        out = self.reap()
        self.assertIn("REAP: dispatched row with no live run -> queued: add dark mode to settings", out)
        self.assertEqual(self.read("QUEUE.md"),
                         f"# Queue\n\n- [ ] add dark mode to settings  <!-- status:queued added:{added} last:{added} retry:1 -->\n")
        self.assertIn(["set-if", "dispatched", "queued", "add dark mode to settings"], self.calls_of("queue.sh"))
        self.assertEqual(self.leftovers(), [])
        self.queue(f"- [ ] add dark mode to settings  <!-- status:dispatched added:{added} last:{added} retry:1 -->")
        self.assertIn("-> failed", self.reap())
        q = self.read("QUEUE.md")
        self.assertIn("status:failed", q)
        self.assertIn("reason:the_run_ended_twice_with_no_result", q)

    def test_reports_settle_by_what_they_state(self):
        self.write("Log/Reports/20260105-1000-app-a.md", "Verified: yes\n")
        self.write("Log/Reports/20260105-1001-app-b.md", "Verified: no\n")
        self.queue(f"- [ ] first change  <!-- status:dispatched added:{stamp(30)} report:Log/Reports/20260105-1000-app-a.md -->",
                   f"- [ ] second change  <!-- status:dispatched added:{stamp(30)} report:Log/Reports/20260105-1001-app-b.md -->")
        self.reap()
        q = self.read("QUEUE.md")
        self.assertIn("- [x] first change  <!-- status:done", q)
        self.assertIn("second change  <!-- status:needs-owner", q)
        self.assertIn("reason:run_ended;_its_report_says_the_result_was_not_checked_in_your_scenario,_read_it", q)

    def test_a_report_is_found_by_the_row_words(self):
        added = stamp(30)
        self.queue(f"- [ ] rebuild the invoice exporter for March  <!-- status:dispatched added:{added} -->")
        self.write("Log/Reports/20260105-1000-app-x.md", "# app\nQueue: rebuild the invoice exporter for March\nVerified: yes\n")
        self.write("Log/Reports/20260105-1001-app-y.md", "# app\nRequest: something else entirely\n")
        self.reap()
        self.assertIn("report:Log/Reports/20260105-1000-app-x.md", self.read("QUEUE.md"))
        self.assertIn("status:done", self.read("QUEUE.md"))

    def test_rows_left_alone(self):
        self.write(".viviro/scripts/run-evidence.py", "#!/usr/bin/env bash\necho 'BUSY log 20260105-1000-app.log'\n")
        os.chmod(self.script("run-evidence.py"), 0o755)
        rows = [f"- [ ] young row  <!-- status:dispatched added:{stamp(5)} -->",
                f"- [ ] held row  <!-- status:dispatched added:{stamp(40)} -->",
                f"- [ ] finishing row  <!-- status:dispatched added:{stamp(40)} -->"]
        self.queue(*rows)
        self.standin("row-held.sh", '[ "$1" = "held row" ] && [ "$ROW_HELD_LOOSE" = 1 ] && { echo "pid 77"; exit 0; }; exit 1')
        out = self.reap()
        self.assertIn("| REAP: left alone, its run is still finishing (log 20260105-1000-app.log): finishing row", out)
        self.assertNotIn("->", out)
        self.assertEqual(self.read("QUEUE.md"), "# Queue\n\n" + "".join(r + "\n" for r in rows))

    def test_dry_run_only_says(self):
        self.queue(f"- [ ] add dark mode  <!-- status:dispatched added:{stamp(40)} -->")
        before = self.read("QUEUE.md")
        self.assertIn("-> queued: add dark mode", self.reap("--dry-run"))
        self.assertEqual(self.read("QUEUE.md"), before)
        self.assertEqual(self.drain_log(), "")


class RunEvidence(DrainCase):
    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.home, "Code", "app")
        os.makedirs(self.app)
        self.write("Teams/REGISTRY.md", f"| Name | Slug | Path | Status |\n|---|---|---|---|\n| App | `app` | {self.app} | Active |\n")

    def report(self, ago_min, tail, text):
        """A report whose name and write time are ago_min minutes back."""
        t = time.time() - ago_min * 60
        name = time.strftime("%Y%m%d-%H%M", time.localtime(t)) + tail
        self.write("Log/Reports/" + name, text)
        os.utime(self.path("Log/Reports/" + name), (t, t))
        return "Log/Reports/" + name

    def evidence(self, row, added, project="app", *more):
        r = subprocess.run([self.script("run-evidence.py"), self.hq, row, added, project, *more],
                           env=self.env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_two_unclear_reports_hold_the_row_for_a_while(self):
        row = "make the export button remember its folder"
        body = "Repo: {}\nRequest: {}\n## Brief\nRequest: {}\n## Reply\nDone\n"
        self.report(20, "-app-one.md", body.format(self.app, "tidy logging", "tidy logging"))
        newer = self.report(10, "-app-two.md", body.format(self.app, "speed up startup", "speed up startup"))
        self.queue(f"- [ ] {row}  <!-- status:dispatched added:{stamp(30)} project:app -->",
                   f"- [ ] other  <!-- status:dispatched added:{stamp(30)} project:app -->")
        self.assertEqual(self.evidence(row, stamp(30), "app", "600", "--words"),
                         "BUSY reports of this repo, none clearly this row's: " + os.path.basename(newer))
        self.assertEqual(self.evidence(row, stamp(30), "app", "600", "--words"), self.evidence(row, stamp(30), "app", "600"))
        self.assertEqual(subprocess.run([self.script("run-evidence.py"), self.hq, row, stamp(30), "app", "600"],
                                        env=dict(self.env, HQ_EVIDENCE_HOLD_H="0.1"), capture_output=True, text=True).stdout, "")

    def test_matching_reports(self):
        row = "make the export button remember its folder"
        a = self.report(10, "-app-a.md", f"Repo: {self.app}\n## Brief\nRequest: the export button should remember its chosen folder\n")
        self.report(12, "-app-b.md", f"Repo: {self.app}\n## Brief\nRequest: other work on colours\n")
        self.assertEqual(self.evidence(row, stamp(30)), "REPORT " + a)
        # a report naming the row's upload wins whatever its request says
        up = self.report(8, "-app-c.md", f"Repo: /elsewhere\nRequest: unrelated\nsee uploads/2026-01-05/deadbeef-shot.png\n")
        self.assertEqual(self.evidence("fix what uploads/2026-01-05/deadbeef-shot.png shows", stamp(30), "app", "600", "--words"),
                         "REPORT " + up)

    def test_a_lone_row_owns_its_repository_s_only_report(self):
        rep = self.report(5, "-app-x.md", f"Repo: {self.app}\nRequest: entirely different words here\n")
        self.queue(f"- [ ] tidy things  <!-- status:dispatched added:{stamp(30)} project:app -->")
        self.assertEqual(self.evidence("tidy things", stamp(30)), "REPORT " + rep)

    def test_landing_and_untagged_turn_runs(self):
        landing = self.report(5, "-app-x.md.landing", f"Repo: {self.app}\nRequest: x\n")
        self.assertEqual(self.evidence("tidy things", stamp(30)), "BUSY landing " + os.path.basename(landing))
        os.remove(self.path(landing))
        added = stamp(3)
        turn = self.report(3, "-hq-turn.md", "# hq\n## Brief\nRequest: look it up\n")
        self.assertEqual(self.evidence("look something up for me", added, "", "600", "--words"), "REPORT " + turn)
        self.assertEqual(self.evidence("look something up for me", added, ""), "")
        self.assertEqual(self.evidence("tidy things", "yesterday", "app", "600", "--words"), "")


class HandBack(DrainCase):
    real = ("hand-back.sh",)

    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.home, "Code", "app")
        self.write("Teams/REGISTRY.md", f"| Name | Slug | Path | Status |\n|---|---|---|---|\n| App | `app` | {self.app} | Active |\n")
        self.arrival = int(time.time()) - 60

    def hand_back(self, request, task="t20260105T100000Z-4242", repo=None):
        r = self.run_kit("hand-back.sh", "4242", f"{self.arrival}", repo or self.app, "app", request, "killed", task)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)
        return self.drain_log()

    def test_a_queued_request_adds_no_row(self):
        self.standin("row-held.sh", '[ "$1" = adopt ] && { echo "add dark mode"; exit 0; }; exit 1')
        log = self.hand_back("add dark mode")
        self.assertIn(f"| app left the line for {self.app} before starting (pid 4242, killed): its row is still queued: add dark mode", log)
        self.assertEqual(self.calls_of("note.sh"), [])

    def test_a_dispatched_row_with_its_task_goes_back_to_queued(self):
        self.queue(f"- [ ] the owner's words  <!-- status:dispatched added:{stamp(2)} task:t20260105T100000Z-4242 -->")
        log = self.hand_back("reworded request")
        self.assertIn("its row (the owner's, tied to this run as task t20260105T100000Z-4242) is back in the queue: the owner's words", log)
        self.assertIn("status:queued", self.read("QUEUE.md"))
        self.assertEqual(self.calls_of("note.sh"), [])

    def test_an_unrelated_row_is_left_alone_and_the_request_queued_again(self):
        added = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.arrival + 10))
        self.queue(f"- [ ] something else entirely  <!-- status:queued added:{added} kind:request -->")
        log = self.hand_back("add dark mode")
        self.assertIn("a row written as it started is not tied to it (no task id), left alone: something else entirely", log)
        self.assertIn("its request is back in the queue for app: add dark mode", log)
        self.assertEqual(self.calls_of("note.sh"), [["queue", "add dark mode", "app"]])
        self.assertIn("status:queued", self.read("QUEUE.md"))

    def test_a_row_recorded_for_the_run_counts_and_bad_task_ids_are_ignored(self):
        self.write("Log/.dispatch/req-4242.txt", "4242\nx\nreworded\nthe owner's words\n")
        self.queue(f"- [ ] the owner's words  <!-- status:queued added:{stamp(30)} -->")
        log = self.hand_back("reworded", task="t1;rm -rf /", repo="/nowhere")
        self.assertIn("its row (the owner's, tied to this run) is still queued: the owner's words", log)

    def test_nothing_to_hand_back(self):
        self.assertIn("no request to hand back", self.hand_back(" "))


class StallStop(DrainCase):
    def setUp(self):
        super().setUp()
        self.sessions = os.path.join(self.root, "sessions")
        self.projects = os.path.join(self.root, "projects")
        self.env.update(HQ_VIVIRO_SESSIONS=self.sessions, HQ_VIVIRO_PROJECTS=self.projects, HQ_STALL_TERM_WAIT="0")
        self.disp = self.spawn("dispatcher")
        self.engine = self.spawn("viviro")
        self.write(f"Log/.dispatch/dispatch-{self.disp.pid}.pid", f"{self.engine.pid}\n{lstart(self.engine.pid)}\n")

    def board(self, idle):
        live = {str(self.disp.pid): {"pid": self.disp.pid, "idle_secs": idle}}
        self.write("STATUS.json", json.dumps({"updated": "", "teams": {"app": {"state": "running", "live": live}}, "events": []}))

    def transcript(self, age_min):
        self.write(f"{self.engine.pid}.json", json.dumps({"sessionId": "s1", "cwd": "/home/o/Code/my.app"}), root=self.sessions)
        lines = [{"type": "assistant", "message": {"content": [{"type": "tool_use", "name": "Read", "input": {"file_path": "a"}}]}},
                 {"type": "assistant", "message": {"content": [{"type": "tool_use", "name": "Bash", "input": {"command": "make   test"}}]}}]
        p = self.write("-home-o-Code-my-app/s1.jsonl", "".join(json.dumps(l) + "\n" for l in lines), root=self.projects)
        t = time.time() - age_min * 60
        os.utime(p, (t, t))

    def stall(self, *args):
        r = self.run_kit("stall-stop.sh", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_a_run_writing_its_transcript_is_never_stopped(self):
        self.board(3 * 3600)
        self.transcript(10)
        self.assertEqual(self.stall(), "")
        self.assertIsNone(self.engine.poll())

    def test_no_board_figure_no_stop(self):
        self.board(None)
        self.transcript(200)
        self.assertEqual(self.stall(), "")

    def test_a_stalled_engine_is_stopped_and_marked(self):
        self.board(3 * 3600)
        self.transcript(180)
        self.assertIn("STALL STOP:", self.stall("--dry-run"))
        self.assertIsNone(self.engine.poll())
        out = self.stall()
        self.assertIn(f"STALL STOP: app pid {self.disp.pid} (engine {self.engine.pid}) idle 180 min: stalled: no progress since ", out)
        self.assertIn("last command make test", out)
        self.assertIsNotNone(self.engine.wait(5))
        marker = self.read(f"Log/.dispatch/stalled-{self.disp.pid}.txt").splitlines()
        self.assertTrue(marker[0].startswith("stalled: no progress since "))
        self.assertEqual(marker[1], "app")
        self.assertIsNone(self.disp.poll())

    def test_a_dispatch_that_outlives_its_stopped_engine_is_ended_and_filed(self):
        self.queue("- [ ] fix the login page  <!-- status:dispatched added:2026-01-05T10:00:00Z -->")
        self.write(f"Log/.dispatch/run-{self.disp.pid}.queue", f"{self.disp.pid}\nx\nfix the login page\n")
        self.write(f"Log/.dispatch/stalled-{self.disp.pid}.txt", "stalled: no progress since then, last command unknown\napp\n")
        self.age(f"Log/.dispatch/stalled-{self.disp.pid}.txt", 700)
        out = self.stall()
        self.assertIn(f"STALL STOP: dispatch {self.disp.pid} (app) did not end 600s after its engine was stopped", out)
        self.assertIsNotNone(self.disp.wait(5))
        reports = os.listdir(self.path("Log/Reports"))
        self.assertEqual(len(reports), 1)
        self.assertTrue(reports[0].endswith(f"-stalled-run-app-{self.disp.pid}.md"))
        text = self.read("Log/Reports/" + reports[0])
        self.assertIn(f"# Stopped a stalled run: app (pid {self.disp.pid})\n\nstalled: no progress", text)
        self.assertIn("Rows marked failed:\n- fix the login page\n\nVerified: no (the run was stopped, nothing was finished)", text)
        self.assertIn("status:failed", self.read("QUEUE.md"))
        self.assertEqual(self.calls_of("status.sh"), [["team-end", "app", "stopped: stalled", "-", "Log/Reports/" + reports[0], str(self.disp.pid)]])
        self.assertEqual(sorted(os.listdir(self.path("Log/.dispatch"))), [])


if __name__ == "__main__":
    kithq.main()
