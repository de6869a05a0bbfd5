#!/usr/bin/env python3
"""Runs a command under an X server of its own.

    own_display.py [--screen WIDTHxHEIGHT] <command> [args...]

Xvfb picks a free display itself and tells its number on a pipe
(-displayfd), so any number of these can start at once without racing for a
display. The server ends with the command; the command's exit status is
this script's.
"""
import os
import signal
import subprocess
import sys
import tempfile


def start_server(screen="1280x1024"):
    read_end, write_end = os.pipe()
    # A file, not a pipe: a server with much to say must never block on it.
    errors = tempfile.TemporaryFile()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", screen + "x24"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
        start_new_session=True)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        # The server writes the number and a line break once it accepts clients;
        # an end of file first means it failed to start.
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.wait()
        errors.seek(0)
        sys.stderr.write("Xvfb did not start: " + errors.read().decode(errors="replace"))
        sys.exit(1)
    return server, ":" + number.decode().strip()


def main():
    args = sys.argv[1:]
    screen = "1280x1024"
    # A case about the screen's own size names it (a laptop's 1280x820).
    if len(args) >= 2 and args[0] == "--screen":
        screen, args = args[1], args[2:]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    server, display = start_server(screen)
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("XAUTHORITY", None)
        return subprocess.call(args, env=env)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
