#!/usr/bin/env python3
"""Resident memory of every process of a window run (the program and its web
processes), idle after start, beside the floor (a bare GTK window with one
WebKit view), measured in one invocation under the same X display.

Usage: xvfb-run -a bench/window_memory.py <tamlix> <floor_window> [idle seconds]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def session_rss_kib(session):
    """The summed VmRSS of every process in the session."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != session:
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return total


def measure(command, ready, idle):
    root = tempfile.mkdtemp(prefix="tamlix-memory-")
    env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_RUNTIME_DIR=os.path.join(root, "runtime"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_CONFIG_HOME=os.path.join(root, "config"))
    for key in ("HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    out_path = os.path.join(root, "out.txt")
    with open(out_path, "w") as out:
        proc = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not ready(root, out_path):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"{command[0]} did not come up")
            time.sleep(0.1)
        time.sleep(idle)
        return session_rss_kib(proc.pid)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=20)
        shutil.rmtree(root, ignore_errors=True)


def tamlix_ready(root, _):
    log = os.path.join(root, "data", "com.tamlix.app", "logs", "tamlix.log")
    try:
        with open(log, errors="replace") as f:
            return "page_load finished label=main" in f.read()
    except FileNotFoundError:
        return False


def floor_ready(_, out_path):
    with open(out_path) as f:
        return "loaded_ms" in f.read()


def main():
    tamlix, floor = sys.argv[1], sys.argv[2]
    idle = float(sys.argv[3]) if len(sys.argv) > 3 else 8
    # The floor quits 5 s after its load, so it is read after 4.
    floor_kib = measure([floor], floor_ready, min(idle, 4))
    tamlix_kib = measure([tamlix], tamlix_ready, idle)
    print(f"tamlix, all processes: {tamlix_kib / 1024:.0f} MB")
    print(f"floor window, all processes: {floor_kib / 1024:.0f} MB")
    print(f"difference: {(tamlix_kib - floor_kib) / 1024:.0f} MB")


if __name__ == "__main__":
    main()
