"""dispatch.py's pure rules, case by case: the brief's header and title, the
names a run files under, the engine and model choices, the reading of what
an engine printed, and the classification of its reply."""
import hashlib
import json
import os
import sys
import unittest

# Importing from the kit folder must leave nothing there: the folder is
# embedded whole and copied whole into every test HQ.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "kit", "scripts"))
import dispatch as d  # noqa: E402


class Table(unittest.TestCase):
    def table(self, fn, cases):
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(fn(*args) if isinstance(args, tuple) else fn(args), want)


class BriefHeader(Table):
    def test_header_lines_end_at_prose_blank_or_fence(self):
        self.table(d.header_lines, [
            ("BRIEF\nFrom: Dovrin\nQueue: a\nQueue: b\n\nRequest: x", ["BRIEF", "From: Dovrin", "Queue: a", "Queue: b"]),
            ("  BRIEF  \r\nMode: Project x\r\nnot a header: no\nModel: y",
             ["BRIEF", "Mode: Project x", "not a header: no", "Model: y"]),
            ("Note:nospace\nRequest: y", []),
            ("From: a\nsome prose\nModel: opus", ["From: a"]),
            ("Engine: codex\n```\nMode: project", ["Engine: codex"]),
            ("Key (x)_y-z 1:\nRequest: t", ["Key (x)_y-z 1:", "Request: t"]),
            ("A very long key that is well over forty characters: v\nRequest: t", []),
            ("Request: t\nBRIEF", ["Request: t"]),
            ("1st: no", []),
        ])

    def test_header_values(self):
        h = ["BRIEF", "queue: one", "Queue:", "QUEUE:  two  ", "Queued: no", "Repo: a: b"]
        self.assertEqual(d.header_values(h, "Queue"), ["one", "", "two"])
        self.assertEqual(d.header_value(h, "repo"), "a: b")
        self.assertEqual(d.header_value(h, "Model"), "")
        self.assertEqual(d.header_values(h, "BRIEF"), [])

    def test_title(self):
        self.table(d.title_of, [
            ("BRIEF\nFrom: Dovrin\n\nRequest: fix the header\nRequest: second", "fix the header"),
            ("From: a\n## Requested work\n\n  do it  \n", "do it"),
            ("From: a\nTeam: b\nRepo: x\n\n   \nthe real title", "the real title"),
            ("Request:   \n# Request\n\n\tunder\tthe heading", "under the heading"),
            ("From: a\nModel: b", "From: a"),
            ("  Request:\tthe\ttabs\r", "the tabs"),
            ("BRIEF\nQueue: row words\nReview by: x\nsomething else", "something else"),
        ])
        self.assertEqual(d.request_line("x\n  Request:  as written  \nRequest: later"), "as written  ")
        self.assertEqual(d.request_line("no request"), "")

    def test_read_brief(self):
        text = ("BRIEF\nFrom: Dovrin (HQ)\nMode: project\nRepo: `~/Code/app`\nAdd-dir: /a, `/b` ,,\nAdd-dir: /c\n"
                "Queue: one\nQueue:\nQueue: two\nBatch: 2\nKnowledge: `Teams/app/app.md`\nModel: Opus-5.,;\n"
                "Engine: Gemini now\nMCP: All\nMCP-config: /m.json\nSkills: on please\nRetry: ANYWAY\nPromote: big\n\n"
                "Request: do it\n\nMode: not project\n")
        b = d.read_brief(text)
        self.assertEqual((b.queue, b.batch, b.project, b.repo, b.add_dirs, b.knowledge, b.sender, b.promote),
                         (["one", "two"], True, True, "~/Code/app", ["/a", "/b", "/c"], "Teams/app/app.md", "Dovrin",
                          "big"))
        self.assertEqual((b.mcp_configs, b.mcp_all, b.skills, b.retry_anyway, b.model, b.engine, b.title, b.request),
                         (["/m.json"], True, True, True, "Opus-5", "gemini", "do it", "do it"))
        # only the header steers: the same words further down are data
        plain = d.read_brief("Request: write the notes\n\nMode: project\nEngine: codex\n")
        self.assertEqual((plain.project, plain.engine, plain.queue, plain.batch), (False, "", [], False))
        # a hand-off from inside the sandbox runs with no more than its requester had
        handed = d.read_brief(text, handoff=True)
        self.assertEqual((handed.project, handed.add_dirs, handed.mcp_configs, handed.mcp_all), (False, [], [], False))
        self.assertEqual(handed.queue, ["one", "two"])
        self.assertFalse(d.read_brief("Mode: projection-x\nRequest: r").project is False)
        self.assertFalse(d.read_brief("Mode: a project\nRequest: r").project)

    def test_batch_header_keeps_its_keys_in_order(self):
        h = ["BRIEF", "Queue: a", "Repo: /r", "From: me", "from: lower", "Knowledge: k", "Mode: project", "Batch: 2"]
        self.assertEqual(d.batch_header(h), "BRIEF\nFrom: me\nMode: project\nRepo: /r\nKnowledge: k\n")


class Names(Table):
    def test_slugs(self):
        long = "a very long title that goes on and on past the sixty character limit, yes"
        self.table(d.run_slug, [("Fix the header!", "fix-the-header"), ("--a--b--", "a-b"),
                                ("Ünïcødé ☃ only", "n-c-d-only"), (long, "a-very-long-title-that-goes-on-and-on-past-the-sixty-charact"),
                                ("x" * 70, "x" * 60), ("☃", "")])
        self.table(d.slug_lower, [("Fix the header!", "fix-the-header"), ("Ünïcødé ☃ only", "n-c-d-only"),
                                  ("a" * 59 + " b", "a" * 59), ("...", "")])
        self.table(d.team_file, [("web", "web"), ("my team/x", "my-team-x"), (".hidden", "team.hidden"), ("é", "--")])
        self.table(d.meta_word, [("Log/Reports/x.md", "Log/Reports/x.md"), ("Dovrin (HQ)", "Dovrin__HQ_"), ("é", "__")])

    def test_label(self):
        self.table(d.label_of, [("tidy the\tnotes <!-- x -->", "tidy the notes  x"), ("  a\r\nb  ", "a  b"),
                                ("x" * 240, "x" * 240), ("x" * 241, "x" * 237 + "...")])

    def test_lock_key_folds_the_path_as_the_program_does(self):
        def sha(p):
            return hashlib.sha1(p.encode()).hexdigest()[:12]
        self.table(d.lock_key, [("/a/b", sha("/a/b")), ("/a//b/./c/", sha("/a/b/c")), (" /a /b/.", sha("/a/b")),
                                ("/", sha("/")), ("/x/././y//", sha("/x/y")), ("/a\t/b\n", sha("/a/b"))])


class Engines(Table):
    def test_engine_of(self):
        self.table(d.engine_of, [
            (("codex", "agy", "viviro"), ("codex", "the brief", True)),
            (("", "Antigravity", "codex"), ("agy", "HQ_ENGINE", False)),
            (("", "", "Gemini"), ("agy", "the brain picked in Tamlix", False)),
            (("", "", "local-endpoint"), ("viviro", "the brain picked in Tamlix", False)),
            (("", "", ""), ("viviro", "the brain picked in Tamlix", False)),
            (("nonsense", "codex", ""), ("viviro", "the brief", True)),
        ])
        self.table(d.fallbacks_of, [("codex", ("viviro",)), ("agy", ("viviro", "codex")), ("viviro", ("codex",))])
        self.table(d.fallback_model, [("viviro-fable-6", "opus,sonnet"), ("opus", "sonnet"), ("viviro-sonnet-5-5", "haiku"),
                                      ("haiku", ""), ("sonnet-opus", "sonnet")])

    def test_coordinator_model(self):
        conf = "X=1\nMODEL='opus-4' # the team's\nMODEL=later\n"
        self.table(d.coordinator_model, [
            (("", conf, ""), "opus-4"),
            (("haiku", conf, ""), "haiku"),
            (("", None, ""), "sonnet"),
            (("bad model!", None, ""), "sonnet"),
            (("", conf, "sonnet"), "sonnet"),
            (("haiku", conf, "sonnet"), "haiku"),
            (("viviro-haiku-4", None, "sonnet"), "viviro-haiku-4"),
            (("opus", None, "not valid!"), "opus"),
            (("", 'MODEL="viviro-opus-5-5"\n', ""), "viviro-opus-5-5"),
        ])

    def test_worker_choice(self):
        listed = lambda name: name == "viviro-fable-6"  # noqa: E731
        self.table(lambda *a: d.worker_choice(*a, listed), [
            (("", "", "", ""), ("", "")),
            (("max", "", "", ""), ("viviro-opus-5-5", "high")),
            (("balanced", "", "", ""), ("viviro-opus-5-5", "medium")),
            (("eco", "", "low", ""), ("viviro-sonnet-5-5", "low")),
            (("max", "", "", "viviro-fable-6"), ("viviro-fable-6", "high")),
            (("max", "", "", "viviro-other"), ("viviro-opus-5-5", "high")),
            (("max", "", "", "fable-6"), ("viviro-opus-5-5", "high")),
            (("max", "mine", "extreme", ""), ("mine", "")),
        ])

    def test_codex_choice(self):
        listed = ["gpt-6-sol", "gpt-6.2-sol", "gpt-6.10-sol", "gpt-5-sol", "gpt-7-luna", "gpt-9-astra-mini"]
        self.table(d.codex_choice, [
            (("", "", "", "", listed, True, ""), ("gpt-6.10-sol", "high")),
            (("eco", "", "", "", listed, True, ""), ("gpt-6.10-sol", "medium")),
            (("max", "", "", "", listed, True, ""), ("gpt-6.10-sol", "xhigh")),
            (("max", "", "", "", ["gpt-7-luna"], True, ""), ("gpt-7-luna", "xhigh")),
            (("", "", "", "gpt-7-luna", listed, True, ""), ("gpt-7-luna", "high")),
            (("", "", "", "gpt-8-luna", listed, True, "gpt-rung"), ("gpt-rung", "medium")),
            (("", "", "", "gpt-8-luna", [], False, ""), ("gpt-8-luna", "high")),
            (("", "", "low", "gpt-8-luna", [], False, ""), ("gpt-8-luna", "low")),
            (("", "", "", "", ["gpt-5-sol"], True, ""), ("", "medium")),
            (("eco", "", "", "", [], True, ""), ("", "low")),
            (("", "", "", "", listed, True, "bad rung!"), ("gpt-6.10-sol", "high")),
            (("", "set-by-env", "wild", "", listed, True, ""), ("set-by-env", "")),
            (("", "bad model!", "minimal", "", listed, True, ""), ("", "minimal")),
        ])
        self.assertEqual(d.newest_codex(["gpt-6.9-sol", "gpt-6.10-sol", "gpt-10-sol", "gpt-6-sol"], "sol"), "gpt-10-sol")
        self.assertEqual(d.newest_codex(["gpt-6-solar"], "sol"), "")

    def test_tool_servers_and_page_maker(self):
        self.table(d.wants_all_mcp, [
            (("plain work", "", False), False),
            (("plain work", "all", False), True),
            (("plain work", "", True), True),
            (("open it in Blender", "", False), True),
            (("the community page", "", False), False),
            (("use mcp__tamlix_browser__open", "", False), False),
            (("use mcp__tamlix_x and mcp__figma__get", "", False), True),
        ])
        self.table(d.page_maker_wanted, [(("on", False, "x"), True), (("off", False, "x"), False),
                                         (("on", True, "fix the bug"), False), (("on", True, "an HTML explainer"), True)])


class EngineOutput(Table):
    def test_jq_numbers_and_json(self):
        self.table(d.jq_number, [(0.25, "0.25"), (3.0, "3"), (12, "12"), (1e-7, "1e-07"), (1e17, "1e+17"),
                                 (1e16, "1e+16"), (1000000, "1000000"), (12345678901234567890, "12345678901234567000"),
                                 (0.0001, "0.0001"), (1.5e-5, "1.5e-05"), (-0.0, "-0"), (True, "true")])
        self.assertEqual(d.jq_json({"a": [1, 2.5, None], "b": "x\n\"\x7f"}), '{"a":[1,2.5,null],"b":"x\\n\\"\\u007f"}')
        self.assertEqual(d.jq_raw({"x": True}), '{\n  "x": true\n}')
        self.assertEqual(d.jq_raw([]), "[]")

    def test_settings_read_as_jq_reads_them(self):
        self.table(d.json_setting, [
            (('{"brain": "codex"}', "brain"), "codex"),
            (('{"brain": false}', "brain"), ""),
            (('{"providers": {"rungs": {"codex": {"R1": "gpt-x"}}}}', "providers", "rungs", "codex", "R1"), "gpt-x"),
            (('{"providers": "flat"}', "providers", "rungs"), ""),
            (('{"eco": 5}', "eco"), "5"),
            (('{"eco": "viviro-x\\n\\n"}', "eco"), "viviro-x"),
            (('{"a": 1} {"a": 2}', "a"), "1\n2"),
            (('[1] {"a": 2}', "a"), "2"),
            (("not json", "a"), ""),
        ])
        cache = json.dumps({"models": [{"slug": "gpt-6-sol", "visibility": "list"}, {"slug": "hid", "visibility": "hidden"},
                                       {"id": "by-id", "visibility": "list", "more": [{"name": "inner", "visibility": "list"}]}]})
        self.assertEqual(d.codex_listed(cache), ["gpt-6-sol", "by-id", "inner"])
        self.assertEqual(d.mcp_server_names(['{"mcpServers": {"zeta": {}, "Keeper-x": {}, "tamlix_gate": {}}}',
                                             '{"mcpServers": {"alpha": {}}} ["not", "servers"]', "{}"]), ["alpha", "zeta"])

    def test_read_viviro(self):
        ok = json.dumps({"result": "Done: x", "session_id": "s1", "num_turns": 3, "total_cost_usd": 0.25,
                         "terminal_reason": "completed", "permission_denials": [{}, {}],
                         "modelUsage": {"m1": {"outputTokens": 321}, "m2": {"output_tokens": 7}, "m3": {}}})
        auth = json.dumps({"is_error": True, "result": "Not logged in · Please run /login", "session_id": "s2"})
        limit = json.dumps({"result": "You've hit your limit · resets 5pm", "session_id": "s3"})
        credits = json.dumps({"is_error": True, "result": "", "error": "rate_limit: 429", "session_id": "s4"})
        prose = json.dumps({"result": "I fixed the 429 handling and the rate_limit docs", "session_id": "s5"})
        # sign-in words in a reply that is no error, and a long reply about limits, are replies
        key = json.dumps({"result": "Done: the invalid API key message is clearer", "session_id": "s7"})
        long = json.dumps({"result": "Done: " + "x" * 400 + " the usage limit is shown", "session_id": "s8"})
        odd = json.dumps({"result": {"a": 1}, "session_id": "s6", "modelUsage": {"m": 7}, "permission_denials": "ab",
                          "stop_reason": "end"})
        full = {"result": "Done: x", "session": "s1", "terminal": "completed", "turns": "3", "denials": "2", "cost": "0.25",
                "models": "m1 321 out, m2 7 out, m3 0 out"}
        self.table(d.read_viviro, [
            (("", ""), ({"result": "", "session": ""}, "", False)),
            (("not json", ""), ({"result": "", "session": ""}, "not json", False)),
            (("null", ""), ({"result": "", "session": ""}, "null", False)),
            ((ok, ""), (full, "", True)),
            ((ok, "error: overloaded_error"), (dict(full, credits="EXHAUSTED"), "", True)),
            ((auth, ""), ({"result": "", "session": "", "terminal": "viviro-auth-failed", "turns": "?", "denials": "0",
                           "cost": "?", "models": ""}, "Not logged in · Please run /login\n", False)),
            ((limit, ""), ({"result": "", "session": "", "terminal": "viviro-limit", "turns": "?", "denials": "0",
                            "cost": "?", "models": ""}, "You've hit your limit · resets 5pm\n", False)),
            ((credits, ""), ({"result": "", "session": "s4", "terminal": "?", "turns": "?", "denials": "0", "cost": "?",
                              "models": "", "credits": "EXHAUSTED"}, "", False)),
            ((prose, ""), ({"result": "I fixed the 429 handling and the rate_limit docs", "session": "s5", "terminal": "?",
                            "turns": "?", "denials": "0", "cost": "?", "models": ""}, "", True)),
            ((key, ""), ({"result": "Done: the invalid API key message is clearer", "session": "s7", "terminal": "?",
                          "turns": "?", "denials": "0", "cost": "?", "models": ""}, "", True)),
            ((long, ""), ({"result": "Done: " + "x" * 400 + " the usage limit is shown", "session": "s8", "terminal": "?",
                           "turns": "?", "denials": "0", "cost": "?", "models": ""}, "", True)),
            # a model entry that is not an object stops jq's list, as it stopped it in the shell
            ((odd, ""), ({"result": '{"a":1}', "session": "s6", "terminal": "end", "turns": "?", "denials": "2",
                          "cost": "?", "models": ""}, "", True)),
        ])

    def test_other_engines_and_refusals(self):
        stream = "\n".join(json.dumps(x) for x in [
            {"event": "init", "conversation_id": "conv-1"}, {"event": "result", "status": "SUCCESS", "response": "first"},
            None, {"type": "result", "status": "SUCCESS", "response": "Done: last"},
            {"event": "result", "status": "ERROR", "response": "not this"}])
        self.table(d.read_agy, [(stream, ("Done: last", "conv-1")), ("", ("", "")), ("{bad", ("", "")),
                                ('"a string"', ("", ""))])
        self.table(d.codex_session, [("x\nsession id: 0199aaaa-bbbb-cccc\nSession ID: ffffffff\n", "0199aaaa-bbbb-cccc"),
                                     ("SESSION ID:  ABCDEF12", "ABCDEF12"), ("session id: short", "")])
        denials = json.dumps({"permission_denials": [
            {"tool_name": "Bash", "tool_input": {"command": "rm -rf /tmp/x"}}, {"tool_input": {"file_path": "/etc/x"}},
            {"tool_name": "Web", "tool_input": {"url": "u" * 200}}, {"tool_name": "Odd", "tool_input": "text"},
            {"tool_name": "Never"}]})
        self.assertEqual(d.denied_lines(denials), "- Bash: rm -rf /tmp/x\n- ?: /etc/x\n- Web: " + "u" * 160)
        self.assertEqual(d.denied_lines(json.dumps({"permission_denials": [{"tool_name": "A"}] * 10})), "\n".join(["- A: "] * 8))
        self.assertEqual(d.denied_lines(""), "")


class Replies(Table):
    def test_stub(self):
        never = lambda: False  # noqa: E731
        always = lambda: True  # noqa: E731
        promise = "I dispatched it and will report back once the lanes finish."
        self.table(d.is_stub, [
            ((promise, "no", "12", False, False, False, always), True),
            ((promise, "yes app a->b", "6", False, False, False, always), True),
            ((promise, "yes app a->b", "12", False, False, False, always), False),
            ((promise, "yes app a->b", "?", False, False, False, always), False),
            (("x" * 1200 + promise, "no", "1", False, False, False, always), False),
            (("Once the build finishes I will check.", "no", "30", False, False, False, always), True),
            (("I looked at it.", "no", "30", True, False, False, always), True),
            (("  Done: it", "no", "30", True, False, False, always), False),
            (("Done: it", "no", "30", True, False, True, always), True),
            (("Done: it\nHow to test: x", "no", "30", True, False, True, never), True),
            (("Done: it\nTest it yourself: x", "no", "30", True, False, True, always), False),
            (("Done: all\nno sections", "no", "30", True, True, False, always), True),
            (("Done: all\n## Item 1\nx", "no", "30", True, True, False, always), False),
        ])
        self.table(d.says_unverified, [("Verified: no, could not run it", True), ("**Verified:** N/A", True),
                                       ("Verified: - skipped", True), ("Verified: yes", False),
                                       ("Verified: notably yes", False), ("Verified: yes\nno", False),
                                       ("x\n  Verified: cannot", True)])
        self.assertEqual(d.missing_items("## Item 1\n## Item 3x\n## Item 10", 3), " 2 3")

    def test_relay_answer_and_named_runs(self):
        self.table(d.relay_reply, [("Passed it on to the web run that already has it.", True),
                                   ("**Done:** passed on", False), ("Handed on; it needs the owner", False),
                                   ("we need the owner here", False),
                                   ("Shall I go on? ", False), ("Is it? no, a statement", True),
                                   ("I can't go on", False), ("the error was theirs", False)])
        self.table(d.already_answered, [("Already answered: Log/Reports/2026-x.md\nsays yes", "Log/Reports/2026-x.md"),
                                        ("Already answered: Log/Reports/a.md.x", "Log/Reports/a.md"),
                                        (" Already answered: Log/Reports/a.md", ""),
                                        ("Already answered: Log/Reports/sub/a.md", "")])
        self.assertEqual(d.runs_named("see run 1234 and PID\t56, not run 7 or pid\n89"), ["1234", "56"])

    def test_batch_items(self):
        reply = "Done: all\n## Item 1\nDone: a\n## Item 10\nDone: ten\n## Notes\nx\n## Item 1 again\nVerified: yes\n\n"
        self.table(d.item_section, [((reply, 1), "Done: a\nVerified: yes"), ((reply, 10), "Done: ten"), ((reply, 2), "")])
        self.table(d.item_done, [("Done: a", True), ("*Done*: a", True), ("Done: a\nNot done: b", False), ("", False),
                                 ("Not done: b", False), ("It is Done: x", False)])

    def test_blocked_follow_up(self):
        title = "finish the check left in Log/Reports/20260101-0900-web-check.md"
        self.table(d.blocked_check_report, [
            ((title, "Request: " + title), "Log/Reports/20260101-0900-web-check.md"),
            (("redo the QA of Log/Reports/../x.md and Log/Reports/y.md", ""), "Log/Reports/y.md"),
            ((title, "Request: " + title + "\nRequest: then merge it"), ""),
            ((title, "leave the click step to the live turn"), ""),
            (("read Log/Reports/20260101-0900-web-check.md", ""), ""),
            (("finish the check", ""), ""),
            (("finish the landing check in Log/Reports/a.md", ""), "Log/Reports/a.md"),
        ])
        self.table(d.blocker_in, [
            ("# r\n\n## Reply\n\nCould not: no Tamlix computer use in a detached run.\n", "no Tamlix computer use in a detached run"),
            ("no Tamlix browser tools in a detached run\n## Reply\nfine", ""),
            ("## Reply\nno Tamlix browser tools in a detached run", "no Tamlix browser tools in a detached run"),
        ])


class Texts(Table):
    def test_changed(self):
        dirs = ["/r/app", "/hq/Teams/web"]
        self.table(lambda b, a: d.changed_text(b, a, dirs), [
            (([], []), "unknown (no git repo among: /r/app /hq/Teams/web) — name one with a Repo: line"),
            ((["/r/app\tabc\tdeadbeef\t0"], ["/r/app\tabc\tdeadbeef\t0"]), "no"),
            ((["/r/app\tabc\tdeadbeef\t0"], ["/r/app\tdef\tdeadbeef\t0"]), "yes app abc->def"),
            ((["/r/app\tabc\tdeadbeef\t0"], ["/r/app\tabc\tfeedf00d\t2"]), "yes app dirty 0->2"),
            ((["/r/app\tabc\tdeadbeef\t2"], ["/r/app\tabc\tfeedf00d\t2"]), "yes app dirty 2->2"),
            (([], ["/r/app\tabc\tdeadbeef\t1"]), "yes app none->abc app dirty 0->1"),
            (([], ["/r/app\tabc\tdeadbeef\t0"]), "yes app none->abc"),
            ((["/r/app\tabc\tx\t0"], []), "yes"),
        ])

    def test_trailer_entries_and_rows(self):
        self.assertEqual(d.trailer("reply", "", "Log/Reports/r.md", "", "", "no", "0", "ok", "?", "?", "?", "?"),
                         "reply\n\n---\nSESSION_ID: n/a\nREPORT: Log/Reports/r.md\nENGINE: ? | MODEL: ? | CHANGED: no | STUB: 0 "
                         "| CREDITS: ok | PROMOTE: none | TERMINAL: ? | TURNS: ? | DENIALS: ? | COST: $?\n")
        title = "t" * 130
        self.table(d.delegation_entry, [
            (("S", "web", "DONE", title, "s1", "viviro", "Log/Reports/r.md"),
             '## S | web | DONE | "%s"\nSession: s1\nEngine: viviro\nResult: see Log/Reports/r.md\n\n' % ("t" * 120)),
            (("S", "web", "NOT RUN (needs the live Tamlix turn)", title, "", "", "Log/Reports/r.md"),
             '## S | web | NOT RUN (needs the live Tamlix turn) | "%s"\nResult: see Log/Reports/r.md\n\n' % ("t" * 90)),
            (("S", "web", "DISPATCH FAILED", "a\tb", "", "", ""), '## S | web | DISPATCH FAILED | "a b"\n\n'),
            (("S", "web", "NO RESULT (no-result)", "x", "", "", "r"), '## S | web | NO RESULT (no-result) | "x"\nSession: n/a\n'
                                                                       'Engine: ?\nResult: see r\n\n'),
        ])
        self.assertEqual(d.report_head("web", "S", "2", "B"), "# web team — S\n\nChain-Depth: 2\n\n## Brief\n\nB\n\n## Reply\n\n")
        self.assertEqual(d.report_head("web", "S", "2x", "B"), "# web team — S\n\n## Brief\n\nB\n\n## Reply\n\n")
        self.table(d.report_origin, [
            (("Log/Reports/20260101-0930-web-x.md", "# web team — 2026-01-01 09:30"), "the web report of 09:30"),
            (("Log/Reports/20260101-0930-web-x.md", "# a team — b team — c"), "the a team — b report of 09:30"),
            (("Log/Reports/20260101-0930-web-x.md", "#  team — x"), ""),
            (("Log/Reports/20260101-0930-web-x.md", "no title"), ""),
        ])
        self.assertEqual(d.follow_up_row("x", ""), "Dovrin's follow-up: x")
        self.assertEqual(d.follow_up_row("x", "Dovrin"), "Dovrin's follow-up (from Dovrin): x")
        self.assertEqual(d.engine_preface("agy", "viviro returned nothing (x)"),
                         "You run on agy, not on Viviro Code: there is no Agent tool and no subagents, so do all the "
                         "delegated work yourself in this session. Do not use agy's own browser tools; use Tamlix's "
                         "shared browser tools or leave the step to the live turn. You are the fallback: viviro returned "
                         "nothing (x). Say so in a \"Notes:\" line of your reply.\n\n")

    def test_repoint(self):
        text = "Repo: /r/app\nRead /r/app/README.md in /r/app, not /r/app-old, /r/apps or /r/app.x\n  Repo: /r/app stays"
        self.assertEqual(d.repoint(text, "/r/app", "/w/app-1"),
                         "Repo: /r/app\nRead /w/app-1/README.md in /w/app-1, not /r/app-old, /r/apps or /r/app.x\n"
                         "  Repo: /r/app stays")

    def test_queue_rows(self):
        queue = ("# Queue\n- [ ] fix it  <!-- status:queued report:Log/Reports/a%20b%25.md -->\r\n"
                 "- [x] Done one <!-- Status:done -->\n- [ ] no status <!-- added:x -->\n"
                 "```\n- [ ] fenced  <!-- status:queued -->\n```\n- [ ] short <!--x-->\n- [ ] dash <!-- status:- -->\n")
        self.table(lambda w: d.row_status(queue, w), [("fix it", "queued"), (" fix it ", "queued"), ("Done one", "done"),
                                                      ("no status", ""), ("fenced", ""), ("short", ""), ("dash", ""),
                                                      ("nothing", "")])
        self.assertEqual(d.row_report(queue.replace("\r", ""), "fix it"), "Log/Reports/a b%.md")
        self.assertEqual(d.row_report(queue, "Done one"), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
