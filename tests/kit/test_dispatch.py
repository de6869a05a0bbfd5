"""dispatch.sh: starting a run, running the agent (fake viviro / codex on
PATH), filing its report and settling its queue rows.

The kit scripts dispatch.sh calls (queue.sh, note.sh, row-held.sh, status.sh,
disk-full.sh, qa.sh, pause.sh, hand-back.sh, merge-run.sh, wt-retire.sh) are
replaced in each temporary HQ by small stand-ins that record their calls, so
these tests pin dispatch.sh's own behaviour and the arguments it passes."""
import json
import os
import re
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.dirname(__file__))
import kithq  # noqa: E402

# Every stand-in appends its name and arguments (tab-separated) to calls.log.
STANDINS = {
    "queue.sh": r'''
        log "queue.sh" "$@"
        case "$1" in
          set) [[ "$2" == done ]] && exit "${FAKE_DONE_RC:-0}"; exit 0 ;;
          *) exit 0 ;;
        esac''',
    "note.sh": r'''
        log "note.sh" "$@"
        if [[ "$1" == queue ]]; then
          printf -- '- [ ] %s  <!-- status:%s added:2026-01-01T00:00:00Z%s %s -->\n' "$2" "${HQ_NOTE_STATUS:-queued}" "${3:+ project:$3}" "${HQ_NOTE_META:-}" >>"$HQ/QUEUE.md"
          echo "appended to QUEUE.md"
        fi''',
    "row-held.sh": r'''
        log "row-held.sh" "$@"
        case "$1" in
          adopt) [[ -n "${FAKE_ADOPT:-}" ]] && { echo "$FAKE_ADOPT"; exit 0; }; exit 1 ;;
          *) exit 1 ;;
        esac''',
    "status.sh": 'log "status.sh" "$@"',
    "disk-full.sh": r'''
        log "disk-full.sh" "$@"
        [[ "$1" == gb ]] && echo "${FAKE_GB:-100}"
        [[ "$1" == low ]] && exit 1
        exit 0''',
    "qa.sh": 'log "qa.sh" "$@"; grep -q "^Verified: yes" "$2"',
    "pause.sh": 'log "pause.sh" "$@"',
    "hand-back.sh": 'log "hand-back.sh" "$@"',
    "merge-run.sh": r'''
        log "merge-run.sh" "$@"
        if [[ "$1" == repath ]]; then sed "s|$2|$3|g"; exit 0; fi
        if [[ "$1" == run ]]; then
          git -C "$2" merge -q --ff-only "$3" >/dev/null 2>&1 || exit 11
          git -C "$2" worktree remove --force "$4" && git -C "$2" branch -D "$3" >/dev/null
        fi''',
    "wt-retire.sh": 'log "wt-retire.sh" "$@"',
}

STANDIN_HEAD = r'''#!/usr/bin/env bash
HQ="$(cd "$(dirname "$0")/../.." && pwd)"
log() { local IFS=$'\t'; printf '%s\n' "$*" >>"$HQ/calls.log"; }
'''

# A fake viviro: records its arguments and working folder, then prints the
# JSON result the real one prints in print mode.
FAKE_VIVIRO = r'''
    d="${FAKE_DIR:?}"
    n=$(( $(cat "$d/viviro.count" 2>/dev/null || echo 0) + 1 )); echo "$n" >"$d/viviro.count"
    printf '%s\0' "$@" >"$d/viviro.args.$n"
    pwd >"$d/viviro.cwd"
    env >"$d/viviro.env"
    if [[ -n "${FAKE_VIVIRO_MODE:-}" && "$FAKE_VIVIRO_MODE" == auth ]]; then
      echo '{"type":"result","is_error":true,"result":"Not logged in · Please run /login","session_id":"s-auth"}'
      exit 1
    fi
    if [[ -n "${FAKE_VIVIRO_MODE:-}" && "$FAKE_VIVIRO_MODE" == nothing ]]; then exit 1; fi
    if [[ -n "${FAKE_VIVIRO_MODE:-}" && "$FAKE_VIVIRO_MODE" == touch ]]; then echo x >>changed.txt; exit 1; fi
    if [[ -n "${FAKE_VIVIRO_MODE:-}" && "$FAKE_VIVIRO_MODE" == commit ]]; then
      echo "work" >feature.txt; git add feature.txt; git commit -qm "feature"
    fi
    if [[ -n "${FAKE_SLEEP:-}" ]]; then sleep "$FAKE_SLEEP"; fi
    if [[ "${FAKE_VIVIRO_MODE:-}" == stalled ]]; then
      echo "stalled: no progress since 09:00, last command make" >"$FAKE_HQ/Log/.dispatch/stalled-$PPID.txt"
      echo '{"type":"result","result":"","session_id":"sess-stall"}'; exit 0
    fi
    if [[ "${FAKE_VIVIRO_MODE:-}" == credits ]]; then
      echo '{"type":"result","is_error":true,"result":"","error":"rate_limit: 429 usage limit reached","session_id":"sess-c"}'; exit 1
    fi
    reply_file="$d/reply.$n"; [[ -f "$reply_file" ]] || reply_file="$d/reply"
    jq -n --rawfile r "$reply_file" --argjson t "${FAKE_TURNS:-12}" '{type:"result", result:$r, session_id:"sess-42", num_turns:$t,
      total_cost_usd:0.25, terminal_reason:"completed",
      permission_denials:[{tool_name:"Bash", tool_input:{command:"rm -rf /tmp/x"}}],
      modelUsage:{"viviro-sonnet-5-5":{outputTokens:321}}}'
'''

FAKE_CODEX = r'''
    d="${FAKE_DIR:?}"
    printf '%s\0' "$@" >"$d/codex.args"
    env >"$d/codex.env"
    last=""
    while (( $# )); do [[ "$1" == --output-last-message ]] && last="$2"; shift; done
    # The head of the run on its error output, as the real Codex writes it.
    printf 'OpenAI Codex v0.177.4\n--------\nworkdir: %s\nmodel: gpt-6-codex\nprovider: openai\n' "$PWD" >&2
    printf 'session id: 0199aaaa-bbbb-cccc-dddd-eeeeffff0000\n--------\nuser\n' >&2
    echo "codex: done"
    printf 'Done: codex did it\nVerified: yes, ran it\n' >"$last"
'''

REPLY_OK = "Done: the page is fixed.\nVerified: yes, opened it as the owner does.\nTest it yourself: open the page.\n"


class DispatchCase(kithq.HqCase):
    def setUp(self):
        super().setUp()
        for name, body in STANDINS.items():
            p = self.script(name)
            with open(p, "w") as f:
                f.write(STANDIN_HEAD + textwrap.dedent(body) + "\n")
            os.chmod(p, 0o755)
        os.makedirs(self.path("Teams/web"))
        self.fd = os.path.join(self.root, "fake")
        os.makedirs(self.fd)
        self.env["FAKE_DIR"] = self.fd
        self.env["HQ_LOCK_POLL"] = "0.2"
        self.env.update(GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")
        self.fake_program("viviro", FAKE_VIVIRO)
        self.reply(REPLY_OK)
        # The secret guard's configuration, as the program writes it at start.
        self.write("protect/viviro-settings.json", "{}", root=self.data)

    def tearDown(self):
        # every failing command is logged by the error trap: a clean run logs none
        self.assertNotIn("dispatch.sh ERR", self.drain())
        super().tearDown()

    def reply(self, text, n=None):
        with open(os.path.join(self.fd, "reply" if n is None else "reply.%d" % n), "w") as f:
            f.write(text)

    def calls(self, name=None):
        try:
            lines = self.read("calls.log").splitlines()
        except FileNotFoundError:
            return []
        rows = [line.split("\t") for line in lines]
        return [r[1:] for r in rows if name is None or r[0] == name]

    def viviro_args(self, n=1):
        with open(os.path.join(self.fd, "viviro.args.%d" % n)) as f:
            return f.read().split("\0")[:-1]

    def dispatch(self, *args, input=None, env=None, timeout=120):
        return self.run_kit("dispatch.sh", *args, input=input, env=env, timeout=timeout)

    def reports(self):
        d = self.path("Log/Reports")
        return sorted(f for f in os.listdir(d) if f.endswith(".md")) if os.path.isdir(d) else []

    def drain(self):
        try:
            return self.read("Log/DRAIN.md")
        except FileNotFoundError:
            return ""

    def git(self, repo, *args):
        return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True, text=True,
                              env=dict(self.env, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t",
                                       GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")).stdout

    def make_repo(self, name="app"):
        repo = os.path.join(self.home, "Code", name)
        os.makedirs(repo)
        self.git(repo, "init", "-q", "-b", "main")
        self.write("README.md", "hello\n", root=repo)
        self.git(repo, "add", "README.md")
        self.git(repo, "commit", "-qm", "first")
        return repo


class Invocation(DispatchCase):
    def test_usage_and_unknown_team(self):
        for args, code, words in [
            ((), 2, "usage: dispatch.sh <team> \"<brief>\" [session-id]"),
            (("web",), 2, "usage: dispatch.sh"),
            (("nope", "do it"), 3, "DISPATCH FAILED: unknown team 'nope'. Started nothing. Known teams: web, "
                                   "and the HQ desks research, hiring, org, librarian, memory, entity."),
            (("../Teams/web", "do it"), 3, "unknown team '../Teams/web'"),
        ]:
            with self.subTest(args=args):
                r = self.dispatch(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(words, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.count")))
        self.assertEqual(self.calls(), [])

    def test_snapshot_is_removed_and_no_leftovers(self):
        r = self.dispatch("web", "Request: fix the header\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([f for f in os.listdir(self.root) if f.startswith("dispatch.")], [])
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(sorted(os.listdir(self.path("Log/.dispatch"))), [])


class ARun(DispatchCase):
    def test_team_run_files_report_and_settles_row(self):
        self.write("QUEUE.md", "# Queue\n\n- [ ] fix the header  <!-- status:queued added:2026-01-01T00:00:00Z -->\n")
        brief = "BRIEF\nFrom: Dovrin\nQueue: fix the header\n\nRequest: fix the header\n\nMake it blue.\n"
        r = self.dispatch("web", brief)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout
        self.assertTrue(out.startswith(REPLY_OK.rstrip("\n")), out)
        m = re.search(r"REPORT: (Log/Reports/\d{8}-\d{4}-web-fix-the-header\.md)\n", out)
        self.assertTrue(m, out)
        self.assertIn("ENGINE: viviro | MODEL: sonnet | CHANGED: unknown (no git repo among: ", out)
        self.assertRegex(out, r"STUB: 0 \| CREDITS: ok \| PROMOTE: none \| TERMINAL: completed \| TURNS: 12 "
                              r"\| DENIALS: 1 \| COST: \$0.25\n$")
        self.assertIn("SESSION_ID: sess-42\n", out)
        report = self.read(m.group(1))
        self.assertTrue(report.startswith("# web team — "), report)
        self.assertIn("## Brief\n\n" + brief.rstrip("\n"), report)
        self.assertIn("## Reply\n\n" + REPLY_OK, report)
        self.assertIn("## Refused by permissions\n\nThe run's settings (~/Tamlix/Teams/web/.viviro/settings.json) and "
                      "HQ's (~/Tamlix/.viviro/settings.json) refused these; nobody was there to approve them:\n", report)
        self.assertIn("- Bash: rm -rf /tmp/x", report)
        self.assertRegex(report, r"\n---\nSession: sess-42 \| Model: sonnet \| Cost: \$0.25 \| Engine: viviro "
                                 r"\| Models: viviro-sonnet-5-5 321 out \| Task: t\d{8}T\d{6}Z-\d+\n$")
        q = self.calls("queue.sh")
        self.assertEqual(q[0], ["set", "dispatched", "fix the header", "web"])
        self.assertIn(["set", "done", "fix the header", "web", m.group(1)], q)
        st = [c[0] for c in self.calls("status.sh")]
        self.assertEqual(st[0], "team-start")
        self.assertIn("team-end", st)
        self.assertRegex(self.read("Log/DELEGATIONS.md"), r'^## \d{4}-\d\d-\d\d \d\d:\d\d \| web \| DONE \| "fix the header"\n'
                                                         r'Session: sess-42\nEngine: viviro\nResult: see Log/Reports/\S+\.md\n\n$')
        # the agent ran in the team folder, stdin closed, prompt after "--"
        self.assertEqual(self.read("viviro.cwd", root=self.fd).strip(), self.path("Teams/web"))
        args = self.viviro_args()
        self.assertEqual(args[:3], ["-p", "--output-format", "json"])
        self.assertEqual(args[-2], "--")
        self.assertTrue(args[-1].startswith(brief.rstrip("\n")))
        self.assertIn("Close-out (HQ):", args[-1])
        for flag in ("--strict-mcp-config", "--exclude-dynamic-system-prompt-sections", "--agents"):
            self.assertIn(flag, args)
        self.assertEqual(args[args.index("--fallback-model") + 1], "haiku")
        self.assertIn("Edit(/%s/.viviro/scripts/**)" % self.hq, args)
        # the brief was inline, so it is kept in Log/Briefs
        self.assertEqual(len(os.listdir(self.path("Log/Briefs"))), 1)

    def test_provider_keys_never_reach_the_agent(self):
        r = self.dispatch("web", "Request: x y z\n", env={"VORAZO_API_KEY": "sk-secret",
                                                           "VORAZO_AUTH_TOKEN": "tok", "VIVIROCODE": "1"})
        self.assertEqual(r.returncode, 0, r.stderr)
        env = self.read("viviro.env", root=self.fd)
        self.assertNotIn("sk-secret", env)
        self.assertNotIn("VORAZO_AUTH_TOKEN", env)
        self.assertNotIn("VIVIROCODE=", env)
        self.assertIn("VIVIRO_CODE_PRINT_BG_WAIT_CEILING_MS=5400000", env)

    def test_brief_words_are_data_not_shell(self):
        evil = 'Request: $(touch pwned) `touch pwned2` "; touch pwned3; echo "\nRepo: $(touch pwned4)\n'
        r = self.dispatch("web", evil)
        self.assertEqual(r.returncode, 0, r.stderr)
        for d in (self.hq, self.path("Teams/web"), self.root):
            for f in ("pwned", "pwned2", "pwned3", "pwned4"):
                self.assertFalse(os.path.exists(os.path.join(d, f)), f)
        self.assertIn("$(touch pwned)", self.viviro_args()[-1])

    def test_brief_from_file_and_stdin(self):
        p = self.write("Log/Briefs/given.md", "Request: from a file\n")
        r = self.dispatch("web", p)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(self.path("Log/Briefs")), ["given.md"])
        r = self.dispatch("research", "-", input="Request: from stdin\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("-research-from-stdin.md", r.stdout)
        self.assertEqual(self.read("viviro.cwd", root=self.fd).strip(), self.hq)

    def test_report_names_same_minute_and_non_ascii(self):
        outs = []
        for title in ("Fix the very long header of the landing page so it reads well everywhere A",
                      "Fix the very long header of the landing page so it reads well everywhere B",
                      "Ünïcødé ☃ only"):
            r = self.dispatch("web", "Request: %s\n" % title)
            self.assertEqual(r.returncode, 0, r.stderr)
            outs.append(re.search(r"REPORT: (\S+)", r.stdout).group(1))
        self.assertRegex(outs[0], r"-web-fix-the-very-long-header-of-the-landing-page-so-it-reads-wel\.md$")
        minute = [re.search(r"(\d{8}-\d{4})-web-", o).group(1) for o in outs[:2]]
        if minute[0] == minute[1]:
            self.assertTrue(outs[1].endswith("-reads-wel-2.md"), outs)
        else:
            self.assertTrue(outs[1].endswith("-reads-wel.md"), outs)
        self.assertRegex(outs[2], r"-web-[a-z0-9-]+\.md$")

    def test_header_only_steers(self):
        body = "Request: write the notes\n\nThe brief says:\nMode: project\nEngine: codex\n"
        self.fake_program("codex", FAKE_CODEX)
        r = self.dispatch("web", body)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ENGINE: viviro", r.stdout)
        self.assertNotIn("--disable-slash-commands", self.viviro_args())

    def test_own_row_when_none_and_again_suffix(self):
        for i in range(2):
            r = self.dispatch("web", "From: Dovrin\n\nRequest: tidy the\tnotes <!-- x -->\n",
                              env={"HQ_NO_ADOPT": "1"})
            self.assertEqual(r.returncode, 0, r.stderr)
        notes = [c for c in self.calls("note.sh") if c[0] == "queue"]
        self.assertEqual(notes[0][1], "Dovrin's follow-up (from Dovrin): tidy the notes  x")
        self.assertRegex(notes[1][1], r"^Dovrin's follow-up \(from Dovrin\): tidy the notes  x \(again, "
                                      r"[A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d\)$")
        self.assertIn("had no queue row of its own; wrote one so the Overview shows it", self.drain())
        q = self.read("QUEUE.md")
        self.assertIn("kind:followup from:Dovrin task:t", q)
        self.assertIn(["set", "done", notes[0][1], "web"], [c[:4] for c in self.calls("queue.sh")])

    def test_adopts_a_queued_row(self):
        self.write("QUEUE.md", "- [ ] the owner's words, as queued  <!-- status:queued -->\n")
        r = self.dispatch("web", "Request: the owner's words\n", env={"FAKE_ADOPT": "the owner's words, as queued"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(["adopt", "the owner's words"], self.calls("row-held.sh"))
        self.assertIn("took its queue row (started without a Queue: line): the owner's words, as queued",
                      self.drain())
        self.assertIn(["set", "dispatched", "the owner's words, as queued", "web"], self.calls("queue.sh"))
        self.assertEqual([c for c in self.calls("note.sh") if c[0] == "queue"], [])

    def test_not_verified_row_goes_needs_owner(self):
        self.write("QUEUE.md", "- [ ] fix it  <!-- status:queued -->\n")
        r = self.dispatch("web", "Queue: fix it\n\nRequest: fix it\n", env={"FAKE_DONE_RC": "4"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("NOT DONE: the report does not state the fix was verified", r.stderr)
        needs = [c for c in self.calls("queue.sh") if c[:2] == ["set", "needs-owner"]]
        self.assertEqual(needs[0][2], "fix it")
        self.assertEqual(needs[0][-2:], ["--reason", "run finished but its report does not say it was checked "
                                                     "in your scenario"])


class Guards(DispatchCase):
    def test_paused_refuses_and_gives_the_row_back(self):
        self.write(".viviro/PAUSED", "2026-01-01T00:00:00Z\n")
        self.write("QUEUE.md", "- [ ] do it  <!-- status:queued -->\n")
        r = self.dispatch("web", "Queue: do it\n\nRequest: do it\n")
        self.assertEqual(r.returncode, 6)
        self.assertIn("PAUSED: HQ is paused (.viviro/PAUSED); not dispatching web. Press play or run pause.sh "
                      "resume.", r.stderr)
        self.assertIn(["set-if", "dispatched", "queued", "do it"], self.calls("queue.sh"))
        self.assertIn("PAUSED: not starting web (before start); the row is back in the queue", self.drain())
        self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.count")))
        self.assertEqual(os.listdir(self.path("Log/.dispatch")), [])

    def test_disk_low_refuses(self):
        r = self.dispatch("web", "Request: do it\n", env={"FAKE_GB": "3", "HQ_NO_ADOPT": "1"})
        self.assertEqual(r.returncode, 5)
        self.assertIn("DISK LOW: 3G free; not dispatching (HQ_MIN_FREE_GB=5)", r.stderr)
        self.assertIn(["todo", "free disk space: only 3G left and HQ refuses to dispatch below 5G "
                               "(see Log/DRAIN.md) @hq"], self.calls("note.sh"))
        self.assertIn(["mark"], self.calls("disk-full.sh"))
        # its own row is taken back
        self.assertEqual(self.calls("queue.sh")[-1][0], "unwrite")

    def test_blocker_guard_files_without_running(self):
        self.write("Log/Reports/20260101-0900-web-check.md",
                   "# web team — x\n\n## Reply\n\nCould not click: no Tamlix browser tools in a detached run.\n")
        r = self.dispatch("web", "Request: finish the check left in Log/Reports/20260101-0900-web-check.md\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("TERMINAL: needs-live-turn", r.stdout)
        self.assertIn("ENGINE: none", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.count")))
        self.assertIn("NOT RUN (needs the live Tamlix turn)", self.read("Log/DELEGATIONS.md"))
        needs = [c for c in self.calls("queue.sh") if c[:2] == ["set", "needs-owner"]]
        self.assertTrue(needs and "needs the live Tamlix turn (no Tamlix browser tools" in needs[0][-1], needs)
        # "Retry: anyway" runs it
        r = self.dispatch("web", "Retry: anyway\nRequest: finish the check left in "
                                 "Log/Reports/20260101-0900-web-check.md\n")
        self.assertIn("ENGINE: viviro", r.stdout)


class Engines(DispatchCase):
    def test_auth_failure_falls_back_to_codex(self):
        self.fake_program("codex", FAKE_CODEX)
        r = self.dispatch("web", "Request: do a thing\n", env={"FAKE_VIVIRO_MODE": "auth"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ENGINE: codex | MODEL: gpt-6-codex |", r.stdout)
        self.assertIn("SESSION_ID: 0199aaaa-bbbb-cccc-dddd-eeeeffff0000", r.stdout)
        self.assertTrue(r.stdout.startswith("Done: codex did it"))
        # The report names the session and the model Codex ran on, not the coordinator's.
        report = self.read(re.search(r"REPORT: (\S+)", r.stdout).group(1))
        self.assertIn("Session: 0199aaaa-bbbb-cccc-dddd-eeeeffff0000 | Model: gpt-6-codex | Cost: $? | Engine: codex",
                      report)
        promos = self.read("Log/PROMOTIONS.md")
        self.assertIn("CODEX FALLBACK used after viviro failed (viviro-auth-failed)", promos)
        self.assertIn("Note: codex has no subagents; the coordinator did the work itself.", promos)
        args = self.read("codex.args", root=self.fd).split("\0")[:-1]
        self.assertEqual(args[0], "exec")
        self.assertIn("workspace-write", args)
        self.assertTrue(args[-1].startswith("You run on codex"))
        # the preface is a paragraph of its own, and the brief follows it whole
        self.assertIn(' You are the fallback: viviro returned nothing (viviro-auth-failed). Say so in a "Notes:" line '
                      'of your reply.\n\nRequest: do a thing\n', args[-1])
        env = self.read("codex.env", root=self.fd)
        self.assertRegex(env, r"TAMLIX_HANDOFF=floor-\d+:[0-9a-f]{48}\n")
        self.assertFalse(os.path.exists(self.path("Log/.dispatch/floor/%s.ticket" % "x")))

    def test_forced_engine_has_no_fallback_and_nothing_fails_rows(self):
        self.fake_program("codex", FAKE_CODEX)
        self.write("QUEUE.md", "- [ ] do it  <!-- status:queued -->\n")
        r = self.dispatch("web", "Engine: viviro\nQueue: do it\n\nRequest: do it\n",
                          env={"FAKE_VIVIRO_MODE": "nothing"})
        self.assertEqual(r.returncode, 4)
        self.assertIn("DISPATCH FAILED: no session started and no result returned for web.", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "codex.args")))
        self.assertIn(["set", "failed", "do it", "web", "--reason", "Viviro Code ended without a reply."],
                      self.calls("queue.sh"))
        self.assertIn("DISPATCH FAILED", self.read("Log/DELEGATIONS.md"))

    def test_no_fallback_after_the_tree_changed(self):
        self.fake_program("codex", FAKE_CODEX)
        team = self.path("Teams/web")
        self.git(team, "init", "-q")
        r = self.dispatch("web", "Request: do it\n", env={"FAKE_VIVIRO_MODE": "touch"})
        self.assertEqual(r.returncode, 4)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "codex.args")))
        self.assertIn("ended with no reply after changing its tree; no fallback brain (outcome unknown)",
                      self.drain())

    def test_codex_engine_from_settings(self):
        self.fake_program("codex", FAKE_CODEX)
        self.write("settings.json", '{"brain": "codex"}', root=self.data)
        r = self.dispatch("web", "Request: do it\n")
        self.assertIn("ENGINE: codex", r.stdout)
        self.assertIn("engine: codex (from the brain picked in Tamlix)", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.count")))

    def test_codex_is_never_started_without_the_secret_guard(self):
        self.fake_program("codex", FAKE_CODEX)
        self.write("settings.json", '{"brain": "codex"}', root=self.data)
        os.remove(os.path.join(self.data, "protect", "viviro-settings.json"))
        self.dispatch("web", "Request: do it\n")
        self.assertFalse(os.path.exists(os.path.join(self.fd, "codex.args")))
        self.assertIn("web: codex not started: guard-args.sh: no guard configuration found", self.drain())

    def test_kit_runs_take_the_guard_and_the_grants_from_the_data_folder(self):
        owner = os.path.join(self.root, "granted-by-owner")
        agent = os.path.join(self.root, "written-by-agent")
        os.makedirs(owner)
        os.makedirs(agent)
        self.write("protect/viviro-settings.json",
                   json.dumps({"permissions": {"deny": [], "additionalDirectories": [owner]}}), root=self.data)
        self.write(".viviro/settings.json", json.dumps({"permissions": {"additionalDirectories": [agent]}}))
        self.dispatch("web", "Request: do it\n")
        self.assertIn("TAMLIX_GUARD_CONFIG=%s\n" % self.data, self.read("viviro.env", root=self.fd))

        self.fake_program("codex", FAKE_CODEX)
        self.write("settings.json", '{"brain": "codex"}', root=self.data)
        self.dispatch("web", "Request: do it again\n")
        args = self.read("codex.args", root=self.fd).split("\0")[:-1]
        added = [args[i + 1] for i, a in enumerate(args) if a == "--add-dir"]
        self.assertIn(owner, added)
        self.assertNotIn(agent, added)
        self.assertIn("TAMLIX_GUARD_CONFIG=%s\n" % self.data, self.read("codex.env", root=self.fd))

    def test_a_granted_home_folder_is_given_as_its_plain_sub_folders(self):
        # A home folder (its .config and .local hold keys and the program's
        # own data) is never writable whole; its other folders are.
        home = os.path.join(self.root, "granted-home")
        for sub in (".config", ".local/share", "Projects", "Documents"):
            os.makedirs(os.path.join(home, sub))
        plain = os.path.join(self.root, "granted-plain")
        os.makedirs(os.path.join(plain, ".hidden"))
        self.write("protect/viviro-settings.json",
                   json.dumps({"permissions": {"deny": [], "additionalDirectories": [home, plain]}}), root=self.data)
        self.fake_program("codex", FAKE_CODEX)
        self.write("settings.json", '{"brain": "codex"}', root=self.data)
        self.dispatch("web", "Request: do it\n")
        args = self.read("codex.args", root=self.fd).split("\0")[:-1]
        added = [args[i + 1] for i, a in enumerate(args) if a == "--add-dir"]
        self.assertEqual([a for a in added if a.startswith(self.root + "/granted-")],
                         [os.path.join(home, "Documents"), os.path.join(home, "Projects"), plain])

    def test_model_choice(self):
        self.write("Teams/web/.viviro/dispatch.conf", "MODEL=opus\n")
        for hdr, env, want in [("", {}, "opus"), ("Model: haiku.\n", {}, "haiku"),
                               ("", {"TAMLIX_FLOOR_MODEL": "sonnet"}, "sonnet"),
                               ("Model: haiku\n", {"TAMLIX_FLOOR_MODEL": "sonnet"}, "haiku"),
                               ("", {"TAMLIX_WORKER_MODEL": "viviro-opus-5-5", "TAMLIX_WORKER_EFFORT": "high"},
                                "viviro-opus-5-5")]:
            with self.subTest(hdr=hdr, env=env):
                if os.path.exists(os.path.join(self.fd, "viviro.count")):
                    os.remove(os.path.join(self.fd, "viviro.count"))
                r = self.dispatch("web", hdr + "Request: pick a model\n", env=env)
                self.assertIn("| MODEL: %s |" % want, r.stdout)
                args = self.viviro_args()
                self.assertEqual(args[args.index("--model") + 1], want)
                if "TAMLIX_WORKER_EFFORT" in env:
                    self.assertEqual(args[args.index("--effort") + 1], "high")


FAKE_AGY = r'''
    d="${FAKE_DIR:?}"
    printf '%s\0' "$@" >"$d/agy.args"
    cat >"$d/agy.stdin"
    echo '{"event":"init","conversation_id":"conv-7"}'
    echo '{"event":"result","status":"ERROR","response":"not this"}'
    echo '{"event":"result","status":"SUCCESS","response":"Done: agy did it"}'
'''


class MoreEngines(DispatchCase):
    def test_agy_gets_the_brief_as_one_json_event(self):
        self.fake_program("agy", FAKE_AGY)
        r = self.dispatch("web", "Engine: antigravity\n\nRequest: do it with agy\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("Done: agy did it\n"), r.stdout)
        self.assertIn("SESSION_ID: conv-7\n", r.stdout)
        self.assertIn("ENGINE: agy", r.stdout)
        event = json.loads(self.read("agy.stdin", root=self.fd))
        self.assertEqual(event["event"], "user")
        self.assertIn("Request: do it with agy", event["message"]["content"])
        self.assertIn("leave the step to the live turn.\n\nEngine: antigravity\n\nRequest: do it with agy",
                      event["message"]["content"])
        args = self.read("agy.args", root=self.fd).split("\0")
        self.assertIn("stream-json", args)

    def test_credits_exhausted_fails_the_row_and_says_so(self):
        self.write("QUEUE.md", "- [ ] spend it  <!-- status:queued -->\n")
        r = self.dispatch("web", "Queue: spend it\n\nRequest: spend it\n", env={"FAKE_VIVIRO_MODE": "credits"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("CREDITS: EXHAUSTED", r.stdout)
        self.assertTrue(r.stdout.startswith("(no result returned. stderr saved at Log/Reports/"), r.stdout)
        promos = self.read("Log/PROMOTIONS.md")
        self.assertIn("CREDITS EXHAUSTED on model=sonnet", promos)
        self.assertIn("Run: .viviro/scripts/model-tier.sh fallback <tier>  — or wait for the quota to reset.", promos)
        self.assertIn(["set", "failed", "spend it", "web"], [c[:4] for c in self.calls("queue.sh")])

    def test_stopped_by_the_drainer(self):
        self.fake_program("codex", FAKE_CODEX)
        self.write("QUEUE.md", "- [ ] slow one  <!-- status:queued -->\n")
        r = self.dispatch("web", "Queue: slow one\n\nRequest: slow one\n",
                          env={"FAKE_VIVIRO_MODE": "stalled", "FAKE_HQ": self.hq})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("Stopped by the drainer (bin/stall-stop.sh): stalled: no progress"),
                        r.stdout)
        self.assertIn("Verified: no (the run was stopped)", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "codex.args")))  # no fallback after a stop
        failed = [c for c in self.calls("queue.sh") if c[:2] == ["set", "failed"]]
        self.assertEqual(failed[0][-2:], ["--reason", "stalled: no progress since 09:00, last command make"])

    def test_heartbeat_while_the_agent_works(self):
        r = self.dispatch("web", "Request: take a while\n", env={"FAKE_SLEEP": "3", "HQ_HEARTBEAT_SECS": "1"})
        self.assertEqual(r.returncode, 0, r.stderr)
        beats = [c for c in self.calls("status.sh") if c[0] == "heartbeat"]
        self.assertTrue(beats, self.calls("status.sh"))
        self.assertEqual(beats[0][1], "web")
        self.assertRegex(beats[0][3], r"^\d+$")


class Handoff(DispatchCase):
    def test_inside_codex_sandbox_without_ticket(self):
        r = self.dispatch("web", "Request: x\n", env={"CODEX_SANDBOX": "seatbelt"})
        self.assertEqual(r.returncode, 7)
        self.assertIn("DISPATCH FAILED: this shell is inside Codex's sandbox", r.stderr)
        self.assertIn("NEEDS HQ: dispatch <team> - <what it must do>", r.stderr)

    def test_handoff_request_is_answered_outside(self):
        import threading
        hand = self.path("Log/.dispatch/handoff")
        seen = {}

        def answer():
            for _ in range(200):
                reqs = [f for f in os.listdir(hand) if f.endswith(".req")] if os.path.isdir(hand) else []
                if reqs:
                    rid = reqs[0][:-4]
                    seen["req"] = self.read(os.path.join(hand, rid + ".req"))
                    seen["brief"] = self.read(os.path.join(hand, rid + ".brief"))
                    self.write(rid + ".out", "DISPATCHED (detached): pid 1234 | task t1-1234 | team web\n", root=hand)
                    self.write(rid + ".rc", "0\n", root=hand)
                    return
                time.sleep(0.05)

        t = threading.Thread(target=answer)
        t.start()
        r = self.dispatch("web", "Request: from the sandbox\n",
                          env={"CODEX_SANDBOX": "seatbelt", "TAMLIX_HANDOFF": "floor-9:abc", "HQ_CHAIN_DEPTH": "2"})
        t.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "DISPATCHED (detached): pid 1234 | task t1-1234 | team web\n")
        self.assertEqual(seen["req"], "ticket=floor-9:abc\nteam=web\nresume=\nenv.HQ_CHAIN_DEPTH=2\n")
        self.assertEqual(seen["brief"], "Request: from the sandbox\n")
        self.assertEqual(os.listdir(hand), [])
        self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.count")))


class InTheProgramsSandbox(DispatchCase):
    """The program hands the kit its sandbox (HQ_SANDBOX): every agent a run
    starts goes through it, and a run asked for from inside it is handed to
    the program, since nothing outlives the agent that started it there."""

    def sandbox(self):
        """A stand-in for the program's --sandbox mode: it notes how it was
        asked, then runs what follows its "--"."""
        return self.fake_program("tamlix-sandbox", """
            printf '%s\\0' "$@" >"$FAKE_DIR/sandbox.args"
            printf '%s' "${TAMLIX_HANDOFF:-}" >"$FAKE_DIR/sandbox.ticket"
            while [[ $# -gt 0 && $1 != -- ]]; do shift; done
            shift
            exec "$@"
            """)

    def test_the_agent_runs_inside_it_with_a_ticket_of_its_own(self):
        r = self.dispatch("web", "Request: fix the page\n", env={"HQ_SANDBOX": self.sandbox()})
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.fd, "sandbox.args")) as f:
            args = f.read().split("\0")[:-1]
        self.assertEqual(args[:4], ["--sandbox", "--data", self.data, "--"])
        self.assertEqual(os.path.basename(args[4]), "viviro")
        self.assertEqual(args[5:], self.viviro_args())
        # A ticket that proves what it dispatches from inside as this run's
        # own; gone once the agent has ended.
        with open(os.path.join(self.fd, "sandbox.ticket")) as f:
            self.assertRegex(f.read(), r"^floor-\d+:[0-9a-f]{48}$")
        self.assertEqual(os.listdir(self.path("Log/.dispatch/floor")), [])

    def test_without_it_the_agent_runs_as_before(self):
        r = self.dispatch("web", "Request: fix the page\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "sandbox.args")))
        self.assertTrue(os.path.exists(os.path.join(self.fd, "viviro.args.1")))

    def test_a_detached_run_from_inside_is_handed_off(self):
        cases = [({"TAMLIX_SANDBOX": "bwrap", "HQ_DETACH": "1"}, 7, "inside Tamlix's sandbox, where no run outlives"),
                 ({"TAMLIX_SANDBOX": "landlock", "HQ_DETACH": "1"}, 7, "inside Tamlix's sandbox, where no run outlives")]
        for extra, rc, said in cases:
            with self.subTest(extra=extra):
                r = self.dispatch("web", "Request: x\n", env=extra)
                self.assertEqual(r.returncode, rc, r.stderr)
                self.assertIn("DISPATCH FAILED: this shell is " + said, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.args.1")))
        # Not detached: it runs where it is, inside the same sandbox.
        r = self.dispatch("web", "Request: x\n", env={"TAMLIX_SANDBOX": "bwrap", "HQ_SANDBOX": self.sandbox()})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.fd, "viviro.args.1")))


class TheBrainsTheProgramFound(DispatchCase):
    """The program hands the kit the brains' programs it found for her turns
    (HQ_BRAIN_<ENGINE>): a run starts that program, wherever it lies, and
    never one of the same name on a PATH of its own; a brain handed as
    missing is not installed, and the run says so on its row."""

    def handed(self, name, body):
        """A stand-in brain in a folder of its own, off PATH."""
        folder = os.path.join(self.root, "npm-prefix", "bin")
        os.makedirs(folder, exist_ok=True)
        p = os.path.join(folder, name)
        with open(p, "w") as f:
            f.write("#!/usr/bin/env bash\n" + textwrap.dedent(body))
        os.chmod(p, 0o755)
        return p

    def test_each_engine_runs_the_program_it_was_handed(self):
        decoy = 'echo "$0" >>"$FAKE_DIR/decoys"; exit 1\n'
        for name in ("viviro", "codex", "agy"):
            self.fake_program(name, decoy)
        bodies = {"viviro": FAKE_VIVIRO, "codex": FAKE_CODEX, "agy": FAKE_AGY}
        for engine, brief, said in [("viviro", "Request: fix it\n", "Done: the page is fixed."),
                                    ("codex", "Engine: codex\n\nRequest: fix it\n", "Done: codex did it"),
                                    ("agy", "Engine: agy\n\nRequest: fix it\n", "Done: agy did it")]:
            with self.subTest(engine=engine):
                program = self.handed(engine, bodies[engine])
                r = self.dispatch("web", brief, env={"HQ_BRAIN_" + engine.upper(): program})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(said), r.stdout)
                self.assertIn("ENGINE: " + engine, r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "decoys")), self.read("decoys", root=self.fd)
                         if os.path.exists(os.path.join(self.fd, "decoys")) else "")

    def test_a_brain_handed_as_missing_is_not_installed_and_the_row_says_why(self):
        self.fake_program("codex", FAKE_CODEX)  # on PATH, and never started
        self.write("QUEUE.md", "- [ ] write the note  <!-- status:queued -->\n")
        why = ("Codex is not installed on this computer, so this run could not start: install it, or pick another "
               "brain in Settings.")
        r = self.dispatch("web", "Queue: write the note\n\nRequest: write the note\n",
                          env={"HQ_ENGINE": "codex", "HQ_BRAIN_CODEX": "", "HQ_BRAIN_VIVIRO": ""})
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("DISPATCH FAILED: no session started and no result returned for web.", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.fd, "codex.args")))
        self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.count")))
        self.assertIn(["set", "failed", "write the note", "web", "--reason", why], self.calls("queue.sh"))
        ends = [c for c in self.calls("status.sh") if c[0] == "team-end"]
        self.assertEqual(len(ends), 1, ends)
        # no report, its own pid, and why
        self.assertEqual(ends[0][1:5] + ends[0][6:], ["web", "write the note", "-", "", why])
        self.assertRegex(ends[0][5], r"^\d+$")
        self.assertIn("web: codex is not installed on this computer; not started", self.drain())

    def test_a_brain_that_ends_without_a_reply_says_what_it_said(self):
        self.write("QUEUE.md", "- [ ] write the note  <!-- status:queued -->\n")
        program = self.handed("codex", 'echo "Error: the model service refused the key" >&2; exit 1\n')
        r = self.dispatch("web", "Engine: codex\nQueue: write the note\n\nRequest: write the note\n",
                          env={"HQ_BRAIN_CODEX": program})
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn(["set", "failed", "write the note", "web", "--reason",
                       "Codex ended without a reply: Error: the model service refused the key."], self.calls("queue.sh"))


class Answers(DispatchCase):
    def test_already_answered_marks_the_old_report(self):
        old = "Log/Reports/20260101-0900-web-the-question.md"
        self.write(old, "# web team — 2026-01-01 09:00\n\n## Reply\n\nVerified: yes\n")
        self.write("QUEUE.md", "- [ ] the question  <!-- status:queued -->\n")
        self.reply("Already answered: %s\nIt says yes.\n" % old)
        r = self.dispatch("web", "Queue: the question\n\nRequest: the question\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(self.read(old), r"\n_Asked again .* \(queue row: the question\)\. Nothing new to do: "
                                         r"this report still answers it\._\n$")
        self.assertIn(["set", "done", "the question", "web", old], self.calls("queue.sh"))
        self.assertIn("REPORT: Log/Reports/relay/", r.stdout)
        self.assertEqual(len(os.listdir(self.path("Log/Reports/relay"))), 1)


    def test_a_report_the_agent_filed_itself_is_the_runs_report(self):
        self.write("QUEUE.md", "- [ ] write it up  <!-- status:queued -->\n")
        mine = "Log/Reports/20991231-2359-web-write-up.md"
        self.fake_program("viviro", 'mkdir -p "$FAKE_HQ/Log/Reports"; echo "Verified: yes" >"$FAKE_HQ/%s"\n' % mine
                          + FAKE_VIVIRO)
        self.reply("Done: wrote %s\nVerified: yes\nTest it yourself: read it.\n" % mine)
        r = self.dispatch("web", "Queue: write it up\n\nRequest: write it up\n", env={"FAKE_HQ": self.hq})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(["set", "done", "write it up", "web", mine], self.calls("queue.sh"))
        self.assertIn("REPORT: Log/Reports/relay/", r.stdout)
        self.assertIn("web filed its own report %s; this run transcript kept unannounced at Log/Reports/relay/" % mine,
                      self.drain())

    def test_relay_leaves_the_row_to_the_live_run(self):
        self.write("QUEUE.md", "- [ ] shared row  <!-- status:dispatched -->\n")
        other = subprocess.Popen(["sleep", "60"])
        try:
            st = subprocess.run(["ps", "-o", "lstart=", "-p", str(other.pid)], capture_output=True, text=True,
                                env=dict(self.env, LC_ALL="C")).stdout.strip()
            self.write("Log/.dispatch/run-%d.queue" % other.pid, "%d\n%s\nshared row\n" % (other.pid, st))
            self.reply("Passed it on to the web run that already has it.\n")
            r = self.dispatch("web", "Queue: shared row\n\nRequest: shared row\n")
        finally:
            other.kill()
            other.wait()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("REPORT: Log/Reports/relay/", r.stdout)
        self.assertEqual([c for c in self.calls("queue.sh") if c[1] in ("done", "failed", "needs-owner")], [])
        self.assertIn("web relay not announced (its row is with a live run, whose own report is the news): shared row",
                      self.drain())

class CommandLine(DispatchCase):
    def test_flags_follow_the_header_and_settings(self):
        self.write("protect/viviro-settings.json", "{}", root=self.data)
        mcp = self.write("mcp.json", "{}")
        for hdr, env, present, absent in [
            ("MCP-config: %s\n" % mcp, {}, ["--strict-mcp-config", "--mcp-config", mcp], []),
            ("MCP: all\n", {}, [], ["--strict-mcp-config"]),
            ("", {"HQ_AGENT_MCP": "all"}, [], ["--strict-mcp-config"]),
            ("", {"HQ_AGENT_STABLE_PROMPT": "0"}, [], ["--exclude-dynamic-system-prompt-sections"]),
            ("", {"HQ_PAGE_MAKER": "off"}, [], ["--agents"]),
            ("", {}, ["--settings", os.path.join(self.data, "protect", "viviro-settings.json")], []),
            ("Mode: project\nSkills: on\n", {"HQ_NO_WORKTREE": "1"}, ["--allowedTools", "NotebookEdit"],
             ["--disable-slash-commands"]),
            ("Add-dir: %s, /no/such/folder\n" % self.data, {}, [self.data], ["/no/such/folder"]),
        ]:
            with self.subTest(hdr=hdr, env=env):
                if os.path.exists(os.path.join(self.fd, "viviro.count")):
                    os.remove(os.path.join(self.fd, "viviro.count"))
                r = self.dispatch("web", hdr + "Request: flags\n", env=dict(env, HQ_NO_ADOPT="1", HQ_NO_OWN_ROW="1"))
                self.assertEqual(r.returncode, 0, r.stderr)
                args = self.viviro_args()[:-1]
                for a in present:
                    self.assertIn(a, args)
                for a in absent:
                    self.assertNotIn(a, args)


class Stubs(DispatchCase):
    def test_promise_is_resumed_once_then_unresolved(self):
        self.reply("I dispatched it and will report back once the lanes finish.\n")
        self.write("QUEUE.md", "- [ ] build it  <!-- status:queued -->\n")
        r = self.dispatch("web", "Queue: build it\n\nRequest: build it\n", env={"FAKE_TURNS": "3"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("STUB DETECTED: the reply promised a report rather than being one.", r.stderr)
        self.assertEqual(self.viviro_args(2)[self.viviro_args(2).index("--resume") + 1], "sess-42")
        self.assertIn("STUB: 2", r.stdout)
        self.assertIn("TERMINAL: stub-unresolved", r.stdout)
        self.assertTrue(r.stdout.startswith("STUB UNRESOLVED: the agent promised twice"))
        self.assertIn(["set", "failed", "build it", "web"], [c[:4] for c in self.calls("queue.sh")])

    def test_promise_then_real_answer(self):
        self.reply("I dispatched it and will report back once the lanes finish.\n", 1)
        self.reply(REPLY_OK, 2)
        r = self.dispatch("web", "Request: build it\n", env={"HQ_NO_ADOPT": "1", "FAKE_TURNS": "3"})
        self.assertIn("STUB: 1", r.stdout)
        self.assertIn("--- the reply above was a promise; the session was resumed and returned: ---", r.stdout)


class Detached(DispatchCase):
    def test_detached_child_that_dies_at_once(self):
        self.write(".viviro/PAUSED", "2026-01-01T00:00:00Z\n")
        r = self.dispatch("web", "Request: x\n", env={"HQ_DETACH": "1"})
        if r.returncode == 0:
            # a loaded machine can take longer than the 2 s window to refuse:
            # the refusal must still be in the run's log
            log = re.search(r"output (\S+\.log)", r.stdout).group(1)
            for _ in range(300):
                if "PAUSED: HQ is paused" in self.read(log):
                    break
                time.sleep(0.1)
            self.assertIn("PAUSED: HQ is paused", self.read(log))
            return
        self.assertEqual(r.returncode, 7)
        self.assertRegex(r.stderr, r"^DETACH FAILED: pid \d+ died within 2 seconds \| team web \| output \S+\.log "
                                   r"\| last lines: detached: pid \d+ in its own session, .*PAUSED: HQ is paused")

    def test_detached_run_answers_and_finishes(self):
        self.write("QUEUE.md", "- [ ] fix it  <!-- status:queued -->\n")
        r = self.dispatch("web", "Queue: fix it\n\nRequest: fix it\n", env={"HQ_DETACH": "1"})
        self.assertEqual(r.returncode, 0, r.stderr)
        m = re.match(r"DISPATCHED \(detached\): pid (\d+) \| task t(\d{8}T\d{6}Z)-(\d+) \| team web \| output "
                     r"(\S+\.log)\n$", r.stdout)
        self.assertTrue(m, r.stdout)
        self.assertEqual(m.group(1), m.group(3))
        pid, log = int(m.group(1)), m.group(4)
        for _ in range(200):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        text = self.read(log)
        self.assertTrue(text.startswith("detached: pid %d in its own session, " % pid), text)
        self.assertIn("Task: t%s-%d" % (m.group(2), pid), self.read(re.search(r"REPORT: (\S+)", text).group(1)))
        self.assertIn(["set", "done", "fix it", "web"], [c[:4] for c in self.calls("queue.sh")])
        # an inline brief handed over is still kept in Log/Briefs
        self.assertEqual(len(os.listdir(self.path("Log/Briefs"))), 1)

    def test_killed_while_waiting_hands_the_row_back(self):
        repo = self.make_repo()
        # another live process holds the repository's lock
        holder = subprocess.Popen(["sleep", "60"])
        try:
            key = subprocess.run(["bash", "-c", 'printf %s "$1" | sha1sum | cut -c1-12', "_", repo],
                                 capture_output=True, text=True).stdout.strip()
            lock = self.path("Log/.dispatch-state/repo-%s.lock.d" % key)
            os.makedirs(lock)
            self.write("pid", "%d\n" % holder.pid, root=lock)
            self.write("QUEUE.md", "- [ ] wait for it  <!-- status:queued -->\n")
            p = subprocess.Popen([self.script("dispatch.sh"), repo, "Queue: wait for it\n\nRequest: wait for it\n"],
                                 env=self.env, cwd=self.hq, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for _ in range(100):
                if "is number 1 in line" in self.drain():
                    break
                time.sleep(0.1)
            self.assertIn("waiting: another floor holds %s (pid %d)" % (repo, holder.pid), self.drain())
            p.terminate()
            p.communicate(timeout=20)
            self.assertEqual(p.returncode, 130)
        finally:
            holder.kill()
            holder.wait()
        self.assertIn(["set-if", "dispatched", "queued", "wait for it"], self.calls("queue.sh"))
        self.assertRegex(self.drain(), r"app left the line for %s before starting \(pid \d+, SIGTERM\): its row is "
                                       r"back in the queue: wait for it" % re.escape(repo))
        self.assertFalse(os.path.exists(os.path.join(self.fd, "viviro.count")))
        self.assertEqual(os.listdir(self.path("Log/.dispatch-state/repo-%s.wait" % key)), [])


class Line(DispatchCase):
    def test_runs_of_one_folder_start_one_at_a_time_in_arrival_order(self):
        # each fake run notes when it starts and ends, and holds on until all
        # three have arrived; none may overlap
        self.fake_program("viviro", 'echo "start $(date +%s.%N) $PPID" >>"$FAKE_DIR/order"; '
                                    'for _ in $(seq 600); do [[ -f "$FAKE_DIR/release" ]] && break; sleep 0.1; done; '
                                    'sleep 0.3; echo "end $(date +%s.%N) $PPID" >>"$FAKE_DIR/order"\n' + FAKE_VIVIRO)
        order = os.path.join(self.fd, "order")

        def arrived(pid, n):
            # the first run is working, the others wait at their place in line
            if n == 0:
                return os.path.exists(order) and (" %d\n" % pid) in self.read("order", root=self.fd)
            return "is number %d in line for %s (pid %d)" % (n, self.path("Teams/web"), pid) in self.drain()
        procs = []
        for n in range(3):
            procs.append(subprocess.Popen([self.script("dispatch.sh"), "web", "Request: job %d\n" % n],
                                          env=dict(self.env, HQ_NO_ADOPT="1"), cwd=self.hq,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
            for _ in range(600):
                if arrived(procs[-1].pid, n) or procs[-1].poll() is not None:
                    break
                time.sleep(0.05)
            self.assertTrue(arrived(procs[-1].pid, n), "run %d never arrived:\n%s" % (n, self.drain()))
        self.write("release", "", root=self.fd)
        for p in procs:
            p.communicate(timeout=120)
            self.assertEqual(p.returncode, 0)
        events = [line.split() for line in self.read("order", root=self.fd).splitlines()]
        self.assertEqual([e[0] for e in events], ["start", "end"] * 3)
        self.assertEqual([e[2] for e in events[::2]], [str(p.pid) for p in procs])
        self.assertIn("waiting: another floor holds %s (pid %d)" % (self.path("Teams/web"), procs[0].pid),
                      self.drain())


class Batches(DispatchCase):
    def hold_lock(self, repo):
        holder = subprocess.Popen(["sleep", "120"])
        key = subprocess.run(["bash", "-c", 'printf %s "$1" | sha1sum | cut -c1-12', "_", repo],
                             capture_output=True, text=True).stdout.strip()
        lock = self.path("Log/.dispatch-state/repo-%s.lock.d" % key)
        os.makedirs(lock)
        self.write("pid", "%d\n" % holder.pid, root=lock)
        return holder

    def wait_drain(self, words, timeout=15):
        for _ in range(int(timeout * 10)):
            if words in self.drain():
                return
            time.sleep(0.1)
        self.fail("never logged %r:\n%s" % (words, self.drain()))

    def test_front_run_gathers_waiting_runs_into_one_batch(self):
        repo = self.make_repo()
        self.write("QUEUE.md", "".join("- [ ] item %s  <!-- status:queued -->\n" % w for w in "abc"))
        self.reply("Done: all.\n\n## Item 1\nDone: a\nVerified: yes\nTest it yourself: open a\n\n## Item 2\nNot done: no time\n\n"
                   "## Item 3\nDone: c\nVerified: yes\n")
        holder = self.hold_lock(repo)
        env = dict(self.env, HQ_NO_WORKTREE="1", HQ_BATCH_MIN="3")
        procs = []
        try:
            for n, w in enumerate("abc"):
                brief = "Mode: project\nRepo: %s\nQueue: item %s\n\nRequest: item %s\n" % (repo, w, w)
                procs.append(subprocess.Popen([self.script("dispatch.sh"), repo, brief], env=env, cwd=self.hq,
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                self.wait_drain("is number %d in line" % (n + 1))
            self.wait_drain("took 2 waiting requests for %s into this run" % repo)
            for p in procs[1:]:
                p.communicate(timeout=20)
                self.assertEqual(p.returncode, 0)
            self.assertIn("it leaves the line and that run does this request: item b", self.drain())
        finally:
            holder.kill()
            holder.wait()
        out, err = procs[0].communicate(timeout=60)
        self.assertEqual(procs[0].returncode, 0, err)
        self.assertEqual(self.read("viviro.count", root=self.fd).strip(), "1")
        prompt = self.viviro_args()[-1]
        self.assertIn("Batch: 3\nRequest: 3 requests for app in one run, starting with: item a\n", prompt)
        for i, w in enumerate("abc", 1):
            self.assertIn("## Item %d\n\nitem %s\n" % (i, w), prompt)
        report = re.search(r"REPORT: (\S+)", out).group(1)
        self.assertIn("-app-3-requests-for-app-in-one-run-starting-with-item-a", report)
        q = [c[:3] for c in self.calls("queue.sh")]
        self.assertIn(["set", "done", "item a"], q)
        self.assertIn(["set", "done", "item c"], q)
        self.assertIn(["set-if", "dispatched", "queued"], [c[:3] for c in self.calls("queue.sh")
                                                           if c[3:4] == ["item b"]])
        items = sorted(os.listdir(self.path("Log/Reports/batch")))
        self.assertEqual(len(items), 3)
        self.assertIn("item 2 of 3 in one run", self.read("Log/Reports/batch/" + items[1]))
        self.assertEqual([f for f in os.listdir(self.path("Log/.dispatch-state")) if f.startswith("batch-")], [])


class Projects(DispatchCase):
    def test_project_run_in_a_worktree_lands(self):
        repo = self.make_repo()
        self.write("QUEUE.md", "- [ ] add the feature  <!-- status:queued -->\n")
        brief = ("BRIEF\nMode: project\nRepo: %s\nQueue: add the feature\n\nRequest: add the feature\n\n"
                 "Read %s/README.md first.\n" % (repo, repo))
        wtroot = os.path.join(self.root, "wts")
        r = self.dispatch(repo, brief, env={"FAKE_VIVIRO_MODE": "commit", "HQ_WORKTREE_ROOT": wtroot})
        self.assertEqual(r.returncode, 0, r.stderr)
        wt = os.path.join(wtroot, "app-")
        cwd = self.read("viviro.cwd", root=self.fd).strip()
        self.assertTrue(cwd.startswith(wt), cwd)
        prompt = self.viviro_args()[-1]
        self.assertIn("Repo: %s\n" % repo, prompt)
        self.assertIn("Read %s/README.md first." % cwd, prompt)
        args = self.viviro_args()
        self.assertIn("--disable-slash-commands", args)
        self.assertIn("Agent", args[args.index("--disallowedTools"):])
        self.assertIn("runs in its own worktree %s on run/" % cwd, self.drain())
        self.assertTrue(os.path.exists(os.path.join(repo, "feature.txt")))
        self.assertFalse(os.path.exists(cwd))
        self.assertIn("Landed: 1 commit(s) from run/", r.stdout)
        self.assertIn("CHANGED: yes app ", r.stdout)
        report = re.search(r"REPORT: (\S+)", r.stdout).group(1)
        self.assertTrue(os.path.exists(self.path(report)))
        self.assertFalse(os.path.exists(self.path(report + ".landing")))
        self.assertIn(["set", "done", "add the feature", "app", report], self.calls("queue.sh"))

    def test_project_reply_without_done_is_resumed(self):
        repo = self.make_repo()
        self.reply("I looked at it.\n", 1)
        self.reply(REPLY_OK, 2)
        r = self.dispatch(repo, "Mode: project\nRepo: %s\n\nRequest: look\n" % repo,
                          env={"HQ_NO_WORKTREE": "1", "HQ_NO_ADOPT": "1"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("STUB: 1", r.stdout)
        self.assertEqual(self.read("viviro.cwd", root=self.fd).strip(), repo)


if __name__ == "__main__":
    kithq.main()
