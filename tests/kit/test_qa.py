"""qa.sh: the QA list QA.md, the verified check that gates done, and the
to-try list TRY.md with its archive TRY-DONE.md."""
import hashlib
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402

STAMP = "2026-01-31T08:00:00Z"
HEADER = "| ID | Status | Done | Project | Owner's words | How to test it yourself | Report | Commit | Installed | Checked |"


def row(words, added=STAMP, extra="status:done kind:request"):
    return "- [x] %s  <!-- %s added:%s -->" % (words, extra, added)


def qa_id(words, added=STAMP):
    return "qa-" + hashlib.sha1((words + "\x1f" + added).encode()).hexdigest()[:10]


def report(verified="yes, ran the login test against the phone build", test=None, changed=None, extra=""):
    body = "# alpha report\n\nNotes above the reply.\n\n## Reply\n\nDone.\n\n"
    if changed:
        body += "- **Changed:** %s\n" % changed
    if verified is not None:
        body += "- **Verified:** %s\n" % verified
    if test:
        body += "\nTest it yourself: %s\n" % test
    return body + extra + "\n---\nSession: s-1\n"


def cells(line):
    """QA.md's reading rule: split at bars not after a backslash, drop the
    outer pieces, unescape, trim."""
    parts = re.split(r"(?<!\\)\|", line)[1:-1]
    return [p.strip().replace("\\|", "|") for p in parts]


class QaCase(kithq.HqCase):
    def setUp(self):
        super().setUp()
        # note.sh is written by another hand; this stand-in records its calls.
        self.notes = os.path.join(self.root, "notes.txt")
        with open(self.script("note.sh"), "w") as f:
            f.write('#!/usr/bin/env bash\nfor a in "$@"; do printf "[%s]" "$a"; done >>"$NOTES_LOG"\n'
                    'echo >>"$NOTES_LOG"\necho "appended to QUEUE.md"\nexit "${NOTE_RC:-0}"\n')
        os.chmod(self.script("note.sh"), 0o755)
        self.env["NOTES_LOG"] = self.notes

    def qa(self, *args, **kw):
        return self.run_kit("qa.sh", *args, **kw)

    def rows(self):
        return [cells(l) for l in self.read("QA.md").split("\n") if l.startswith("| qa-")]

    def try_items(self, name="TRY.md"):
        return [l for l in self.read(name).split("\n") if l.startswith("- [")]

    def git(self, repo, *args):
        return subprocess.run(["git", "-C", repo, *args], capture_output=True, text=True, check=True,
                              env=dict(self.env, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                                       GIT_COMMITTER_EMAIL="t@t")).stdout.strip()

    def repo_with_commits(self, path, n):
        os.makedirs(path, exist_ok=True)
        self.git(path, "init", "-q")
        hashes = []
        for i in range(n):
            self.git(path, "commit", "-q", "--allow-empty", "-m", "%s %d" % (path, i))
            hashes.append(self.git(path, "rev-parse", "HEAD"))
        return hashes


class Verified(QaCase):
    def test_verified_lines(self):
        cases = [
            ("yes, ran the login test against the phone build", 0, "yes, ran the login test"),
            ("Partly: the desktop build only", 1, "NOT VERIFIED: the report says it was not verified"),
            ("ran the build but nothing was checked on his phone", 1, "NOT VERIFIED"),
            ("not checked on the phone", 1, "NOT VERIFIED"),
            ("<the command you ran>", 1, "NOT VERIFIED"),
            ("---", 1, "NOT VERIFIED"),
            (None, 1, "NOT VERIFIED: the report has no Verified: line"),
        ]
        for value, rc, said in cases:
            with self.subTest(value=value):
                self.write("Log/Reports/r.md", report(value))
                p = self.qa("verified", "Log/Reports/r.md")
                self.assertEqual(p.returncode, rc, p.stdout + p.stderr)
                self.assertTrue(p.stdout.startswith(said), p.stdout)

    def test_missing_report(self):
        p = self.qa("verified", "Log/Reports/nothing-here.md")
        self.assertEqual((p.returncode, p.stdout.strip()), (1, "NOT VERIFIED: no report landed"))

    def test_resumed_session_is_judged_by_its_last_reply(self):
        text = report("yes, all good") + "\nthe session was resumed and returned: ---\nVerified: could not run it\n"
        self.write("Log/Reports/r.md", text.replace("\n---\nSession: s-1\n", "") + "\n---\nSession: s-2\n")
        self.assertEqual(self.qa("verified", "Log/Reports/r.md").returncode, 1)
        text = report("no").replace("\n---\nSession: s-1\n", "")
        text += "\nthe session was resumed and returned: ---\n**Verification:** yes, ran it on the phone\n---\nSession: s\n"
        self.write("Log/Reports/r.md", text)
        self.assertEqual(self.qa("verified", "Log/Reports/r.md").returncode, 0)


class Add(QaCase):
    def test_row_format_and_the_same_row_twice(self):
        self.write("Teams/REGISTRY.md", "| Name | Slug | Path |\n|---|---|---|\n| A | alpha | /src/alpha |\n")
        self.write("Log/Reports/20260131-0900-alpha-fix-login.md",
                   report(test="open the app and press Login", changed="commit 1a2b3c4d5 on main"))
        line = row("fix the login | button").replace("-->", "report:Log/Reports/20260131-0900-alpha-fix-login.md -->")
        p = self.qa("add", line)
        self.assertEqual(p.returncode, 0, p.stderr)
        rid = qa_id("fix the login | button")
        self.assertEqual(p.stdout.strip(), "%s untested installed:n/a project:alpha" % rid)
        text = self.read("QA.md")
        self.assertTrue(text.startswith("# QA: did the fix actually work?\n"))
        self.assertIn("\n" + HEADER + "\n|---|---|---|---|---|---|---|---|---|---|\n", text)
        (r,) = self.rows()
        self.assertEqual(r[0], rid)
        self.assertEqual(r[1], "untested")
        self.assertRegex(r[2], r"^\d{4}-\d\d-\d\dT\d\d:\d\dZ$")
        self.assertEqual(r[4:], ["fix the login | button", "open the app and press Login",
                                 "Log/Reports/20260131-0900-alpha-fix-login.md", "1a2b3c4", "n/a", "-"])
        self.assertIn("| fix the login \\| button |", text)

        self.qa("add", row("another request"))
        self.qa("set", rid, "passed")
        self.qa("add", line)
        ids = [r[0] for r in self.rows()]
        self.assertEqual(ids, [rid, qa_id("another request")])
        self.assertEqual(self.rows()[0][1], "untested")
        self.assertEqual(self.leftovers(), [])

    def test_not_a_queue_row(self):
        for line in ("just words", "- [ ]   <!-- status:done -->", "  - [y] no box"):
            with self.subTest(line=line):
                p = self.qa("add", line)
                self.assertEqual(p.returncode, 2)
                self.assertIn("qa.sh: not a queue row", p.stderr)
                self.assertEqual(p.stdout, "")
        self.assertFalse(os.path.exists(self.path("QA.md")))

    def test_made_up_test_lines(self):
        self.qa("add", row("make the menu bigger"))
        self.qa("add", row("pick a trailer", extra="status:done answers:q-20260131T090000Z"))
        self.qa("add", row("w" * 200))
        tests = {r[4][:20]: r[5] for r in self.rows()}
        self.assertEqual(tests["make the menu bigger"],
                         '(no test line in the report) Do what you were doing when you asked "make the menu bigger", '
                         "and check it now works the way you asked.")
        self.assertEqual(tests["pick a trailer"], "(no test line in the report) Open Decisions: q-20260131T090000Z "
                         "should be closed, and what you chose should be in place.")
        self.assertIn('"' + "w" * 157 + '..."', tests["w" * 20])

    def test_report_found_by_the_slug_of_the_words(self):
        words = "Fix the login button on the phone"
        self.write("Log/Reports/20260202-1000-hq-fix-the-login-button-on-the-phone.md", report("no"))
        self.write("Log/Reports/20260201-1000-hq-fix-the-login-button-on-the-phone.md", report("yes, ran it"))
        self.write("Log/Reports/20260130-1000-hq-fix-the-login-button-on-the-phone.md", report("yes, ran it too"))
        self.qa("add", row(words))
        self.assertEqual(self.rows()[0][6], "Log/Reports/20260201-1000-hq-fix-the-login-button-on-the-phone.md")

    def test_project_and_installed(self):
        alpha = os.path.join(self.root, "src", "alpha-app")
        old, new = self.repo_with_commits(alpha, 2)
        other = self.repo_with_commits(os.path.join(self.root, "src", "other"), 1)[0]
        self.write("Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n"
                   "| Alpha | `alpha` | `%s` | Active |\n" % alpha)
        self.write("Log/Builds/INSTALLED", "alpha %s\n" % old)
        cases = [  # report name, commit it names, wanted project and installed
            ("alpha-app-login", old, "alpha", "yes"),
            ("alpha-app-later", new, "alpha", "no"),
            ("alpha-app-stray", other, "alpha", "unknown"),
            ("beta-thing", old, "beta", "n/a"),
        ]
        for name, commit, project, want in cases:
            with self.subTest(name=name):
                rel = "Log/Reports/20260131-0900-%s.md" % name
                self.write(rel, report(changed="the fix, commit %s" % commit))
                line = row("request " + name, extra="status:done team:beta report:" + rel)
                p = self.qa("add", line)
                self.assertEqual(p.stdout.strip(), "%s untested installed:%s project:%s"
                                 % (qa_id("request " + name), want, project), p.stderr)

    def test_installed_of_hq_itself_follows_head(self):
        first, second = self.repo_with_commits(self.hq, 2)
        self.write("Log/Reports/20260131-0900-hq-x.md", report(changed="commit " + second))
        p = self.qa("add", row("hq change", extra="status:done project:hq report:Log/Reports/20260131-0900-hq-x.md"))
        self.assertIn("installed:yes project:hq", p.stdout)
        self.write("Log/Reports/20260131-0900-hq-x.md", report(changed="nothing to commit"))
        p = self.qa("add", row("hq change", extra="status:done project:hq report:Log/Reports/20260131-0900-hq-x.md"))
        self.assertIn("installed:n/a project:hq", p.stdout)

    def test_add_with_try_line(self):
        p = self.qa("add", row("make search faster"), "--try", "Try: search for a long word")
        self.assertEqual(p.returncode, 0, p.stderr)
        (item,) = self.try_items()
        rid = qa_id("make search faster")
        tid = "t-" + hashlib.sha1((rid + "search for a long word").encode()).hexdigest()[:10]
        self.assertRegex(item, r"^- \[ \] search for a long word  <!-- id:%s qa:%s project:hq "
                               r"added:\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ -->$" % (tid, rid))


class Locks(QaCase):
    def test_queue_lock_held_by_another_writer(self):
        self.held_lock("QUEUE.md")
        p = self.qa("add", row("x y z"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("qa.sh: could not lock QUEUE.md", p.stderr)
        self.assertFalse(os.path.exists(self.path("QA.md")))
        # The caller that holds it says so and is let through.
        p = self.qa("add", row("x y z"), env={"HQ_QUEUE_LOCK_HELD": "1"})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.path.isdir(self.path("QUEUE.md.lock.d")))

    def test_stale_lock_is_broken_and_try_lock_failure_does_not_fail_add(self):
        os.mkdir(self.path("QUEUE.md.lock.d"))
        old = time.time() - 120
        os.utime(self.path("QUEUE.md.lock.d"), (old, old))
        self.held_lock("TRY.md")
        p = self.qa("add", row("x y z"), "--try", "check x")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("could not lock TRY.md; the to-try list was not updated", p.stderr)
        self.assertEqual(len(self.rows()), 1)
        self.assertFalse(os.path.exists(self.path("TRY.md")))
        os.rmdir(self.path("TRY.md.lock.d"))
        self.assertEqual(self.leftovers(), [])


class Verdicts(QaCase):
    def setUp(self):
        super().setUp()
        self.qa("add", row("make search faster"), "--try", "search for a long word")
        self.qa("add", row("fix alpha export", extra="status:done project:alpha"), "--try", "export a file from alpha")
        self.search, self.export = qa_id("make search faster"), qa_id("fix alpha export")

    def test_usage_and_refusals(self):
        cases = [
            (("set", self.search), 2, "usage: qa.sh add"),
            (("set", self.search, "maybe"), 2, "status: passed|failed|untested"),
            (("set", "qa-0000000000", "passed"), 3, "no QA row qa-0000000000"),
            (("set-test", "qa-0000000000", "x"), 3, "no QA row qa-0000000000"),
            (("frobnicate",), 2, "usage: qa.sh add"),
            (("backfill", "x"), 2, "usage: qa.sh add"),
        ]
        for args, rc, said in cases:
            with self.subTest(args=args):
                p = self.qa(*args)
                self.assertEqual(p.returncode, rc)
                self.assertIn(said, p.stderr)
        self.assertEqual(len(self.qa("frobnicate").stderr.strip().split("\n")), 8)

    def test_passed_retires_its_try_item(self):
        p = self.qa("set", self.search, "passed", "works", "now")
        self.assertEqual(p.stdout.split("\n")[:2], ["%s -> passed" % self.search, "1 item(s) left the to-try list"])
        row_ = [r for r in self.rows() if r[0] == self.search][0]
        self.assertEqual(row_[1], "passed")
        self.assertEqual(row_[9], time.strftime("%Y-%m-%d") + ": works now")
        (done,) = self.try_items("TRY-DONE.md")
        self.assertRegex(done, r"^- \[x\] search for a long word  <!-- id:t-\w+ qa:%s project:hq added:\S+ "
                               r"retired:\S+ why:passed -->$" % self.search)
        self.assertTrue(self.read("TRY-DONE.md").startswith("# To try: retired\n\n"))
        self.assertEqual(len(self.try_items()), 1)
        self.assertFalse(os.path.exists(self.notes))
        p = self.qa("set", self.search, "untested")
        self.assertEqual([r[1:10:8] for r in self.rows() if r[0] == self.search], [["untested", "-"]])

    def test_failed_requeues_the_request(self):
        p = self.qa("set", self.search, "failed", "still slow -->  on my mac")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.strip().split("\n")[-1], "re-queued")
        with open(self.notes) as f:
            self.assertEqual(f.read(), '[queue][QA failed (%s): "make search faster" still does not work: still slow '
                                       "on my mac. Fix it for the owner's real scenario and verify that.]\n" % self.search)
        (done,) = self.try_items("TRY-DONE.md")
        self.assertTrue(done.startswith("- [ ] ") and done.endswith("why:failed -->"))
        p = self.qa("set", self.export, "failed")
        self.assertEqual(p.stdout.strip().split("\n")[-1], "re-queued for alpha")
        self.assertIn("still does not work. Fix it", open(self.notes).read().split("\n")[1])
        self.assertTrue(open(self.notes).read().split("\n")[1].endswith("][alpha]"))

    def test_failed_verdict_stands_when_note_fails(self):
        p = self.qa("set", self.search, "failed", env={"NOTE_RC": "1"})
        self.assertEqual(p.returncode, 1)
        self.assertNotIn("re-queued", p.stdout)
        self.assertEqual([r[1] for r in self.rows() if r[0] == self.search], ["failed"])

    def test_set_test_show_and_refresh(self):
        p = self.qa("set-test", self.export, "open alpha,", "export a PDF")
        self.assertEqual(p.stdout.strip(), "%s test line set" % self.export)
        self.assertEqual([r[5] for r in self.rows() if r[0] == self.export], ["open alpha, export a PDF"])
        self.qa("set", self.search, "passed")
        p = self.qa("show", "untested")
        self.assertEqual(p.stdout, "%s  untested n/a     alpha        fix alpha export\n" % self.export)
        self.assertEqual(len(self.qa("show").stdout.splitlines()), 2)
        self.assertEqual(self.qa("refresh").stdout.strip(), "2 QA row(s) refreshed")
        self.assertEqual(self.leftovers(), [])


class Backfill(QaCase):
    def test_backfill_adds_recent_done_rows_in_done_order(self):
        # One clock reading for every stamp: a row written twice must carry the
        # same stamp both times, even when a second turns between the two.
        now = time.time()

        def ago(days):
            return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - days * 86400))
        self.write("QUEUE-DONE.md", "# Queue done\n\n## Cleared\n\n" + "\n".join([
            row("two days old", ago(2)), row("ten days old", ago(10)),
            row("dismissed yesterday", ago(20), "status:done dismissed:" + ago(1)), "",
        ]))
        self.write("QUEUE.md", "# Queue\n\n" + row("just now", ago(0)) + "\n" + row("still queued", ago(0), "status:queued")
                   + "\n")
        self.qa("add", row("two days old", ago(2)))
        p = self.qa("backfill")
        self.assertEqual(p.stdout.strip(), "2 QA row(s) backfilled since %s" % ago(7)[:10])
        self.assertEqual(sorted(r[4] for r in self.rows()), ["dismissed yesterday", "just now", "two days old"])
        self.assertEqual(self.rows()[-1][4], "dismissed yesterday")
        self.assertEqual(self.qa("backfill", "30").stdout.strip().split()[0], "1")


class ToTry(QaCase):
    def add(self, ref, line, project=None, **kw):
        return self.qa("try-add", ref, line, *([project] if project else []), **kw)

    def test_same_id_changes_nothing_and_similar_line_supersedes(self):
        self.assertEqual(self.add("qa-1111111111", "open the export dialog and save a report").stdout.strip(),
                         "to-try item added")
        before = self.read("TRY.md")
        p = self.add("qa-1111111111", "something else entirely")
        self.assertEqual((p.returncode, p.stdout), (0, ""))
        self.assertEqual(self.read("TRY.md"), before)
        p = self.add("q-2222222222", "open the export dialog and save another report")
        self.assertEqual(p.stdout.split(), "to-try item added 1 item(s) left the to-try list".split())
        (item,) = self.try_items()
        self.assertIn(" queue:q-2222222222 project:- ", item)
        self.assertIn("why:superseded", self.read("TRY-DONE.md"))
        # The same words for another project are another thing to try.
        self.add("qa-3333333333", "open the export dialog and save another report", "alpha")
        self.assertEqual(len(self.try_items()), 2)

    def test_cap_stale_and_hand_ticks(self):
        for i in range(7):
            self.add("qa-%010d" % i, "item number %d to try" % i)
        items = self.try_items()
        self.assertEqual(len(items), 6)
        self.assertIn("item number 6", items[0])
        self.assertIn("item number 0 to try", self.read("TRY-DONE.md"))
        self.assertIn("why:cap", self.read("TRY-DONE.md"))
        text = self.read("TRY.md")
        text = text.replace("- [ ] item number 5", "- [X] item number 5")
        old = items[2].replace(re.search(r"added:\S+", items[2]).group(0), "added:2020-01-01T00:00:00Z")
        text = text.replace(items[2], old)
        self.write("TRY.md", text + "a note scribbled in\n")
        p = self.qa("try-prune")
        self.assertEqual(p.stdout.strip(), "2 item(s) left the to-try list")
        done = self.try_items("TRY-DONE.md")
        self.assertTrue(done[-1].startswith("- [ ] item number 4") and done[-1].endswith("why:stale -->"), done)
        self.assertTrue(done[-2].startswith("- [x] item number 5") and done[-2].endswith("why:ticked -->"), done)
        self.assertNotIn("scribbled", self.read("TRY.md"))
        self.assertEqual(self.qa("try-show").stdout.splitlines(),
                         ["- [ ] item number %d to try" % i for i in (6, 3, 2, 1)])

    def test_retire_by_queue_key_and_no_line_twice_in_the_archive(self):
        self.add("q-aaaaaaaaaa", "try the new queue page")
        item = self.try_items()[0]
        # A prune stopped between its two writes left the line in the archive already.
        self.write("TRY-DONE.md", "# To try: retired\n\nItems that left TRY.md, kept whole with why:. Never deleted.\n\n"
                   + item + "\n\n\n")
        p = self.qa("try-retire", "q-aaaaaaaaaa", "row settled")
        self.assertEqual(p.stdout.strip(), "1 item(s) left the to-try list")
        self.assertEqual(self.try_items(), [])
        self.assertEqual(self.try_items("TRY-DONE.md"), [item])
        self.assertTrue(self.read("TRY.md").startswith("# To try\n\nThe few things worth trying by hand, newest first, "
                                                       "at most 6 open."))
        self.assertEqual(self.leftovers(), [])

    def test_line_is_flattened_and_cannot_forge_a_comment(self):
        self.add("qa-1234567890", "try:  look\tat <!-- id:t-0000 --> the\nlist")
        (item,) = self.try_items()
        self.assertTrue(item.startswith("- [ ] look at id:t-0000 the list  <!-- id:t-"), item)
        self.assertEqual(item.count("<!--"), 1)

    def test_unwritable_archive_leaves_the_list(self):
        self.add("qa-1111111111", "first thing to try out")
        before = self.read("TRY.md")
        os.mkdir(self.path("TRY-DONE.md"))
        p = self.qa("try-retire", "q-x", "x")
        self.assertEqual(p.returncode, 0)
        self.add("q-1111111111", "zzz")
        text = self.read("TRY.md").replace("- [ ] first", "- [x] first")
        self.write("TRY.md", text)
        p = self.qa("try-prune")
        self.assertEqual(p.returncode, 1)
        self.assertIn("qa.sh: could not read TRY-DONE.md", p.stderr)
        self.assertEqual(self.read("TRY.md"), text)
        self.assertNotEqual(before, text)


if __name__ == "__main__":
    kithq.main()
