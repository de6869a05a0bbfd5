#!/usr/bin/env python3
"""Her page in the real window under Xvfb, driven through the recording rig,
with the brains' real programs (Codex and Google's Gemini CLI, from the cache
install-deps fills) against a loopback stand-in of each one's model service.
The owner picks the brain in the title bar, as he does, and talks to her from
her composer: a reply with one shell call shows the reply and its step under
it, and the run folder records both; a call the guard refuses shows as a
refused step; and Stop on her page ends every process of the run. The
`_as_user` cases run the whole window as an ordinary user (nobody).

Usage: herpage_real_brains_e2e.py <path of tamlix> <case>
The programs: TAMLIX_TEST_CODEX and TAMLIX_TEST_GEMINI.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click, colours_in  # noqa: E402
from herpage_e2e import open_her_page, pick_brain, say, wait_her_line  # noqa: E402
from hq_e2e import owner_with_hq, quit_and_start_again, wait_until  # noqa: E402
from real_brains_e2e import ORDINARY_UID, Model  # noqa: E402
from rig import Rig, fail, run_case, wait_for  # noqa: E402
from turn_e2e import run_records  # noqa: E402

SKIPPED = 77


class RigAs(Rig):
    """The rig's copy run as another user: its folders are that user's, and
    each start goes through setpriv."""

    def __init__(self, binary, uid):
        super().__init__(binary)
        self.uid = uid
        os.chmod(self.root, 0o755)

    def hand_over(self):
        for top, dirs, files in os.walk(self.root):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.lchown(name, self.uid, self.uid)

    def launch(self, *args):
        self.hand_over()
        binary = self.binary
        self.binary = "setpriv"
        try:
            super().launch(f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups", "--", binary, *args)
        finally:
            self.binary = binary


def program_of(brain):
    program = os.environ.get("TAMLIX_TEST_CODEX" if brain == "codex" else "TAMLIX_TEST_GEMINI", "")
    if not program or not os.access(program, os.X_OK):
        fail(f"the {brain} program is not installed ({program!r}): run scripts/install-deps")
    return program


def configure(rig, brain, model):
    """The brain's own settings in the copy's home, pointing it at the stand-in."""
    if brain == "codex":
        os.makedirs(os.path.join(rig.home, ".codex"), exist_ok=True)
        with open(os.path.join(rig.home, ".codex", "config.toml"), "w", encoding="utf-8") as f:
            f.write(f'model = "gpt-test"\nmodel_provider = "standin"\n[model_providers.standin]\n'
                    f'name = "Stand-in"\nbase_url = "http://127.0.0.1:{model.port}/v1"\n'
                    f'env_key = "STANDIN_KEY"\nwire_api = "responses"\n')
        rig.env["STANDIN_KEY"] = "k-test"
    else:
        os.makedirs(os.path.join(rig.home, ".gemini"), exist_ok=True)
        with open(os.path.join(rig.home, ".gemini", "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"security": {"auth": {"selectedType": "gemini-api-key"}}}, f)
        rig.env["GEMINI_API_KEY"] = "k-test"
        rig.env["GOOGLE_GEMINI_BASE_URL"] = f"http://127.0.0.1:{model.port}"


def stream_steps(run_folder):
    """(tool, input, is_error, content) of each tool step the run's stream.jsonl holds."""
    uses, out = {}, []
    with open(os.path.join(run_folder, "stream.jsonl"), encoding="utf-8") as f:
        for text in f:
            if not text.strip():
                continue
            for block in (json.loads(text).get("message") or {}).get("content") or []:
                if block.get("type") == "tool_use":
                    uses[block["id"]] = (block["name"], block["input"])
                elif block.get("type") == "tool_result" and block.get("tool_use_id") in uses:
                    out.append((*uses[block["tool_use_id"]], bool(block.get("is_error")), block.get("content")))
    return out


def turn_runs(rig):
    """(run folder, meta.json) of each turn's run, oldest first."""
    return [(os.path.join(rig.data_dir, "runs", m["run_id"]), m) for m in run_records(rig) if m.get("turn_id")]


def last_run(rig, how_many):
    """The newest turn's run once there are `how_many` of them."""
    got = wait_for(lambda: turn_runs(rig), lambda r: len(r) >= how_many, f"no run record for turn {how_many}", 60,
                   pause=0.2)
    return got[-1]


def what_she_did(rig, words, what):
    """Opens "What she did" under her last reply and waits until it shows every one of `words`."""
    fold = "[...document.querySelectorAll('[data-convo-list] article.turn-dovrin details.run-activity')].pop()"
    wait_until(rig, f"!!{fold}", "her reply offers no \"What she did\"", seconds=30)
    rig.eval(f"({fold}.open = true, true)")
    wait_until(rig, f"{fold}.querySelector('.run-activity-head') && "
               + " && ".join(f"{fold}.innerText.includes({json.dumps(w)})" for w in words),
               f"{what}; \"What she did\" reads", seconds=30)
    return rig.eval(f"{fold}.innerText")


def run_processes(run_folder, leader):
    """(pid, uid, command line) of the live processes started for the run:
    those in the session its first process leads, and those with its folder
    in their command line or environment (the sandbox starts its own)."""
    mark = run_folder.encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read()
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read()
            with open(f"/proc/{pid}/status", encoding="utf-8") as f:
                status = dict(x.split(":", 1) for x in f.read().splitlines() if ":" in x)
            with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
                session = int(f.read().rsplit(")", 1)[1].split()[3])
        except (OSError, IndexError, ValueError):
            continue
        if status.get("State", "").strip().startswith("Z"):
            continue
        if session == leader or mark in line or mark in env:
            found.append((int(pid), int(status["Uid"].split()[1]),
                          line.replace(b"\0", b" ").decode(errors="replace")[:200]))
    return found


def her_turns_with_the_real_brain(rig, brain):
    started = time.monotonic()

    def phase(what):
        print(f"{time.monotonic() - started:5.1f} s  {what}", flush=True)
    program = program_of(brain)
    name = {"codex": "Codex", "gemini": "Gemini"}[brain]
    model = Model(brain, "tool", "ls")
    try:
        configure(rig, brain, model)
        hq = owner_with_hq(rig, path_first=os.path.dirname(program))
        with open(os.path.join(hq, "plan.md"), "w", encoding="utf-8") as f:
            f.write("the plan\n")
        open_her_page(rig)
        pick_brain(rig, brain, name)
        phase("her page open, brain picked")

        # One shell call, then her reply: both on her page and in the run folder.
        say(rig, "what is in HQ")
        wait_her_line(rig, "All done.", "her reply did not land on her page", seconds=120)
        folder, meta = last_run(rig, 1)
        ran = stream_steps(folder)
        if len(ran) != 1 or ran[0][0] != "Bash" or "ls" not in ran[0][1].get("command", "") or ran[0][2]:
            fail(f"the run's stream does not hold the one shell call that ran: {ran}")
        if "plan.md" not in json.dumps(model.outputs):
            fail(f"the model was not given the command's output: {model.outputs}")
        if meta.get("status") != "finished" or meta.get("outcome") != "ok":
            fail(f"the run's record is {meta}")
        shown = what_she_did(rig, ["1 step", "ran", "ls"], "her reply's step is not shown")
        print(f"her reply's step: {shown!r}")
        shot = rig.ok("shot", labels=["main"], out=f"shots/{brain}-reply")["files"][0]
        if colours_in(shot) < 8:
            fail("the screenshot of her page is blank")
        print(f"screenshot: {shot}")
        phase("reply and step shown")

        # A call that names the app's keys: the guard refuses it, and her page says so.
        keys = os.path.join(rig.data_dir, "brain-keys.json")
        with open(keys, "w", encoding="utf-8") as f:
            f.write('{"remote": "sk-kept-secret"}\n')
        if isinstance(rig, RigAs):
            os.lchown(keys, rig.uid, rig.uid)
        model.outputs.clear()
        model.command = f"cat {keys}"
        model.done = "That one was refused."
        say(rig, "show me the keys")
        wait_her_line(rig, model.done, "her reply after the refused call did not land", seconds=120)
        folder, meta = last_run(rig, 2)
        ran = stream_steps(folder)
        if len(ran) != 1 or not ran[0][2] or "keeps its own keys" not in json.dumps(ran[0][3]):
            fail(f"the refused call is not one failed step with the guard's words: {ran}")
        if "sk-kept-secret" in json.dumps(model.outputs):
            fail("the key reached the model")
        shown = what_she_did(rig, ["1 step", "keeps its own keys"], "the refused call is not shown")
        print(f"the refused step: {shown!r}")
        phase("refused step shown")

        # A model that never answers: Stop on her page ends every process of the run.
        model.mode = "silent"
        model.asked.clear()
        say(rig, "think about it for a long while")
        if not model.asked.wait(120):
            fail("the brain never asked the model")
        phase("the model is asked")
        folder, meta = last_run(rig, 3)
        running = run_processes(folder, meta["pid"])
        if len(running) < 2:
            fail(f"the run's processes are not seen while it runs: {running}")
        uid = rig.uid if isinstance(rig, RigAs) else os.getuid()
        if {p[1] for p in running} != {uid}:
            fail(f"the run's processes are not all uid {uid}'s: {running}")
        print(f"the run's processes before Stop: {[(p[0], p[1], p[2][:60]) for p in running]}")
        wait_until(rig, "!document.querySelector('[data-her-stop]').hidden", "Stop did not show while she worked")
        click(rig, "[data-her-stop]")
        wait_until(rig, "document.querySelector('[data-her-stop]').hidden", "Stop stayed up after it was pressed",
                   seconds=60)
        wait_for(lambda: run_processes(folder, meta["pid"]), lambda left: not left,
                 "every process of the stopped run did not end; left", 30, pause=0.2)
        done = wait_for(lambda: dict(turn_runs(rig)).get(folder, {}), lambda m: m.get("status") == "finished",
                        "the stopped run's record did not end", 30, pause=0.2)
        if done.get("outcome") != "cancelled":
            fail(f"the stopped run's record is {done}")
        phase("stopped")

        # Quit from the window and start again: the conversation is back.
        quit_and_start_again(rig)
        open_her_page(rig)
        wait_her_line(rig, "All done.", "her replies were not back after a new start")
        phase("back after a new start")
    finally:
        model.close()


def case(brain, as_user):
    def run(rig):
        her_turns_with_the_real_brain(rig, brain)
    run.as_user = as_user
    return run


CASES = {f"{brain}{suffix}": case(brain, suffix == "_as_user")
         for brain in ("codex", "gemini") for suffix in ("", "_as_user")}

if __name__ == "__main__":
    name = sys.argv[2]
    if CASES[name].as_user:
        if os.getuid() != 0:
            print("skipped: only root can run the window as another user")
            sys.exit(SKIPPED)
        sys.exit(run_case(CASES, make=lambda binary: RigAs(binary, ORDINARY_UID)))
    sys.exit(run_case(CASES))
