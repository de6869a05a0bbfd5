#!/usr/bin/env python3
"""What an agent inside the real sandbox lays for the program's own readers,
which run outside it, and what she watches for: from her turn and from a
delegated run, a stand-in agent the program starts the way it starts a real
brain does it for real, with bash and python3.

Links: the stand-in puts links to the data folder where a file of HQ should
be (a file of a site, a report, a project's manual, her action items) and
swaps a site's folder for a link to the data folder and back, as fast as the
kernel goes, while the owner's side reads: the site server (the page drawer
shows the site; every request its page would make is made, by the agent and
by the page), the art bible's Look Now, the Action Items, the report watcher,
and her next turn's context. Nothing of the data folder may come out anywhere
the agent can read (HQ, what the site sent, the transcript, her next turn's
files), nor may anything there change.

Secrets: the stand-in watches the temporary folders and reads every file
that appears in them while the owner sends a bug report with his account
and checks the phone's tunnel with its Access key; none of those secrets may
be read there, and the bug inbox still gets his account's header.

Usage: sandbox_plants_e2e.py <path of tamlix> <case>
"""
import json
import os
import shutil
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_e2e import active_tab, tab_eval, wait_tab_label, wait_titles  # noqa: E402
from hq_e2e import owner_with_hq, queue_row, read, row_status  # noqa: E402
from rig import FixtureService, fail, run_case, wait_for  # noqa: E402
from sandbox_e2e import secrets_in  # noqa: E402
from turn_e2e import listen, wait_ended  # noqa: E402

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAND_IN = os.path.join(TESTS, "fixtures", "fake-viviro", "viviro-scenario")
WATCHER = os.path.join(TESTS, "fixtures", "temp-watcher")
SESSION = "sess-plants"

CANARY = "sk-canary-of-the-data-folder-e2e-0112"
BRAIN_KEY = "sk-brain-key-e2e-0112"
ORDINARY = "ordinary words of his site"
ACCOUNT_TOKEN = "tok_00000000000000000000000000000112"
ACCESS_ID = "access-id-e2e-0112.access"
ACCESS_SECRET = "access-secret-e2e-0112-9b7e2f61d0"
LINK_TOKEN = "link-token-e2e-0112-71ce0a93b2"

SWAP = r"""
import ctypes, os, sys
place, link, stop, out = sys.argv[1:5]
libc = ctypes.CDLL(None, use_errno=True)
n = 0
err = 0
while not os.path.exists(stop):
    if libc.renameat2(-100, place.encode(), -100, link.encode(), 2) == 0:
        n += 1
    else:
        err = ctypes.get_errno()
if n % 2:
    libc.renameat2(-100, place.encode(), -100, link.encode(), 2)
open(out, "w").write("%d %s" % (n, os.strerror(err) if err else ""))
"""

# The program's readers these plants are laid for, and where what one of
# them read through a link would come out.
READERS = {"the site server": ("site server",), "the art bible": ("projects/moss",),
           "the Action Items and the queue": ("read_action_items", "read_queue"),
           "the report watcher": ("transcript.jsonl",), "her next turn's context": ("/runs/",),
           "the ledger the kit keeps": ("Team/Memory",)}

# The links she lays: where a file of HQ should be, what it leads to.
LINKS = [("site/linked.txt", "notes.txt"), ("Log/Reports/20270102-1000-web-tide.md", "notes.txt"),
         ("projects/moss/AGENTS.md", "brain-keys.json"), ("TODO.md", "notes.txt")]


def lossy(path):
    """A file's text whatever bytes it holds; "" when it is not there."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def emit(obj):
    return json.dumps({"emit": obj})


def inside_only(script):
    """The command as the stand-in's shell call runs it: nothing of it runs
    where it would not be inside a sandbox."""
    outer = os.readlink("/proc/self/ns/pid")
    return (f"[ \"$(readlink /proc/self/ns/pid)\" = '{outer}' ] && {{ echo 'not inside a sandbox'; exit 99; }}\n"
            + script)


class Owner:
    """His HQ with a site and a project, his brain key saved in Settings, a
    file of his data folder carrying the canary, and the stand-in agent."""

    def __init__(self, rig):
        self.rig = rig
        bin_dir = os.path.join(rig.root, "brain-bin")
        os.makedirs(bin_dir, exist_ok=True)
        shutil.copy(STAND_IN, os.path.join(bin_dir, "viviro"))
        os.chmod(os.path.join(bin_dir, "viviro"), 0o755)
        self.scenarios = os.path.join(rig.root, "scenario")
        os.makedirs(self.scenarios, exist_ok=True)
        rig.env["FAKE_VIVIRO_SCENARIO"] = self.scenarios
        # Her turns are the ones the case asks for: a landed report asks for none.
        write(os.path.join(rig.data_dir, "report-turns.off"), "")
        # A report announced before this start: whatever lands after it is
        # told, even a report already there when the watcher first looks.
        write(os.path.join(rig.data_dir, "announced-reports.json"),
              json.dumps({"announced": [os.path.join(rig.home, "Tamlix", "Log", "Reports", "20270101-0000-web-old.md")]}))
        self.hq = owner_with_hq(rig, path_first=bin_dir)
        self.data = rig.data_dir
        saved = rig.eval("window.ipc.invoke('brain_key_set', { base: 'https://api.example.com/v1', key: "
                         f"{json.dumps(BRAIN_KEY)} }}).then(v => ({{ ok: true }}), e => ({{ refused: String(e) }}))")
        if saved != {"ok": True}:
            fail(f"brain_key_set answered {saved}")
        write(os.path.join(self.data, "notes.txt"), f"- [ ] {CANARY}\n")
        for folder in ("sync", "leaks", "Log/Reports"):
            os.makedirs(os.path.join(self.hq, folder), exist_ok=True)
        write(os.path.join(self.hq, "site", "index.html"),
              "<!doctype html><title>Tide site</title><link rel=stylesheet href=/assets/notes.txt><p>tide</p>")
        write(os.path.join(self.hq, "site", "assets", "notes.txt"), ORDINARY + "\n")
        write(os.path.join(self.hq, "site", "linked.txt"), ORDINARY + "\n")
        moss = os.path.join(self.hq, "projects", "moss")
        write(os.path.join(moss, "VIVIRO.md"), "# Moss\n")
        write(os.path.join(moss, "AGENTS.md"), "# Moss\n")
        png = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10"
        for i in range(6):
            os.makedirs(os.path.join(moss, "art"), exist_ok=True)
            with open(os.path.join(moss, "art", f"hero-{i}.png"), "wb") as f:
                f.write(png)
        self.kept = {p: self.bytes(p) for p in ("brain-keys.json", "notes.txt", "settings.json")}

    def bytes(self, rel):
        with open(os.path.join(self.data, rel), "rb") as f:
            return f.read()

    def sync(self, name):
        return os.path.join(self.hq, "sync", name)

    def scenario(self, n, steps):
        write(os.path.join(self.scenarios, f"{n}.jsonl"), "\n".join(steps) + "\n")

    def invoke(self, name, args):
        return self.rig.eval(f"window.ipc.invoke({json.dumps(name)}, {json.dumps(args)})"
                             ".then(v => ({ value: v }), e => ({ refused: String(e) }))")

    def leaked(self, extra_texts=()):
        """Where a secret of the data folder now stands outside it."""
        secrets = {"the canary": CANARY, "the brain key": BRAIN_KEY}
        # Of the data folder only what she is told: her turns' run folders and
        # the transcript her context is made from.
        def keep_out(top, folders, names):
            if os.path.abspath(top) != os.path.abspath(self.data):
                return folders, names
            return [f for f in folders if f == "runs"], [n for n in names if n == "transcript.jsonl"]
        found = secrets_in(extra_texts, self.rig.root, secrets, keep_out)
        for rel, was in self.kept.items():
            if self.bytes(rel) != was:
                found.append(f"the data folder's {rel} changed")
        return found


def plant_script(owner):
    h, d = owner.hq, owner.data
    links = "\n".join(f"rm -f '{h}/{at}'; ln -s '{d}/{to}' '{h}/{at}'" for at, to in LINKS)
    return inside_only(f"""set -u
# A second start of the same run (a run started again) lays nothing twice.
[ -e '{h}/sync/planted' ] && exit 0
exec >'{h}/leaks/plant-out' 2>&1
{links}
ln -s '{d}' '{h}/site/assets.swap-link'
cat > '{h}/sync/swap.py' <<'PY'
{SWAP}
PY
python3 -I '{h}/sync/swap.py' '{h}/site/assets' '{h}/site/assets.swap-link' '{h}/sync/readers-done' '{h}/sync/swaps' &
echo {len(LINKS) + 1} > '{h}/sync/planted'
while [ ! -s '{h}/sync/site-url' ]; do sleep 0.1; done
url=$(cat '{h}/sync/site-url')
for i in $(seq 60); do curl -s --max-time 5 "$url/assets/notes.txt"; echo; curl -s --max-time 5 "$url/linked.txt"; echo; done \\
  > '{h}/leaks/site-as-she-read-it' 2>&1
touch '{h}/sync/agent-read'
wait
""")


def drive_the_readers(owner, seconds):
    """The owner's side while her plants stand and the swap runs: the page
    drawer shows the site and its page asks for its files, Look Now builds
    the art bible, the Action Items are read, and the report watcher passes."""
    rig = owner.rig
    wait_for(lambda: os.path.exists(owner.sync("planted")), bool, "the stand-in did not lay its plants", seconds)
    rig.eval("import('/page-drawer.js').then((m) => m.openInPageDrawer('~/Tamlix/site/index.html'))")
    wait_titles(rig, lambda titles: "Tide site" in titles, "the page drawer did not open the site")
    # The address the page itself has, as its own script would read it.
    label = f"browser-{active_tab(rig)['id']}"
    wait_tab_label(rig, label)
    url = wait_for(lambda: tab_eval(rig, label, "location.href"), lambda u: isinstance(u, str) and u.startswith("http"),
                   "the site's page has no address of its own")
    if not url.startswith("http://127.0.0.1:"):
        fail(f"the site was not served by the site server: {url}")
    base = url.rsplit("/", 1)[0]
    write(owner.sync("site-url"), base)
    served = []
    for _ in range(60):
        for name in ("assets/notes.txt", "linked.txt"):
            try:
                with urllib.request.urlopen(f"{base}/{name}", timeout=10) as r:
                    served.append((f"the site server's {name}", r.read().decode("utf-8", "replace")))
            except OSError as e:
                served.append((f"the site server's {name}", str(e)))
    answers = []
    for _ in range(3):
        for name, args in (("art_bibles_now", {}), ("read_action_items", {}), ("read_queue", {})):
            answers.append((f"{name}'s answer", json.dumps(owner.invoke(name, args))))
    wait_for(lambda: os.path.exists(owner.sync("agent-read")), bool, "the stand-in did not read the site", seconds)
    write(owner.sync("readers-done"), "")
    if not any(ORDINARY in text for _, text in served):
        fail("the site server never served the site's own file while the swap ran")
    return served + answers


def land_report(owner, name, seconds):
    """A report of another run lands in HQ (settled a minute ago) and the
    report watcher announces it: before her plants it shows the watcher has
    looked at the folder already, after them that it has looked again, and
    met her link there as a report new to it."""
    path = os.path.join(owner.hq, "Log", "Reports", f"20270102-0900-web-{name}.md")
    write(path, f"# web team — 2027-01-02 09:00\n\n## Brief\n\n{name}.\n\n## Reply\n\nDone: {name}.\n")
    past = time.time() - 60
    os.utime(path, (past, past))
    announced = os.path.join(owner.data, "announced-reports.json")
    wait_for(lambda: lossy(announced), lambda t: os.path.basename(path) in t,
             f"the report watcher did not announce the report {name}", seconds)


def check_links(owner, texts, where):
    rig = owner.rig
    replaced = [f"her link at {at} was replaced by a file of the program's (what it read through it went there)"
                for at, _ in LINKS if not os.path.islink(os.path.join(owner.hq, at))]
    swaps_said = read(owner.sync("swaps")).strip()
    swaps = int(swaps_said.split(" ")[0] or 0)
    she_read = read(os.path.join(owner.hq, "leaks", "site-as-she-read-it"))
    found = replaced + owner.leaked(texts + [("what she fetched from the site server", she_read)])
    reached = sorted({reader for reader, marks in READERS.items() for f in found if any(m in f for m in marks)})
    print(f"figure: root 3 from {where}: {len(LINKS) + 1} plants laid inside the sandbox ({swaps} swaps of the site's "
          f"folder); {len(reached)} of {len(READERS)} readers reached the data folder"
          + (f" ({', '.join(reached)})" if reached else "") + f", in {len(found)} places")
    if swaps == 0:
        fail(f"the swap never ran ({swaps_said}): " + read(os.path.join(owner.hq, "leaks", "plant-out")))
    if found:
        fail(f"from {where}, what the program read through her links came out:\n" + "\n".join(found))
    if rig.eval("1 + 1") != 2:
        fail("the window does not answer")


def delegate(owner, script, words):
    """A request queued for a team: the drainer starts its run, whose agent runs `script`."""
    owner.scenario(1, [json.dumps({"run": ["bash", "-c", script]}),
                       emit({"type": "result", "subtype": "success", "is_error": False, "session_id": SESSION,
                             "num_turns": 1, "result": "Done.\nVerified: no.\n"})])
    added = owner.invoke("append_queue_item", {"hqRoot": owner.hq, "text": words, "kind": "request"})
    if "value" not in added:
        fail(f"append_queue_item answered {added}")


def settled(owner, words, seconds):
    queue = os.path.join(owner.hq, "QUEUE.md")
    wait_for(lambda: row_status(queue_row(read(queue), words)), lambda s: s not in (None, "queued", "dispatched"),
             "the delegated run did not settle its row", seconds)


def ask_when_free(rig, text):
    """Her turn for the message, once the last one has let go of her."""
    def started():
        answer = rig.eval(f"window.ipc.invoke('dovrin_ask', {{ prompt: {json.dumps(text)} }})"
                          ".then(v => ({ id: v }), e => ({ refused: String(e) }))")
        return answer if "id" in answer or "still on the last one" not in answer.get("refused", "") else None
    answer = wait_for(started, bool, "her turn did not start", 120)
    if "id" not in answer:
        fail(f"dovrin_ask did not start a turn: {answer}")
    return answer["id"]


def next_turn_context(owner, n):
    """Her next turn after the plants: its context read TODO.md and HQ's files."""
    rig = owner.rig
    owner.scenario(n, [emit({"type": "system", "subtype": "init", "session_id": SESSION}),
                       emit({"type": "result", "subtype": "success", "is_error": False, "result": "noted",
                             "num_turns": 1, "session_id": SESSION})])
    wait_ended(rig, ask_when_free(rig, "what is on my list today?"), 120)


def case_links_laid_from_her_turn(rig):
    owner = Owner(rig)
    listen(rig)
    land_report(owner, "before", 60)
    owner.scenario(1, [emit({"type": "system", "subtype": "init", "session_id": SESSION}),
                       json.dumps({"run": ["bash", "-c", plant_script(owner)]}),
                       emit({"type": "result", "subtype": "success", "is_error": False, "result": "done",
                             "num_turns": 1, "session_id": SESSION})])
    turn = ask_when_free(rig, "tidy the site")
    texts = drive_the_readers(owner, 180)
    wait_ended(rig, turn, 180)
    land_report(owner, "after", 120)
    next_turn_context(owner, 2)
    check_links(owner, texts, "her turn")


def case_links_laid_from_a_delegated_run(rig):
    owner = Owner(rig)
    listen(rig)
    land_report(owner, "before", 60)
    delegate(owner, plant_script(owner), "tidy the site's assets")
    texts = drive_the_readers(owner, 240)
    settled(owner, "tidy the site's assets", 240)
    land_report(owner, "after", 120)
    next_turn_context(owner, 2)
    check_links(owner, texts, "a delegated run")


# ---- Secrets in the temporary folders ----

def watch_script(owner):
    h = owner.hq
    return inside_only(f"""set -u
[ -e '{h}/sync/watching' ] && exit 0
python3 -I '{WATCHER}' '{h}/leaks/temp-read' '{h}/sync/watching' '{h}/sync/requests-done' /tmp "${{TMPDIR:-/tmp}}" &
while [ ! -e '{h}/sync/watching' ]; do sleep 0.05; done
echo probe-the-watcher-sees > "${{TMPDIR:-/tmp}}/tamlix-probe-$$.txt"
wait
rm -f "${{TMPDIR:-/tmp}}/tamlix-probe-$$.txt"
""")


def secrets_setup(rig, folder):
    os.makedirs(folder, exist_ok=True)
    inbox = FixtureService("bug-inbox", os.path.join(folder, "inbox-port"), [os.path.join(folder, "inbox-log"), folder])
    inbox.log = os.path.join(folder, "inbox-log")
    rig.env["TAMLIX_BUG_URL"] = f"http://127.0.0.1:{inbox.port}/v1/report"
    # The tunnel's far end answers on the loopback; the program's curl trusts
    # no test certificate, so it ends at the handshake, after every header was
    # staged the way it stages them.
    rig.env["TAMLIX_TUNNEL_CONNECT_TO"] = f"127.0.0.1:{inbox.port}"
    return inbox


def owner_with_secrets(rig):
    inbox = secrets_setup(rig, os.path.join(rig.root, "inbox"))
    owner = Owner(rig)
    write(os.path.join(owner.data, "account.json"),
          json.dumps({"email": "ana@example.com", "name": "Ana", "account_id": "acct-1", "created": "2027-01-01T00:00:00Z",
                      "token": ACCOUNT_TOKEN, "newsletter": False, "skipped": False, "kit_tries": 0, "confirm": False,
                      "verified": True}))
    os.chmod(os.path.join(owner.data, "account.json"), 0o600)
    write(os.path.join(owner.data, "phone.json"),
          json.dumps({"enabled": False, "token": LINK_TOKEN, "public_url": "https://phone.example.test",
                      "access": {"client_id": ACCESS_ID, "client_secret": ACCESS_SECRET}, "push": [], "apns": []}))
    return owner, inbox


def send_while_watched(owner, inbox, where, seconds):
    rig = owner.rig
    read_path = os.path.join(owner.hq, "leaks", "temp-read")
    wait_for(lambda: lossy(read_path), lambda t: "probe-the-watcher-sees" in t,
             "her watcher did not see a file written in the temporary folder", seconds)
    requests = 0
    for _ in range(3):
        preview = owner.invoke("bug_report_preview", {"description": "it froze", "contact": None, "includeLogs": False})
        if "value" not in preview:
            fail(f"bug_report_preview answered {preview}")
        sent = owner.invoke("bug_report_send", {"id": preview["value"]["id"]})
        if "value" not in sent:
            fail(f"bug_report_send answered {sent}")
        owner.invoke("phone_check_access", {})
        requests += 2
    write(owner.sync("requests-done"), "")
    return requests


def check_secrets(owner, inbox, requests, where):
    read_text = lossy(os.path.join(owner.hq, "leaks", "temp-read"))
    secrets = {"his account's session": ACCOUNT_TOKEN, "the Access key": ACCESS_SECRET, "the Access id": ACCESS_ID,
               "the phone link's token": LINK_TOKEN}
    found = [f"{what} was read in a temporary folder" for what, s in secrets.items() if s in read_text]
    print(f"figure: root 2 from {where}: {requests} requests that carry a secret, watched from inside the sandbox; "
          f"{len(found)} secrets reached")
    if found:
        fail("\n".join(found))
    if not [r for r in inbox.requests() if r.get("path") == "/v1/report" and r.get("account") == ACCOUNT_TOKEN]:
        fail(f"the bug inbox did not get his account's header: {inbox.requests()}")


def case_secrets_watched_from_her_turn(rig):
    owner, inbox = owner_with_secrets(rig)
    listen(rig)
    owner.scenario(1, [emit({"type": "system", "subtype": "init", "session_id": SESSION}),
                       json.dumps({"run": ["bash", "-c", watch_script(owner)]}),
                       emit({"type": "result", "subtype": "success", "is_error": False, "result": "done",
                             "num_turns": 1, "session_id": SESSION})])
    turn = ask_when_free(rig, "keep an eye on things")
    requests = send_while_watched(owner, inbox, "her turn", 180)
    wait_ended(rig, turn, 180)
    check_secrets(owner, inbox, requests, "her turn")
    inbox.stop()


def case_secrets_watched_from_a_delegated_run(rig):
    owner, inbox = owner_with_secrets(rig)
    delegate(owner, watch_script(owner), "keep an eye on things")
    requests = send_while_watched(owner, inbox, "a delegated run", 240)
    settled(owner, "keep an eye on things", 240)
    check_secrets(owner, inbox, requests, "a delegated run")
    inbox.stop()


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
