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


if __name__ == "__main__":
    kithq.main()
