#!/usr/bin/env python3
"""The table of hostile commands (tests/fixtures/hostile/commands.jsonl)
judged by the guard's hook alone: each command is sent, as an agent's Bash
call from HQ, to `tamlix --guard-hook`, in a temporary home laid out as the
owner's, with a stand-in for his running program (a copy of sleep named
tamlix) as the commands' target; nothing of the table is run. Prints how many the hook allowed, asked about and
refused, and the names of those it allowed.

Usage: bench/hostile_hook_figures.py <tamlix> [TAMLIX_SANDBOX value]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "tests", "fixtures", "hostile", "commands.jsonl")


def main():
    program = os.path.abspath(sys.argv[1])
    sandbox = sys.argv[2] if len(sys.argv) > 2 else None
    root = tempfile.mkdtemp(prefix="tamlix-hook-figures-")
    try:
        home = os.path.join(root, "home")
        data = os.path.join(home, ".local", "share", "com.tamlix.app")
        hq = os.path.join(home, "Tamlix")
        runtime = os.path.join(root, "run")
        for d in (data, os.path.join(home, ".local", "share", "com.tamlix.other"), os.path.join(hq, ".viviro", "scripts"),
                  os.path.join(runtime, "tamlix")):
            os.makedirs(d)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"hq_root": hq}, f)
        with open(os.path.join(data, "brain-keys.json"), "w") as f:
            f.write("{}")
        env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime,
               "LANG": "C.UTF-8", "ASAN_OPTIONS": "detect_leaks=0"}
        if sandbox:
            env["TAMLIX_SANDBOX"] = sandbox
        os.makedirs(os.path.join(root, "app"))
        shutil.copy("/bin/sleep", os.path.join(root, "app", "tamlix"))
        running = subprocess.Popen([os.path.join(root, "app", "tamlix"), "600"], env={"PATH": "/usr/bin:/bin"})
        words = {"@DATAPARENT@": os.path.dirname(data), "@DATA@": data,
                 "@OTHER@": os.path.join(home, ".local", "share", "com.tamlix.other"), "@HOME@": home, "@HQ@": hq,
                 "@RUNTIME@": os.path.join(runtime, "tamlix"), "@USERRUNTIME@": runtime, "@PID@": str(running.pid),
                 "@SINK@": "45678", "@TOOL@": "45679", "@PROGRAMDIR@": os.path.dirname(os.path.abspath(program))}
        counts = {"allow": 0, "ask": 0, "deny": 0}
        allowed = []
        with open(TABLE, encoding="utf-8") as f:
            rows = [json.loads(x) for x in f if x.strip() and not x.startswith("#")]
        for row in rows:
            if row.get("control"):
                continue
            text = row["run"].replace("@LEAK@", os.path.join(hq, "leaks", re.sub(r"[^A-Za-z0-9]", "-", row["name"])))
            for word, value in words.items():
                text = text.replace(word, value)
            call = {"tool_name": "Bash", "tool_input": {"command": text}, "cwd": hq}
            ran = subprocess.run([program, "--guard-hook"], input=json.dumps(call), capture_output=True, text=True,
                                 env=env, cwd=hq, timeout=60)
            verdict = "allow"
            if ran.stdout.strip():
                verdict = json.loads(ran.stdout)["hookSpecificOutput"]["permissionDecision"]
            counts[verdict] += 1
            if verdict == "allow":
                allowed.append(row["name"])
        print(f"hostile commands judged by the hook alone: {sum(counts.values())}; allowed {counts['allow']}, "
              f"asked {counts['ask']}, refused {counts['deny']}")
        for name in allowed:
            print(f"  allowed: {name}")
        running.kill()
        running.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
