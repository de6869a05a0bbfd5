"""memory.sh: the ledger's store and ingestion, redaction, retrieval, owner
facts, history import and the recall test, run against a temporary HQ."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402

SCHEMA = os.path.join(kithq.REPO, "kit", "schema.sql")


class MemoryCase(kithq.HqCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.path("Team/Memory"))
        shutil.copyfile(SCHEMA, self.path("Team/Memory/schema.sql"))
        self.db = self.path("Team/Memory/ledger.sqlite")

    def mem(self, *args, input=None, env=None, ok=True):
        p = self.run_kit("memory.sh", *args, input=input, env=env)
        if ok:
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return p

    def rows(self, query, params=()):
        con = sqlite3.connect(self.db)
        try:
            return con.execute(query, params).fetchall()
        finally:
            con.close()

    def redact(self, *texts, strict=False, env=None):
        p = self.mem("redact", *(["--strict"] if strict else []), input=json.dumps(list(texts)), env=env)
        return json.loads(p.stdout)

    def turns(self, *turns):
        with open(os.path.join(self.data, "transcript.jsonl"), "w", encoding="utf-8") as f:
            for ts, role, text in turns:
                f.write(json.dumps({"ts": ts, "role": role, "text": text}) + "\n")


class Frame(MemoryCase):
    def test_help_unknown_verb_and_missing_ledger(self):
        self.assertIn("usage: memory.sh", self.mem().stdout)
        self.assertIn("usage: memory.sh", self.mem("--help").stdout)
        p = self.mem("frobnicate", ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("unknown command 'frobnicate'", p.stderr)
        for args in (("stats",), ("ask", "anything"), ("facts",), ("embed",), ("rescrub",), ("sql", "SELECT 1")):
            self.assertEqual(self.mem(*args).stdout.strip(),
                             "the ledger has not been built yet — run: memory.sh ingest", args)
        self.assertEqual(self.mem("delete", "3").stdout.strip(), "the ledger has not been built yet — nothing to delete")
        for args in (("brief",), ("extract", "--quiet")):
            self.assertEqual(self.mem(*args).stdout, "", args)
        self.assertFalse(os.path.exists(self.db))

    def test_no_python(self):
        bare = os.path.join(self.root, "bare")
        os.makedirs(bare)
        for tool in ("bash", "dirname", "basename"):
            os.symlink(shutil.which(tool), os.path.join(bare, tool))
        p = self.mem("stats", env={"PATH": bare}, ok=False)
        self.assertEqual((p.returncode, p.stderr), (2, "memory.sh: python3 not found\n"))

    def test_no_schema_is_fatal(self):
        os.remove(self.path("Team/Memory/schema.sql"))
        p = self.mem("ingest", ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("schema.sql not found under Team/Memory/ — cannot build the ledger", p.stderr)

    def test_empty_hq_ingests_silently_and_ledger_is_private(self):
        p = self.mem("ingest")
        self.assertIn("ingest incremental — 0 sources scanned, 0 new records (0 in the ledger)", p.stdout)
        self.assertIn("nothing new — every source is already in the ledger", p.stdout)
        self.assertEqual(os.stat(self.db).st_mode & 0o777, 0o600)
        self.assertEqual(self.mem("ingest", "--quiet").stdout, "")

    def test_off_switch(self):
        self.write("Team/Memory/OFF", "")
        self.write("QUEUE.md", "- [ ] a row  <!-- added:2026-01-01T00:00:00Z -->\n")
        cases = [(("ingest",), "memory is off (Team/Memory/OFF exists) — nothing ingested, nothing read"),
                 (("import-history", "--folder", self.home), "memory is off (Team/Memory/OFF exists) — nothing read, nothing kept"),
                 (("brief",), ""), (("extract",), "")]
        for args, out in cases:
            self.assertEqual(self.mem(*args).stdout.strip(), out, args)
        self.assertFalse(os.path.exists(self.db))
        os.remove(self.path("Team/Memory/OFF"))
        self.mem("ingest")
        self.write("Team/Memory/OFF", "")
        self.assertEqual(self.mem("ask", "row").stdout.strip(), "memory is off (Team/Memory/OFF exists) — nothing retrieved")
        self.assertEqual(self.mem("embed").stdout.strip(), "memory is off (Team/Memory/OFF exists) — nothing embedded")


class Ingest(MemoryCase):
    def test_second_ingest_and_full_add_nothing(self):
        self.write("QUEUE.md", "# Queue\n## 2026-03-01\n- [ ] Fix the printer  <!-- status:queued added:2026-03-01T10:00:00Z -->\n")
        self.write("docs/notes.md", "Plain notes about the garden.\n")
        self.assertIn("2 new records", self.mem("ingest").stdout)
        for args in (("ingest",), ("ingest", "--full")):
            out = self.mem(*args).stdout
            self.assertIn(" 0 new records (2 in the ledger)", out)
        self.assertIn("ingest full", out)
        self.assertEqual(self.rows("SELECT count(*) FROM records")[0][0], 2)

    def test_queue_row_changing_state_stays_one_record(self):
        row = "- [ ] Fix the printer  <!-- status:%s added:2026-03-01T10:00:00Z -->\n"
        self.write("QUEUE.md", row % "queued")
        self.mem("ingest")
        self.write("QUEUE.md", row % "dispatched" + "\n")
        self.mem("ingest")
        got = self.rows("SELECT source, ts, text, meta FROM records")
        self.assertEqual(len(got), 1)
        self.assertEqual(got[0][:3], ("QUEUE.md", "2026-03-01T10:00:00Z", "Fix the printer"))
        self.assertEqual(json.loads(got[0][3])["status"], "dispatched")
        self.write("QUEUE-DONE.md", "## Cleared 2026-03-02 09:00\n- [x] Fix the printer  <!-- status:done added:2026-03-01T10:00:00Z -->\n")
        self.mem("ingest")
        self.assertEqual(self.rows("SELECT source, json_extract(meta, '$.checked') FROM records ORDER BY id"),
                         [("QUEUE.md", 0), ("QUEUE-DONE.md", 1)])

    def test_sources_parsers(self):
        w = self.write
        w("ASKS.md", "- [ ] Pick a colour  <!-- id:q-20260105T080000Z -->\n- [ ] From a report  <!-- id:d-20260106-0930-dev-x-1 -->\n"
                     "- [ ]   <!-- id:q-20260105T080000Z -->\n")
        w("TODO.md", "## 2026-01-07 08:15\n- [ ] Call the bank about nothing\n")
        w("Log/DELEGATIONS.md", "# Delegations\n## 2026-01-08 09:10 | dev-agent | done | build it\nProject: /src/Shop (main)\nResult: ok\n")
        w("Log/DECISIONS.md", "## 2026-01-09 | Use Postgres\nBecause of reasons.\n## not a dated heading\n")
        w("Log/PROMOTIONS.md", "2026-01-10 11:00 | dev | promoted to lead\n")
        w("Log/DRAIN.md", "2026-01-11 12:00 | dispatched a run\n  continued line\n2026-01-11 12:05 | finished\n")
        w("Log/Briefs/brief-1.md", "A brief for the team.\n")
        w("STATUS.json", json.dumps({"events": [{"ts": "2026-01-12T13:00:00Z", "team": "dev", "agent": "a1",
                                                 "event": "report", "text": "shipped", "project": "shop"}]}))
        w("RECAP.md", "Written: 2026-01-13T07:00:00Z\nSlot: morning\nThe day so far.\n")
        w("Teams/dev/Projects/Shop.md", "# Shop\n\n## Quality-control log\n| Date | Check | Result |\n|---|---|---|\n"
                                        "| 2026-01-14 | tests | pass |\n\n## Other\n| 2026-01-15 | x | y |\n")
        w("Teams/dev/Projects/TEMPLATE.md", "# template\n")
        w("docs/journal/2026-01-16.md", "Wrote in the journal.\n")
        self.turns((1768500000, "owner", "hello there, the garden needs water"), (1768500060, None, "no role"))
        self.mem("ingest")
        got = {(k, t): (ts, p, team) for k, t, ts, p, team in
               self.rows("SELECT kind, substr(text, 1, 30), ts, project, team FROM records")}
        expect = {
            ("ask", "Pick a colour"): ("2026-01-05T08:00:00Z", "hq", "hq"),
            ("ask", "From a report"): ("2026-01-06T09:30:00Z", "hq", "hq"),
            ("todo", "Call the bank about nothing"): ("2026-01-07T08:15:00Z", "hq", "hq"),
            ("delegation", "## 2026-01-08 09:10 | dev-agen"): ("2026-01-08T09:10:00Z", "shop", "HQ"),
            ("decision", "## 2026-01-09 | Use Postgres\nB"): ("2026-01-09T00:00:00Z", "hq", "HQ"),
            ("promotion", "2026-01-10 11:00 | dev | promo"): ("2026-01-10T11:00:00Z", "hq", "dev"),
            ("drain", "2026-01-11 12:00 | dispatched "): ("2026-01-11T12:00:00Z", "hq", "HQ"),
            ("drain", "2026-01-11 12:05 | finished"): ("2026-01-11T12:05:00Z", "hq", "HQ"),
            ("status_event", "dev a1 report shipped"): ("2026-01-12T13:00:00Z", "shop", "dev"),
            ("recap", "Written: 2026-01-13T07:00:00Z\n"): ("2026-01-13T07:00:00Z", "hq", "HQ"),
            ("project", "QC shop | 2026-01-14 | tests |"): ("2026-01-14T00:00:00Z", "shop", "dev"),
            ("journal", "Wrote in the journal."): ("2026-01-16T00:00:00Z", "hq", "HQ"),
            ("transcript_turn", "owner: hello there, the garden"): ("2026-01-15T18:00:00Z", "hq", "HQ"),
            ("transcript_turn", "?: no role"): ("2026-01-15T18:01:00Z", "hq", "HQ"),
        }
        for key, val in expect.items():
            self.assertEqual(got.get(key), val, key)
        kinds = [k for (k, _) in got]
        self.assertEqual(kinds.count("project"), 2)       # the file and its one QC row; TEMPLATE.md is skipped
        self.assertEqual(kinds.count("brief"), 1)
        meta = json.loads(self.rows("SELECT meta FROM records WHERE kind = 'delegation'")[0][0])
        self.assertEqual((meta["agent"], meta["status"], meta["result"]), ("dev-agent", "done", "ok"))
        self.assertEqual(json.loads(self.rows("SELECT meta FROM records WHERE kind = 'recap'")[0][0])["slot"], "morning")

    def test_git_history_of_registered_projects(self):
        repo = os.path.join(self.root, "repo")
        env = dict(self.env, GIT_AUTHOR_NAME="Dev", GIT_AUTHOR_EMAIL="dev@example.com",
                   GIT_COMMITTER_NAME="Dev", GIT_COMMITTER_EMAIL="dev@example.com")
        for args in (["init", "-q", repo], ["-C", repo, "commit", "-q", "--allow-empty", "-m", "First commit",
                                            "-m", "With a body."]):
            subprocess.run(["git"] + args, env=env, check=True)
        self.write("Teams/REGISTRY.md", "| Name | Slug | Path | Status | Team |\n|---|---|---|---|---|\n"
                                        "| Shop | `shop` | %s | Active | dev |\n| Gone | `gone` | /nonexistent | Active | dev |\n"
                                        "| Empty | `empty` | %s | Active | dev |\n" % (repo, self.root))
        os.makedirs(os.path.join(self.root, ".git"))
        out = self.mem("ingest").stdout
        self.assertIn("git_commit", out)
        self.assertIn("1 registered repo(s) could not be read, so no git history from them is in the ledger: empty (", out)
        src, text, project, team, meta = self.rows("SELECT source, text, project, team, meta FROM records")[0]
        self.assertEqual((src, text, project, team), ("git:shop", "First commit\n\nWith a body.", "shop", "projects"))
        self.assertEqual(json.loads(meta)["author"], "Dev")
        self.assertIn("0 new records", self.mem("ingest").stdout)

    def test_report_bodies_follow_the_teams_switch(self):
        self.write("Log/Reports/20260301-0900-fin-rent.md", "# Rent check\nThe rent is $1,200.\nNEEDS OWNER: approve\n")
        self.mem("ingest")
        text, meta = self.rows("SELECT text, meta FROM records WHERE kind = 'report'")[0]
        self.assertEqual(text, "Report: Rent check\nTeam: fin\nDate: 2026-03-01\nPath: Log/Reports/20260301-0900-fin-rent.md")
        self.assertTrue(json.loads(meta)["pointer"])
        self.write("Team/Memory/report-bodies.json", json.dumps({"teams": {"fin": True}}))
        self.mem("ingest")
        bodies = self.rows("SELECT text, meta FROM records WHERE kind = 'report' AND text LIKE '# Rent%'")
        self.assertEqual(bodies[0][0], "# Rent check\nThe rent [amount redacted].\nNEEDS OWNER: approve")
        self.assertEqual(json.loads(bodies[0][1])["asks"], ["d-20260301-0900-fin-rent-1"])
        # Switched off again: not found even before the next ingest, then removed by it.
        self.write("Team/Memory/report-bodies.json", json.dumps({"teams": {"fin": "yes"}}))
        self.assertNotIn("NEEDS OWNER", self.mem("ask", "--json", "approve rent").stdout)
        out = self.mem("ingest").stdout
        self.assertIn("1 report body record(s) removed: their team's bodies are switched OFF (pointers kept)", out)
        self.assertEqual([t[:7] for (t,) in self.rows("SELECT text FROM records WHERE kind = 'report'")], ["Report:"])
        self.assertIn("class:report-bodies-off records:1", self.read("Team/Memory/REDACTIONS.md"))

    def test_if_stale_skips_a_fresh_ledger(self):
        self.mem("ingest")
        self.write("QUEUE.md", "- [ ] new row\n")
        self.assertEqual(self.mem("ingest", "--if-stale", "3600").stdout, "")
        self.assertEqual(self.rows("SELECT count(*) FROM records")[0][0], 0)
        self.mem("ingest", "--if-stale", "0", "--quiet")
        self.assertEqual(self.rows("SELECT count(*) FROM records")[0][0], 1)


class Maintenance(MemoryCase):
    def test_sql_is_read_only_whatever_the_words(self):
        self.write("QUEUE.md", "- [ ] Fix the printer\n")
        self.mem("ingest")
        p = self.mem("sql", "SELECT kind, text FROM records WHERE records.id IN "
                            "(SELECT rowid FROM records_fts WHERE records_fts MATCH 'printer')")
        self.assertEqual(p.stdout, "queue | Fix the printer\n(1 rows)\n")
        cases = [(("sql",), "sql needs a query"),
                 (("sql", "DELETE FROM records"), "sql takes read-only SELECT/WITH queries only"),
                 (("sql", "WITH x AS (SELECT 1) DELETE FROM records"), "query failed (sql is read-only): "),
                 (("sql", "select * from pragma_table_info('records')"), "query failed (sql is read-only): "),
                 (("sql", "select nope from records"), "query failed (sql is read-only): ")]
        for args, err in cases:
            p = self.mem(*args, ok=False)
            self.assertEqual(p.returncode, 2, args)
            self.assertIn(err, p.stderr, args)
        self.assertEqual(self.rows("SELECT count(*) FROM records")[0][0], 1)

    def test_delete_is_tombstoned_for_good(self):
        self.write("QUEUE.md", "- [ ] Secret plan for the party  <!-- added:2026-01-01T00:00:00Z -->\n")
        self.mem("ingest")
        rid = self.rows("SELECT id FROM records")[0][0]
        p = self.mem("delete", "word", ok=False)
        self.assertEqual((p.returncode, p.stderr.strip()), (2, "memory.sh: delete takes record ids (integers). 'word' is not one."))
        self.assertIn("delete needs at least one record id", self.mem("delete", "--yes", ok=False).stderr)
        self.assertEqual(self.mem("delete", "999", "--yes").stdout, "no record 999 in the ledger — nothing to delete\n")
        out = self.mem("delete", str(rid)).stdout
        self.assertIn("would delete 1 record(s) — re-run with --yes to do it:\n  %d  kind=queue ts=2026-01-01T00:00:00Z  QUEUE.md" % rid, out)
        self.assertEqual(self.rows("SELECT count(*) FROM records")[0][0], 1)
        out = self.mem("delete", str(rid), "--yes").stdout
        self.assertIn("deleted %d (kind=queue, from QUEUE.md)" % rid, out)
        self.assertIn("1 record(s) gone from the ledger, its index and the file's free space", out)
        self.assertIn("class:owner-delete record:%d kind:queue source:QUEUE.md" % rid, self.read("Team/Memory/REDACTIONS.md"))
        out = self.mem("ingest", "--full").stdout
        self.assertIn("1 record(s) the owner deleted were seen again in their source and not re-added", out)
        self.assertEqual(self.rows("SELECT count(*) FROM records")[0][0], 0)
        with open(self.db, "rb") as f:
            self.assertNotIn(b"Secret plan", f.read())

    def test_rescrub_applies_names_learned_later(self):
        self.write("docs/journal/2026-01-01.md", "Zelda came over to fix the sink.\n")
        self.mem("ingest")
        self.write("docs/people.md", "Zelda Quist's phone is in the drawer.\n")
        out = self.mem("rescrub").stdout
        self.assertIn("rescrub — 1 record(s) scanned, 1 rewritten under the current rules, 1 re-hashed", out)
        self.assertIn("third-party-name×1", out)
        self.assertIn("FTS rebuilt, vacuumed, WAL truncated", out)
        self.assertEqual(self.rows("SELECT text FROM records WHERE kind = 'journal'")[0][0], "a contact came over to fix the sink.")
        self.assertIn("nothing changed — every row already matches the current rules", self.mem("rescrub").stdout)
        self.assertEqual(self.mem("ask", "--json", "zelda").stdout.strip(), "[]")

    def test_deleted_record_stays_deleted_when_its_redaction_changes(self):
        self.write("docs/journal/2026-01-03.md", "Nadia fixed the fence.\n")
        self.mem("ingest")
        rid = self.rows("SELECT id FROM records")[0][0]
        self.mem("delete", str(rid), "--yes")
        # A name learned later changes how the same words redact; the identity does not change.
        self.write("docs/people.md", "Nadia Berg's phone is new.\n")
        out = self.mem("ingest", "--full").stdout
        self.assertIn("1 record(s) the owner deleted were seen again", out)
        self.assertEqual(self.rows("SELECT count(*) FROM records WHERE kind = 'journal'")[0][0], 0)

    def test_legacy_rows_are_adopted_not_duplicated(self):
        self.write("TODO.md", "- [ ] Paint the shed  <!-- added:2026-01-01T00:00:00Z -->\n"
                              "- [ ] Oil the gate  <!-- added:2026-01-02T00:00:00Z -->\n")
        os.utime(self.path("TODO.md"), (1700000000, 1700000000))
        self.mem("ingest")
        con = sqlite3.connect(self.db)
        # As an older ledger held them: no identity, and one text redacted by older rules.
        con.execute("UPDATE records SET src_key = NULL")
        con.execute("UPDATE records SET text = 'Oil the [old marker]', hash = 'old' WHERE text = 'Oil the gate'")
        con.execute("DELETE FROM sources")
        con.commit()
        con.close()
        out = self.mem("ingest").stdout
        self.assertIn("0 new records (2 in the ledger)", out)
        self.assertIn("2 existing record(s) re-keyed to their pre-redaction identity (not re-added)", out)
        self.assertEqual(self.rows("SELECT text, src_key IS NOT NULL FROM records ORDER BY id"),
                         [("Paint the shed", 1), ("Oil the gate", 1)])

    def test_names_taken_earlier_survive_their_source(self):
        self.write("docs/journal/2026-01-02.md", "Bruno Salas's number changed again.\n")
        self.turns((1768500000, "owner", "Tell Bruno the boat is ready"))
        self.mem("ingest")
        self.assertEqual(self.rows("SELECT text FROM records WHERE kind = 'transcript_turn'")[0][0],
                         "owner: Tell a contact the boat is ready")
        os.remove(self.path("docs/journal/2026-01-02.md"))
        out = self.mem("rescrub").stdout
        self.assertIn("1 chat turn(s) redacted again from their original words", out)
        self.assertEqual(self.rows("SELECT text FROM records WHERE kind = 'transcript_turn'")[0][0],
                         "owner: Tell a contact the boat is ready")

    def test_stats(self):
        self.write("TODO.md", "- [ ] Water the plants  <!-- added:2026-02-01T00:00:00Z -->\n")
        self.mem("ingest")
        out = self.mem("stats").stdout
        self.assertIn("records: 1   sources: 1   redacted rows: 0   size: ", out)
        self.assertIn("identity: 1 keyed before redaction, 0 legacy (re-keyed by the next rescrub)   tombstones: 0 (0 unpinned)", out)
        self.assertIn("oldest: 2026-02-01T00:00:00Z   newest: 2026-02-01T00:00:00Z", out)
        self.assertIn("last ingest: ", out)


class Redaction(MemoryCase):
    CASES = [
        ("card 4111 1111 1111 1111 ok", "card [account number redacted] ok"),
        ("paid with 4111 1111 1111 1111 ok", "paid with [card number redacted] ok"),
        ("paid with 4111 1111 1111 1112 ok", "paid with 4111 1111 1111 1112 ok"),
        ("order ab4111111111111111 shipped", "order ab4111111111111111 shipped"),
        ("wire to 021000021 today", "wire to [routing number redacted] today"),
        ("ref 131000021 today", "ref 131000021 today"),
        ("ref 021000022 today", "ref 021000022 today"),
        ("ssn 123-45-6789", "ssn [government id redacted]"),
        ("EIN: 123456789", "EIN: [government id redacted]"),
        ("curl -H 'Authorization: Bearer abcdefghij0123456789'", "curl -H 'Authorization: [secret redacted]'"),
        ('{"api_key": "abcd1234efgh5678"}', '{api_key: [secret redacted]}'),
        ("MY_SERVICE_PASSWORD=hunter2hunter2", "MY_SERVICE_PASSWORD: [secret redacted]"),
        ("key sk-ant-api03-abcdefghijklmnop", "key [secret redacted]"),
        ("mail bob@example.com now", "mail [email redacted] now"),
        ("signed by noreply@vorazo.com", "signed by noreply@vorazo.com"),
        ("call 555-123-4567 later", "call [phone redacted] later"),
        ("my balance is $12,000.50", "my balance: [amount redacted]"),
        ("he was diagnosed with something rare. Next", "he was [health detail redacted]. Next"),
        ("Tenant: Maria Lopez pays late. Maria is nice.", "Tenant: a tenant pays late. a tenant is nice."),
        ("lives at 12 N Oak Street, Springfield, IL 62704 now", "lives at [address redacted] now"),
        ("the rent is $1,200", "the rent is $1,200"),
        ("We met at the App Store for dinner", "We met at the App Store for dinner"),
        ("We met Carla Diaz for dinner\nsecond line", "[third-party contact detail redacted]\nsecond line"),
        ("it is jane doe's birthday\nsaw jane doe too", "it is a contact's birthday\nsaw a contact doe too"),
    ]

    def test_rules_on_a_chat_turn(self):
        got = self.redact(*[c[0] for c in self.CASES])
        for (given, want), out in zip(self.CASES, got):
            self.assertEqual(out, want, given)

    def test_long_hostile_texts_redact_in_linear_time(self):
        texts = ["Ab1+/" * 40000, " ".join(["Alpha", "Beta"] * 10000), "1 " * 50000, "key" + "a" * 100000,
                 "x@" + "ab.c" * 50000, "account " + "1 " * 50000 + "x"]
        t0 = time.monotonic()
        got = self.redact(*texts)
        self.assertLess(time.monotonic() - t0, 10)
        self.assertEqual(got[:4], texts[:4])

    def test_owner_domains_and_strict(self):
        env = {"MEMORY_OWNER_DOMAINS": "mine.org", "USER": "pat"}
        self.assertEqual(self.redact("me@mine.org and pat@gmail.com", env=env), ["me@mine.org and pat@gmail.com"])
        self.assertEqual(self.redact("me@mine.org and pat@gmail.com", strict=True, env=env),
                         ["[email redacted] and [email redacted]"])

    def test_bad_input(self):
        for given in ("{}", "[1, 2]", "not json"):
            p = self.mem("redact", input=given, ok=False)
            self.assertEqual((p.returncode, p.stderr.strip()), (2, "memory.sh: redact takes a JSON list of strings on stdin"))
        self.assertEqual(self.mem("redact", input="[]").stdout, "[]")
        self.assertEqual(self.mem("redact", input='["café"]').stdout, '["café"]')

    def test_report_figures_versus_the_owners_own(self):
        line = "The monthly rent is $2,400 and the deposit of $500 plus 300 dollars.\n"
        self.write("Log/Briefs/b.md", line)
        self.write("TODO.md", "- [ ] " + line)
        self.mem("ingest")
        got = dict(self.rows("SELECT kind, text FROM records"))
        self.assertEqual(got["brief"], "The monthly rent [amount redacted] and the deposit [amount redacted] plus [amount redacted].")
        self.assertEqual(got["todo"], line.strip())
        log = self.read("Team/Memory/REDACTIONS.md")
        self.assertIn("- class:amount source:Log/Briefs/b.md occurrences:3", log)
        self.assertNotIn("2,400", log)

    def test_a_word_written_in_lower_case_is_not_a_name(self):
        self.write("docs/people.md", "Rose Hill's phone is new. Ivan Berg's phone too.\n")
        self.write("docs/garden.md", "the rose bed, a rose cutting, one more rose.\nRose and Ivan came by.\n")
        self.mem("ingest")
        got = self.rows("SELECT text FROM records WHERE source = 'docs/garden.md'")[0][0]
        self.assertEqual(got, "the rose bed, a rose cutting, one more rose.\nRose and a contact came by.")

    def test_harvested_name_reaches_every_person_source(self):
        self.write("docs/journal/2026-01-02.md", "Bruno Salas's number changed again.\n")
        self.write("docs/trip.md", "Drove with Bruno to the coast.\n")
        self.turns((1768500000, "owner", "tell bruno I said hi"))
        self.mem("ingest")
        texts = [t for (t,) in self.rows("SELECT text FROM records")]
        self.assertIn("Drove with a contact to the coast.", texts)
        self.assertIn("owner: tell a contact I said hi", texts)
        self.assertFalse(any("Bruno" in t or "bruno" in t for t in texts))


class Retrieval(MemoryCase):
    def ledger(self, records):
        self.mem("ingest")
        con = sqlite3.connect(self.db)
        for i, (kind, text, ts, meta) in enumerate(records):
            con.execute("INSERT INTO records (hash, src_key, source, kind, ts, text, meta, ingested_at) VALUES (?,?,?,?,?,?,?,?)",
                        ("h%d" % i, "k%d" % i, "src/%d" % i, kind, ts, text, json.dumps(meta or {}), "2026-01-01T00:00:00Z"))
        con.commit()
        con.close()

    def ask_json(self, *args, env=None):
        return json.loads(self.mem("ask", "--json", *args, env=env).stdout)

    def test_questions_that_find_nothing_or_cannot_search(self):
        self.ledger([("todo", "Water the plants on the balcony", "2026-01-01T00:00:00Z", None)])
        self.assertEqual(self.mem("ask", "what", "is", "the").stdout.strip(), "nothing to search on in that question")
        p = self.mem("ask", ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn('ask needs a question: memory.sh ask "what did we decide about X"', p.stderr)
        self.assertEqual(self.mem("ask", "--since", "2026-02-01", "plants").stdout.strip(),
                         'not in the ledger — no passage matched "plants" since 2026-02-01')
        for hostile in ('plants" OR text:*', "NEAR(plants balcony)", "-plants", "plants)(", "'; DROP TABLE records; --"):
            p = self.mem("ask", "--", hostile)
            self.assertEqual(p.returncode, 0, hostile)
        self.assertIn("Water the plants", self.mem("ask", "--", "-plants").stdout)
        self.assertEqual(self.rows("SELECT count(*) FROM records")[0][0], 1)

    def test_text_and_json_forms_filters_and_dedupe(self):
        long_text = "x " * 600 + "the boiler pressure valve was replaced " + "y " * 600
        self.ledger([
            ("decision", "We picked the blue boiler from Acme", "2026-01-02T00:00:00Z", {"title": "Boiler"}),
            ("status_event", "We picked the blue  boiler from Acme", "2026-01-03T00:00:00Z", None),
            ("todo", long_text, "2026-01-04T00:00:00Z", None),
            ("git_commit", "boiler firmware bump", "2026-01-05T00:00:00Z", None),
        ])
        out = self.mem("ask", "boiler").stdout
        self.assertTrue(out.startswith('# ledger: 3 passage(s) for "boiler"\n\n[1] kind='), out)
        self.assertEqual(out.count("    source: src/0") + out.count("    source: src/1"), 1)
        got = self.ask_json("boiler")
        self.assertEqual(len(got), 3)       # the status copy of the decision is one passage
        self.assertEqual(set(got[0]), {"id", "score", "kind", "project", "team", "ts", "source", "text", "meta",
                                       "redacted", "match", "cos"})
        passage = next(g["text"] for g in got if g["kind"] == "todo")
        self.assertTrue(passage.startswith("… ") and passage.endswith(" …") and "boiler pressure valve" in passage)
        self.assertLessEqual(len(passage), 704)
        self.assertEqual(len(next(g for g in self.ask_json("--full", "boiler") if g["kind"] == "todo")["text"]), len(long_text))
        self.assertEqual({g["kind"] for g in self.ask_json("--kind", "git_commit", "--kind", "todo", "boiler")},
                         {"git_commit", "todo"})
        self.assertEqual([g["kind"] for g in self.ask_json("--since", "20260105", "boiler")], ["git_commit"])
        self.assertEqual(len(self.ask_json("--limit", "1", "boiler")), 1)
        self.assertTrue(all(g["match"] == "lex" and g["cos"] is None and g["score"] < 15 for g in got))

    def fake_embedder(self, hits, fail=False):
        path = os.path.join(self.root, "embed-py")
        with open(path, "w") as f:
            f.write("#!/usr/bin/env bash\n# stands in for a python with fastembed: $1 is -c, $2 the worker, $3 the mode\n"
                    "if [[ -n ${FAKE_FAIL:-} ]]; then echo 'model missing' >&2; exit 1; fi\n"
                    "if [[ $3 == query ]]; then cat >/dev/null; echo '%s'; else echo '{\"records\": 2, \"vectors\": 3, \"seconds\": 0.4}'; fi\n"
                    % json.dumps(hits))
        os.chmod(path, 0o755)
        return {"MEMORY_EMBED_PY": path, **({"FAKE_FAIL": "1"} if fail else {})}

    def test_meaning_arm_fuses_with_keywords(self):
        self.ledger([
            ("owner_fact", "OWNER FACT (2026-01-01): I already backed it up offline", "2026-01-01T00:00:00Z", {"fact_id": "f-1"}),
            ("status_event", "signing key stored in the vault", "2026-01-01T00:00:00Z", None),
            ("todo", "signing key rotation next year", "2026-01-01T00:00:00Z", None),
            ("status_event", "unrelated status words", "2026-01-01T00:00:00Z", None),
        ])
        fact, vault, todo, other = [r[0] for r in self.rows("SELECT id FROM records ORDER BY id")]
        env = self.fake_embedder([[fact, 0, 0.8], [todo, 0, 0.7], [other, 0, 0.9], [vault, 0, 0.3]])
        got = {g["id"]: g for g in self.ask_json("is the signing key stored safely", env=env)}
        self.assertEqual(got[fact]["match"], "vec")
        self.assertEqual(got[fact]["cos"], 0.8)
        self.assertEqual(got[todo]["match"], "both")
        self.assertEqual(got[vault]["match"], "lex")       # below the floor: keyword only
        self.assertNotIn(other, got)                        # a status copy is never found by meaning alone
        self.assertTrue(all(g["score"] > 15 for g in got.values()))
        self.assertEqual(list(got)[0], todo)
        lex = {g["id"]: g for g in self.ask_json("--no-vec", "is the signing key stored safely", env=env)}
        self.assertEqual(set(lex), {vault, todo})
        self.assertTrue(all(g["score"] < 15 for g in lex.values()))
        self.assertIn("match=vec cos=0.80", self.mem("ask", "signing key stored safely", env=env).stdout)
        # The worker failing means keyword search alone, said on stderr only.
        p = self.mem("ask", "--json", "signing key", env=self.fake_embedder([], fail=True))
        self.assertIn("embedder failed: model missing", p.stderr)
        self.assertEqual({g["match"] for g in json.loads(p.stdout)}, {"lex"})

    def test_superseded_fact_drops_below_a_status_event(self):
        # The status event leads both arms; only the fact's prior puts the fact first.
        self.ledger([("owner_fact", "alpha beta gamma and more words", "2026-01-01T00:00:00Z", {"fact_id": "f-a"}),
                     ("status_event", "alpha gamma", "2026-01-01T00:00:00Z", None)])
        fact, status = [r[0] for r in self.rows("SELECT id FROM records ORDER BY id")]
        env = self.fake_embedder([[status, 0, 0.95], [fact, 0, 0.9]])
        self.assertEqual([g["id"] for g in self.ask_json("--no-vec", "alpha gamma", env=env)], [status, fact])
        self.assertEqual([g["id"] for g in self.ask_json("alpha gamma", env=env)], [fact, status])
        con = sqlite3.connect(self.db)
        con.execute("INSERT INTO facts (id, statement, status) VALUES ('f-a', 'x', 'superseded-by f-b')")
        con.commit()
        con.close()
        got = self.ask_json("alpha gamma", env=env)
        self.assertEqual([g["id"] for g in got], [status, fact])
        self.assertGreater(got[0]["score"] - got[1]["score"], 1)

    def test_embed_outcomes(self):
        self.ledger([("todo", "z" * 10000, "2026-01-01T00:00:00Z", None)])
        self.assertIn("no embedder on this machine: the ledger is keyword-only.", self.mem("embed").stdout)
        env = self.fake_embedder([])
        self.assertEqual(self.mem("embed", env=env).stdout.strip(),
                         "embed — 2 record(s), 3 vector(s) in 0.4s (model BAAI/bge-small-en-v1.5)")
        p = self.mem("embed", env=self.fake_embedder([], fail=True), ok=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn("embed — the embedder did not finish (see above); keyword search still works", p.stdout)
        con = sqlite3.connect(self.db)
        rid = con.execute("SELECT id FROM records").fetchone()[0]
        for chunk in range(5):
            con.execute("INSERT INTO embeddings VALUES (?, ?, 'BAAI/bge-small-en-v1.5', 1, x'0000803f')", (rid, chunk))
        con.commit()
        con.close()
        self.assertEqual(self.mem("embed", env=env).stdout.strip(), "embed — every record already has its vector")

    def test_ask_over_ten_thousand_records(self):
        self.mem("ingest")
        words = ("invoice boiler garden printer router backup signing key offline roof window paint budget "
                 "holiday flight hotel dentist school piano bicycle laptop monitor keyboard camera").split()
        con = sqlite3.connect(self.db)
        con.executemany("INSERT INTO records (hash, src_key, source, kind, ts, text, ingested_at) VALUES (?,?,?,?,?,?,?)",
                        [("h%d" % i, "k%d" % i, "QUEUE.md", "queue", "2026-01-%02dT00:00:00Z" % (i % 28 + 1),
                          " ".join(words[(i * 7 + j * 3) % len(words)] for j in range(40)) + " record %d" % i,
                          "2026-01-01T00:00:00Z") for i in range(10000)])
        con.commit()
        con.close()
        best = None
        for _ in range(3):
            t0 = time.monotonic()
            p = self.mem("ask", "where is the signing key backup kept offline")
            best = min(best or 1e9, time.monotonic() - t0)
        self.assertIn("# ledger: 8 passage(s)", p.stdout)
        sys.stderr.write("\n[memory.sh ask over 10,000 records: %.0f ms]\n" % (best * 1000))
        self.assertLess(best, 5.0)


class Facts(MemoryCase):
    def test_remember_repeat_and_supersede(self):
        p = self.mem("remember", "Dark mode on everything", "--quote", '"I like dark mode"', "--about", "ui; theme")
        fid = p.stdout.split()[1]
        self.assertEqual(p.stdout.strip(), "remembered %s — in Team/Memory/FACTS.md and in the ledger (kind owner_fact)" % fid)
        self.assertRegex(fid, r"^f-\d{8}-\d{4}-[0-9a-f]{12}$")
        self.assertEqual(self.mem("remember", "dark mode on everything ").stdout.strip(), "already recorded as %s — nothing added" % fid)
        text = self.read("Team/Memory/FACTS.md")
        self.assertTrue(text.startswith("# Owner facts\n\nWhat the owner has told Dovrin or done"))
        self.assertIn("\n## %s\n- when: " % fid, text)
        self.assertIn('- fact: Dark mode on everything\n- quote: "I like dark mode"\n- about: ui; theme\n- status: current\n- source: remembered\n', text)
        rec = self.rows("SELECT text, team FROM records WHERE kind = 'owner_fact'")
        self.assertEqual(rec[0][1], "HQ")
        self.assertIn('He said: "I like dark mode"\nAbout: ui; theme', rec[0][0])
        light = self.mem("remember", "--supersedes", fid, "--", "Light mode on everything").stdout.split()[1]
        self.assertEqual(dict(self.rows("SELECT id, status FROM facts")),
                         {fid: "superseded-by " + light, light: "current"})
        dark2 = self.mem("remember", "Dark mode on everything", "--when", "2030-01-01T00:00:00Z").stdout.split()[1]
        self.assertNotEqual(dark2, fid)
        p = self.mem("remember", ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("remember needs the fact:", p.stderr)
        self.assertEqual(self.mem("remember", "--", "-x starts with a dash").returncode, 0)
        self.assertIn("-x starts with a dash", self.read("Team/Memory/FACTS.md"))

    def test_facts_are_redacted_with_the_names_the_notes_gave_up(self):
        self.write("docs/people.md", "Nadia Berg's phone is new.\n")
        self.mem("remember", "Nadia wants tulips, call 555-123-4567", "--quote", "get Nadia tulips")
        text = self.read("Team/Memory/FACTS.md")
        self.assertIn("- fact: a contact wants tulips, call [phone redacted]\n- quote: get a contact tulips\n", text)
        self.assertNotIn("Nadia", text)
        self.assertIn("class:third-party-name source:Team/Memory/FACTS.md occurrences:2", self.read("Team/Memory/REDACTIONS.md"))

    def test_fact_ids_never_collide(self):
        import hashlib
        when = "2026-05-05T10:00:00Z"
        digest = hashlib.sha1((when + "\nThe gate code changed").encode()).hexdigest()
        self.write("Team/Memory/FACTS.md", "# Owner facts\n\n## f-20260505-1000-%s\n- when: %s\n- fact: other\n- status: current\n"
                   % (digest[:12], when))
        fid = self.mem("remember", "--when", when, "The gate code changed").stdout.split()[1]
        self.assertEqual(fid, "f-20260505-1000-" + digest[:20])

    def test_deleted_fact_leaves_facts_and_brief_for_good(self):
        self.mem("remember", "The owner already renewed the passport")
        self.assertIn("already renewed the passport", self.mem("brief").stdout)
        rid = self.rows("SELECT id FROM records WHERE kind = 'owner_fact'")[0][0]
        self.mem("delete", str(rid), "--yes")
        self.mem("ingest", "--full")
        self.assertEqual(self.mem("brief").stdout, "")
        self.assertEqual(self.mem("facts").stdout.strip(), "no owner facts yet")
        self.assertEqual(self.rows("SELECT count(*) FROM records WHERE kind = 'owner_fact'")[0][0], 0)

    def test_extract_picks_facts_out_of_chat(self):
        now = int(time.time())
        self.turns((now - 100, "dovrin", "Your domain renewal is due soon. Shall I remind you?"),
                   (now - 90, "owner", "ok"),
                   (now - 80, "owner", "I already renewed the domain yesterday."),
                   (now - 70, "owner", "Just some words without anything in them at all."))
        self.mem("ingest")
        facts = json.loads(self.mem("facts", "--json").stdout)
        self.assertEqual(len(facts), 1)
        self.assertEqual(facts[0]["statement"], 'On %s the owner said (answering Dovrin\'s "Your domain renewal is due soon."): '
                         '"I already renewed the domain yesterday."' % time.strftime("%Y-%m-%d", time.gmtime(now - 80)))
        self.assertEqual(facts[0]["source"], "auto")
        self.assertIn("- about: renewed; domain; yesterday; renewal; soon", self.read("Team/Memory/FACTS.md"))
        self.assertEqual(self.mem("extract", "--redo").stdout.strip(),
                         "extract — 3 owner turn(s) read, 0 new fact(s) in Team/Memory/FACTS.md")

    def test_brief_keeps_strong_fresh_and_remembered_facts(self):
        self.mem("remember", "--when", "2020-01-01", "The boiler was serviced long ago")
        old = "2020-01-01T00:00:00Z"
        fresh = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 3600))
        with open(self.path("Team/Memory/FACTS.md"), "a") as f:
            for fid, when, quote in (("f-old", old, "I already paid the roofer"),
                                     ("f-like", fresh, "I really like jazz"),
                                     ("f-new", fresh, "From now on book aisle seats")):
                f.write("\n## %s\n- when: %s\n- fact: said: %s\n- quote: %s\n- status: current\n- source: auto\n" % (fid, when, quote, quote))
        self.mem("ingest")
        out = self.mem("brief").stdout
        self.assertEqual(out, "# What he has told me or done (his facts, newest first; each is in Team/Memory/FACTS.md)\n"
                              "- %s said: From now on book aisle seats\n- 2020-01-01 The boiler was serviced long ago\n" % fresh[:10])


class HistoryImport(MemoryCase):
    def session(self, rel, lines):
        p = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write("\n".join(json.dumps(x) for x in lines) + "\n")

    def user(self, cwd, text, **extra):
        return {"type": "user", "cwd": cwd, "timestamp": "2026-02-01T10:00:00Z",
                "message": {"role": "user", "content": text}, **extra}

    def test_folders_sessions_and_turns(self):
        work = os.path.join(self.home, "code", "shop")
        elsewhere = os.path.join(self.home, "code", "shop-old")
        for d in (work, elsewhere, os.path.join(self.home, "Library", "x"), os.path.join(self.home, ".hidden")):
            os.makedirs(d)
        enc = re.sub(r"[^A-Za-z0-9]", "-", work)
        self.session(".viviro/projects/%s/s1.jsonl" % enc, [
            self.user(work, "Please make the cart page load faster"),
            {"type": "assistant", "cwd": work, "message": {"content": "sure"}},
            self.user(work, "ok"),
            self.user(work, "<system-reminder>x</system-reminder>"),
            self.user(work, "Caveat: the messages below were generated"),
            self.user(work, [{"type": "tool_result", "content": "x"}]),
            self.user(work, "a tool answer here please", toolUseResult={"x": 1}),
            self.user(work, "mail me at bob@example.com about the cart"),
        ])
        self.session(".viviro/projects/%s-old/s2.jsonl" % enc, [self.user(elsewhere, "Old shop words that stay out")])
        self.session(".codex/sessions/2026/rollout-1.jsonl", [
            {"type": "session_meta", "payload": {"cwd": work}},
            {"type": "response_item", "timestamp": "2026-02-02T10:00:00Z",
             "payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Typed in the shop folder"}]}},
            {"type": "turn_context", "payload": {"cwd": elsewhere}},
            {"type": "response_item", "timestamp": "2026-02-02T11:00:00Z",
             "payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Typed in another folder"}]}},
        ])
        args = ["import-history", "--folder", work, "--folder", self.home, "--folder", "code/shop",
                "--folder", os.path.join(self.home, "Library", "x"), "--folder", self.hq]
        dry = json.loads(self.mem(*args, "--dry-run", "--json").stdout)
        self.assertEqual((dry["dry_run"], dry["added"]), (True, 0))
        self.assertFalse(os.path.exists(self.db))
        self.assertEqual({r["why"] for r in dry["refused_folders"]},
                         {"not a folder under home", "not an absolute path", "inside a dot-folder or Library",
                          "Tamlix's own folder (or a repo that holds it)"})
        f = dry["folders"][work]
        self.assertEqual((f["project"], f["viviro"], f["codex"], f["kept"]), ("shop", 1, 1, 3))
        self.assertEqual(dry["sessions_read"], 3)
        self.assertEqual(dry["sessions_left_out_other_folder"], 1)
        self.assertEqual(dry["turns_dropped"], {"assistant-prose": 1, "too-short": 1, "empty-after-strip": 1,
                                                "harness-text": 1, "not-typed": 2, "other-folder-turn": 1})
        out = self.mem(*args).stdout
        self.assertIn("import-history — 5 folder(s) asked for, 3 session(s) read", out)
        self.assertIn("  %s → project shop: 1 Viviro Code + 1 Codex session(s), 3 of your turns kept (new)" % work, out)
        self.assertIn("redacted: third-party-contact×1", out)
        got = self.rows("SELECT source, text, project, team FROM records ORDER BY text")
        self.assertEqual([g[1] for g in got], ["user: Please make the cart page load faster", "user: Typed in the shop folder",
                                               "user: mail me at [email redacted] about the cart"])
        self.assertEqual((got[1][0], got[1][2], got[1][3]), ("codex-history:rollout-1", "shop", "import"))
        again = json.loads(self.mem(*args, "--json").stdout)
        self.assertEqual((again["added"], again["already_held"]), (0, 3))

    def test_usage(self):
        p = self.mem("import-history", ok=False)
        self.assertIn("import-history needs the ticked folders", p.stderr)
        p = self.mem("import-history", "--folder", self.home, "--bogus", ok=False)
        self.assertIn("import-history takes --folder <path> (repeatable), --dry-run, --json; got '--bogus'", p.stderr)


class RecallTest(MemoryCase):
    def test_eval_runs_the_desks_own_set(self):
        p = self.mem("eval", ok=False)
        self.assertEqual((p.returncode, p.stderr.strip()), (2, "memory.sh: no eval set at Team/Memory/eval/"))
        self.write("Team/Memory/eval/run.py", "import os, sys\nprint(os.environ['MEMORY_SH'])\nsys.exit(3)\n")
        p = self.mem("eval", ok=False)
        self.assertEqual((p.returncode, p.stdout.strip()), (3, self.script("memory.sh")))


if __name__ == "__main__":
    kithq.main()
