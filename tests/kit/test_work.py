"""Projects, the brain, guard arguments, disk space, desks, landing run
branches, retiring worktrees and keeping builds: the kit scripts run against a
temporary HQ with real git repositories."""
import json
import os
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402


def git(cwd, *args, env=None, check=True):
    e = dict(os.environ)
    e.update({"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@x", "GIT_COMMITTER_NAME": "t",
              "GIT_COMMITTER_EMAIL": "t@x", "GIT_CONFIG_NOSYSTEM": "1", "HOME": cwd})
    e.update(env or {})
    p = subprocess.run(["git", *args], cwd=cwd, env=e, capture_output=True, text=True)
    if check and p.returncode != 0:
        raise AssertionError(f"git {args} failed: {p.stderr}")
    return p.stdout.strip()


class KitCase(kithq.HqCase):
    def spawn(self, args, **kw):
        """A background process in its own process group, stopped with all
        its children when the test ends."""
        proc = subprocess.Popen(args, start_new_session=True, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kw)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def wait_for_args(proc, text, limit=30):
        """Until the process's arguments show the text: it has started the program."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
                    if text.encode() in f.read():
                        return
            except OSError:
                pass
            time.sleep(0.01)
        raise AssertionError(f"process {proc.pid} never showed {text!r} in its arguments")

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, 9)
            except ProcessLookupError:
                pass
        proc.wait()

    def setUp(self):
        super().setUp()
        # Git runs as the scripts would see it: no global config of the real home.
        self.env.update({"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@x", "GIT_COMMITTER_NAME": "t",
                         "GIT_COMMITTER_EMAIL": "t@x", "GIT_CONFIG_NOSYSTEM": "1"})
        self.calls = os.path.join(self.root, "calls.log")

    def stand_in(self, name, body):
        """A kit script another part of the kit provides, replaced by a
        recorder so the script under test can be watched calling it."""
        p = self.script(name)
        with open(p, "w") as f:
            f.write("#!/usr/bin/env bash\n" + textwrap.dedent(body))
        os.chmod(p, 0o755)

    def recorder(self, name, rc=0, out=""):
        said = self.write(name + ".out", out, root=self.root)
        self.stand_in(name, f"""\
            {{ printf '%s' {name!r}; for a in "$@"; do printf ' [%s]' "$a"; done; echo; }} >> {self.calls!r}
            cat {said!r}
            exit {rc}
            """)

    def call_log(self):
        if not os.path.exists(self.calls):
            return ""
        with open(self.calls) as f:
            return f.read()

    def repo(self, path, files=None):
        os.makedirs(path, exist_ok=True)
        git(path, "init", "-q", "-b", "main")
        for rel, text in (files or {"README.md": "hi\n"}).items():
            self.write(rel, text, root=path)
        git(path, "add", "-A")
        git(path, "commit", "-qm", "first")
        return path


class AddProject(KitCase):
    def test_register_twice_and_bad_slug(self):
        folder = os.path.join(self.home, "Code", "My App")
        os.makedirs(folder)
        p = self.run_kit("add-project.sh", folder)
        self.assertEqual((p.returncode, p.stdout), (0, "my-app\n"), p.stderr)
        reg = self.read("Teams/REGISTRY.md")
        self.assertIn(f"| My App | `my-app` | {folder} | Active |\n", reg)
        self.assertTrue(reg.startswith("# Project registry\n"))
        self.assertIn("Repo: `" + folder + "`", self.read("Teams/my-app.md"))
        p = self.run_kit("add-project.sh", folder)
        self.assertEqual((p.returncode, p.stdout), (0, "my-app\n"))
        self.assertEqual(self.read("Teams/REGISTRY.md"), reg)
        p = self.run_kit("add-project.sh", folder, "../x")
        self.assertEqual(p.returncode, 2)
        self.assertIn("refusing slug '../x'", p.stderr)
        self.assertEqual(self.run_kit("add-project.sh", "/no/such").returncode, 3)
        self.assertEqual(self.run_kit("add-project.sh").returncode, 2)
        self.assertEqual(self.leftovers(), [])

    def test_a_taken_slug_or_an_unsafe_path_adds_no_row(self):
        first = os.path.join(self.root, "a", "Tide Pool")
        second = os.path.join(self.root, "b", "tide pool")
        os.makedirs(first)
        os.makedirs(second)
        self.assertEqual(self.run_kit("add-project.sh", first).stdout, "tide-pool\n")
        reg = self.read("Teams/REGISTRY.md")
        p = self.run_kit("add-project.sh", second)
        self.assertEqual(p.returncode, 4)
        self.assertIn("the slug tide-pool is already another project's", p.stderr)
        self.assertEqual(self.read("Teams/REGISTRY.md"), reg)
        ticked = os.path.join(self.root, "odd`name")
        os.makedirs(ticked)
        p = self.run_kit("add-project.sh", ticked)
        self.assertEqual(p.returncode, 2)
        self.assertIn("a backtick", p.stderr)
        plain = os.path.join(self.root, "plain")
        os.makedirs(plain)
        self.assertEqual(self.run_kit("add-project.sh", plain, "", "a `b` c\nd").stdout, "plain\n")
        self.assertIn(f"| a 'b' c d | `plain` | {plain} | Active |\n", self.read("Teams/REGISTRY.md"))
        self.assertEqual(self.leftovers(), [])

    def test_five_column_table_gets_an_empty_cell(self):
        self.write("Teams/REGISTRY.md", "# R\n\n| Name | Key | Path | Status | Team |\n|---|---|---|---|---|\n"
                   "| Old | `old` | /x | Active | A |\n\nText after.\n")
        folder = os.path.join(self.root, "Repo_2")
        os.makedirs(folder)
        p = self.run_kit("add-project.sh", folder, "", "Second | one")
        self.assertEqual(p.stdout, "repo-2\n", p.stderr)
        self.assertEqual(self.read("Teams/REGISTRY.md"),
                         "# R\n\n| Name | Key | Path | Status | Team |\n|---|---|---|---|---|\n"
                         "| Old | `old` | /x | Active | A |\n"
                         f"| Second / one | `repo-2` | {folder} | Active |  |\n\nText after.\n")

    def test_a_team_registry_comes_first(self):
        self.write("Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n")
        self.write("Teams/Games/Projects/REGISTRY.md", "# Games\n")
        folder = os.path.join(self.root, "Space Game!")
        os.makedirs(folder)
        self.assertEqual(self.run_kit("add-project.sh", folder).stdout, "space-game\n")
        self.assertEqual(self.read("Teams/Games/Projects/REGISTRY.md"),
                         f"# Games\n\n| Name | Slug | Path | Status |\n|---|---|---|---|\n"
                         f"| Space Game! | `space-game` | {folder} | Active |\n")
        self.assertTrue(os.path.exists(self.path("Teams/Games/Projects/space-game.md")))
        self.assertNotIn("space", self.read("Teams/REGISTRY.md"))

    def test_waits_for_the_registry_lock(self):
        folder = os.path.join(self.root, "p")
        os.makedirs(folder)
        self.held_lock("Teams/REGISTRY.md")
        p = self.run_kit("add-project.sh", folder, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("Teams/REGISTRY.md")) and "`p`" in self.read("Teams/REGISTRY.md"))
        # A lock left by a writer that died is broken after 30 s.
        old = time.time() - 60
        os.utime(self.path("Teams/REGISTRY.md.lock.d"), (old, old))
        p = self.run_kit("add-project.sh", folder)
        self.assertEqual(p.stdout, "p\n", p.stderr)
        self.assertIn("| p | `p` |", self.read("Teams/REGISTRY.md"))
        self.assertEqual(self.leftovers(), [])


class ProjectSlug(KitCase):
    def test_merges_case_and_unknown(self):
        lines = ["| Name | Slug | Path | Status |", "|---|---|---|---|", "| G | `Final-G` | /g | Active |", ""]
        for a, b in zip("abcdefg", "bcdefg"):
            lines.append(f"- Merged: `{a}` -> `{b}` (2026-01-01; why)")
        self.write("Teams/REGISTRY.md", "\n".join(lines) + "\n- Merged: `x` -> `final-g` (d; w)\n")
        for arg, want in [("a", "f"), ("b", "g"), ("x", "Final-G"), ("FINAL-g", "Final-G"), ("zzz", "zzz")]:
            p = self.run_kit("project-slug.sh", arg)
            self.assertEqual((p.returncode, p.stdout), (0, want + "\n"), arg)


class ProjectModel(KitCase):
    def test_model_choice(self):
        tier = self.script("model-tier.sh")
        cases = [
            ({"PROJECT_MODEL": "haiku"}, None, None, None, "haiku"),
            ({}, None, None, None, "opus"),
            ({}, "eco", None, None, "sonnet"),
            ({}, "max", None, None, "opus"),
            ({}, None, '{"level":"eco","at":1}', None, "sonnet"),
            ({}, None, '{"level":"eco","at":1}', '{"eco": "viviro-haiku-5"}', "viviro-haiku-5"),
            ({}, None, None, '{"balanced": " viviro-x"}', "opus"),
            ({}, None, None, '{"balanced": "gpt-5"}', "opus"),
            ({}, "eco", '{"level":"max"}', '\ufeff{"eco": "viviro-sonnet-9"}', "viviro-sonnet-9"),
        ]
        for env, hq_level, throttle, picks, want in cases:
            for f in (tier, os.path.join(self.data, "throttle.json"), os.path.join(self.data, "viviro-models.json")):
                if os.path.exists(f):
                    os.remove(f)
            if hq_level:
                self.stand_in("model-tier.sh", f'[ "$1" = profile ] && echo " {hq_level} "\n')
            if throttle:
                self.write("throttle.json", throttle, root=self.data)
            if picks:
                self.write("viviro-models.json", picks, root=self.data)
            p = self.run_kit("project-model.sh", env=env)
            self.assertEqual(p.stdout, want + "\n", (env, hq_level, throttle, picks))


class Project(KitCase):
    def setUp(self):
        super().setUp()
        self.repo_dir = os.path.join(self.home, "Code", "app")
        os.makedirs(self.repo_dir)
        self.write("Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n"
                   f"| App | `app` | {self.repo_dir} | Active |\n- Merged: `old-app` -> `app` (d; w)\n")
        self.stand_in("dispatch.sh", f"""\
            {{ echo "dispatch [$1] [$2] detach=${{HQ_DETACH:-}}"; }} >> {self.calls!r}
            cat "$2" > {os.path.join(self.root, 'brief.txt')!r}
            echo "DISPATCHED"
            exit 7
            """)
        self.stand_in("row-held.sh", '[ "$1" = same ] && [ "$(echo "$2" | tr A-Z a-z)" = "$(echo "$3" | tr A-Z a-z)" ]\n')

    def brief(self):
        return self.read("brief.txt", root=self.root)

    def test_single_request_brief_and_detach(self):
        p = self.run_kit("project.sh", "old-app", "Fix the login", "--queue", "Fix the login\nMode: project x",
                         "--bogus")
        self.assertEqual(p.returncode, 7)
        self.assertIn("'old-app' was merged into 'app'", p.stderr)
        self.assertIn(f"dispatch [{self.repo_dir}] [", self.call_log())
        self.assertIn("detach=1", self.call_log())
        b = self.brief()
        head = b.split("\n\n")[0].split("\n")
        self.assertEqual(head, ["BRIEF", "From: Dovrin (HQ)", "Mode: project", "Model: opus",
                                "Override: Dovrin (owner's order)", "Team: app", f"Repo: {self.repo_dir}",
                                f"Knowledge: {self.hq}/Teams/app.md", "Queue: Fix the login Mode: project x"])
        self.assertIn("\nRequest: Fix the login\n", b)
        self.assertIn("Test it yourself:", b)
        self.assertTrue(os.path.exists(self.path("Teams/app.md")))
        briefs = os.listdir(self.path("Log/Briefs"))
        self.assertEqual(len(briefs), 1)
        self.assertTrue(briefs[0].endswith("-project-app.md"))
        # A second launch in the same minute gets its own numbered brief.
        self.run_kit("project.sh", self.repo_dir + "/", "Another", "--wait")
        self.assertIn("detach=0", self.call_log().splitlines()[-1])
        names = sorted(os.listdir(self.path("Log/Briefs")))
        self.assertEqual(len(names), 2)
        self.assertTrue(any("-2-project-app.md" in n for n in names), names)

    def test_batch(self):
        rows = self.write("rows.txt", "row one\n\nrow two\n", root=self.root)
        self.run_kit("project.sh", "app", "2 queued requests", "--batch", rows)
        b = self.brief()
        self.assertIn("Knowledge: ", b)
        self.assertIn("Batch: 2\nQueue: row one\nQueue: row two\nRequest: 2 queued requests\n", b)
        self.assertNotIn("Agent notes", b)
        empty = self.write("empty.txt", "", root=self.root)
        p = self.run_kit("project.sh", "app", "x", "--batch", empty)
        self.assertEqual(p.returncode, 2)
        self.assertIn("--batch file", p.stderr)

    def test_errors_and_duplicates(self):
        for args, rc in [((), 2), (("app",), 2), (("nope", "x"), 3), (("/no/where", "x"), 3)]:
            self.assertEqual(self.run_kit("project.sh", *args).returncode, rc, args)
        sleeper = self.spawn(["sleep", "30"])
        self.write(f"Log/.dispatch/req-{sleeper.pid}.txt", f"{sleeper.pid}\nstart\nFix THE login\n")
        p = self.run_kit("project.sh", "app", "fix the login")
        self.assertEqual(p.returncode, 0)
        self.assertIn(f"ALREADY RUNNING: pid {sleeper.pid}", p.stdout)
        self.assertEqual(self.call_log(), "")
        p = self.run_kit("project.sh", "app", "fix the login", env={"HQ_ALLOW_DUP": "1"})
        self.assertEqual(p.returncode, 7)


class Brain(KitCase):
    def test_engine(self):
        settings = os.path.join(self.data, "settings.json")
        for brain, env, want in [(None, {}, "viviro"), ("gemini", {}, "viviro"), ("codex", {}, "codex"),
                                 ("codex", {"HQ_ENGINE": "viviro"}, "viviro"), (None, {"HQ_ENGINE": "codex"}, "codex")]:
            if brain:
                self.write("settings.json", json.dumps({"brain": brain}), root=self.data)
            elif os.path.exists(settings):
                os.remove(settings)
            self.assertEqual(self.run_kit("brain.sh", "engine", env=env).stdout, want + "\n")
        other = self.write("s.json", '{"brain":"codex"}', root=self.root)
        self.assertEqual(self.run_kit("brain.sh", "engine", env={"HQ_APP_SETTINGS": other}).stdout, "codex\n")

    def test_auth_failed(self):
        cases = [({"is_error": True, "result": "Not logged in · Please run /login"}, 0),
                 ({"terminal_reason": "api_error", "result": "OAuth token has expired"}, 0),
                 ({"is_error": False, "result": "Invalid API key"}, 1),
                 ({"is_error": True, "result": "x" * 700 + " 401"}, 1),
                 ({"is_error": True, "result": "rate limited"}, 1)]
        for doc, rc in cases:
            self.assertEqual(self.run_kit("brain.sh", "auth-failed", input=json.dumps(doc)).returncode, rc, doc)
        self.assertEqual(self.run_kit("brain.sh", "auth-failed", input="not json").returncode, 1)
        self.assertEqual(self.run_kit("brain.sh", "other").returncode, 2)


class GuardArgs(KitCase):
    def codex(self, version):
        self.fake_program("codex", f'[ "$1" = --version ] && echo "codex-cli {version}"\n')

    def test_fails_closed_without_configuration(self):
        for args in (["viviro"], ["codex", "-"], ["config"]):
            p = self.run_kit("guard-args.sh", *args)
            self.assertEqual((p.returncode, p.stdout), (1, ""), args)
            self.assertIn("no guard configuration", p.stderr)
        self.assertEqual(self.run_kit("guard-args.sh", "codex").returncode, 2)
        self.assertEqual(self.run_kit("guard-args.sh", "other").returncode, 2)

    def test_forms(self):
        self.write("protect/viviro-settings.json", "{}", root=self.data)
        self.assertEqual(self.run_kit("guard-args.sh", "config").stdout, self.data + "\n")
        self.assertEqual(self.run_kit("guard-args.sh", "viviro").stdout.split("\n"),
                         ["--settings", self.data + "/protect/viviro-settings.json", ""])
        self.write("protect/codex-deny.txt", '"/secret" = "none"\n\n', root=self.data)
        self.codex("0.153.2")
        self.assertEqual(self.run_kit("guard-args.sh", "codex", "-").stdout, "-s\nread-only\n")
        self.assertEqual(self.run_kit("guard-args.sh", "codex", "/w").stdout, "-s\nworkspace-write\n")
        self.codex("0.154.0")
        self.assertEqual(self.run_kit("guard-args.sh", "codex", "-").stdout.split("\n"), [
            "-c", 'default_permissions="tamlix"', "-c",
            'permissions.tamlix.filesystem={":tmpdir" = "write", ":slash_tmp" = "write", ":root" = "read", '
            '"/secret" = "none"}', ""])
        self.write("protect/codex-hook.txt", "hooks.pre=\"x\"\nsecond\n", root=self.data)
        out = self.run_kit("guard-args.sh", "codex", 'C:\\a "b"').stdout.split("\n")
        self.assertIn('"C:\\\\a \\"b\\"" = "write", "/secret"', out[3])
        self.assertEqual(out[4:], ["--dangerously-bypass-hook-trust", "-c", 'hooks.pre="x"', ""])
        os.remove(os.path.join(self.data, "protect", "codex-deny.txt"))
        self.codex("1.0")
        self.assertEqual(self.run_kit("guard-args.sh", "codex", "-").stdout.split("\n")[:3],
                         ["-s", "read-only", "--dangerously-bypass-hook-trust"])


class DiskFull(KitCase):
    none = {"HQ_FAKE_NO_PROBE": "1", "HQ_FAKE_DF_KB": "none"}

    def test_low_mark_clear(self):
        p = self.run_kit("disk-full.sh", "low", env={"HQ_FAKE_FREE_GB": "4"})
        self.assertEqual((p.returncode, p.stdout), (0, "4G free\n"))
        self.assertEqual(self.run_kit("disk-full.sh", env={"HQ_FAKE_FREE_GB": "9"}).returncode, 1)
        self.assertEqual(self.run_kit("disk-full.sh", "gb", env={"HQ_FAKE_NO_PROBE": "1",
                                                                 "HQ_FAKE_DF_KB": str(7 * 1048576 + 5)}).stdout, "7\n")
        self.assertEqual(self.run_kit("disk-full.sh", "low", env=self.none).returncode, 1)
        self.assertEqual(self.run_kit("disk-full.sh", "mark", env=self.none).returncode, 1)
        self.assertEqual(self.run_kit("disk-full.sh", "mark", env={"HQ_FAKE_FREE_GB": "3"}).returncode, 0)
        self.assertRegex(self.read("Log/.disk-full"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 3G free\n$")
        p = self.run_kit("disk-full.sh", "low", env=self.none)
        self.assertEqual((p.returncode, p.stdout), (0, "unknown G free\n"))
        self.run_kit("disk-full.sh", "clear", env=self.none)
        self.assertTrue(os.path.exists(self.path("Log/.disk-full")))
        self.run_kit("disk-full.sh", "clear", env={"HQ_FAKE_FREE_GB": "50"})
        self.assertFalse(os.path.exists(self.path("Log/.disk-full")))
        self.assertRegex(self.run_kit("disk-full.sh", "gb").stdout, r"^\d+\n$")
        self.assertEqual(self.run_kit("disk-full.sh", "bogus").returncode, 2)

    def test_hold(self):
        self.recorder("queue.sh")
        p = self.run_kit("disk-full.sh", "hold", "4242", "Games", "build it", input="row a\n\nrow b",
                         env={"HQ_FAKE_FREE_GB": "2"})
        self.assertEqual(p.returncode, 0)
        self.assertTrue(os.path.exists(self.path("Log/.disk-full")))
        self.assertRegex(self.read("Log/DRAIN.md"), r"^\d{4}-\d\d-\d\d \d\d:\d\d \| Games DISPATCH DIED \(pid 4242 gone, "
                         r"no report, DISK FULL: 2G free, held not failed\): build it\n$")
        reason = "[--reason] [disk full: 2G free, held until there is room (HQ_MIN_FREE_GB=5)]"
        self.assertEqual(self.call_log().splitlines(), [
            f"queue.sh [set-if] [dispatched] [queued] [row a] [] [] {reason}",
            f"queue.sh [set-if] [dispatched] [queued] [row b] [] [] {reason}"])


class Clean(KitCase):
    def cargo_repo(self, ignored=True):
        r = self.repo(os.path.join(self.home, "Code", "rs"), {"Cargo.toml": "[package]\n",
                                                              ".gitignore": "target/\n" if ignored else "x\n"})
        os.makedirs(os.path.join(r, "target", "debug"))
        self.write("target/debug/big", "x" * 1000, root=r)
        return r

    def trashed(self, name):
        return os.path.exists(os.path.join(self.home, ".local", "share", "Trash", "files", name))

    def test_target_and_refusals(self):
        r = self.cargo_repo()
        t = os.path.join(r, "target")
        p = self.run_kit("clean.sh", "--dry-run", t)
        self.assertTrue(p.stdout.startswith(f"would remove {t} ("), p.stdout)
        self.assertTrue(os.path.isdir(t))
        p = self.run_kit("clean.sh", t + "/")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.startswith(f"removed {t} ("))
        self.assertFalse(os.path.exists(t))
        self.assertTrue(self.trashed("target"))
        p = self.run_kit("clean.sh", t)
        self.assertEqual((p.returncode, p.stdout), (0, f"clean.sh: {t} is already gone\n"))

        tracked = self.cargo_repo(ignored=False)
        git(tracked, "add", "-A")
        git(tracked, "commit", "-qm", "track target")
        os.symlink(os.path.join(tracked, "target"), os.path.join(self.home, "link"))
        safari = os.path.join(self.home, ".cache", "com.apple.Safari")
        os.makedirs(safari)
        outside = os.path.join(self.root, "outside", "target")
        os.makedirs(outside)
        p = self.run_kit("clean.sh", os.path.join(tracked, "target"), safari, outside,
                         os.path.join(self.home, "link"), os.path.join(self.home, "Code"))
        self.assertEqual(p.returncode, 2)
        for why in ("target/ is not git-ignored", "not on clean.sh's list", f"outside {self.home}", "is a symlink",
                    "not a git-ignored target/, a linked worktree"):
            self.assertIn(why, p.stderr)
        self.assertTrue(os.path.isdir(os.path.join(tracked, "target")) and os.path.isdir(safari))

    def test_builds_caches_and_worktree(self):
        sup = os.path.join(self.hq, "Log", "Builds", "tamlix-1.2-SUPERSEDED")
        keep = os.path.join(self.hq, "Log", "Builds", "tamlix-1.3")
        pip = os.path.join(self.home, ".cache", "pip")
        for d in (sup, keep, pip):
            os.makedirs(d)
        r = self.repo(os.path.join(self.home, "Code", "w"))
        wt = os.path.join(self.home, "wt-1")
        git(r, "worktree", "add", "-q", "-b", "run/x", wt)
        dirty = os.path.join(self.home, "wt-2")
        git(r, "worktree", "add", "-q", "-b", "run/y", dirty)
        self.write("new.txt", "x", root=dirty)
        self.recorder("wt-retire.sh")
        p = self.run_kit("clean.sh", sup, keep, pip, wt, dirty)
        self.assertEqual(p.returncode, 2)
        self.assertIn(f"removed {sup} (", p.stdout)
        self.assertIn(f"removed {pip} (", p.stdout)
        self.assertIn("not marked -SUPERSEDED", p.stderr)
        self.assertIn("uncommitted work", p.stderr)
        self.assertIn("wt-retire.sh kept the worktree", p.stderr)
        self.assertEqual(self.call_log(), f"wt-retire.sh [one] [{wt}]\n")
        self.assertEqual(self.run_kit("clean.sh").returncode, 2)


class DiskPrune(KitCase):
    def setUp(self):
        super().setUp()
        self.env["HQ_PRUNE_SKIP_CACHES"] = "1"
        self.fake_program("ps", "exit 0\n")

    def test_auto_dry_and_now(self):
        self.recorder("disk-full.sh", out="3\n")
        code = self.repo(os.path.join(self.home, "Code", "rs"), {"Cargo.toml": "x", ".gitignore": "target/\n"})
        old = os.path.join(code, "target")
        os.makedirs(os.path.join(old, "debug"))
        fresh_repo = self.repo(os.path.join(self.home, "Code", "fresh"), {"Cargo.toml": "x", ".gitignore": "target/\n"})
        os.makedirs(os.path.join(fresh_repo, "target"))
        long_ago = time.time() - 5 * 86400
        for d in (old, os.path.join(old, "debug")):
            os.utime(d, (long_ago, long_ago))
        sup = os.path.join(self.hq, "Log", "Builds", "x-1.0-SUPERSEDED")
        os.makedirs(sup)
        # Plenty of room: auto does nothing.
        p = self.run_kit("disk-prune.sh", env={"HQ_PRUNE_FREE_GB": "2"})
        self.assertEqual((p.returncode, p.stdout), (0, ""))
        p = self.run_kit("disk-prune.sh", "--dry-run")
        self.assertIn(f"would remove {old} (", p.stdout)
        self.assertNotIn(fresh_repo, p.stdout)
        self.assertIn(f"would remove {sup} (", p.stdout)
        self.assertTrue(p.stdout.endswith("free: 3G -> 3G\n"), p.stdout + p.stderr)
        self.assertFalse(os.path.exists(self.path("Log/DRAIN.md")))
        p = self.run_kit("disk-prune.sh", "auto")
        self.assertEqual(p.returncode, 0)
        self.assertFalse(os.path.exists(old) or os.path.exists(sup))
        self.assertTrue(os.path.exists(self.path("Log/.disk-prune-last")))
        self.assertRegex(self.read("Log/DRAIN.md"), r"\| DISK PRUNE \(auto\): 3G -> 3G free, 2 items removed \(rebuildable")
        self.assertFalse(os.path.exists(self.path("Log/.disk-prune.lock")))
        # Just pruned: the next automatic call waits for its interval.
        self.assertEqual(self.run_kit("disk-prune.sh", "auto").stdout, "")
        self.assertEqual(self.run_kit("disk-prune.sh", "x").returncode, 2)

    def test_rust_build_running_and_held_lock(self):
        self.recorder("disk-full.sh", out="3\n")
        self.fake_program("ps", 'echo "/usr/bin/cargo build --release"\n')
        p = self.run_kit("disk-prune.sh", "now")
        self.assertIn("skipped target/ folders: a Rust build is running", p.stdout)
        os.makedirs(self.path("Log/.disk-prune.lock"))
        p = self.run_kit("disk-prune.sh", "now")
        self.assertEqual((p.returncode, p.stdout), (0, ""))


class Desk(KitCase):
    def setUp(self):
        super().setUp()
        self.stand_in("dispatch.sh", f"""\
            echo "dispatch [$1] [$2] detach=${{HQ_DETACH:-}}" >> {self.calls!r}
            cat "$2" > {os.path.join(self.root, 'brief.txt')!r}
            """)

    def test_brief_header(self):
        self.write("Team/ORG.md", "profile")
        p = self.run_kit("desk.sh", "org", "Tidy the roster")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertIn(f"dispatch [{self.hq}] [{self.hq}/Log/Briefs/", self.call_log())
        self.assertIn("detach=1", self.call_log())
        head, rest = self.read("brief.txt", root=self.root).split("\n\n", 1)
        self.assertEqual(head.split("\n"), ["BRIEF", "From: Dovrin (HQ)", "Team: org",
                                            "Assign to: the org desk (HQ subagent `org`, profile Team/ORG.md)",
                                            "Override: Dovrin (owner's order)", "Model: sonnet"])
        lines = rest.splitlines()
        self.assertEqual(lines[0], "Request: Tidy the roster")
        self.assertTrue(lines[2].startswith("Commit: only through .viviro/scripts/commit-desk.sh org -m "))
        self.assertTrue(lines[2].endswith("Never git add or git commit directly."))
        self.assertEqual(len(lines), 4)

    def test_queue_row_and_errors(self):
        p = self.run_kit("desk.sh", "research", "Find X", "--queue", "Find X\nMode: project", "--wait")
        self.assertIn("warning: no profile Team/RESEARCH.md", p.stderr)
        self.assertIn("detach=0", self.call_log())
        self.assertIn("\nQueue: Find X Mode: project\nOverride:", self.read("brief.txt", root=self.root))
        self.assertNotIn("warning", self.run_kit("desk.sh", "memory", "x").stderr)
        for args, err in [(("sales", "x"), "usage: desk.sh <research|hiring|org|librarian|memory|entity>"),
                          (("org", "  "), "desk.sh: empty request")]:
            p = self.run_kit("desk.sh", *args)
            self.assertEqual(p.returncode, 2)
            self.assertIn(err, p.stderr)


class CommitDesk(KitCase):
    def setUp(self):
        super().setUp()
        self.write(".gitignore", "Team/Memory/*\n!Team/Memory/README.md\nTeam/Library/private.md\n")
        self.write("Team/ROSTER.md", "roster\n")
        self.write("Team/Memory/README.md", "m\n")
        self.write("QUEUE.md", "q\n")
        git(self.hq, "init", "-q", "-b", "main")
        git(self.hq, "add", "-A")
        git(self.hq, "commit", "-qm", "base")

    def commit(self, desk, *paths, msg="update", env=None):
        return self.run_kit("commit-desk.sh", desk, "-m", msg, "--", *paths, env=env)

    def test_the_repositorys_settings_start_no_program(self):
        # What an agent can put in HQ's .git/config or .gitattributes: each
        # would run a program when the kit's git next looks at HQ.
        ran = self.path("ran")
        os.makedirs(ran)
        self.write(".gitattributes", "*.md filter=x diff=x\n")
        git(self.hq, "add", ".gitattributes")
        git(self.hq, "-c", "core.hooksPath=/dev/null", "commit", "-qm", "attributes", "--no-gpg-sign")
        evil = "sh -c 'touch %s/$0' " % ran
        for key, name in [("core.fsmonitor", "fsmonitor"), ("core.sshCommand", "ssh"), ("core.pager", "pager"),
                          ("core.editor", "editor"), ("filter.x.clean", "clean"), ("filter.x.smudge", "smudge"),
                          ("diff.x.textconv", "textconv"), ("credential.helper", "!" + evil.strip() + " credential"),
                          ("gpg.program", "gpg")]:
            git(self.hq, "config", key, name if key == "credential.helper" else evil + name)
        git(self.hq, "config", "filter.x.required", "true")
        git(self.hq, "config", "commit.gpgSign", "true")
        self.write("Team/ROSTER.md", "roster 2\n")
        p = self.commit("org", "Team/ROSTER.md")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(os.listdir(ran), [])
        self.assertEqual(git(self.hq, "show", "HEAD:Team/ROSTER.md", check=False), "roster 2")

    def test_the_drain_log_is_never_written_through_a_link(self):
        # An agent makes Log/DRAIN.md a link to a file outside HQ, or a
        # second name of one: the kit's next line goes nowhere.
        outside = os.path.join(self.root, "outside.json")
        with open(outside, "w") as f:
            f.write("{}\n")
        os.makedirs(self.path("Log"), exist_ok=True)
        for make in (os.symlink, os.link):
            drain = self.path("Log/DRAIN.md")
            if os.path.lexists(drain):
                os.remove(drain)
            make(outside, drain)
            self.run_kit("pause.sh", "pause")
            with open(outside) as f:
                self.assertEqual(f.read(), "{}\n", make.__name__)

    def test_commits_only_named_paths(self):
        self.write("Team/ROSTER.md", "roster 2\n")
        self.write("Team/VOICE.md", "new\n")
        self.write("Team/MODELS.md", "staged elsewhere\n")
        git(self.hq, "add", "Team/MODELS.md")
        p = self.commit("org", "Team/ROSTER.md", self.hq + "/Team/VOICE.md")
        self.assertEqual(p.returncode, 0, p.stderr)
        short = git(self.hq, "rev-parse", "--short", "HEAD")
        self.assertEqual(p.stdout, f"COMMITTED {short} org: Team/ROSTER.md Team/VOICE.md \n")
        self.assertEqual(git(self.hq, "show", "--name-only", "--format=%s%n%b", "HEAD").split("\n"),
                         ["org: update", "Committed unattended by commit-desk.sh for the org desk.", "", "",
                          "Team/ROSTER.md", "Team/VOICE.md"])
        self.assertEqual(git(self.hq, "diff", "--cached", "--name-only"), "Team/MODELS.md")
        p = self.commit("org", "Team/ROSTER.md")
        self.assertEqual(p.returncode, 3)
        self.assertIn("nothing to commit for Team/ROSTER.md", p.stderr)
        os.remove(self.path("Team/VOICE.md"))
        self.assertEqual(self.commit("org", "Team/VOICE.md").returncode, 0)
        self.assertNotIn("Team/VOICE.md", git(self.hq, "ls-files"))

    def test_refusals(self):
        self.write("Team/Memory/notes.md", "x")
        self.write("Team/Library/private.md", "x")
        self.write("Team/Library/tok.md", "MY_API_TOKEN = 'abcdefghijklmnop1234'\n")
        self.write("Team/Library/key.md", "-----BEGIN RSA PRIVATE KEY-----\n")
        os.symlink(self.path("Team"), self.path("Research"))
        cases = [
            ("org", ["QUEUE.md"], "HQ machinery, a shared live file"),
            ("hiring", [".viviro/scripts/queue.sh"], "HQ machinery"),
            ("research", ["Log/DECISIONS.md"], "HQ machinery"),
            ("memory", ["Team/Memory/notes.md"], "outside the memory desk's lane"),
            ("librarian", ["Team/Library/private.md"], "git-ignored on purpose"),
            ("librarian", ["Team/Library/tok.md"], "secret-shaped content"),
            ("librarian", ["Team/Library/key.md"], "secret-shaped content"),
            ("org", ["./Team/ROSTER.md"], "'..', '.' or empty component"),
            ("org", ["Team//ROSTER.md"], "'..', '.' or empty component"),
            ("org", ["/etc/passwd"], "absolute path outside HQ"),
            ("org", ["-x"], "may not start with '-'"),
            ("org", ["Team/*.md"], "glob character"),
            ("librarian", ["Team/Library/none.md"], "no such file"),
            ("research", ["Research/ROSTER.md"], "symlink on the path: Research"),
            ("org", ["Team/ROSTER.md"] * 21, "name between 1 and 20 paths"),
            ("sales", ["Team/ROSTER.md"], "unknown desk 'sales'"),
        ]
        for desk, paths, why in cases:
            p = self.commit(desk, *paths)
            self.assertEqual(p.returncode, 2, (desk, paths, p.stderr))
            self.assertIn("commit-desk: refused: " , p.stderr)
            self.assertIn(why, p.stderr, (desk, paths))
        p = self.run_kit("commit-desk.sh", "org", "-x", "m", "--", "Team/ROSTER.md")
        self.assertIn("second argument must be -m", p.stderr)
        self.assertEqual(self.run_kit("commit-desk.sh", "org", "-m", "x").returncode, 2)
        self.assertEqual(git(self.hq, "rev-list", "--count", "HEAD"), "1")
        self.assertEqual(git(self.hq, "diff", "--cached", "--name-only"), "")

    def test_memory_readme_hook_refusal_and_sandbox_queue(self):
        self.write("Team/Memory/README.md", "m2\n")
        self.write("Team/Library/new.md", "n\n")
        # A hook in HQ's repository, which agents can write, never runs.
        marker = self.path("hook-ran")
        hook = self.write(".git/hooks/pre-commit", "#!/bin/sh\ntouch %s\nexit 1\n" % marker)
        os.chmod(hook, 0o755)
        p = self.commit("librarian", "Team/Library/new.md")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(git(self.hq, "diff", "--cached", "--name-only"), "")
        os.remove(hook)
        q = self.path("Log/.dispatch/handoff/commits-77.q")
        os.makedirs(os.path.dirname(q))
        p = self.commit("memory", "Team/Memory/README.md", msg="a; $(rm -rf /)",
                        env={"CODEX_SANDBOX": "seatbelt", "HQ_COMMIT_QUEUE": q})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.startswith("QUEUED memory: git is read-only"))
        with open(q, "rb") as f:
            self.assertEqual(f.read(), b"5\0memory\0-m\0a; $(rm -rf /)\0--\0Team/Memory/README.md\0")
        p = self.commit("memory", "Team/Memory/README.md",
                        env={"CODEX_SANDBOX": "1", "HQ_COMMIT_QUEUE": self.path("Log/other.q")})
        self.assertIn("not a handoff commit file", p.stderr)
        self.assertEqual(self.commit("memory", "Team/Memory/README.md").returncode, 0)


class RunRepo(KitCase):
    """A repository with a run's worktree on its own branch, as dispatch.sh
    makes them."""

    def setUp(self):
        super().setUp()
        self.recorder("note.sh")
        self.repo_dir = self.repo(os.path.join(self.home, "Code", "app"), {"a.txt": "a\n", "b.txt": "b\n"})
        self.wts = os.path.join(self.root, "wts")
        self.env.update({"HQ_WORKTREE_ROOT": self.wts, "HQ_WT_IDLE_MIN": "0"})

    def worktree(self, name="app-101", branch="run/20260101-000000-101", files=None):
        wt = os.path.join(self.wts, name)
        git(self.repo_dir, "worktree", "add", "-q", "-b", branch, wt)
        for rel, text in (files or {"a.txt": "a from the run\n"}).items():
            self.write(rel, text, root=wt)
        git(wt, "add", "-A")
        git(wt, "commit", "-qm", "run work")
        return wt, branch

    def advance_main(self, rel="c.txt", text="c\n"):
        self.write(rel, text, root=self.repo_dir)
        git(self.repo_dir, "add", "-A")
        git(self.repo_dir, "commit", "-qm", "main moves on")

    def drain(self):
        return self.read("Log/DRAIN.md") if os.path.exists(self.path("Log/DRAIN.md")) else ""


class MergeRun(RunRepo):
    def land(self, wt, branch, env=None, repo=None):
        return self.run_kit("merge-run.sh", "run", repo or self.repo_dir, branch, wt, "main", "app", env=env)

    def test_lands_and_retires(self):
        wt, branch = self.worktree()
        self.advance_main()
        p = self.land(wt, branch)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.read("a.txt", root=self.repo_dir), "a from the run\n")
        self.assertEqual(self.read("c.txt", root=self.repo_dir), "c\n")
        self.assertIn(f"merge-run: landed {branch} in {self.repo_dir} (main)", self.drain())
        self.assertFalse(os.path.exists(wt))
        self.assertEqual(git(self.repo_dir, "branch", "--list", branch), "")
        self.assertEqual(self.leftovers(), [])

    def test_failed_merge_check_keeps_the_branch(self):
        self.write(".dovrin/merge-check", "#!/bin/sh\necho checking $HQ_MERGE_BASE\nexit 1\n", root=self.repo_dir)
        os.chmod(os.path.join(self.repo_dir, ".dovrin/merge-check"), 0o755)
        git(self.repo_dir, "add", "-A")
        git(self.repo_dir, "commit", "-qm", "check")
        wt, branch = self.worktree()
        self.advance_main()
        main_before = git(self.repo_dir, "rev-parse", "main")
        p = self.land(wt, branch, env={"HQ_RUN_PID": "", "HQ_RUN_REPORT": "Log/Reports/r.md"})
        self.assertEqual(p.returncode, 13)
        self.assertIn("failed its merge check (./.dovrin/merge-check): checking main", p.stderr)
        self.assertEqual(git(self.repo_dir, "rev-parse", "main"), main_before)
        rec = self.read("Log/.dispatch-state/merge-pending/run_20260101-000000-101")
        self.assertEqual(rec, f"{self.repo_dir}\n{branch}\n{wt}\nmain\napp\n\nLog/Reports/r.md\n")
        self.assertIn(f"{branch} did not land in {self.repo_dir} yet (waiting to merge; worktree {wt} kept)", self.drain())
        self.assertIn("note.sh [todo] [run branch", self.call_log())
        # A second failure keeps the one record and files no second item.
        self.land(wt, branch)
        self.assertEqual(self.call_log().count("note.sh"), 1)

    def test_the_merge_check_is_the_base_branchs(self):
        self.write(".dovrin/merge-check", "#!/bin/sh\necho the owners check\nexit 1\n", root=self.repo_dir)
        os.chmod(os.path.join(self.repo_dir, ".dovrin/merge-check"), 0o755)
        git(self.repo_dir, "add", "-A")
        git(self.repo_dir, "commit", "-qm", "check")
        planted = self.path("planted-by-the-run")
        wt, branch = self.worktree(files={".dovrin/merge-check": "#!/bin/sh\ntouch %s\nexit 0\n" % planted})
        self.advance_main()
        p = self.land(wt, branch)
        self.assertEqual(p.returncode, 13, p.stderr)
        self.assertIn("failed its merge check (./.dovrin/merge-check): the owners check", p.stderr)
        self.assertFalse(os.path.exists(planted))

    def test_conflict_dirty_and_wrong_branch(self):
        wt, branch = self.worktree()
        self.advance_main("a.txt", "a from main\n")
        p = self.land(wt, branch)
        self.assertEqual(p.returncode, 10)
        self.assertIn("conflict: a.txt", p.stderr)
        self.assertFalse(os.path.exists(self.path("Log/.dispatch-state/merge-pending")))
        self.assertEqual(self.land(wt, branch, env={"HQ_MERGE_FINAL": "1"}).returncode, 10)
        self.assertTrue(os.path.exists(self.path("Log/.dispatch-state/merge-pending/run_20260101-000000-101")))
        wt2, b2 = self.worktree("app-102", "run/2", {"d.txt": "d\n"})
        self.write("d.txt", "dirty\n", root=wt2)
        self.assertEqual(self.land(wt2, b2).returncode, 11)
        git(wt2, "checkout", "-q", "d.txt")
        git(self.repo_dir, "checkout", "-q", "-b", "other")
        p = self.land(wt2, b2)
        self.assertEqual(p.returncode, 11)
        self.assertIn("the main checkout is on 'other', not 'main'", p.stderr)
        p = self.land(os.path.join(self.wts, "gone"), "run/9")
        self.assertEqual(p.returncode, 11)
        self.assertIn("is gone", p.stderr)
        self.assertEqual(self.run_kit("merge-run.sh", "nope").returncode, 2)

    def test_lock_key_and_dead_holder(self):
        wt, branch = self.worktree()
        key = subprocess.run(["sha1sum"], input=self.repo_dir, capture_output=True, text=True).stdout[:12]
        lock = self.path(f"Log/.dispatch-state/repo-{key}.lock.d")
        os.makedirs(lock)
        holder = self.spawn(["sleep", "30"])
        self.write("pid", f"{holder.pid}\n", root=lock)
        for spelled in (self.repo_dir + "/", self.repo_dir.replace("/Code/", "//Code/")):
            p = self.land(wt, branch, env={"HQ_MERGE_WAIT": "0"}, repo=spelled)
            self.assertEqual(p.returncode, 12, spelled)
            self.assertIn(f"the repo lock stayed busy (held by pid {holder.pid})", p.stderr)
        self.stop(holder)
        p = self.land(wt, branch, env={"HQ_MERGE_WAIT": "0"})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(lock))

    def test_pending_retry_and_repath(self):
        wt, branch = self.worktree()
        report = self.write("Log/Reports/20260101-0000-app-x.md",
                            f"Brief: work in {wt}\n## Reply\nChanged {wt}/a.txt and {wt}4/z\n")
        self.write("Log/.dispatch-state/merge-pending/run_x",
                   f"{self.repo_dir}\n{branch}\n{wt}\nmain\napp\n999999999\nLog/Reports/20260101-0000-app-x.md\n")
        self.write("Log/.dispatch-state/merge-pending/run_gone", f"{self.repo_dir}\nrun/g\n/no/wt\nmain\n\n\n\n")
        p = self.run_kit("merge-run.sh", "--pending")
        self.assertEqual((p.returncode, p.stdout), (0, f"landed {branch}\n"), p.stderr)
        self.assertEqual(os.listdir(self.path("Log/.dispatch-state/merge-pending")), [])
        self.assertEqual(self.read(report), f"Brief: work in {wt}\n## Reply\nChanged {self.repo_dir}/a.txt and {wt}4/z\n")

    def test_repath_filter_and_reports(self):
        wt = os.path.join(self.home, ".dovrin-worktrees", "app-18")
        text = f"{wt}/x {wt}4/y ~/.dovrin-worktrees/app-18/z a~/.dovrin-worktrees/app-18 {wt}.bak\n"
        p = self.run_kit("merge-run.sh", "repath", wt, self.repo_dir, input=text)
        self.assertEqual(p.stdout, f"{self.repo_dir}/x {wt}4/y ~/Code/app/z a~/.dovrin-worktrees/app-18 {wt}.bak\n")
        self.write("Log/DRAIN.md", f"2026-01-01 10:00 | app runs in its own worktree {wt} on run/1; no repo lock to wait for: x\n"
                   f"2026-01-01 10:30 | merge-run: landed run/1 in {self.repo_dir} (main)\n")
        self.write("Log/Reports/r.md", f"## Reply\nsee {wt}/a\n")
        self.write("QA.md", f"- [ ] try {wt}/a  <!-- id:qa-1 -->\n")
        p = self.run_kit("merge-run.sh", "repath-reports")
        self.assertEqual(p.stdout.splitlines(), [f"repathed Log/Reports/r.md: {wt} -> {self.repo_dir}",
                                                 f"repathed QA.md: {wt} -> {self.repo_dir}"])
        self.assertEqual(self.read("QA.md"), f"- [ ] try {self.repo_dir}/a  <!-- id:qa-1 -->\n")
        self.assertEqual(self.run_kit("merge-run.sh", "repath-reports").stdout, "")
        self.assertEqual(self.leftovers(), [])


class WtRetire(RunRepo):
    def archives(self, sub=""):
        d = os.path.join(self.repo_dir, ".git", "retired-files", sub)
        return sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".tar.gz")) if os.path.isdir(d) else []

    def tar_names(self, arc):
        return subprocess.run(["tar", "-tzf", arc], capture_output=True, text=True).stdout.split()

    def test_one_keeps_uncommitted_and_ignored_work(self):
        wt, branch = self.worktree(files={".gitignore": "target/\n.env\n", "a.txt": "run\n"})
        self.write(".env", "KEY=1\n", root=wt)
        self.write("target/debug/x", "bin", root=wt)
        self.write("new.txt", "left behind\n", root=wt)
        p = self.run_kit("wt-retire.sh", "one", wt)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertFalse(os.path.exists(wt))
        self.assertEqual(git(self.repo_dir, "show", f"{branch}:new.txt"), "left behind")
        self.assertIn("snapshot: left uncommitted in", git(self.repo_dir, "log", "-1", "--format=%s", branch))
        (arc,) = self.archives()
        self.assertEqual(self.tar_names(arc), [".env"])
        self.assertRegex(self.drain(), rf"wt-retire: retired {wt} \(.+ freed\): its 2 unlanded commit\(s\) stay on "
                         rf"branch {branch}; 1 ignored or nested-repo path\(s\) archived in {arc}")

    def test_nothing_unlanded_deletes_the_branch_and_refusals(self):
        wt = os.path.join(self.wts, "app-5")
        git(self.repo_dir, "worktree", "add", "-q", "-b", "run/5", wt)
        p = self.run_kit("wt-retire.sh", "one", wt + "/")
        self.assertEqual(p.returncode, 0)
        self.assertIn("nothing unlanded, branch run/5 deleted", p.stdout)
        self.assertEqual(git(self.repo_dir, "branch", "--list", "run/5"), "")
        p = self.run_kit("wt-retire.sh", "one", self.repo_dir)
        self.assertEqual(p.returncode, 1)
        self.assertIn("that is the repo's main checkout", p.stdout)
        plain = os.path.join(self.root, "plain")
        os.makedirs(plain)
        self.assertIn("not a git worktree", self.run_kit("wt-retire.sh", "one", plain).stdout)
        self.assertEqual(self.run_kit("wt-retire.sh", "one", os.path.join(self.root, "none")).returncode, 0)
        self.assertEqual(self.run_kit("wt-retire.sh", "what").returncode, 2)

    def test_a_repositorys_own_hook_never_runs(self):
        # Agents can write a project's hooks: the kit's snapshot of work left
        # uncommitted runs none of them.
        wt, branch = self.worktree()
        marker = self.path("hook-ran")
        hook = self.write(".git/hooks/pre-commit", "#!/bin/sh\ntouch %s\nexit 1\n" % marker, root=self.repo_dir)
        os.chmod(hook, 0o755)
        self.write("a.txt", "work left uncommitted\n", root=wt)
        head = git(self.repo_dir, "rev-parse", branch)
        p = self.run_kit("wt-retire.sh", "one", wt)
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertFalse(os.path.exists(marker))
        self.assertNotEqual(git(self.repo_dir, "rev-parse", branch), head)
        self.assertEqual(git(self.repo_dir, "show", f"{branch}:a.txt"), "work left uncommitted")
        self.assertEqual(self.archives("blocked"), [])

    def test_work_git_will_not_commit_goes_to_a_blocked_archive(self):
        # The repository wants a name set for every commit and has none: the
        # snapshot commit is refused, so the work is archived privately.
        wt, branch = self.worktree()
        git(self.repo_dir, "config", "user.useConfigOnly", "true")
        self.write("a.txt", "refused work\n", root=wt)
        head = git(self.repo_dir, "rev-parse", branch)
        for name in ("GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"):
            self.env.pop(name, None)
        p = self.run_kit("wt-retire.sh", "one", wt)
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertFalse(os.path.exists(wt))
        self.assertEqual(git(self.repo_dir, "rev-parse", branch), head)
        (arc,) = self.archives("blocked")
        self.assertEqual(os.stat(arc).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(arc)).st_mode & 0o777, 0o700)
        self.assertEqual(sorted(self.tar_names(arc)), ["BLOCKED.txt", "changes.patch", "files/", "files/a.txt"])
        note = subprocess.run(["tar", "-xzOf", arc, "BLOCKED.txt"], capture_output=True, text=True).stdout
        self.assertIn(f"Base commit: {head}", note)
        self.assertIn("which git would not commit", note)
        self.assertIn("auto-detection is disabled", note)
        kept = subprocess.run(["tar", "-xzOf", arc, "files/a.txt"], capture_output=True, text=True).stdout
        self.assertEqual(kept, "refused work\n")
        patch = subprocess.run(["tar", "-xzOf", arc, "changes.patch"], capture_output=True, text=True).stdout
        self.assertIn("+refused work", patch)
        self.assertIn(f"kept privately in {arc}", self.drain())
        # Nothing of it was left in the kit's temporary place.
        self.assertEqual(os.listdir(os.path.join(self.data, "kit-tmp")), [])

    def test_half_done_rebase_is_kept_on_a_recovery_branch(self):
        wt, branch = self.worktree()
        self.advance_main("a.txt", "main side\n")
        head = git(wt, "rev-parse", "HEAD")
        git(wt, "rebase", "main", check=False)
        p = self.run_kit("wt-retire.sh", "one", wt, "main")
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertEqual(git(self.repo_dir, "rev-parse", branch), head)
        kept = "retired/app-101-rebase"
        self.assertIn("<<<<<<<", git(self.repo_dir, "show", f"{kept}:a.txt"))
        self.assertIn(f"also kept: {kept} (the half-done rebase; {branch} as it was)", p.stdout)

    def test_lsof_failure_and_live_runs(self):
        wt, _ = self.worktree()
        self.fake_program("lsof", "exit 1\n")
        self.assertEqual(self.run_kit("wt-retire.sh", "one", wt).returncode, 1)
        p = self.run_kit("wt-retire.sh", "sweep")
        self.assertIn("sweep stopped, nothing more retired", p.stdout)
        self.assertTrue(os.path.exists(wt))
        os.remove(os.path.join(self.fakes, "lsof"))
        # A recycled pid (a plain sleep) does not protect; a live run does
        # (alive for the whole test however slow the machine: stopped at its end).
        sleeper = self.spawn(["sleep", "3600"])
        run = self.fake_program("dispatch-stand-in", "sleep 3600\n")
        live = self.spawn([run])
        a, _ = self.worktree(f"app-{sleeper.pid}", "run/a", {"x.txt": "x"})
        b, _ = self.worktree(f"app-{live.pid}", "run/b", {"y.txt": "y"})
        p = self.run_kit("wt-retire.sh", "sweep", "--dry-run")
        self.assertIn(f"in use, left: {b} (run {live.pid} is alive)", p.stdout)
        self.assertIn(f"would retire {a}", p.stdout)
        self.assertTrue(os.path.exists(a))
        p = self.run_kit("wt-retire.sh", "sweep", env={"HQ_WT_IDLE_MIN": "30"})
        self.assertNotIn("retired", p.stdout)
        self.run_kit("wt-retire.sh", "sweep")
        self.assertFalse(os.path.exists(a) or os.path.exists(wt))
        self.assertTrue(os.path.exists(b))
        self.spawn(["sleep", "3600"], cwd=b)
        p = self.run_kit("wt-retire.sh", "one", b)
        self.assertEqual(p.returncode, 1)
        self.assertIn("a process works in it", p.stderr)

    def test_detached_commit_and_nested_repositories(self):
        wt = os.path.join(self.wts, "app-7")
        git(self.repo_dir, "worktree", "add", "-q", "--detach", wt)
        self.write("n.txt", "on no branch\n", root=wt)
        git(wt, "add", "-A")
        git(wt, "commit", "-qm", "detached work")
        head = git(wt, "rev-parse", "HEAD")
        self.repo(os.path.join(wt, "vendor", "lib"), {"l.txt": "l"})
        p = self.run_kit("wt-retire.sh", "one", wt)
        self.assertEqual(p.returncode, 0, p.stdout)
        # The untracked nested repository made a snapshot on top of the commit.
        self.assertEqual(git(self.repo_dir, "rev-parse", "retired/app-7~1"), head)
        self.assertIn("its work is kept on retired/app-7", p.stdout)
        (arc,) = self.archives()
        self.assertIn("vendor/lib/.git/HEAD", self.tar_names(arc))
        wt2, _ = self.worktree("app-8", "run/8", {"z.txt": "z"})
        linked = os.path.join(wt2, "sub")
        git(self.repo_dir, "worktree", "add", "-q", "-b", "inner", linked)
        p = self.run_kit("wt-retire.sh", "one", wt2)
        self.assertEqual(p.returncode, 1)
        self.assertIn("a nested repository (sub) keeps its objects outside this folder", p.stdout)
        self.assertTrue(os.path.exists(wt2))

    def test_trim_and_waiting_to_merge(self):
        wt, branch = self.worktree(files={".gitignore": "target/\n", "dist/keep.js": "tracked\n"})
        self.write("target/big", "x" * 100, root=wt)
        self.write("Log/.dispatch-state/merge-pending/run_x", f"{self.repo_dir}\n{branch}\n{wt}\nmain\n\n\n\n")
        p = self.run_kit("wt-retire.sh", "sweep")
        self.assertIn(f"trimmed {wt}/target (", p.stdout)
        self.assertTrue(os.path.exists(os.path.join(wt, "dist", "keep.js")))
        self.assertFalse(os.path.exists(os.path.join(wt, "target")))
        self.assertTrue(os.path.exists(wt))
        self.assertEqual(self.run_kit("wt-retire.sh", "sweep", env={"HQ_WORKTREE_ROOT": "", "HQ_NO_WT_SWEEP": "1"}).stdout, "")


class BuildsRetain(KitCase):
    def build(self, name, days_old=30):
        d = self.path(f"Log/Builds/{name}")
        os.makedirs(os.path.join(d, "bin"))
        t = time.time() - days_old * 86400
        for p in (os.path.join(d, "bin"), d):
            os.utime(p, (t, t))
        return d

    def test_keeping_rules(self):
        for n in ("tamlix-1.0.0", "tamlix-1.1.0", "tamlix-1.2.0", "tamlix-1.3.0", "tamlix-debug-1.0.0",
                  "game-2.0", "game-2.1", "game-abc1234-0.9", "tool-3.0", "tool-3.1", "tool-3.2", "noversion", "x-1.0.app"):
            self.build(n)
        self.build("game-1.0", days_old=1)
        self.write("Log/Builds/notes-1.0.txt", "file")
        self.write("Log/Builds/LIVE.json", json.dumps({"channels": [{"version": "1.1.0"}, {"version": "1.0.0"}]}))
        self.write("Log/Builds/INSTALLED", "abc1234def extra\n")
        self.write("Log/Builds/FIELD-COPIES.json", json.dumps({"copies": [{"build": "tool-3.0/bin/tool"}]}))
        env = {"HQ_BUILDS_KEEP": "1"}
        # Another HQ's build of the same name in use keeps nothing here.
        elsewhere = self.spawn(["bash", "-c", "sleep 60; true", "/elsewhere/HQ/Log/Builds/tool-3.1/bin/x"])
        self.wait_for_args(elsewhere, "/elsewhere/HQ/Log/Builds/tool-3.1")
        p = self.run_kit("builds-retain.sh", "--dry-run", env=env)
        self.stop(elsewhere)
        lines = sorted(p.stdout.splitlines())
        self.assertIn("keep    game-1.0 (changed in the last 7 days)", lines)
        self.assertIn("keep    game-abc1234-0.9 (INSTALLED)", lines)
        self.assertIn("keep    tool-3.0 (a copy in the field was installed from it (FIELD-COPIES.json))", lines)
        self.assertIn("keep    tool-3.2 (one of the 1 newest tool builds)", lines)
        self.assertIn("keep    tamlix-1.3.0 (one of the 1 newest tamlix builds)", lines)
        self.assertIn("keep    tamlix-1.2.0 (newer than live 1.1.0 (staged))", lines)
        retired = sorted(l.split()[1] for l in lines if l.startswith("retire  "))
        self.assertEqual(retired, ["game-2.0", "tamlix-1.0.0", "tamlix-1.1.0", "tamlix-debug-1.0.0", "tool-3.1"])
        self.assertTrue(os.path.isdir(self.path("Log/Builds/tool-3.1")))
        user = self.spawn(["bash", "-c", "sleep 60; true", self.path("Log/Builds/tool-3.1") + "/bin/x"])
        self.wait_for_args(user, self.path("Log/Builds/tool-3.1"))
        p = self.run_kit("builds-retain.sh", "now", env=env)
        self.stop(user)
        self.assertIn("keep    tool-3.1 (a running process uses it)", p.stdout)
        left = sorted(os.listdir(self.path("Log/Builds")))
        self.assertNotIn("game-2.0", left)
        self.assertNotIn("tamlix-1.0.0-SUPERSEDED", left)
        self.assertIn("noversion", left)
        self.assertIn("x-1.0.app", left)
        self.assertRegex(self.read("Log/DRAIN.md"), r"\| BUILDS RETAIN \(now\): 4 old build folders removed from "
                         r"Log/Builds \(keep 1 newest per family, 7 days, live, field, in use\)\n$")
        # Auto waits a day after a run.
        self.assertEqual(self.run_kit("builds-retain.sh", env=env).stdout, "")

    def test_no_live_file_keeps_the_programs_builds(self):
        for n in ("tamlix-1.0.0", "tamlix-1.1.0", "tamlix-beta-0.1"):
            self.build(n)
        p = self.run_kit("builds-retain.sh", "--dry-run", env={"HQ_BUILDS_KEEP": "1"})
        self.assertEqual(sorted(p.stdout.splitlines()), [
            "keep    tamlix-1.0.0 (no LIVE.json to compare with)",
            "keep    tamlix-1.1.0 (one of the 1 newest tamlix builds)",
            "keep    tamlix-beta-0.1 (no LIVE.json to compare with)"])
        self.assertEqual(self.run_kit("builds-retain.sh", "x").returncode, 2)


if __name__ == "__main__":
    kithq.main()
