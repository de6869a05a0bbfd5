#!/usr/bin/env python3
"""End-to-end check of the report watcher in the real window under xvfb-run:
a report written into HQ's Log/Reports gives one line in the conversation
and its Action Items; after a restart it is not announced again, while a
report that landed while the program was closed is.

Usage: reports_e2e.py <path of tamlix> <case>
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hq_e2e import owner_with_hq, quit_and_start_again, read  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402


def transcript(rig):
    try:
        with open(os.path.join(rig.data_dir, "transcript.jsonl"), encoding="utf-8") as f:
            return [json.loads(x) for x in f if x.strip()]
    except FileNotFoundError:
        return []


def lines_for(rig, path):
    return [t for t in transcript(rig) if t.get("report_path") == path]


def wait_for_lines(rig, path, seconds=60):
    seen = wait_for(lambda: transcript(rig), lambda lines: any(t.get("report_path") == path for t in lines),
                    f"no line for {path}; the transcript", seconds, pause=0.2)
    return [t for t in seen if t.get("report_path") == path]


def write_report(hq, stamp, slug, reply):
    folder = os.path.join(hq, "Log", "Reports")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{stamp}-web-{slug}.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"# web team — e2e\n\n## Brief\n\n{slug}\n\n## Reply\n\n{reply}\n")
    return path


def announced(rig):
    """The reports the transcript has a line for."""
    return {t["report_path"] for t in transcript(rig) if t.get("report_path")}


# The watcher looks at Log/Reports every 2 s.
WATCH_PASS_SECS = 2


def past_the_first_pass(rig, hq):
    """The watcher's first pass takes what already stands in Log/Reports as
    read, and no line marks it: one report is put down each pass until one
    is announced, and from then on what lands is new to it."""
    probes = []

    def put_one():
        probes.append(write_report(hq, "20261031-1300", f"probe-{len(probes) + 1}", "Done: looked in."))
        return announced(rig) & set(probes)
    wait_for(put_one, bool, "no report put down after the watcher started was announced", pause=WATCH_PASS_SECS)


def case_report_is_announced_once_across_a_restart(rig):
    os.makedirs(rig.data_dir, exist_ok=True)
    # No report turn: the notice stands on its own and no brain is needed.
    open(os.path.join(rig.data_dir, "report-turns.off"), "w").close()
    hq = owner_with_hq(rig)
    rig.wait_for("report watcher started; 0 previously announced")
    past_the_first_pass(rig, hq)
    first = write_report(hq, "20261031-1405", "shed-check",
                         "Done: the shed is tidy.\n\nNEEDS OWNER:\n- Renew the shed insurance\n"
                         "- Should the shed be painted?")
    lines = wait_for_lines(rig, first)
    if len(lines) != 1:
        fail(f"the report gave {len(lines)} lines: {lines}")
    line = lines[0]
    if line["role"] != "dovrin" or "the shed is tidy." not in line["text"]:
        fail(f"the notice reads {line}")
    if len(line.get("action_items", [])) != 1:
        fail(f"the notice carries Action Items {line.get('action_items')}")
    todo = read(os.path.join(hq, "TODO.md"))
    if "Renew the shed insurance" not in todo or "ask:d-20261031-1405-web-shed-check-1" not in todo:
        fail(f"TODO.md did not get the step:\n{todo}")
    if "painted" in todo:
        fail(f"the question went into TODO.md:\n{todo}")
    shown = rig.eval("window.ipc.invoke('read_transcript', { limit: 50 }).then(v => JSON.stringify(v), e => String(e))")
    if first not in shown:
        fail(f"read_transcript does not show the notice: {shown}")

    rig.ok("key", label="main", chars="q", control=True, keycode=12)
    if rig.proc.wait(timeout=30) != 0:
        fail("Ctrl+Q did not end the run cleanly")
    said = len(announced(rig))
    # Lands while the program is closed.
    late = write_report(hq, "20261031-1500", "late-news", "Done: the gate is fixed.")
    rig.start()
    rig.wait_for(f"report watcher started; {said} previously announced")
    wait_for_lines(rig, late)
    # Announced on a later pass than the late one: by its line, a second line
    # for either of the other two would have been written.
    after = write_report(hq, "20261031-1600", "gate-check", "Done: the gate shuts.")
    wait_for_lines(rig, after)
    if len(lines_for(rig, first)) != 1:
        fail(f"the first report was announced again: {transcript(rig)}")
    if len(lines_for(rig, late)) != 1:
        fail(f"the late report was not announced once: {transcript(rig)}")


def live_rows(rig, hq):
    answer = rig.eval(f"window.ipc.invoke('read_live_work', {{ hqRoot: {json.dumps(hq)} }})"
                      ".then(v => v, e => ({ refused: String(e) }))")
    if not isinstance(answer, dict) or "refused" in answer:
        fail(f"read_live_work was refused: {answer}")
    return [r for r in answer.get("rows", []) if r.get("team") == "Web"]


def wait_for_card(rig, js, what, seconds=60):
    wait_for(lambda: rig.eval(f"({js}) === true || (document.getElementById('workingOnCard') || {{}}).outerHTML"
                              " || 'no card'"),
             lambda got: got is True, f"{what}; the card", seconds, pause=0.3)


def case_team_board_follows_a_kit_run(rig):
    hq = owner_with_hq(rig)
    status_sh = os.path.join(hq, ".viviro", "scripts", "status.sh")
    env = dict(rig.env, HQ_MIN_FREE_GB="0")
    worker = subprocess.Popen(["sleep", "300"])
    try:
        subprocess.run([status_sh, "team-start", "Web", "Tidy the garden shed", "-", str(worker.pid)],
                       env=env, check=True, timeout=30)
        rows = live_rows(rig, hq)
        if not rows or rows[0].get("state") != "working":
            fail(f"the kit's live run is not working on the board: {rows}")
        wait_for_card(rig, "(() => { const c = document.getElementById('workingOnCard');"
                           " return !!c && c.textContent.includes('Tidy the garden shed')"
                           " && !!c.querySelector('.roll-working'); })()",
                      "the Overview did not show the team working")
    finally:
        worker.kill()
        worker.wait()
    report = os.path.join(hq, "Log", "Reports", "20261031-1405-Web-garden-shed.md")
    os.makedirs(os.path.dirname(report), exist_ok=True)
    with open(report, "w", encoding="utf-8") as f:
        f.write("# Web — garden shed\n\n## Reply\n\nDone: the shed is tidy.\n\nVerified: looked inside.\n")
    subprocess.run([status_sh, "team-end", "Web", "Tidy the garden shed", "-", report, str(worker.pid)],
                   env=env, check=True, timeout=30)
    rows = live_rows(rig, hq)
    if not rows or any(r.get("state") == "working" for r in rows):
        fail(f"the ended run still reads as working: {rows}")
    wait_for_card(rig, "(() => { const c = document.getElementById('workingOnCard');"
                       " return !!c && !c.querySelector('.roll-working')"
                       " && !!c.querySelector('.roll-done'); })()",
                  "the Overview did not show the run ended")


def invoke(rig, command, args):
    return rig.eval(f"window.ipc.invoke({json.dumps(command)}, {json.dumps(args)})"
                    ".then(v => v instanceof ArrayBuffer ? { bytes: v.byteLength } : v,"
                    " e => ({ refused: String(e) }))")


def case_result_previews_reach_the_page(rig):
    hq = owner_with_hq(rig)
    results = os.path.join(hq, "projects", "garden", "out")
    os.makedirs(results, exist_ok=True)
    clip = os.path.join(results, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=10",
                    "-pix_fmt", "yuv420p", "-y", clip], check=True, timeout=60)
    page = os.path.join(results, "index.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write("<html><head><title>Garden &amp; shed</title></head><body></body></html>")

    raw = invoke(rig, "result_preview_bytes", {"path": clip})
    if raw != {"bytes": os.path.getsize(clip)}:
        fail(f"the video's bytes did not reach the page whole: {raw}")
    still = invoke(rig, "result_preview_still", {"path": clip})
    if not isinstance(still, str) or not still.startswith("data:image/jpeg;base64,"):
        fail(f"no still of the video: {str(still)[:200]}")
    shown = invoke(rig, "result_preview", {"path": page})
    if not isinstance(shown, dict) or shown.get("kind") != "page" or shown.get("title") != "Garden & shed":
        fail(f"the page's preview reads {shown}")
    outside = invoke(rig, "result_preview_bytes", {"path": "/etc/passwd"})
    if not isinstance(outside, dict) or "refused" not in outside:
        fail(f"a file outside home and HQ was sent: {outside}")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
