"""The list scripts of the kit: queue.sh, note.sh, row-held.sh, asks.sh and
todo-link.sh, run against a temporary HQ. What they write is read back with
the program's own row grammar (a checkbox, the words, one trailing comment of
key:value tokens)."""
import json
import os
import re
import signal
import stat
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402


# ------------------------------------------------------------------ the row grammar, as the program reads it
def split_checkbox(line):
    if len(line) < 6 or not line.startswith("- [") or line[4:6] != "] ":
        return None
    if line[3] == " ":
        return False, line[6:]
    if line[3] in "xX":
        return True, line[6:]
    return None


def split_trailer(text):
    text = text.rstrip()
    i = text.rfind("<!--")
    if i < 0 or not text.endswith("-->") or len(text) - i < 7:
        return text, ""
    return text[:i].rstrip(), text[i + 4:-3].strip()


def trailer_value(body, key):
    for tok in body.split():
        k, sep, v = tok.partition(":")
        if sep and k.lower() == key.lower():
            v = v.replace("%20", " ").replace("%25", "%").strip()
            return None if v in ("", "-") else v
    return None


def rows(text):
    """Rows as the program's list reader gives them (fences skipped)."""
    out, fenced = [], False
    for line in text.split("\n"):
        line = line[:-1] if line.endswith("\r") else line
        if line.lstrip().startswith(("```", "~~~")):
            fenced = not fenced
            continue
        if fenced:
            continue
        box = split_checkbox(line)
        if box is None:
            continue
        words, body = split_trailer(box[1])
        if not words.strip():
            continue
        out.append({"ticked": box[0], "words": words.strip(), "body": body, "line": line,
                    "get": (lambda b: lambda k: trailer_value(b, k))(body)})
    return out


UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


class ListsCase(kithq.HqCase):
    def stand_in(self, name, body):
        """A small stand-in for a kit script this test does not exercise."""
        p = self.script(name)
        with open(p, "w") as f:
            f.write("#!/usr/bin/env bash\n" + textwrap.dedent(body))
        os.chmod(p, 0o755)

    def queue_rows(self):
        return rows(self.read("QUEUE.md"))

    def assertClean(self):
        self.assertEqual(self.leftovers(), [])


# ------------------------------------------------------------------ queue.sh
QUEUE_TEXT = """# Queue

## 2026-01-01

- [ ] fix the login page  <!-- status:queued added:2026-01-01T09:00:00Z kind:request team:web last:2026-01-01T00:00:00Z -->
- [ ] fix the login button  <!-- status:queued added:2026-01-01T09:01:00Z kind:request -->
- [ ] a note, no status  <!-- added:2026-01-01T09:02:00Z -->
- [ ] run the backup  <!-- status:queued added:2026-01-01T09:03:00Z routine:backup run:backup-20260101090300 -->
"""

QA_STAND_IN = """\
case "$1" in
  verified)
    if [[ -f "$2" ]] && grep -q "^Verified: yes" "$2"; then echo "it was run"; exit 0; fi
    echo "NOT VERIFIED: the report has no Verified: line"; exit 1 ;;
  add)
    [[ "${QA_FAIL:-}" == 1 ]] && { echo "qa.sh: could not write QA.md" >&2; exit 1; }
    printf '%s|%s\\n' "$HQ_QUEUE_LOCK_HELD" "$2" >> "$(dirname "$0")/../../qa-added.txt"
    echo "qa-1 untested installed:- project:-" ;;
esac
"""


class QueueScript(ListsCase):
    def setUp(self):
        super().setUp()
        self.write("QUEUE.md", QUEUE_TEXT)
        self.stand_in("qa.sh", QA_STAND_IN)
        self.env["HQ_QA_WAIT_SECS"] = "0"

    def row(self, words):
        return next(r for r in self.queue_rows() if r["words"] == words)

    def test_show_counts_each_status(self):
        p = self.run_kit("queue.sh")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout.splitlines()[0], "queued      3")
        self.assertIn("needs-owner 0", p.stdout)
        p = self.run_kit("queue.sh", "show", "queued")
        self.assertIn("fix the login page\n", p.stdout)
        self.assertNotIn("<!--", p.stdout)

    def test_dispatch_stamps_last_and_keeps_other_tokens(self):
        p = self.run_kit("queue.sh", "set", "dispatched", "fix the login page", "web2")
        self.assertEqual((p.returncode, p.stdout), (0, "1 item(s) -> dispatched\n"), p.stderr)
        r = self.row("fix the login page")
        self.assertEqual(r["get"]("status"), "dispatched")
        self.assertEqual(r["get"]("team"), "web2")
        self.assertEqual(r["get"]("added"), "2026-01-01T09:00:00Z")
        self.assertNotEqual(r["get"]("last"), "2026-01-01T00:00:00Z")
        self.assertRegex(r["get"]("last"), UTC)
        self.assertEqual(r["body"].count("last:"), 1)
        # The other rows are written back byte for byte.
        self.assertIn(QUEUE_TEXT.splitlines()[5], self.read("QUEUE.md"))
        self.assertClean()

    def test_reason_is_one_token_and_only_the_latest_is_kept(self):
        for why in ("first try", "needs your  developer account -->\tnow"):
            self.run_kit("queue.sh", "set", "needs-owner", "added:2026-01-01T09:01:00Z", "--reason", why)
        r = self.row("fix the login button")
        self.assertEqual(r["get"]("status"), "needs-owner")
        self.assertEqual(r["get"]("reason"), "needs_your_developer_account_--_>_now")
        self.assertEqual(r["body"].count("reason:"), 1)
        self.assertTrue(r["line"].endswith(" -->"))

    def test_queued_drops_last_unless_kept(self):
        self.run_kit("queue.sh", "set", "failed", "fix the login page")
        self.run_kit("queue.sh", "set", "queued", "fix the login page", env={"HQ_KEEP_LAST": "1"})
        self.assertEqual(self.row("fix the login page")["get"]("last"), "2026-01-01T00:00:00Z")
        self.run_kit("queue.sh", "set", "queued", "fix the login page")
        self.assertIsNone(self.row("fix the login page")["get"]("last"))

    def test_fragments_and_refusals(self):
        cases = [
            # args, env, exit, stdout or stderr part
            (("set", "done2", "fix"), {}, 2, "unknown status 'done2' (one of: queued dispatched done failed needs-owner dismissed); nothing changed"),
            (("set-if", "Queued", "failed", "fix"), {}, 2, "malformed status 'Queued'; nothing changed"),
            (("set", "failed", "fix the login"), {}, 5, 'AMBIGUOUS: 2 rows hold "fix the login"; nothing changed'),
            (("set", "failed", "nothing like it"), {}, 0, "no match for: nothing like it"),
            (("set", "failed", "nothing like it"), {"HQ_QUEUE_STRICT": "1"}, 3, "no match for: nothing like it"),
            (("set", "failed", "a note, no status"), {}, 0, "no match for"),
            (("set-if", "dispatched", "failed", "fix the login page"), {}, 0, "no match for"),
            (("set", "failed", "added:2026-01-01T09:0"), {}, 0, "no match for"),
            (("frobnicate",), {}, 2, "usage: queue.sh"),
            (("set", "failed", "  "), {}, 2, "fragment is empty"),
        ]
        before = self.read("QUEUE.md")
        for args, env, code, said in cases:
            with self.subTest(args=args):
                p = self.run_kit("queue.sh", *args, env=env)
                self.assertEqual(p.returncode, code, p.stdout + p.stderr)
                self.assertIn(said, p.stdout + p.stderr)
                self.assertEqual(self.read("QUEUE.md"), before)
        self.assertClean()

    def test_run_token_names_only_its_row(self):
        p = self.run_kit("queue.sh", "set", "dispatched", "run:backup-20260101090300")
        self.assertEqual(p.stdout, "1 item(s) -> dispatched\n")
        self.assertEqual(self.row("run the backup")["get"]("status"), "dispatched")

    def test_twins_move_one_at_a_time_unless_all(self):
        self.write("QUEUE.md", "- [ ] same words  <!-- status:queued -->\n- [ ] same words  <!-- status:queued -->\n")
        self.run_kit("queue.sh", "set", "failed", "same")
        self.assertEqual([r["get"]("status") for r in self.queue_rows()], ["failed", "queued"])
        self.run_kit("queue.sh", "set", "dismissed", "same", env={"HQ_QUEUE_ALL": "1"})
        self.assertEqual([r["get"]("status") for r in self.queue_rows()], ["dismissed", "dismissed"])

    def test_done_goes_through_the_gate(self):
        p = self.run_kit("queue.sh", "set", "done", "fix the login page", "", "Log/Reports/r.md")
        self.assertEqual(p.returncode, 4)
        self.assertIn("REFUSED done (not verified): fix the login page - NOT VERIFIED: the report has no Verified: line",
                      p.stdout)
        self.assertEqual(self.row("fix the login page")["get"]("status"), "queued")
        self.write("Log/Reports/r.md", "# Report\nVerified: yes, ran it\n")
        p = self.run_kit("queue.sh", "set", "done", "fix the login page", "", "Log/Reports/r.md", "--try", "open it")
        self.assertEqual((p.returncode, p.stdout), (0, "1 item(s) -> done\n"), p.stderr)
        r = self.row("fix the login page")
        self.assertTrue(r["ticked"])
        self.assertEqual((r["get"]("status"), r["get"]("report")), ("done", "Log/Reports/r.md"))
        added = self.read("qa-added.txt")
        self.assertTrue(added.startswith("1|- [x] fix the login page"), added)
        # Already done: counted, not rewritten.
        before = self.read("QUEUE.md")
        p = self.run_kit("queue.sh", "set", "done", "fix the login page")
        self.assertEqual((p.returncode, p.stdout, self.read("QUEUE.md")), (0, "1 item(s) -> done\n", before))

    def test_a_hand_edit_during_the_change_is_kept(self):
        # qa.sh runs between the read and the write; this one edits QUEUE.md
        # the way a writer that ignores the lock would, once.
        self.stand_in("qa.sh", """\
            q="$(dirname "$0")/../../QUEUE.md"
            if [[ ! -e "$q.edited" ]]; then : > "$q.edited"; echo "- [ ] typed by hand  <!-- status:queued -->" >> "$q"; fi
            [[ "$1" == verified ]] && { echo yes; exit 0; }
            exit 0
        """)
        p = self.run_kit("queue.sh", "set", "done", "fix the login page")
        self.assertEqual(p.stdout, "1 item(s) -> done\n", p.stderr)
        self.assertEqual(self.row("fix the login page")["get"]("status"), "done")
        self.assertEqual(self.row("typed by hand")["get"]("status"), "queued")

    def test_done_whose_qa_row_fails_is_left_alone(self):
        self.write("Log/r.md", "Verified: yes\n")
        before = self.read("QUEUE.md")
        p = self.run_kit("queue.sh", "set", "done", "fix the login page", "", "Log/r.md", env={"QA_FAIL": "1"})
        self.assertEqual(p.returncode, 6)
        self.assertIn("REFUSED done (QA.md not written, row left as it was): fix the login page - qa.sh: could not write QA.md",
                      p.stdout)
        self.assertEqual(self.read("QUEUE.md"), before)

    def test_delayed_settle_waits_for_the_report(self):
        p = self.run_kit("queue.sh", "set", "done", "fix the login page", "", "Log/late.md", env={"HQ_QA_WAIT_SECS": "20"})
        self.assertEqual(p.returncode, 4)
        self.assertIn("waiting up to 20s for Log/late.md to land, then settling the row through the same check", p.stdout)
        self.write("Log/late.md", "Verified: yes\n")
        deadline = time.time() + 15
        while time.time() < deadline and self.row("fix the login page")["get"]("status") != "done":
            time.sleep(0.2)
        self.assertEqual(self.row("fix the login page")["get"]("status"), "done")

    def test_a_stale_lock_is_broken_but_a_fresh_one_is_not(self):
        lock = self.path("QUEUE.md.lock.d")
        os.mkdir(lock)
        os.utime(lock, (time.time() - 120, time.time() - 120))
        p = self.run_kit("queue.sh", "set", "failed", "fix the login page")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(lock))
        os.mkdir(lock)
        p = self.run_kit("queue.sh", "set", "queued", "fix the login page", timeout=30)
        self.assertEqual((p.returncode, p.stderr), (1, "could not lock QUEUE.md\n"))
        self.assertEqual(self.row("fix the login page")["get"]("status"), "failed")

    def test_a_killed_change_leaves_no_lock_and_no_change(self):
        # Killed while qa.sh checks the row: the queue is read, the lock held, the write still to come.
        asked = os.path.join(self.root, "qa-asked")
        self.stand_in("qa.sh", ': >"%s"\nsleep 30\n' % asked)
        p = subprocess.Popen([self.script("queue.sh"), "set", "done", "fix the login page"], env=self.env, cwd=self.hq,
                             start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline and not os.path.exists(asked):
            time.sleep(0.05)
        self.assertTrue(os.path.exists(asked), "queue.sh never asked qa.sh")
        self.assertTrue(os.path.isdir(self.path("QUEUE.md.lock.d")))
        os.killpg(p.pid, signal.SIGTERM)
        p.wait(timeout=20)
        self.assertClean()
        self.assertEqual(self.read("QUEUE.md"), QUEUE_TEXT)

    def test_clear_archives_done_rows_once(self):
        self.write("QUEUE.md", QUEUE_TEXT + "- [x] shipped it  <!-- status:done added:2026-01-01T10:00:00Z -->\n")
        p = self.run_kit("queue.sh", "clear")
        self.assertEqual(p.stdout, "1 done item(s) moved to QUEUE-DONE.md\n")
        self.assertEqual(self.read("QUEUE.md"), QUEUE_TEXT)
        done = self.read("QUEUE-DONE.md")
        self.assertTrue(done.startswith("# Queue \u2014 completed\n\nItems cleared from the live queue."))
        self.assertRegex(done, r"\n\n## Cleared \d{4}-\d\d-\d\d \d\d:\d\d\n\n- \[x\] shipped it  <!-- status:done")
        self.assertEqual(self.run_kit("queue.sh", "clear").stdout, "0 done item(s) moved to QUEUE-DONE.md\n")
        # A clear stopped between its two writes archives nothing twice.
        self.write("QUEUE.md", QUEUE_TEXT + "- [x] shipped it  <!-- status:done added:2026-01-01T10:00:00Z -->\n")
        self.run_kit("queue.sh", "clear")
        self.assertEqual(self.read("QUEUE-DONE.md").count("shipped it"), 1)
        self.assertClean()

    def test_unwrite_takes_back_only_followup_rows(self):
        self.write("QUEUE.md", QUEUE_TEXT + "- [ ] follow up  <!-- status:queued kind:followup -->\n"
                   "- [ ] follow up  <!-- status:done kind:followup -->\n")
        p = self.run_kit("queue.sh", "unwrite", "follow up")
        self.assertIn("1", p.stdout)
        self.assertEqual([r["get"]("status") for r in self.queue_rows() if r["words"] == "follow up"], ["done"])


    def test_a_linked_queue_is_refused(self):
        # A link to a file outside HQ: nothing reads or replaces it, and the
        # link stays a link.
        outside = self.write("outside.md", "- [ ] fix the login page  <!-- status:queued -->\n", root=self.home)
        os.unlink(self.path("QUEUE.md"))
        os.symlink(outside, self.path("QUEUE.md"))
        for args in (("set", "failed", "fix the login page"), ("set-if", "queued", "failed", "fix the login page"),
                     ("clear",), ("unwrite", "fix the login page"), ("show",)):
            with self.subTest(args=args):
                p = self.run_kit("queue.sh", *args)
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertIn("through a link: QUEUE.md", p.stderr)
                self.assertNotIn("fix the login page", p.stdout)
                self.assertTrue(os.path.islink(self.path("QUEUE.md")))
                self.assertEqual(self.read("outside.md", root=self.home), "- [ ] fix the login page  <!-- status:queued -->\n")
        self.assertClean()

# ------------------------------------------------------------------ note.sh
class NoteScript(ListsCase):
    def test_queue_row_reads_back(self):
        self.write("Teams/REGISTRY.md", "| Slug | Path |\n|---|---|\n| `tamlix` | /src/tamlix |\n")
        p = self.run_kit("note.sh", "queue", "make the splash faster", "tamlix",
                         env={"HQ_NOTE_META": "task:t1\r\nfrom:x --> <!--", "HQ_NOTE_STATUS": "dispatched"})
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "appended to QUEUE.md\n", ""))
        text = self.read("QUEUE.md")
        self.assertTrue(text.startswith("# QUEUE\n\n- [ ] make the splash faster  <!-- status:dispatched added:"), text)
        (r,) = rows(text)
        self.assertRegex(r["get"]("added"), UTC)
        self.assertEqual((r["get"]("project"), r["get"]("task"), r["get"]("from")), ("tamlix", "t1", "x"))
        p = self.run_kit("note.sh", "queue", "another thing", "nosuch")
        self.assertIn("note.sh: project 'nosuch' is not in the project registry (writing it anyway)", p.stderr)
        self.assertEqual(rows(self.read("QUEUE.md"))[1]["get"]("status"), "queued")

    def test_hostile_words_are_stored_as_plain_words(self):
        hostile = ['-n', '--help', '-- $(touch PWNED) `touch PWNED2` "quoted" \'single\'',
                   'done <!-- status:done --> really', 'multi\nline\ttext']
        for words in hostile:
            for kind in ("queue", "ask", "todo"):
                with self.subTest(kind=kind, words=words):
                    p = self.run_kit("note.sh", kind, words + " " + kind, env={"HQ_NOTE_ALLOW_TWIN": "1"})
                    self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(self.path("PWNED")) or os.path.exists(self.path("PWNED2")))
        for name in ("QUEUE.md", "ASKS.md"):
            got = [r["words"] for r in rows(self.read(name))]
            self.assertEqual(len(got), len(hostile), got)
            self.assertIn('-- $(touch PWNED) `touch PWNED2` "quoted" \'single\' ' + ("queue" if name == "QUEUE.md" else "ask"), got)
            self.assertIn("-n " + ("queue" if name == "QUEUE.md" else "ask"), got)
            self.assertTrue(any(w.startswith("done < !-- status:done -- > really") for w in got))
            self.assertTrue(any(w.startswith("multi line text") for w in got))
            for r in rows(self.read(name)):
                self.assertNotEqual(r["get"]("status"), "done")
        todo = self.read("TODO.md")
        self.assertNotIn("<!--", todo)

    def test_queue_twin_is_refused_unless_allowed(self):
        words = "add a dark theme to the settings page"
        self.run_kit("note.sh", "queue", words)
        p = self.run_kit("note.sh", "queue", words + " please")
        self.assertEqual((p.returncode, p.stdout), (0, "already queued, not adding a second row: " + words + "\n"))
        self.assertEqual(len(self.queue_rows()), 1)
        self.run_kit("note.sh", "queue", words, env={"HQ_NOTE_ALLOW_TWIN": "1"})
        self.assertEqual(len(self.queue_rows()), 2)

    def test_ask_ids_are_a_second_apart(self):
        for q in ("Ship the release now?", "Which trailer first?"):
            self.run_kit("note.sh", "ask", q, "web", "hq")
        got = rows(self.read("ASKS.md"))
        ids = [r["get"]("id") for r in got]
        self.assertTrue(all(re.fullmatch(r"q-\d{8}T\d{6}Z", i) for i in ids), ids)
        self.assertNotEqual(ids[0], ids[1])
        self.assertEqual([(r["get"]("team"), r["get"]("report"), r["get"]("state"), r["get"]("project")) for r in got],
                         [("web", None, "open", "hq")] * 2)
        self.assertIn("report:- state:open project:hq -->", got[0]["line"])
        self.assertEqual(self.read("Log/.asks-journal").splitlines(), [r["line"] for r in got])

    def test_todo_twin_is_refused(self):
        self.run_kit("note.sh", "todo", "send the invoice to the printing company")
        p = self.run_kit("note.sh", "todo", "send printing company invoice tomorrow")
        self.assertEqual((p.returncode, p.stdout),
                         (0, "already an open Action Item, not adding a second: send the invoice to the printing company\n"))
        self.assertEqual(self.read("TODO.md"), "# TODO\n\n- [ ] send the invoice to the printing company\n")

    def test_append_stays_inside_hq(self):
        os.makedirs(self.path("Log"))
        os.symlink(self.root, self.path("Log/out"))
        os.symlink(self.path("Log/x.md"), self.path("Log/link.md"))
        for target, said in (("../escape.md", "refusing to write outside"), ("Log/out/x.md", "refusing to write outside"),
                             ("Log/link.md", "refusing to write through a link")):
            with self.subTest(target=target):
                p = self.run_kit("note.sh", "append", target, "line")
                self.assertEqual(p.returncode, 2)
                self.assertIn(said, p.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "escape.md")))
        self.write("Log/DELEGATIONS.md", "no final newline")
        p = self.run_kit("note.sh", "append", "Log/DELEGATIONS.md", "two\nlines")
        self.assertEqual(p.stdout, "appended to Log/DELEGATIONS.md\n")
        self.assertEqual(self.read("Log/DELEGATIONS.md"), "no final newline\ntwo lines\n")

    def test_a_linked_list_is_refused(self):
        # QUEUE.md, TODO.md and ASKS.md linked to a file outside HQ, or to
        # one that does not exist yet: nothing is written or created there.
        bashrc = os.path.join(self.home, ".bashrc")
        missing = os.path.join(self.home, ".profile")
        cases = [("queue", "QUEUE.md", ("make the splash faster",), {}),
                 ("queue", "QUEUE.md", ("make the splash faster",), {"HQ_QUEUE_LOCK_HELD": "1"}),
                 ("todo", "TODO.md", ("send the invoice to the printers",), {}),
                 ("ask", "ASKS.md", ("Ship the release now?", "web"), {})]
        for kind, name, args, env in cases:
            for target in (bashrc, missing):
                with self.subTest(kind=kind, target=target, env=env):
                    self.write(".bashrc", "export EDITOR=vi\n", root=self.home)
                    for gone in (missing, self.path(name)):
                        if os.path.lexists(gone):
                            os.unlink(gone)
                    os.symlink(target, self.path(name))
                    p = self.run_kit("note.sh", kind, *args, env=env)
                    self.assertEqual((p.returncode, p.stdout, p.stderr),
                                     (2, "", "refusing to write through a link: %s\n" % name))
                    self.assertEqual(self.read(".bashrc", root=self.home), "export EDITOR=vi\n")
                    self.assertFalse(os.path.lexists(missing))
                    self.assertTrue(os.path.islink(self.path(name)))
        self.assertFalse(os.path.exists(self.path("Log/.asks-journal")))
        self.assertClean()

    def test_usage_and_missing_arguments(self):
        p = self.run_kit("note.sh", "bogus")
        self.assertEqual((p.returncode, p.stderr), (2, "usage: note.sh todo|queue|append ...\n"))
        p = self.run_kit("note.sh", "queue")
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("QUEUE.md")))

    def test_a_held_lock_writes_nothing(self):
        self.held_lock("QUEUE.md")
        # A loaded machine makes its hundred tries slow; only the answer matters.
        p = self.run_kit("note.sh", "queue", "some request", timeout=300)
        self.assertEqual((p.returncode, p.stderr), (1, "could not lock QUEUE.md after 10s; not writing\n"))
        self.assertFalse(os.path.exists(self.path("QUEUE.md")))

    def test_a_holders_lock_is_left_to_it(self):
        lock = self.held_lock("QUEUE.md")
        p = self.run_kit("note.sh", "queue", "a reply written by the holder", env={"HQ_QUEUE_LOCK_HELD": "1"})
        self.assertEqual((p.returncode, p.stdout), (0, "appended to QUEUE.md\n"))
        self.assertIn("- [ ] a reply written by the holder  <!-- status:queued", self.read("QUEUE.md"))
        self.assertTrue(os.path.isdir(lock))

    def test_concurrent_writers_lose_nothing(self):
        seed = ["- [ ] seed row %02d  <!-- status:queued added:2026-01-01T09:00:%02dZ -->" % (i, i) for i in range(20)]
        self.write("QUEUE.md", "# Queue\n\n" + "\n".join(seed) + "\n")
        self.stand_in("qa.sh", "exit 1\n")
        kit = self.script("note.sh")
        q = self.script("queue.sh")
        writer = textwrap.dedent("""\
            for i in $(seq 1 80); do
              HQ_NOTE_ALLOW_TWIN=1 "$1" queue "writer $2 row $i" >/dev/null || echo "fail $i" >&2
            done
        """)
        mover = textwrap.dedent("""\
            for round in 1 2 3; do
              for i in $(seq -w 0 19); do
                "$1" set-if "$2" "$3" "added:2026-01-01T09:00:${i}Z" >/dev/null || echo "fail $i" >&2
              done
              set -- "$1" "$3" "$2"
            done
        """)
        env = dict(self.env, HQ_QA_WAIT_SECS="0")
        procs = [subprocess.Popen(["bash", "-c", writer, "w", kit, name], env=env, cwd=self.hq,
                                  stderr=subprocess.PIPE, text=True) for name in ("a", "b")]
        procs.append(subprocess.Popen(["bash", "-c", mover, "m", q, "queued", "dispatched"], env=env, cwd=self.hq,
                                      stderr=subprocess.PIPE, text=True))
        errors = [p.communicate(timeout=600)[1] for p in procs]
        self.assertEqual(errors, ["", "", ""])
        got = [r["words"] for r in self.queue_rows()]
        want = ["seed row %02d" % i for i in range(20)] + ["writer %s row %d" % (n, i) for n in "ab" for i in range(1, 81)]
        self.assertEqual(sorted(got), sorted(want))
        self.assertEqual({r["get"]("status") for r in self.queue_rows() if r["words"].startswith("seed")}, {"dispatched"})
        self.assertClean()


# ------------------------------------------------------------------ row-held.sh
def start_time(pid):
    return subprocess.run(["ps", "-o", "lstart=", "-p", str(pid)], capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C")).stdout.strip()


class RowHeldScript(ListsCase):
    LONG = "make the overview card show the weekly spending chart with totals per team and month"

    def setUp(self):
        super().setUp()
        self.sleeper = subprocess.Popen(["sleep", "60"])
        self.addCleanup(lambda: (self.sleeper.kill(), self.sleeper.wait()))

    def record(self, name, pid, when, *held):
        self.write("Log/.dispatch/" + name, "\n".join([str(pid), when, *held]) + "\n")

    def test_same_request(self):
        cases = [
            # row, text, loose, same
            ("abcdefghijk", "abcdefghijk and more", False, False),
            ("fix the login page now", "Fix the login-page now, and also the logo", False, True),
            ("the login page needs a fix for phones", "please: the login page needs a fix for phones today", False, True),
            ("the login page needs a fix", "please: the login page needs a fix today", False, False),
            ('Ship the release now?', 'Answer to q-1 (web): asked "Ship the release now?" \u2014 owner says: yes', False, False),
            ('Answer to q-1 (web): asked "x" \u2014 owner says: yes, ship', 'Answer to q-1 (web): asked "x" \u2014 owner says: yes, ship',
             False, True),
            ("translate the settings page labels into german before friday release",
             "before friday release, translate the german settings page labels", False, True),
            ("translate the settings page labels into german before friday release",
             "translate settings page into german", False, False),
            ("uhm so the thing is the splash screen kind of stutters when it opens on the laptop",
             "the splash screen stutters when it opens on the laptop, fix it", True, True),
            ("uhm so the thing is the splash screen kind of stutters when it opens on the laptop",
             "the splash screen stutters when it opens on the laptop, fix it", False, False),
        ]
        for row, text, loose, same in cases:
            with self.subTest(row=row, text=text, loose=loose):
                p = self.run_kit("row-held.sh", "same", row, text, env={"ROW_HELD_LOOSE": "1" if loose else ""})
                self.assertEqual(p.returncode, 0 if same else 1, p.stderr)

    def test_live_records_hold_rows(self):
        pid = self.sleeper.pid
        self.record("req-%d.txt" % pid, pid, start_time(pid), self.LONG)
        self.record("run-%d.queue" % pid, pid, start_time(pid), "run:backup-20260101090300")
        p = self.run_kit("row-held.sh", self.LONG + ", please")
        self.assertEqual((p.returncode, p.stdout), (0, "pid %d\n" % pid))
        self.assertEqual(self.run_kit("row-held.sh", self.LONG, "--except", str(pid)).returncode, 1)
        self.assertEqual(self.run_kit("row-held.sh", "run:backup-20260101090300").stdout, "pid %d\n" % pid)
        self.assertEqual(self.run_kit("row-held.sh", "run:backup-2026010109030").returncode, 1)
        self.assertEqual(self.run_kit("row-held.sh", "back up the laptop to the disk").returncode, 1)

    def test_dead_or_reused_pids_hold_nothing(self):
        pid = self.sleeper.pid
        self.record("req-%d.txt" % pid, pid, "Thu Jan  1 00:00:00 1970", self.LONG)
        self.assertEqual(self.run_kit("row-held.sh", self.LONG).returncode, 1)
        self.sleeper.kill()
        self.sleeper.wait()
        self.record("req-%d.txt" % pid, pid, "", self.LONG)
        self.assertEqual(self.run_kit("row-held.sh", self.LONG).returncode, 1)

    def test_adopt_twins_and_open_read_the_queue(self):
        self.write("QUEUE.md", "\n".join([
            "# Queue",
            "- [ ] add a dark theme to the settings page  <!-- status:queued added:2026-01-01T09:00:00Z -->",
            "- [ ] add a dark theme to the settings page please  <!-- status:queued added:2026-01-01T09:05:00Z -->",
            "- [ ] add a dark theme to the settings page  <!-- status:done added:2026-01-01T08:00:00Z -->",
            "- [ ] rotate the backups weekly  <!-- status:dispatched added:2026-01-01T09:06:00Z -->",
            "- [ ] rotate the backups weekly  <!-- status:queued routine:b run:b-20260101090000 -->",
        ]) + "\n")
        p = self.run_kit("row-held.sh", "adopt", "add a dark theme to the settings page")
        self.assertEqual(p.stdout, "add a dark theme to the settings page\n")
        p = self.run_kit("row-held.sh", "twins", "add a dark theme to the settings page please")
        self.assertEqual(p.stdout.splitlines(), ["add a dark theme to the settings page",
                                                 "add a dark theme to the settings page please"])
        self.assertEqual(self.run_kit("row-held.sh", "adopt", "rotate the backups weekly").returncode, 1)
        self.assertEqual(self.run_kit("row-held.sh", "open", "rotate the backups weekly").stdout,
                         "rotate the backups weekly\n")
        # A request that adds two words of its own revises the row: not a twin.
        p = self.run_kit("row-held.sh", "open", "rotate the backups weekly, keeping monthly snapshots offsite")
        self.assertEqual(p.returncode, 1, p.stdout)

    def test_usage(self):
        for args in ((), ("same", "one"), ("adopt",), ("   ",)):
            with self.subTest(args=args):
                p = self.run_kit("row-held.sh", *args)
                self.assertEqual(p.returncode, 2)
                self.assertTrue(p.stderr.startswith("usage: row-held.sh"), p.stderr)


# ------------------------------------------------------------------ asks.sh
ASKS_TEXT = """# Asks

Handled: 0 of 3

- [ ] Ship the release now or hold it? Why it matters: the store review takes a week  <!-- id:q-20260101T090000Z team:web report:- state:open project:tamlix -->
- [ ] Which trailer goes out first?  <!-- id:q-20260101T090100Z team:- report:- state:open -->
- [ ] Renew the domain for two years?  <!-- id:q-20260101T090200Z team:ops report:Log/Reports/r.md state:open -->
"""


class AsksScript(ListsCase):
    def setUp(self):
        super().setUp()
        self.write("ASKS.md", ASKS_TEXT)

    def ask(self, ask_id, name="ASKS.md"):
        return next(r for r in rows(self.read(name)) if r["get"]("id") == ask_id)

    def test_answer_settles_and_queues_the_reply(self):
        reply = '-- yes $(touch PWNED) "now" <!-- status:done -->'
        p = self.run_kit("asks.sh", "answer", "q-20260101T090000Z", reply)
        self.assertEqual((p.returncode, p.stdout), (0, "answered q-20260101T090000Z -> queued for web\n"), p.stderr)
        a = self.ask("q-20260101T090000Z")
        self.assertTrue(a["ticked"])
        self.assertEqual(a["get"]("state"), "answered")
        self.assertRegex(a["get"]("answered"), r"^\d{8}T\d{6}Z$")
        self.assertIn("state:answered answered:", a["line"])
        self.assertEqual(self.read("Log/.asks-journal"), a["line"] + "\n")
        (q,) = self.queue_rows()
        self.assertEqual(q["words"], 'Answer to q-20260101T090000Z (web): asked "Ship the release now or hold it? Why it '
                                     'matters: the store review takes a week" \u2014 owner says: -- yes $(touch PWNED) "now" '
                                     '< !-- status:done -- >')
        self.assertEqual((q["get"]("status"), q["get"]("answers"), q["get"]("project")),
                         ("queued", "q-20260101T090000Z", "tamlix"))
        self.assertFalse(os.path.exists(self.path("PWNED")))
        # Settled once: a second answer queues nothing.
        p = self.run_kit("asks.sh", "answer", "q-20260101T090000Z", "no, wait")
        self.assertEqual(p.returncode, 1)
        self.assertIn("ask q-20260101T090000Z is already answered; answering it again would queue a duplicate reply", p.stderr)
        self.assertEqual(len(self.queue_rows()), 1)
        self.assertClean()

    def test_answer_whose_reply_cannot_be_queued_stays_open(self):
        before = self.read("ASKS.md")
        # Another writer holds QUEUE.md for longer than the lock's tries.
        lock = self.held_lock("QUEUE.md")
        p = self.run_kit("asks.sh", "answer", "q-20260101T090100Z", "the red one")
        os.rmdir(lock)
        self.assertEqual(p.returncode, 1, p.stdout)
        self.assertIn("could not queue the reply to q-20260101T090100Z", p.stderr)
        self.assertEqual(self.read("ASKS.md"), before)
        self.assertFalse(os.path.exists(self.path("QUEUE.md")))
        # Answered again once the queue is free: filed and settled.
        p = self.run_kit("asks.sh", "answer", "q-20260101T090100Z", "the red one")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.ask("q-20260101T090100Z")["get"]("state"), "answered")
        self.assertEqual(len(self.queue_rows()), 1)

    def test_refusals_change_nothing(self):
        cases = [
            (("answer", "q-nope", "yes"), 1, "no ask with id q-nope in ASKS.md"),
            (("dismiss", "q-1 state:open"), 1, "not an ask id: q-1 state:open"),
            (("answer", "q-20260101T090000Z"), 1, "reply"),
            (("done", "a-20260101T000000Z", "did it"), 1, "no open action item with id a-20260101T000000Z in TODO.md"),
            (("reconcile", "no-such-snapshot"), 1, "no snapshot no-such-snapshot"),
            (("frobnicate",), 2, "usage: asks.sh"),
        ]
        for args, code, said in cases:
            with self.subTest(args=args):
                p = self.run_kit("asks.sh", *args)
                self.assertEqual(p.returncode, code, p.stdout + p.stderr)
                self.assertIn(said, p.stderr)
                self.assertEqual(self.read("ASKS.md"), ASKS_TEXT)
        self.assertFalse(os.path.exists(self.path("QUEUE.md")))
        self.assertClean()

    def test_dismiss_logs_the_reason(self):
        self.run_kit("asks.sh", "dismiss", "q-20260101T090100Z")
        self.run_kit("asks.sh", "dismiss", "q-20260101T090200Z", "not needed\nany more")
        self.assertEqual([self.ask(i)["get"]("state") for i in ("q-20260101T090100Z", "q-20260101T090200Z")],
                         ["handled", "handled"])
        log = self.read("Log/DECISIONS.md").splitlines()
        self.assertRegex(log[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d \| ask q-20260101T090100Z dismissed: dismissed by the owner$")
        self.assertTrue(log[1].endswith("| ask q-20260101T090200Z dismissed: not needed any more"))
        p = self.run_kit("asks.sh", "show")
        self.assertEqual(p.stdout, "open      1\nanswered  0\nheld      0\nhandled   2\n")
        self.assertEqual(self.run_kit("asks.sh", "show", "open").stdout,
                         "- [ ] Ship the release now or hold it? Why it matters: the store review takes a week\n")

    def test_done_closes_a_decision_and_its_action_items(self):
        self.write("TODO.md", "# TODO\n\n"
                   "- [ ] renew the domain  <!-- id:a-20260101T100000Z by:dovrin ask:q-20260101T090200Z -->\n"
                   "- [ ] pay the registrar  <!-- id:a-20260101T100001Z by:dovrin ask:q-20260101T090200Z via:report -->\n"
                   "- [ ] unrelated chore  <!-- id:a-20260101T100002Z by:owner -->\n")
        p = self.run_kit("asks.sh", "done", "q-20260101T090200Z", "renewed it by phone")
        self.assertEqual(p.stdout, "done a-20260101T100000Z (its action item)\ndone a-20260101T100001Z (its action item)\n"
                                   "done q-20260101T090200Z\n", p.stderr)
        self.assertEqual(self.ask("q-20260101T090200Z")["get"]("state"), "handled")
        items = rows(self.read("TODO.md"))
        self.assertEqual([r["ticked"] for r in items], [True, True, False])
        self.assertRegex(items[0]["get"]("done"), UTC)
        log = self.read("Log/DECISIONS.md")
        self.assertIn("| ask q-20260101T090200Z already done: renewed it by phone", log)
        self.assertIn("| action item a-20260101T100000Z already done: with its decision q-20260101T090200Z: renewed it by phone",
                      log)
        self.assertFalse(self.queue_rows() if os.path.exists(self.path("QUEUE.md")) else [])
        self.assertClean()

    def test_match_lists_rows_sharing_two_words(self):
        self.write("TODO.md", "- [ ] renew the domain registration  <!-- id:a-20260101T100000Z by:owner -->\n")
        p = self.run_kit("asks.sh", "match", "I already renewed the domain registrations yesterday")
        self.assertEqual(p.stdout, "- renew the domain registration  [TODO a-20260101T100000Z]  (shares: domain, registration, renew)\n"
                                   "- Renew the domain for two years?  [ASKS q-20260101T090200Z]  (shares: domain, renew)\n")
        p = self.run_kit("asks.sh", "match", "ship the release")
        self.assertEqual(p.stdout, "- Ship the release now or hold it?  [ASKS q-20260101T090000Z]  (shares: release, ship)\n")
        self.assertEqual(self.run_kit("asks.sh", "match", "the trailer").stdout, "")

    def test_clear_moves_settled_rows(self):
        self.assertEqual(self.run_kit("asks.sh", "clear").stdout, "cleared 0 ask(s) to ASKS-DONE.md\n")
        self.assertTrue(self.read("ASKS-DONE.md").startswith("# Decisions \u2014 settled\n\nAsks cleared from the live panel."))
        self.run_kit("asks.sh", "dismiss", "q-20260101T090100Z")
        self.assertEqual(self.run_kit("asks.sh", "clear").stdout, "cleared 1 ask(s) to ASKS-DONE.md\n")
        self.assertNotIn("q-20260101T090100Z", self.read("ASKS.md"))
        self.assertIn("Handled: 0 of 3", self.read("ASKS.md"))
        self.assertRegex(self.read("ASKS-DONE.md"), r"\n\n## Cleared [0-9: -]{16}\n\n- \[x\] Which trailer")
        self.assertEqual(self.ask("q-20260101T090100Z", "ASKS-DONE.md")["get"]("state"), "handled")

    def test_reconcile_puts_back_what_a_rewrite_dropped(self):
        self.run_kit("asks.sh", "answer", "q-20260101T090100Z", "the short one")
        self.run_kit("asks.sh", "dismiss", "q-20260101T090200Z")
        self.run_kit("asks.sh", "clear")
        snapshot = ASKS_TEXT + self.read("Log/.asks-journal")
        self.write("snap.md", snapshot)
        # A careless rewrite from a stale read: one open row dropped, one answered row reopened.
        self.write("ASKS.md", "# Asks\n\n- [ ] Which trailer goes out first?  <!-- id:q-20260101T090100Z team:- report:- state:open -->\n")
        p = self.run_kit("asks.sh", "reconcile", "snap.md")
        self.assertEqual(p.stdout, "reconcile: restored 1, re-settled 1\n")
        self.assertIn("restored ask q-20260101T090000Z", p.stderr)
        self.assertIn("re-settled ask q-20260101T090100Z (a rewrite re-opened it)", p.stderr)
        states = {r["get"]("id"): r["get"]("state") for r in rows(self.read("ASKS.md"))}
        self.assertEqual(states, {"q-20260101T090000Z": "open", "q-20260101T090100Z": "answered"})
        self.assertIn("ASKS.md was rewritten by something other than note.sh/asks.sh: restored 1 dropped ask(s), re-settled 1",
                      self.read("Log/DECISIONS.md"))
        self.assertEqual(self.run_kit("asks.sh", "reconcile", "snap.md").stdout, "reconcile: restored 0, re-settled 0\n")
        self.assertClean()


# ------------------------------------------------------------------ todo-link.sh
def queue_key(words, added):
    import hashlib
    return "q-" + hashlib.sha1((words + added).encode()).hexdigest()[:10]


QA_LOG_STAND_IN = """\
printf '%s|%s\\n' "${HQ_QUEUE_LOCK_HELD:-}" "$*" >> "$(dirname "$0")/../../qa-calls.txt"
"""


class TodoLinkScript(ListsCase):
    W = "sign and notarise the desktop build for the store"
    A = "2026-01-01T09:00:00Z"

    def setUp(self):
        super().setUp()
        self.stand_in("qa.sh", QA_LOG_STAND_IN)
        self.write("TODO.md", "# TODO\n\n- [ ] water the plants\n")

    def put_row(self, trailer, words=None):
        self.write("QUEUE.md", "# Queue\n\n- [ ] %s  <!-- %s -->\n" % (words or self.W, trailer))

    def items(self, name="TODO.md"):
        return [r for r in rows(self.read(name)) if r["get"]("queue")]

    def sync(self, *args, env=None):
        p = self.run_kit("todo-link.sh", *args, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def qa_calls(self):
        return self.read("qa-calls.txt").splitlines() if os.path.exists(self.path("qa-calls.txt")) else []

    def test_needs_owner_row_gets_one_item_and_a_tick_settles_it(self):
        self.put_row("status:needs-owner added:%s reason:needs_your_developer_account_to_sign" % self.A)
        out = self.sync("sync")
        (item,) = self.items()
        key = queue_key(self.W, self.A)
        self.assertEqual(item["get"]("queue"), key)
        self.assertRegex(item["get"]("id"), r"^a-\d{8}T\d{6}Z-" + key[2:6] + "$")
        self.assertEqual((item["get"]("by"), item["get"]("via")), ("dovrin", "queue"))
        self.assertEqual(item["words"], 'needs you: needs your developer account to sign ("sign and notarise the desktop build for the\u2026")')
        self.assertEqual(out, "action item %s for row: %s\n" % (item["get"]("id"), self.W))
        (row,) = self.queue_rows()
        self.assertEqual(row["get"]("todo"), item["get"]("id"))
        # Idempotent: nothing printed, nothing written.
        before = (self.read("QUEUE.md"), self.read("TODO.md"))
        self.assertEqual(self.sync(), "")
        self.assertEqual((self.read("QUEUE.md"), self.read("TODO.md")), before)
        # The owner ticks it: the row is done and goes on the QA list.
        self.write("TODO.md", self.read("TODO.md").replace("- [ ] needs you", "- [x] needs you"))
        out = self.sync("sync")
        self.assertEqual(out, "owner closed %s item -> row done: %s\n" % (item["get"]("id"), self.W))
        (row,) = self.queue_rows()
        self.assertTrue(row["ticked"])
        self.assertEqual(row["get"]("status"), "done")
        self.assertIsNone(row["get"]("reason"))
        self.assertRegex(row["get"]("ownerchecked"), UTC)
        self.assertEqual(self.qa_calls(), ["1|add " + row["line"]])
        self.assertEqual(self.sync(), "")
        self.assertClean()

    def test_stale_rows_are_flagged_and_a_tick_requeues_them(self):
        old = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 30 * 3600 - 60))
        self.put_row("status:queued added:%s retry:1" % old)
        self.write(".drain-off", "")
        self.assertEqual(self.sync("stale"), "board paused: no stale sweep\n")
        os.remove(self.path(".drain-off"))
        out = self.sync("stale", "--dry-run")
        self.assertTrue(out.startswith("STALE: queued row with no live run for 30h -> needs-owner: %s\naction item " % self.W),
                        out)
        self.assertEqual(self.queue_rows()[0]["get"]("status"), "queued")
        out = self.sync("stale")
        self.assertTrue(out.startswith("STALE: queued row with no live run for 30h -> needs-owner: " + self.W), out)
        (row,) = self.queue_rows()
        self.assertEqual((row["get"]("status"), row["get"]("reason")), ("needs-owner", "stale_queued_for_30h_with_no_run"))
        (item,) = self.items()
        self.assertEqual(item["words"], 'needs you: "%s" has sat with no run for over a day: re-queue it or drop it' % self.W)
        self.write("TODO.md", self.read("TODO.md").replace("- [ ] needs you", "- [x] needs you"))
        self.assertIn("-> row queued:", self.sync())
        (row,) = self.queue_rows()
        self.assertEqual((row["ticked"], row["get"]("status"), row["get"]("retry")), (False, "queued", None))
        self.assertRegex(row["get"]("requeued"), UTC)
        # Fresh rows are left alone.
        self.assertEqual(self.sync("stale"), "")

    def test_built_rows_go_to_the_try_list(self):
        self.write("Log/Reports/r.md", "# Report\n**Test it yourself:** open the store page and press Buy\n")
        self.put_row("status:needs-owner added:%s reason:shipped report:Log/Reports/r.md project:shop" % self.A)
        self.assertEqual(self.sync(), "to-try item for row: %s\n" % self.W)
        key = queue_key(self.W, self.A)
        self.assertEqual(self.queue_rows()[0]["get"]("todo"), "t-" + key[2:])
        self.assertEqual(self.qa_calls(), ["|try-add %s try: open the store page and press Buy shop" % key])
        self.assertEqual(self.items(), [])
        self.write("Log/Reports/r.md", "# Report\nTest it yourself: n/a\n")
        self.put_row("status:needs-owner added:%s reason:shipped report:Log/Reports/r.md" % self.A, words="another build")
        self.assertEqual(self.sync(), "built-not-checked row left on the queue (no test line): another build\n")

    def test_items_follow_their_rows(self):
        k1, k2 = queue_key(self.W, self.A), queue_key("gone row", self.A)
        self.write("QUEUE.md", "- [ ] %s  <!-- status:needs-owner added:%s reason:needs_you:_the_api_key todo:a-2 -->\n"
                               "- [ ] other  <!-- status:dismissed added:%s -->\n" % (self.W, self.A, self.A))
        k3 = queue_key("other", self.A)
        self.write("TODO.md", "# TODO\n\n"
                   "- [ ] first copy  <!-- id:a-1 by:dovrin via:queue queue:%s -->\n"
                   "- [ ] named copy  <!-- id:a-2 by:dovrin via:queue queue:%s -->\n"
                   "- [ ] of a deleted row  <!-- id:a-3 by:dovrin via:queue queue:%s -->\n"
                   "- [ ] of a dismissed row  <!-- id:a-4 by:dovrin via:queue queue:%s -->\n" % (k1, k1, k2, k3))
        out = self.sync()
        self.assertEqual(sorted(out.splitlines()), sorted([
            "item settled with its row (duplicate_item): first copy",
            "item settled with its row (row_gone): of a deleted row",
            "item settled with its row (row_dismissed): of a dismissed row"]))
        self.assertEqual([r["get"]("id") for r in self.items()], ["a-2"])
        archived = {r["get"]("id"): r for r in self.items("TODO-DONE.md")}
        self.assertTrue(self.read("TODO-DONE.md").startswith("# TODO-DONE\n\nAction Items cleared off the Overview card"))
        self.assertTrue(archived["a-1"]["ticked"])
        self.assertRegex(archived["a-1"]["get"]("done"), UTC)
        self.assertEqual((archived["a-4"]["ticked"], archived["a-4"]["get"]("why")), (False, "row_dismissed"))
        # The owner dismisses the remaining item: the row is dismissed.
        text = self.read("TODO.md").split("\n")
        self.write("TODO.md", "\n".join(l for l in text if "a-2" not in l))
        self.write("TODO-DONE.md", self.read("TODO-DONE.md") +
                   "- [ ] named copy  <!-- id:a-2 by:dovrin via:queue queue:%s dismissed:2026-01-02T00:00:00Z -->\n" % k1)
        self.assertEqual(self.sync(), "owner closed a-2 item -> row dismissed: %s\n" % self.W)
        row = self.queue_rows()[0]
        self.assertEqual((row["get"]("status"), row["get"]("reason")), ("dismissed", "owner_dismissed_the_action_item"))

    def test_a_hand_edit_during_the_sync_is_kept(self):
        # qa.sh runs between the read and the write; this one edits TODO.md the
        # way a writer that ignores the lock would: every time, then once.
        self.stand_in("qa.sh", """\
            t="$(dirname "$0")/../../TODO.md"
            if [[ ! -e "$t.once" ]]; then echo "- [ ] typed by hand" >> "$t"; fi
            if [[ -e "$t.edit-once" ]]; then : > "$t.once"; fi
        """)
        self.write("Log/Reports/r.md", "Test it yourself: open the store page and press Buy\n")
        self.put_row("status:needs-owner added:%s reason:shipped report:Log/Reports/r.md" % self.A)
        self.write("QUEUE.md", self.read("QUEUE.md") + "- [ ] second  <!-- status:needs-owner added:%s -->\n" % self.A)
        before = self.read("QUEUE.md")
        p = self.run_kit("todo-link.sh")
        self.assertEqual((p.returncode, p.stdout), (1, ""))
        self.assertIn("kept changing (5 attempts); nothing was written", p.stderr)
        self.assertEqual(self.read("QUEUE.md"), before)
        self.write("TODO.md", "# TODO\n")
        self.write("TODO.md.edit-once", "")
        self.sync()
        self.assertIn("- [ ] typed by hand\n", self.read("TODO.md"))
        self.assertEqual(len(self.items()), 1)
        self.assertEqual(self.queue_rows()[0]["get"]("todo"), "t-" + queue_key(self.W, self.A)[2:])

    def test_queue_moves_settle_the_item(self):
        self.stand_in("qa.sh", "exit 1\n")
        self.put_row("status:needs-owner added:%s" % self.A)
        self.sync()
        (item,) = self.items()
        self.assertEqual(item["words"], 'needs you: look at "%s" and say what to do' % self.W)
        p = self.run_kit("queue.sh", "set", "queued", "added:" + self.A)
        self.assertEqual(p.stdout, "1 item(s) -> queued\n")
        self.assertEqual(self.items(), [])
        (done,) = self.items("TODO-DONE.md")
        self.assertEqual((done["get"]("id"), done["ticked"]), (item["get"]("id"), True))
        self.assertClean()

    def test_existing_item_is_linked_and_hand_link(self):
        self.write("TODO.md", "# TODO\n\n- [ ] upload the signing certificate for the desktop build store  <!-- id:a-9 by:owner -->\n")
        self.put_row("status:needs-owner added:%s reason:needs_the_signing_certificate" % self.A)
        out = self.sync()
        self.assertTrue(out.startswith("linked existing item a-9 to row ("), out)
        self.assertEqual(self.queue_rows()[0]["get"]("todo"), "a-9")
        self.write("QUEUE.md", "- [ ] fix the login page  <!-- status:queued added:%s -->\n"
                               "- [ ] fix the login button  <!-- status:queued added:%s -->\n" % (self.A, self.A))
        before = self.read("QUEUE.md")
        self.assertEqual(self.sync("link", '"fix the login"', "a-9"), "link: need exactly one row and one item (rows 2, items 1)\n")
        self.assertEqual(self.read("QUEUE.md"), before)
        self.assertEqual(self.sync("link", "login button", "a-9"),
                         "linked %s <-> a-9\n" % queue_key("fix the login button", self.A))
        self.assertEqual(self.queue_rows()[1]["get"]("todo"), "a-9")
        (item,) = rows(self.read("TODO.md"))
        self.assertEqual(item["get"]("queue"), queue_key("fix the login button", self.A))
        self.assertEqual(item["body"].count("queue:"), 1)


# ------------------------------------------------------------------ whole-file writes, every list script
# Runs a script with a decoy linked at the temporary name it will use: the
# script's shell hands its own pid to the Python that writes, and exec keeps it.
PLANT_AND_RUN = 'ln -s -- "$1" "$2.tmp.$$" && shift 2 && exec "$@"'


class WholeWrites(ListsCase):
    NEEDS_OWNER = ("# Queue\n\n- [ ] sign the build  <!-- status:needs-owner added:2026-01-01T09:00:00Z "
                   "reason:needs_your_key -->\n")
    # (script, arguments, the list it rewrites whole, the files it starts from)
    CASES = [
        ("queue.sh", ("set", "failed", "fix the login page"), "QUEUE.md", {"QUEUE.md": QUEUE_TEXT}),
        ("queue.sh", ("clear",), "QUEUE.md",
         {"QUEUE.md": QUEUE_TEXT.replace("- [ ] a note, no status  <!-- ", "- [x] a note  <!-- status:done ")}),
        ("asks.sh", ("dismiss", "q-20260101T090100Z"), "ASKS.md", {"ASKS.md": ASKS_TEXT}),
        ("todo-link.sh", ("sync",), "TODO.md", {"TODO.md": "# TODO\n\n- [ ] water the plants\n",
                                                "QUEUE.md": NEEDS_OWNER}),
        ("todo-link.sh", ("sync",), "QUEUE.md", {"TODO.md": "# TODO\n", "QUEUE.md": NEEDS_OWNER}),
    ]

    def setUp(self):
        super().setUp()
        self.stand_in("qa.sh", QA_LOG_STAND_IN)
        self.env["HQ_QA_WAIT_SECS"] = "0"
        self.decoy = self.write("decoy.txt", "not a list\n", root=self.home)

    def lay_out(self, files, name):
        for rel, text in files.items():
            self.write(rel, text)
        os.chmod(self.path(name), 0o640)
        return self.read(name)

    def test_a_list_keeps_its_mode_and_a_stale_temporary_name_is_not_written_through(self):
        for script, args, name, files in self.CASES:
            with self.subTest(script=script, args=args, list=name):
                before = self.lay_out(files, name)
                p = subprocess.run(["bash", "-c", PLANT_AND_RUN, "plant", self.decoy, self.path(name),
                                    self.script(script), *args], env=self.env, cwd=self.hq,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertNotEqual(self.read(name), before)
                self.assertFalse(os.path.islink(self.path(name)))
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o640)
                self.assertEqual(self.read("decoy.txt", root=self.home), "not a list\n")
                self.assertClean()

    def test_the_board_keeps_its_mode(self):
        self.write("STATUS.json", '{"updated":"","teams":{},"events":[]}\n')
        os.chmod(self.path("STATUS.json"), 0o640)
        p = self.run_kit("status.sh", "team-start", "alpha", "render the trailer", "-", str(os.getpid()))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("alpha", json.loads(self.read("STATUS.json"))["teams"])
        self.assertEqual(stat.S_IMODE(os.stat(self.path("STATUS.json")).st_mode), 0o640)
        self.assertClean()

    def test_the_asks_journal_is_never_written_through_a_link(self):
        # Log/.asks-journal made a link to the owner's .bashrc: the ask is
        # still settled, and nothing goes through the link.
        self.write(".bashrc", "export EDITOR=vi\n", root=self.home)
        os.makedirs(self.path("Log"), exist_ok=True)
        os.symlink(os.path.join(self.home, ".bashrc"), self.path("Log/.asks-journal"))
        self.write("ASKS.md", ASKS_TEXT)
        p = self.run_kit("asks.sh", "dismiss", "q-20260101T090100Z")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("id:q-20260101T090100Z team:- report:- state:handled", self.read("ASKS.md"))
        self.assertEqual(self.read(".bashrc", root=self.home), "export EDITOR=vi\n")
        self.assertTrue(os.path.islink(self.path("Log/.asks-journal")))

    def test_what_is_not_a_plain_file_is_never_replaced(self):
        # Both of the kit's whole-file writers, handed a pipe or a socket (as
        # /dev/null would be) where a file goes: refused, and left as it is.
        import socket
        pipe = os.path.join(self.home, "pipe")
        os.mkfifo(pipe)
        sock = os.path.join(self.home, "sock")
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(sock)
        scripts = os.path.dirname(self.script("list-lock.sh"))
        for place, is_kind in ((pipe, stat.S_ISFIFO), (sock, stat.S_ISSOCK)):
            with self.subTest(place=place, writer="shell"):
                p = subprocess.run(["bash", "-c", '. "$1/list-lock.sh"; echo planted | write_plain "$2"', "-", scripts,
                                    place], capture_output=True, text=True, env=self.env, timeout=60)
                self.assertEqual((p.returncode, p.stderr), (1, "refusing to replace what is not a plain file: %s; "
                                                               "nothing changed\n" % os.path.basename(place)))
                self.assertTrue(is_kind(os.lstat(place).st_mode))
            with self.subTest(place=place, writer="python"):
                p = subprocess.run([sys.executable, "-I", "-c", "import sys; sys.path.insert(0, sys.argv[1]); import files; "
                                    "files.write_whole(sys.argv[2], 'planted')", scripts, place],
                                   capture_output=True, text=True, env=self.env, timeout=60)
                self.assertEqual(p.returncode, 1)
                self.assertIn("refusing to replace what is not a plain file", p.stderr)
                self.assertTrue(is_kind(os.lstat(place).st_mode))
            self.assertEqual(sorted(os.listdir(self.home)).count(os.path.basename(place)), 1)
            self.assertFalse([n for n in os.listdir(self.home) if ".tmp." in n])
        self.assertClean()

    def test_a_linked_list_is_refused_when_it_is_rewritten(self):
        # The answer's reply row goes to QUEUE.md first; the linked ASKS.md is
        # then neither written through nor replaced by a copy.
        outside = self.write("asks-elsewhere.md", ASKS_TEXT, root=self.home)
        os.symlink(outside, self.path("ASKS.md"))
        p = self.run_kit("asks.sh", "dismiss", "q-20260101T090100Z")
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn("refusing to write through a link: ASKS.md; nothing changed", p.stderr)
        self.assertTrue(os.path.islink(self.path("ASKS.md")))
        self.assertEqual(self.read("asks-elsewhere.md", root=self.home), ASKS_TEXT)
        self.assertClean()


if __name__ == "__main__":
    kithq.main()
